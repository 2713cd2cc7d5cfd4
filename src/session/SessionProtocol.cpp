/*
 * Turns session data into the bytes sent to clients and reads the short texts clients send back.
 * Messages become a type byte followed by a payload, which is either fixed binary or MessagePack;
 * ids, addresses and free texts are decoded or cleaned by the text helpers first. Item documents
 * take a longer path: one pass over the entries collects member names and repeated texts, a second
 * writes the rows, and a last step joins head and rows, in key order or nearest the playhead
 * first. The helpers pass views into the caller's document around, so it must stay unchanged until
 * a call returns. Nothing is remembered between calls.
 */
#include "session/SessionProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <unordered_map>

// Copies the payload behind its type byte into a shared buffer, so the caller's bytes may go once
// this returns. A payload of 3 bytes gives a frame of 4.
SessionFrame makeSessionFrame (SessionMessageType type, const std::uint8_t* payload, std::size_t size)
{
    auto frame = std::make_shared<std::vector<std::uint8_t>>();
    frame->reserve (size + 1);
    frame->push_back (static_cast<std::uint8_t> (type));
    // An empty payload may come with a null pointer, which is then never touched; the frame is the
    // type byte alone.
    if (size > 0)
        frame->insert (frame->end(), payload, payload + size);
    return frame;
}

SessionFrame makeSessionFrame (SessionMessageType type, const std::vector<std::uint8_t>& payload)
{
    return makeSessionFrame (type, payload.data(), payload.size());
}

namespace
{
    // Writes the eight bytes of the double least significant first by shifting, so the result does
    // not depend on the host's byte order. 1.0 comes out as 00 00 00 00 00 00 f0 3f. `out` needs
    // room for eight bytes.
    void putDouble (std::uint8_t* out, double value) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<std::uint8_t> (bits >> (8 * i));
    }

    // -1 marks a character that is no hex digit; callers must test for it before shifting the
    // value.
    int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool isDottedIpv4 (std::string_view text) noexcept
    {
        int fields = 0;
        std::size_t pos = 0;
        while (true)
        {
            const auto dot = text.find ('.', pos);
            const auto field = text.substr (pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
            // The limit of three digits also bounds `value` to 999, so the sum below cannot
            // overflow.
            if (field.empty() || field.size() > 3)
                return false;
            int value = 0;
            for (auto c : field)
            {
                if (c < '0' || c > '9')
                    return false;
                value = value * 10 + (c - '0');
            }
            if (value > 255)
                return false;
            ++fields;
            if (dot == std::string_view::npos)
                break;
            pos = dot + 1;
        }
        return fields == 4;
    }
}

// Fixed layout: the type in byte 0, the position in 1 to 8, three single bytes in 9 to 11, the
// timecode offset in 12 to 19 and the set end in 20 to 27. The offsets are written out by hand, so
// a new or resized field moves every one after it, and the record size with them.
std::array<std::uint8_t, sessionStatusRecordSize> encodeStatusRecord (const SessionStatusValues& v) noexcept
{
    std::array<std::uint8_t, sessionStatusRecordSize> r {};
    r[0] = static_cast<std::uint8_t> (SessionMessageType::status);
    putDouble (r.data() + 1, v.position);
    // The play state is sent as its difference from 1: 0 becomes 1, 1 becomes 0, and 2 becomes -1,
    // which wraps to 255 in the byte.
    r[9] = static_cast<std::uint8_t> (1 - (v.playState & 0xff));
    r[10] = static_cast<std::uint8_t> (v.setIndex & 0xff);
    r[11] = static_cast<std::uint8_t> (v.fpsType & 0xff);
    putDouble (r.data() + 12, v.timecodeOffset);
    putDouble (r.data() + 20, v.setEnd);
    return r;
}

// Copies well-formed characters and puts U+FFFD in place of each byte that starts none. The result
// can be up to three times as long as the input, so a length limit has to be applied afterwards.
std::string validUtf8 (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto n = bytes.size();
    std::size_t i = 0;

    while (i < n)
    {
        const auto c = s[i];
        std::size_t length = 0;
        std::uint32_t minimum = 0, code = 0;

        if (c < 0x80)       { out.push_back (static_cast<char> (c)); ++i; continue; }
        // The lead byte gives the sequence's length, its first code bits and the smallest code
        // that needs that length. A stray continuation byte or one from 0xf8 up matches no case
        // and leaves `length` 0, which fails below.
        if ((c & 0xe0) == 0xc0) { length = 2; code = c & 0x1f; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { length = 3; code = c & 0x0f; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { length = 4; code = c & 0x07; minimum = 0x10000; }

        // The length is checked against the end first, so the loop never reads past a sequence
        // that was cut off.
        bool ok = length > 0 && i + length <= n;
        for (std::size_t k = 1; ok && k < length; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                ok = false;
            else
                code = (code << 6) | (s[i + k] & 0x3f);
        }
        // Right bit patterns are not enough: c0 80 yields code 0, below the minimum of 0x80 for
        // two bytes, and is refused as overlong. Surrogates and codes above 0x10ffff are no
        // characters either.
        ok = ok && code >= minimum && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);

        if (ok)
        {
            out.append (bytes.data() + i, length);
            i += length;
        }
        else
        {
            out += "\xef\xbf\xbd";
            // Only the one bad byte is skipped, so a good character right after a broken sequence
            // survives: e2 82 41 becomes two replacement characters and then "A".
            ++i;
        }
    }
    return out;
}

// Finds the `id` parameter in the query of a request target and decodes it; the first one with a
// value wins. An empty result stands for no id as well as for one that cannot be decoded.
std::string decodeClientId (std::string_view target)
{
    const auto question = target.find ('?');
    if (question == std::string_view::npos)
        return {};

    auto query = target.substr (question + 1);
    std::string_view raw;
    bool found = false;

    while (! query.empty() && ! found)
    {
        const auto amp = query.find ('&');
        const auto param = query.substr (0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr (amp + 1);

        if (param.empty() || param[0] != 'i')
            continue;

        // A parameter starting with "i" that has no value ends the search with an empty id,
        // whereas others are passed over: "?x&id=7" gives "7", "?i&id=7" gives nothing.
        const auto equals = param.find ('=');
        if (equals == std::string_view::npos || equals + 1 == param.size())
            return {};

        if (param.substr (0, equals) == "id")
        {
            raw = param.substr (equals + 1);
            found = true;
        }
    }

    if (! found)
        return {};

    std::string decoded;
    decoded.reserve (raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        const char c = raw[i];
        if (c == '+')
            decoded.push_back (' ');
        else if (c == '%')
        {
            // An escape cut off by the end voids the whole id: in "ab%4" the percent is at 2 and 2
            // + 2 reaches the size of 4.
            if (i + 2 >= raw.size())
                return {};
            const int hi = hexValue (raw[i + 1]), lo = hexValue (raw[i + 2]);
            if (hi < 0 || lo < 0)
            {
                // A percent without two hex digits stands for itself, and the characters after it
                // are read as usual, so "%zz" stays "%zz".
                decoded.push_back (c);
                continue;
            }
            decoded.push_back (static_cast<char> ((hi << 4) | lo));
            // Skips the two digits; the loop's own step skips the percent.
            i += 2;
        }
        else
            decoded.push_back (c);
    }

    // The clients list and the remembered connections read the id as a C text: a zero
    // byte would cut it there but not in the records the presets are matched with.
    std::string id;
    // The check runs after unescaping, since an escape such as %ff can produce bytes that are not
    // UTF-8 from a plain ASCII target.
    for (const char c : validUtf8 (decoded))
    {
        if (c == '\0')
            id += "\xef\xbf\xbd";
        else
            id.push_back (c);
    }
    return id;
}

// Writes all eight groups with their leading zeros and no "::" shortening, so the text is always 8
// * 4 digits and 7 colons, 39 characters. peerDisplayText compares against this very form, lower
// case included.
std::string expandedIpv6Text (const std::array<std::uint8_t, 16>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve (39);
    for (int group = 0; group < 8; ++group)
    {
        if (group > 0)
            text.push_back (':');
        for (int k = 0; k < 2; ++k)
        {
            const auto b = bytes[static_cast<std::size_t> (group * 2 + k)];
            text.push_back (digits[b >> 4]);
            text.push_back (digits[b & 15]);
        }
    }
    return text;
}

// Gives a short text for IPv4, loopback and IPv4-mapped addresses, and an empty one for the rest.
// IPv6 must come in the form expandedIpv6Text writes: "::1" is not recognised here.
std::string peerDisplayText (std::string_view address)
{
    if (isDottedIpv4 (address))
        return std::string (address);

    if (address == "0000:0000:0000:0000:0000:0000:0000:0001")
        return "Localhost";

    // Only the IPv4-mapped place counts: five zero groups, ffff, then the address.
    static constexpr std::string_view mappedPrefix = "0000:0000:0000:0000:0000:ffff:";
    // The prefix takes 30 of the 39 characters, leaving four digits, a colon and four digits. The
    // exact size keeps every index below in range.
    if (address.size() == 39 && address.substr (0, mappedPrefix.size()) == mappedPrefix)
    {
        int value[8];
        for (int k = 0; k < 8; ++k)
        {
            // From the fifth digit on, the place moves one further to step over the colon, which
            // is checked after the loop.
            const auto c = address[mappedPrefix.size() + static_cast<std::size_t> (k + (k >= 4 ? 1 : 0))];
            value[k] = hexValue (c);
            if (value[k] < 0)
                return {};
        }
        if (address[mappedPrefix.size() + 4] != ':')
            return {};

        const int a = (value[0] << 12) | (value[1] << 8) | (value[2] << 4) | value[3];
        const int b = (value[4] << 12) | (value[5] << 8) | (value[6] << 4) | value[7];
        return std::to_string ((a >> 8) & 255) + "." + std::to_string (a & 255) + "."
             + std::to_string ((b >> 8) & 255) + "." + std::to_string (b & 255);
    }

    return {};
}

namespace
{
    /** Valid UTF-8 of `text`, cut to at most `maxBytes` at a character boundary. */
    std::string validUtf8CutTo (std::string_view text, std::size_t maxBytes)
    {
        // Cleaning comes before cutting, because replacement characters lengthen the text and must
        // count towards the limit.
        auto valid = validUtf8 (text);
        if (valid.size() > maxBytes)
        {
            auto end = maxBytes;
            // `valid[end]` is the first byte to be dropped. While it continues a character, the
            // cut moves back to that character's start: "ab" and a three-byte character cut to 4
            // bytes leaves "ab".
            while (end > 0 && (static_cast<unsigned char> (valid[end]) & 0xc0) == 0x80)
                --end;
            valid.resize (end);
        }
        return valid;
    }
}

// The id travels as decimal text, so a reader that keeps numbers as doubles does not lose digits
// above 2^53. The text is cut to its limit; the target is cleaned but not shortened.
SessionFrame encodeCrewMessageFrame (std::uint64_t id, std::string_view targetGuid, std::string_view text)
{
    const nlohmann::json message { { "id", std::to_string (id) }, { "target", validUtf8 (targetGuid) },
                                   { "text", validUtf8CutTo (text, maxCrewMessageBytes) } };
    return makeSessionFrame (SessionMessageType::clientMessage, nlohmann::json::to_msgpack (message));
}

SessionFrame encodeMachineStatusFrame (const MachineStatus& status)
{
    const nlohmann::json message { { "role", machineRoleName (status.role) }, { "active", status.active },
                                   { "text", validUtf8CutTo (status.text, maxMachineStatusBytes) } };
    return makeSessionFrame (SessionMessageType::machineStatus, nlohmann::json::to_msgpack (message));
}

bool isClientPing (std::string_view text) noexcept
{
    return text == "ping";
}

// Yields a choice only for a JSON object whose type is "preset" and whose presetName and guid are
// both texts. A ping, malformed JSON and any other message all give an empty result, not an
// exception.
std::optional<ClientPresetChoice> parseClientMessage (std::string_view text)
{
    if (isClientPing (text))
        return std::nullopt;

    // The two flags turn off exceptions and comment support: malformed text comes back as a
    // discarded value, tested next.
    const auto value = nlohmann::json::parse (text.begin(), text.end(), nullptr, false, false);
    if (value.is_discarded() || ! value.is_object())
        return std::nullopt;

    const auto type = value.find ("type");
    // The order of the tests matters: get_ref throws on a value that is not a string.
    if (type == value.end() || ! type->is_string() || type->get_ref<const std::string&>() != "preset")
        return std::nullopt;

    const auto name = value.find ("presetName");
    const auto guid = value.find ("guid");
    if (name == value.end() || guid == value.end() || ! name->is_string() || ! guid->is_string())
        return std::nullopt;

    return ClientPresetChoice { name->get<std::string>(), guid->get<std::string>() };
}

//==============================================================================
bool requestsItemRows (std::string_view target) noexcept
{
    const auto question = target.find ('?');
    if (question == std::string_view::npos)
        return false;
    auto query = target.substr (question + 1);
    while (! query.empty())
    {
        const auto amp = query.find ('&');
        // The whole parameter must match, without unescaping, so "items=rows2" does not count.
        if (query.substr (0, amp) == "items=rows")
            return true;
        query = amp == std::string_view::npos ? std::string_view() : query.substr (amp + 1);
    }
    return false;
}

namespace
{
    /** MessagePack written straight into a byte vector, in the shortest forms. */
    struct RowsWriter
    {
        std::vector<std::uint8_t>& out;

        // MessagePack wants the most significant byte first, unlike putDouble: 300 in two bytes is
        // 01 2c.
        void bigEndian (std::uint64_t value, int bytes)
        {
            for (int i = bytes - 1; i >= 0; --i)
                out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
        }
        /** A text's, array's or map's head: its fix form below `fixLimit`, else the
            8-bit form (texts only: `byte8` not 0), the 16-bit one, the 32-bit one
            (the byte after `byte16`). */
        void head (std::size_t count, std::uint8_t fix, std::size_t fixLimit, std::uint8_t byte8, std::uint8_t byte16)
        {
            // The count fits in the low bits that `fix` leaves clear. For texts, length 5 gives
            // a5, 40 gives d9 28 and 300 gives da 01 2c.
            if (count < fixLimit)
                out.push_back (static_cast<std::uint8_t> (fix | count));
            else if (byte8 != 0 && count < 256)
            {
                out.push_back (byte8);
                bigEndian (count, 1);
            }
            else if (count < 65536)
            {
                out.push_back (byte16);
                bigEndian (count, 2);
            }
            else
            {
                out.push_back (static_cast<std::uint8_t> (byte16 + 1));
                bigEndian (count, 4);
            }
        }
        void text (std::string_view t)
        {
            head (t.size(), 0xa0, 32, 0xd9, 0xda);
            out.insert (out.end(), t.begin(), t.end());
        }
        // MessagePack has no 8-bit form for arrays and maps, so 16 elements already take dc 00 10.
        void array (std::size_t count) { head (count, 0x90, 16, 0, 0xdc); }
        void map (std::size_t count)   { head (count, 0x80, 16, 0, 0xde); }
        void nil()                     { out.push_back (0xc0); }
        // Holds 16 bits at most, which prepareRowsOf ensures by giving up larger tables. 5 is
        // written as 05, 200 as cc c8 and 300 as cd 01 2c.
        void index (std::uint32_t value)
        {
            if (value < 128)
                out.push_back (static_cast<std::uint8_t> (value));
            else if (value < 256)
            {
                out.push_back (0xcc);
                bigEndian (value, 1);
            }
            else
            {
                out.push_back (0xcd);
                bigEndian (value, 2);
            }
        }
    };

    /** A member's value in an entry: a text, or (the JSON document's) any other value. */
    struct RowsValue
    {
        std::string_view text;
        // When set, it takes precedence and `text` is not used.
        const nlohmann::json* other = nullptr;
        bool present = false;
    };

    /** One member of the rows: its name and, when its texts repeat enough, its table. */
    struct RowsMember
    {
        std::string_view name;
        // Goes from true to false at most once; from then on the member's texts are written out in
        // full.
        bool tabled = true;
        std::unordered_map<std::string_view, std::uint32_t> indices;
        // In order of first appearance; a text's place here is the index stored in `indices`.
        std::vector<std::string_view> table;
        // The text looked up last and its index: rows in a row mostly repeat it (the
        // same lane, colour, set), and a comparison costs less than a hash lookup.
        std::string_view lastText;
        std::uint32_t lastIndex = 0;
        bool hasLast = false;

        // Meant for the second pass, when the table is complete; `at` throws for a text the first
        // pass did not enter.
        std::uint32_t indexOf (std::string_view text)
        {
            if (! hasLast || text != lastText)
            {
                lastIndex = indices.at (text);
                lastText = text;
                hasLast = true;
            }
            return lastIndex;
        }
    };

    /** The rows of `entries` ({key, entry} in key order); `forEachMember (entry, fn)`
        calls fn (name, RowsValue) for each of the entry's members in their names'
        order. The members are listed as they first come. Each row's end in the rows'
        bytes goes into `index`, which has a row for each entry. */
    template <typename Entry, typename ForEachMember>
    PreparedItemRows prepareRowsOf (const std::vector<std::pair<std::string_view, const Entry*>>& entries,
                                    ForEachMember&& forEachMember, std::vector<PreparedItemRows::Row> index)
    {
        // The first pass over the entries finds the members and fills their tables, the second
        // writes the rows. Both must see the same members and texts, so that the second adds no
        // member and looks up no unknown text.
        std::vector<RowsMember> members;
        // An entry's members mostly come in the order of the one before: the next one's
        // place is looked at first.
        std::size_t guess = 0;
        const auto memberIndex = [&members, &guess] (std::string_view name)
        {
            if (guess < members.size() && members[guess].name == name)
                return guess++;
            // On a wrong guess the members are searched in turn, and `guess` is left one past the
            // match for the next name.
            for (std::size_t m = 0; m < members.size(); ++m)
                if (members[m].name == name)
                    return (guess = m + 1) - 1;
            members.push_back (RowsMember { name });
            return (guess = members.size()) - 1;
        };
        for (const auto& [key, entry] : entries)
        {
            guess = 0;
            forEachMember (*entry, [&] (std::string_view name, const RowsValue& value)
            {
                // Looking up the name may add a member and move the whole vector, so the reference
                // is taken afterwards and not kept beyond this call.
                auto& member = members[memberIndex (name)];
                if (! member.tabled)
                    return;
                // One value that is no text ends the table for this member in every row, those
                // with texts included.
                if (value.other != nullptr)
                    member.tabled = false;
                else if (member.hasLast && value.text == member.lastText)
                    return;
                else if (member.indices.emplace (value.text, static_cast<std::uint32_t> (member.table.size())).second)
                    member.table.push_back (value.text);
                member.lastText = value.text;
                member.hasLast = true;
                // A table pays when each of its texts comes four times on average; indices
                // fit in 16 bits. A table grows only: one past that is given up at once
                // (texts that never repeat, such as names, are not all looked up twice).
                if (! member.tabled || member.table.size() * 4 > entries.size() || member.table.size() > 65535)
                {
                    // With 100 entries a table of 25 texts stays, and the 26th ends it. With fewer
                    // than four entries no table survives.
                    member.tabled = false;
                    member.indices = {};
                    member.table = {};
                }
            });
        }

        // The first pass set `lastText` without `lastIndex`. Left as it is, a first row repeating
        // that text would be written with index 0.
        for (auto& member : members)
            member.hasLast = false;

        PreparedItemRows prepared;
        prepared.index = std::move (index);
        RowsWriter write { prepared.head };
        write.map (3);
        write.text ("members");
        write.array (members.size());
        for (const auto& member : members)
            write.text (member.name);
        write.text ("tables");
        // The tables stand in the members' order, with nil for a member that has none; that tells
        // a reader whether its row values are indices.
        write.array (members.size());
        for (const auto& member : members)
        {
            if (! member.tabled)
            {
                write.nil();
                continue;
            }
            write.array (member.table.size());
            for (auto t : member.table)
                write.text (t);
        }
        // The head stops after this name. assembleItemRows adds the array's count and the rows,
        // which lets it order them without encoding anything again.
        write.text ("rows");
        auto& out = prepared.rows;
        out.reserve (entries.size() * 64);
        RowsWriter rowWriter { out };
        std::vector<RowsValue> row (members.size());
        std::size_t at = 0;
        for (const auto& [key, entry] : entries)
        {
            // Without this, a member missing from this entry would keep the value of the row
            // before.
            std::fill (row.begin(), row.end(), RowsValue {});
            guess = 0;
            forEachMember (*entry, [&] (std::string_view name, const RowsValue& value) { row[memberIndex (name)] = value; });
            // The key comes first, then one value for each member in the order of "members".
            rowWriter.array (members.size() + 1);
            rowWriter.text (key);
            for (std::size_t m = 0; m < members.size(); ++m)
            {
                const auto& value = row[m];
                // An absent member still takes its place, as nil. A JSON null is written the same
                // way, so a reader cannot tell the two apart.
                if (! value.present)
                    rowWriter.nil();
                else if (value.other != nullptr)
                    nlohmann::json::to_msgpack (*value.other, out);
                else if (members[m].tabled)
                    rowWriter.index (members[m].indexOf (value.text));
                else
                    rowWriter.text (value.text);
            }
            // The end of this row is also the start of the next, so one offset for each row is
            // enough.
            prepared.index[at++].bytesEnd = out.size();
        }
        return prepared;
    }

    RowsValue rowsValueOf (const nlohmann::json& value)
    {
        return value.is_string() ? RowsValue { value.get_ref<const std::string&>(), nullptr, true } : RowsValue { {}, &value, true };
    }

    // Visits the present fields in the same order for each entry, which keeps the guess in
    // memberIndex right most of the time; another order would only cost searches.
    template <typename Fn>
    void forEachItemMember (const ItemEntry& entry, Fn&& fn)
    {
        for (const auto field : itemFieldsByName)
            if (entry.has (field))
                fn (std::string_view (itemFieldName (field)), RowsValue { entry.texts[field], nullptr, true });
    }
}

// Entries that are not objects are left out, and a document that is no object gives a valid result
// with no members and no rows.
std::vector<std::uint8_t> encodeItemRows (const nlohmann::json& items)
{
    std::vector<std::pair<std::string_view, const nlohmann::json*>> entries;
    if (items.is_object())
    {
        const auto& object = items.get_ref<const nlohmann::json::object_t&>();
        entries.reserve (object.size());
        for (const auto& [key, entry] : object)
            if (entry.is_object())
                entries.emplace_back (key, &entry);
    }
    const auto prepared = prepareRowsOf (entries, [] (const nlohmann::json& entry, auto&& fn)
    {
        for (const auto& member : entry.get_ref<const nlohmann::json::object_t&>())
            fn (std::string_view (member.first), rowsValueOf (member.second));
    }, std::vector<PreparedItemRows::Row> (entries.size()));
    return assembleItemRows (prepared);
}

// Encodes the rows once and notes each one's set and time span beside them, so the result can be
// assembled again for another playhead position.
PreparedItemRows prepareItemRows (const ItemsDocument& items)
{
    std::vector<std::pair<std::string_view, const ItemEntry*>> entries;
    entries.reserve (items.entries.size());
    std::vector<PreparedItemRows::Row> index (items.entries.size());
    const auto number = [] (const ItemEntry& entry, ItemField field, double fallback)
    {
        const auto code = static_cast<std::uint8_t> (field);
        if (! entry.has (code))
            return fallback;
        const auto& text = entry.texts[code];
        double value = fallback;
        // Reads a number from the text's start, whatever the locale. Text after it is ignored, so
        // "12.5s" gives 12.5; an unreadable, infinite or NaN value gives the fallback.
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
        return error == std::errc() && std::isfinite (value) ? value : fallback;
    };
    for (const auto& [key, entry] : items.entries)
    {
        // The number of entries so far is this row's place, so the entry may be appended only at
        // the end of the loop.
        auto& row = index[entries.size()];
        const auto setField = static_cast<std::uint8_t> (ItemField::set);
        row.start = number (entry, ItemField::startSeconds, std::numeric_limits<double>::quiet_NaN());
        // A span needs both a set and a readable start; a NaN start marks a row without one.
        if (entry.has (setField) && ! std::isnan (row.start))
        {
            row.set = entry.texts[setField];
            // A negative duration counts as 0, so a span never ends before it starts.
            row.end = row.start + std::max (0.0, number (entry, ItemField::durationSeconds, 0.0));
        }
        else
            row.start = std::numeric_limits<double>::quiet_NaN();
        entries.emplace_back (key, &entry);
    }
    return prepareRowsOf (entries, [] (const ItemEntry& entry, auto&& fn) { forEachItemMember (entry, fn); },
                          std::move (index));
}

std::vector<std::uint8_t> assembleItemRows (const PreparedItemRows& prepared, const ItemRowsNearest* nearest)
{
    const auto count = prepared.index.size();
    std::vector<std::uint8_t> out;
    // 5 is the longest array head: its type byte and a 32-bit count.
    out.reserve (prepared.head.size() + 5 + prepared.rows.size());
    out.insert (out.end(), prepared.head.begin(), prepared.head.end());
    RowsWriter { out }.array (count);
    const auto rowBytes = [&prepared] (std::size_t i)
    {
        const auto from = i == 0 ? std::size_t { 0 } : prepared.index[i - 1].bytesEnd;
        return std::pair { prepared.rows.begin() + static_cast<std::ptrdiff_t> (from),
                           prepared.rows.begin() + static_cast<std::ptrdiff_t> (prepared.index[i].bytesEnd) };
    };
    // Without a usable position the rows stay in key order and are copied in one piece.
    if (nearest == nullptr || ! std::isfinite (nearest->position))
    {
        out.insert (out.end(), prepared.rows.begin(), prepared.rows.end());
        return out;
    }
    // Each row's time from the playhead to its span, infinite for other sets' rows and
    // those without a start; the sort keeps key order among equals.
    const auto setText = std::to_string (nearest->set);
    std::vector<std::pair<double, std::uint32_t>> order (count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto& row = prepared.index[i];
        // With the playhead at 10, a row from 12 to 15 is 2 away, one from 4 to 7 is 3 away, and
        // one from 8 to 11 is at 0 because it contains the playhead.
        auto distance = std::numeric_limits<double>::infinity();
        if (! std::isnan (row.start) && row.set == setText)
            distance = nearest->position < row.start ? row.start - nearest->position
                                                     : std::max (0.0, nearest->position - row.end);
        order[i] = { distance, i };
    }
    // A NaN distance would break the ordering the sort relies on, which is why the position and
    // the start are tested beforehand.
    std::stable_sort (order.begin(), order.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, i] : order)
    {
        const auto [from, to] = rowBytes (i);
        out.insert (out.end(), from, to);
    }
    return out;
}

std::vector<std::uint8_t> encodeItemRows (const ItemsDocument& items, const ItemRowsNearest* nearest)
{
    return assembleItemRows (prepareItemRows (items), nearest);
}

// Writes a map from key to a map of member names and texts, without tables. A document that is not
// stored gives nil, which differs from the empty map of a stored one with no entries.
std::vector<std::uint8_t> encodeItemsDocument (const ItemsDocument& items)
{
    std::vector<std::uint8_t> out;
    RowsWriter write { out };
    if (! items.stored)
    {
        write.nil();
        return out;
    }
    out.reserve (16 + items.entries.size() * 200);
    write.map (items.entries.size());
    for (const auto& [key, entry] : items.entries)
    {
        write.text (key);
        // The count goes out before the pairs, so the bits in `present` must match the fields
        // forEachItemMember visits; otherwise a reader would lose its place in the bytes.
        write.map (static_cast<std::size_t> (std::popcount (entry.present)));
        forEachItemMember (entry, [&write] (std::string_view name, const RowsValue& value)
        {
            write.text (name);
            write.text (value.text);
        });
    }
    return out;
}

// The same content as encodeItemsDocument in JSON form, with null for a document that is not
// stored.
nlohmann::json itemsDocumentJson (const ItemsDocument& items)
{
    if (! items.stored)
        return nullptr;
    auto document = nlohmann::json::object();
    for (const auto& [key, entry] : items.entries)
    {
        // Assigning the object first makes an entry without members come out as {} and not as
        // null.
        auto& members = document[key] = nlohmann::json::object();
        forEachItemMember (entry, [&members] (std::string_view name, const RowsValue& value)
        {
            members[std::string (name)] = std::string (value.text);
        });
    }
    return document;
}
