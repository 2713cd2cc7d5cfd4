#pragma once

#include <cstddef>
#include <cstdint>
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
