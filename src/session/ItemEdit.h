#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

//==============================================================================
/** An item field the clients are told about, by its code in an edit record. */
enum class ItemField : std::uint8_t
{
    name = 0,
    color = 1,
    startSeconds = 2,
    durationSeconds = 3,
    fadeInS = 4,
    fadeOutS = 5,
    guidParent = 6,
    set = 7,
    meTrack = 8,
    removed = 254,
    all = 255
};

#pragma pack(push, 1)
/** One field of one item on its way to the items document: fixed size, no terminator. */
struct ItemEdit
{
    char guid[32];
    std::uint8_t field;
    char text[256];
};
#pragma pack(pop)
static_assert (sizeof (ItemEdit) == 289);

/** The first `capacity` bytes of `text` or fewer, so that no UTF-8 character is split. */
std::size_t utf8CutLength (const char* text, std::size_t length, std::size_t capacity) noexcept;

/** The text an edit record carries for a field: cut to its 256 bytes at a whole
    character, without terminator when it fills them. */
void fillEditText (ItemEdit& edit, const std::string& text) noexcept;

/** The text of an edit record as the documents hold it: trailing zero bytes and ASCII
    white space removed. */
std::string editText (const ItemEdit& edit);

/** A field's text as the documents hold it, whichever way it came (an edit record, or
    the documents filled straight from the tree): cut to an edit record's 256 bytes at a
    whole character, trailing zero bytes and ASCII white space removed. */
std::string itemDocumentText (std::string_view text);

//==============================================================================
/** The number of item fields the documents carry (codes 0 to 8). */
constexpr std::size_t itemFieldCount = 9;

/** A field's member name in the items documents ("" for a code past 8). */
const char* itemFieldName (std::uint8_t field) noexcept;

/** The field codes in their member names' order: the order in which an entry of the
    items document (a map sorted by name) holds them. */
constexpr std::array<std::uint8_t, itemFieldCount> itemFieldsByName { 1, 3, 4, 5, 6, 8, 0, 7, 2 };

/** One item as the items document holds it: the text of each field it has. */
struct ItemEntry
{
    std::array<std::string, itemFieldCount> texts;
    std::uint16_t present = 0;   // a bit per field code

    bool has (std::uint8_t field) const noexcept { return field < itemFieldCount && ((present >> field) & 1) != 0; }
    void set (std::uint8_t field, std::string text)
    {
        texts[field] = std::move (text);
        present = static_cast<std::uint16_t> (present | (1u << field));
    }
};

/** The items document (item key -> its members' texts), kept as plain entries in key
    order, from which the items frames are encoded (frame 5 as the MessagePack of the
    map guid -> {member: text}, frame 37 as rows). */
struct ItemsDocument
{
    std::map<std::string, ItemEntry, std::less<>> entries;
    /** Whether anything was stored: never, and the document is sent as nil. */
    bool stored = false;
};
