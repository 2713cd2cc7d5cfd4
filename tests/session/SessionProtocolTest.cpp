/*
 * Checks the bytes and texts that the session code exchanges with its clients by calling the
 * encoders, parsers and path readers directly, with no server running. The packed status record is
 * compared byte by byte, while the message frames are split into a leading type byte and a
 * MessagePack body that is decoded again. The items tests take one document through several
 * encoders: the JSON form and the entries must give the same bytes, and the row form must read
 * back into the document it came from. The tests share no state, so each can run alone.
 */
#include "session/SessionHttpRoutes.h"
#include "session/SessionProtocol.h"
#include "session/SynchronizerClass.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

TEST (SessionProtocol, StatusRecordIsPackedLittleEndian)
{
    SessionStatusValues values;
    values.position = 1.25;
    values.playState = 0;
    // 300 does not fit the single byte the record has for it, so the low byte is expected: 300 -
    // 256 = 44.
    values.setIndex = 300;
    values.fpsType = 3;
    values.timecodeOffset = -2.5;
    values.setEnd = 1e9;
    const auto record = encodeStatusRecord (values);

    // 1.25 is 0x3FF4000000000000 as a double, so bytes 1 to 8 are six zeros, 0xf4 and 0x3f with
    // the lowest byte first. Byte 9 is 1 because playState is 0.
    const std::uint8_t expectedHead[] = { 3, 0, 0, 0, 0, 0, 0, 0xf4, 0x3f, 1, 44, 3 };
    EXPECT_EQ (0, std::memcmp (record.data(), expectedHead, sizeof expectedHead));

    // The two doubles follow the 12-byte head without padding, at bytes 12 and 20. memcpy reads
    // them whatever the alignment of those addresses, and the comparison relies on a little-endian
    // host.
    double offset, end;
    std::memcpy (&offset, record.data() + 12, 8);
    std::memcpy (&end, record.data() + 20, 8);
    EXPECT_EQ (-2.5, offset);
    EXPECT_EQ (1e9, end);

    values.playState = 1;
    // Byte 9 is the reverse of playState here: 0 was written as 1 above, and 1 is written as 0.
    EXPECT_EQ (0, encodeStatusRecord (values)[9]);
}

TEST (SessionProtocol, ClientIdIsDecodedAsTheQueryReaderDoes)
{
    // An escape cut short at the end empties the whole id, while a complete but non-hexadecimal
    // one such as %zz stays as typed. In the last row the expected literal is split before "b",
    // since \xbd followed by b would be read as one longer hex escape.
    const std::pair<const char*, const char*> cases[] = {
        { "/?id=a%20b+c", "a b c" },
        { "/?x=1&id=stage", "stage" },
        { "/?id=ab%2", "" },            // escape cut short
        { "/?id=ab%", "" },
        { "/?i&id=late", "" },          // a parameter starting with i without a value ends the search
        { "/?id=", "" },
        { "/?ix=1&id=ok", "ok" },
        { "/", "" },
        { "/?id=%zz", "%zz" },
        { "/?id=%C3%A9", "\xc3\xa9" },
        { "/?id=%ff%fe", "\xef\xbf\xbd\xef\xbf\xbd" },   // invalid UTF-8 replaced
        { "/?id=a%00b%00", "a\xef\xbf\xbd" "b\xef\xbf\xbd" },   // and zero bytes
    };
    for (auto& [target, expected] : cases)
        EXPECT_EQ (expected, decodeClientId (target)) << target;
}

TEST (SessionProtocol, PeerTextsByAddressType)
{
    // An IPv4 address is shown as it is, and a mapped one is turned back into dotted form:
    // c0a8:0114 is c0=192, a8=168, 01=1, 14=20. Other IPv6 addresses and malformed input give an
    // empty text, not an error.
    const std::pair<const char*, const char*> cases[] = {
        { "192.168.1.20", "192.168.1.20" },
        { "0000:0000:0000:0000:0000:0000:0000:0001", "Localhost" },
        { "0000:0000:0000:0000:0000:ffff:c0a8:0114", "192.168.1.20" },
        { "fe80:0000:0000:0000:0000:ffff:c0a8:0114", "" },    // ffff outside the mapped place
        { "2001:0db8:0000:0000:0000:0000:0000:0001", "" },
        { "0000:0000:0000:0000:0000:ffff:c0a8", "" },
        { "", "" },
        { "256.1.1.1", "" },
        { "1.2.3.4.5", "" },
    };
    for (auto& [address, expected] : cases)
        EXPECT_EQ (expected, peerDisplayText (address)) << address;

    // The 16 bytes are in address order, so setting the last one makes the loopback address. The
    // text keeps all eight groups with their leading zeros, which is the form the table above
    // expects to be shown as Localhost.
    std::array<std::uint8_t, 16> loopback {};
    loopback[15] = 1;
    EXPECT_EQ ("0000:0000:0000:0000:0000:0000:0000:0001", expandedIpv6Text (loopback));
}

TEST (SessionProtocol, OnlyWellFormedPresetMessagesAreTaken)
{
    const auto taken = parseClientMessage (R"({"type":"preset","presetName":"FOH","guid":"abc"})");
    ASSERT_TRUE (taken.has_value());
    EXPECT_EQ ("FOH", taken->presetName);
    EXPECT_EQ ("abc", taken->guid);

    // Each of these must give no value at all, not a half-filled message: text that is not JSON,
    // JSON that is not an object, another type, a missing member, a member that is a number or
    // null, and text after the closing brace.
    for (const char* ignored : { "ping", "{bad", "[1,2]", R"({"type":"other"})", R"({"type":"preset","guid":"x"})",
                                 R"({"type":"preset","presetName":5,"guid":"x"})", R"({"type":"preset","presetName":"a","guid":null})",
                                 R"({"type":"preset","presetName":"a","guid":"b"} trailing)", "/*c*/{}", "" })
        EXPECT_FALSE (parseClientMessage (ignored).has_value()) << ignored;
}

TEST (SessionProtocol, DiscoveryFieldsArePaddedByCharacters)
{
    const auto text = SynchronizerClass::discoveryDatagram ("Show", "0123456789abcdef0123456789abcdef", {});
    // The fields are 30, 20, 40, 40 and 40 characters wide, 170 in all. "Name_Show" is 9
    // characters and so gets 31 underscores; the last field has an empty value, so its 5-character
    // label gets 35.
    EXPECT_EQ (170, text.length());
    const auto underscores = [] (int n) { return juce::String::repeatedString ("_", n); };
    EXPECT_EQ ("QuelvoDirectorSession" + underscores (9) + "Version_1.5.1" + underscores (7) + "Name_Show" + underscores (31)
               + "Guid_0123456789abcdef0123456789abcdef___" + "Guid_" + underscores (35),
               text);

    // A value too long for its field is neither cut nor padded. "Name_" and 40 characters make 45,
    // so the datagram grows from 170 to 175 characters and the fields after the name move by 5.
    const auto longName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 40);
    const auto wide = SynchronizerClass::discoveryDatagram (longName, {}, {});
    EXPECT_EQ (175, wide.length());
    // The name's character takes two bytes in UTF-8, which adds 40 bytes to the 175 characters.
    // Padding counted in bytes would give another length.
    EXPECT_EQ (175 + 40, (int) wide.getNumBytesAsUTF8());
    // The name field starts after the first two fields, at 30 + 20 = 50, and ends at 50 + 45 = 95.
    EXPECT_TRUE (wide.substring (50, 95) == "Name_" + longName);
}

TEST (SessionProtocol, ClientNotFoundPageIs119Bytes)
{
    // The client folder does not exist, so there is no index page to answer "/" with and the
    // built-in page is sent instead.
    const auto answer = answerSessionRequest ("/", SessionHttpContext { "/nonexistent-client-folder", {}, {} });
    EXPECT_EQ (404, answer.status);
    EXPECT_EQ (119u, answer.body.size());
}

TEST (SessionProtocol, TheCrewMessageIsValidTextCutAtACharacterBoundary)
{
    // Byte 0 is the frame type, 35 here, and is not part of the MessagePack data, so decoding
    // starts one byte later. from_msgpack throws on malformed or left-over bytes, which fails the
    // test.
    const auto decode = [] (const SessionFrame& frame)
    {
        EXPECT_EQ (35, frame->front());
        return nlohmann::json::from_msgpack (frame->begin() + 1, frame->end());
    };
    // The id is passed as the number 7 but travels as the text "7", and an empty target is still
    // sent as a member.
    EXPECT_EQ ((nlohmann::json { { "id", "7" }, { "target", "" }, { "text", "Places please" } }),
               decode (encodeCrewMessageFrame (7, "", "Places please")));

    // 499 bytes of "a", then a two-byte character: cut before it, not through it.
    const auto cut = decode (encodeCrewMessageFrame (1, "g", std::string (499, 'a') + "\xc3\xa9" + "tail"))["text"].get<std::string>();
    EXPECT_EQ (std::string (499, 'a'), cut);
    // With one-byte characters there is no boundary to step back to, so the cut text fills the
    // limit exactly.
    EXPECT_EQ (maxCrewMessageBytes, decode (encodeCrewMessageFrame (1, "", std::string (900, 'b')))["text"].get<std::string>().size());
    // Broken UTF-8 in the text or the target arrives as replacement characters.
    const auto broken = decode (encodeCrewMessageFrame (2, "\xff", "x\xc3"));
    // \xff can never occur in UTF-8, and \xc3 in the next check starts a two-byte character that
    // never ends. Each becomes one U+FFFD, and the valid "x" before it is kept.
    EXPECT_EQ ("\xef\xbf\xbd", broken["target"]);
    EXPECT_EQ ("x\xef\xbf\xbd", broken["text"]);
}

TEST (SessionProtocol, TheMachineStatusNamesItsRoleAndCarriesValidTextCutAtACharacterBoundary)
{
    // This frame has the same layout as the crew message, but its type byte is 36.
    const auto decode = [] (const SessionFrame& frame)
    {
        EXPECT_EQ (36, frame->front());
        return nlohmann::json::from_msgpack (frame->begin() + 1, frame->end());
    };
    using Role = MachineStatus::Role;
    // The first case is a default-constructed status, which pins the defaults: standalone, active
    // and an empty text. The expected lists become JSON objects because each element is a pair
    // that starts with a text.
    const struct
    {
        MachineStatus status;
        nlohmann::json expected;
    } cases[] = {
        { {}, { { "role", "standalone" }, { "active", true }, { "text", "" } } },
        { { Role::main, true, "MAIN · backup ready" }, { { "role", "main" }, { "active", true }, { "text", "MAIN · backup ready" } } },
        { { Role::backup, false, "BACKUP of main-host · outputs held" },
          { { "role", "backup" }, { "active", false }, { "text", "BACKUP of main-host · outputs held" } } },
        // 199 bytes of "a", then a two-byte character: cut before it, not through it.
        { { Role::backup, true, std::string (199, 'a') + "\xc3\xa9" }, { { "role", "backup" }, { "active", true }, { "text", std::string (199, 'a') } } },
        { { Role::main, false, "x\xc3" }, { { "role", "main" }, { "active", false }, { "text", "x\xef\xbf\xbd" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.expected, decode (encodeMachineStatusFrame (c.status))) << c.expected.dump();
}

TEST (SessionProtocol, AnUpgradeAsksForItemRowsByItsQuery)
{
    // The parameter must be exactly items=rows after the "?". A longer or shorter value, a longer
    // name, the same words in the path or inside another parameter's value do not count, while
    // empty parameters between "&" signs are skipped.
    const std::pair<const char*, bool> table[] = {
        { "/", false }, { "/?id=Drums", false }, { "/?items=rows", true }, { "/?id=Drums&items=rows", true },
        { "/?items=rows&id=Drums", true }, { "/?items=row", false }, { "/?items=rowsx", false },
        { "/?xitems=rows", false }, { "/items=rows", false }, { "/?id=items=rows", false }, { "/?&&items=rows&", true }
    };
    for (const auto& [target, asks] : table)
        EXPECT_EQ (asks, requestsItemRows (target)) << target;
}

TEST (SessionProtocol, ItemRowsHoldTheItemsDocument)
{
    // The rows read back into a document (as the page reads them) give the items
    // document again, less entries that are not maps; repeated texts go into tables.
    nlohmann::json many = nlohmann::json::object();
    // The keys hold a zero byte after 31 letters and a digit, so items 7 and 17 are equal up to
    // that byte. Code that treated keys as zero-terminated would merge them.
    for (int i = 0; i < 300; ++i)
        many[std::string (31, 'a') + std::to_string (i % 10) + std::string (1, '\0') + std::to_string (i)]
            = { { "name", "Cue " + std::to_string (i) }, { "color", i % 2 == 0 ? "ff112233" : "ff445566" },
                { "guid_parent", "lane" + std::to_string (i % 3) }, { "set", "0" }, { "startSeconds", std::to_string (i * 0.5) } };
    many["shot"] = { { "name", "Shot" }, { "me_track", "M/E 1" }, { "set", "1" }, { "startSeconds", "4" } };
    many["odd"] = { { "name", 5 }, { "fadeInS", nullptr }, { "future", { 1, 2 } } };
    many["notAnItem"] = "x";
    // The lengths reach MessagePack's larger text headers: the key of 300 bytes needs a 16-bit
    // length, and the name of 70002 bytes is past 65535 and needs a 32-bit one.
    many[std::string (300, 'k')] = { { "name", std::string (70000, 'n') + "\xc3\xa9" } };

    const nlohmann::json documents[] = { nullptr, nlohmann::json::object(), { { "a", { { "name", "A" } } } }, many };
    for (const auto& document : documents)
    {
        const auto bytes = encodeItemRows (document);
        // The rows come last, so that a reader knows the members and tables as it reads them.
        const std::string text (bytes.begin(), bytes.end());
        // 0x83 opens a map of three members, and 0xa7, 0xa6 and 0xa4 are the headers of texts of
        // 7, 6 and 4 bytes. Searching for header and name together finds the map's own keys in the
        // raw bytes.
        EXPECT_EQ (0u, text.find ("\x83\xa7members"));
        EXPECT_LT (text.find ("\xa7members"), text.find ("\xa6tables"));
        EXPECT_LT (text.find ("\xa6tables"), text.find ("\xa4rows"));
        const auto rows = nlohmann::json::from_msgpack (bytes);
        const auto& members = rows["members"];
        const auto& tables = rows["tables"];
        // Members and tables run in parallel, one table slot for each member. A row has one more
        // cell than there are members, as its item key comes first.
        ASSERT_EQ (members.size(), tables.size());
        for (const auto& row : rows["rows"])
            ASSERT_EQ (members.size() + 1, row.size());
        const auto readBack = session_test::itemsOfRows (rows);
        // A null document has no rows, so it reads back as an empty object and not as null.
        auto expected = document.is_object() ? document : nlohmann::json::object();
        expected.erase ("notAnItem");
        // A member whose value is nil reads as absent.
        if (expected.contains ("odd"))
            expected["odd"].erase ("fadeInS");
        EXPECT_EQ (expected, readBack);
        if (&document == &many)
        {
            const auto tabled = [&] (const char* member)
            {
                const auto at = std::find (members.begin(), members.end(), member) - members.begin();
                return ! tables[static_cast<std::size_t> (at)].is_null();
            };
            EXPECT_TRUE (tabled ("color"));
            EXPECT_TRUE (tabled ("guid_parent"));
            EXPECT_FALSE (tabled ("name")) << "a member with a value that is not a text";
            EXPECT_FALSE (tabled ("startSeconds")) << "texts that do not repeat";
        }
    }
}

TEST (SessionProtocol, ItemsFramesEncodedFromTheKeepersEntriesAreThoseOfItsDocument)
{
    // The keeper encodes the items frames (5 and 37) from its entries straight: the bytes
    // are those of its document's JSON form encoded, whatever the entries hold.
    const auto key = [] (const std::string& guid) { auto k = guid; k.resize (32, '\0'); return k; };
    // A document never stored and one stored without entries are different: the first becomes
    // null, the second an empty object.
    ItemsDocument never;
    ItemsDocument empty;
    empty.stored = true;
    ItemsDocument show;
    show.stored = true;
    for (int i = 0; i < 300; ++i)
    {
        auto& entry = show.entries[key ("item" + std::to_string (i))];
        // Members are set by number. The last check of this test shows 0 as name and 8 as
        // me_track.
        entry.set (0, "Cue " + std::to_string (i));
        entry.set (1, i % 2 == 0 ? "ff112233" : "ff445566");
        entry.set (2, std::to_string (i * 0.5));
        entry.set (3, "0.7");
        entry.set (4, "0");
        entry.set (5, "0");
        entry.set (6, "lane" + std::to_string (i % 3));
        entry.set (7, "0");
    }
    // Member 8 is set before member 0 on purpose. nlohmann's objects are sorted by key, so the
    // direct encoder has to write members in name order, not in the order they were set, to give
    // the same bytes.
    show.entries[key ("camera")].set (8, "M/E 1");            // a shot's member first seen late
    show.entries[key ("camera")].set (0, "Wide");
    show.entries[key ("aPartial")].set (7, "1");               // an item known by one edit
    show.entries[key ("long")].set (0, std::string (300, 'n') + "\xc3\xa9");
    show.entries[key ("mid")].set (0, std::string (40, 'm'));
    ItemsDocument manyMembers;   // more than 15 entries' heads and texts past 31 bytes
    manyMembers.stored = true;
    // This makes 70000 / 7 = 10000 entries, which need a 16-bit count in the map header.
    for (int i = 0; i < 70000; i += 7)
        manyMembers.entries[key (std::to_string (i))].set (6, std::string (36, 'g'));

    for (const auto* document : { &never, &empty, &show, &manyMembers })
    {
        const auto json = itemsDocumentJson (*document);
        EXPECT_EQ (nlohmann::json::to_msgpack (json), encodeItemsDocument (*document)) << json.dump().substr (0, 200);
        EXPECT_EQ (encodeItemRows (json), encodeItemRows (*document)) << json.dump().substr (0, 200);
    }
    EXPECT_TRUE (itemsDocumentJson (never).is_null());
    EXPECT_EQ (nlohmann::json::object(), itemsDocumentJson (empty));
    EXPECT_EQ ((nlohmann::json { { "name", "Wide" }, { "me_track", "M/E 1" } }), itemsDocumentJson (show)[key ("camera")]);
}

TEST (SessionProtocol, ItemRowsComeNearestThePlayheadFirst)
{
    // Asked for rows near a set's playhead: that set's rows by the time from the playhead
    // to their span (those it is in first), then the rest (other sets, no start or an
    // unreadable one) in key order. The rows still read back into the whole document.
    ItemsDocument document;
    document.stored = true;
    // A null argument leaves the member unset, which differs from setting it to an empty text.
    const auto add = [&document] (const std::string& key, const char* set, const char* start, const char* duration)
    {
        auto& entry = document.entries[key];
        entry.set (static_cast<std::uint8_t> (ItemField::name), "Item " + key);
        if (set != nullptr)
            entry.set (static_cast<std::uint8_t> (ItemField::set), set);
        if (start != nullptr)
            entry.set (static_cast<std::uint8_t> (ItemField::startSeconds), start);
        if (duration != nullptr)
            entry.set (static_cast<std::uint8_t> (ItemField::durationSeconds), duration);
    };
    add ("a", "1", "0", "5");        // 95 s before the playhead at 100
    add ("b", "1", "98", "4");       // the playhead is in it
    add ("c", "1", "103", "1");      // 3 s ahead
    add ("d", "2", "100", "1");      // another set
    add ("e", "1", nullptr, nullptr);
    add ("f", "1", "99", "0.5");     // 0.5 s behind
    add ("g", "1", "x", "1");
    add ("h", nullptr, "100", "1");
    add ("i", "1", "100", "-3");     // a negative duration counts as none: at the playhead

    const auto keysOf = [] (const std::vector<std::uint8_t>& bytes)
    {
        std::string keys;
        const auto rows = nlohmann::json::from_msgpack (bytes);
        // The first cell of a row is its item key. The keys are single letters here, so the joined
        // string shows the row order directly.
        for (const auto& row : rows.at ("rows"))
            keys += row[0].get<std::string>();
        return keys;
    };
    const auto json = itemsDocumentJson (document);
    // For set 1 at 100 the distances are b 0, i 0, f 0.5, c 3 and a 95, then d, e, g and h follow
    // by key. Set 2 puts only d in front. Set 7 has no items and NaN gives no distance, so both
    // fall back to key order.
    const ItemRowsNearest cases[] = { { 1, 100.0 }, { 2, 0.0 }, { 7, 100.0 }, { 1, std::numeric_limits<double>::quiet_NaN() } };
    const char* expected[] = { "bifcadegh", "dabcefghi", "abcdefghi", "abcdefghi" };
    // The rows prepared once and ordered for each opening in turn, as the server keeps
    // them, read as the rows encoded for that opening alone.
    const auto prepared = prepareItemRows (document);
    for (std::size_t i = 0; i < std::size (cases); ++i)
        for (const auto& bytes : { encodeItemRows (document, &cases[i]), assembleItemRows (prepared, &cases[i]) })
        {
            EXPECT_EQ (expected[i], keysOf (bytes)) << i;
            EXPECT_EQ (json, session_test::itemsOfRows (nlohmann::json::from_msgpack (bytes))) << i;
        }
    // Without a playhead the rows come in key order.
    EXPECT_EQ ("abcdefghi", keysOf (encodeItemRows (document)));
}
