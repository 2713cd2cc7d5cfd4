/*
 * Packs an item field's text into a fixed 256-byte edit record and reads it back. Both directions
 * share one cut and one trim, so a text ends up the same in the documents whether or not it
 * travelled in a record.
 */
#include "session/ItemEdit.h"

#include <cstring>

namespace
{
    bool isWhiteSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
    }
}

std::size_t utf8CutLength (const char* text, std::size_t length, std::size_t capacity) noexcept
{
    if (length <= capacity)
        return length;
    // text[cut] is the first byte left out, readable because length exceeds capacity here. With
    // capacity 256 and a three-byte character at 255 to 257, text[256] is a continuation byte, so
    // the cut becomes 255.
    auto cut = capacity;
    // Back to the first byte of the character the cut would split (10xxxxxx continue one).
    while (cut > 0 && (static_cast<unsigned char> (text[cut]) & 0xc0) == 0x80)
        --cut;
    return cut;
}

void fillEditText (ItemEdit& edit, const std::string& text) noexcept
{
    std::memset (edit.text, 0, sizeof edit.text);
    std::memcpy (edit.text, text.data(), utf8CutLength (text.data(), text.size(), sizeof edit.text));
}

std::string itemDocumentText (std::string_view text)
{
    auto length = utf8CutLength (text.data(), text.size(), sizeof ItemEdit::text);
    while (length > 0 && isWhiteSpace (text[length - 1]))
        --length;
    return std::string (text.data(), length);
}

std::string editText (const ItemEdit& edit)
{
    return itemDocumentText (std::string_view (edit.text, sizeof edit.text));
}

const char* itemFieldName (std::uint8_t field) noexcept
{
    static const char* names[] = { "name", "color", "startSeconds", "durationSeconds", "fadeInS",
                                   "fadeOutS", "guid_parent", "set", "me_track" };
    return field < itemFieldCount ? names[field] : "";
}
