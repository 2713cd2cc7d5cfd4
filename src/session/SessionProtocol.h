#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/ItemEdit.h"
#include "session/MachineStatus.h"

#include <nlohmann/json_fwd.hpp>

//==============================================================================
/*
    The wire side of the session server, free of sockets: frame types, the status
    record, the client's id and address texts and the client's text messages.
    Everything here is plain and safe on any input.
*/

/** The first byte of every frame the server sends; no other first byte goes out. */
enum class SessionMessageType : std::uint8_t
{
    status = 3,
    items = 5,
    itemChanges = 6,
    tracks = 7,
    sets = 9,
    audioTracks = 18,
    thumbnails = 19,
    projectName = 21,
    logoChanged = 22,
    assignPreset = 33,
    presets = 34,
    clientMessage = 35,
    machineStatus = 36,
    itemRows = 37
};

/** One encoded frame, shared by every socket queue it is placed in. */
using SessionFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

/** A frame of the type byte followed by the payload. */
SessionFrame makeSessionFrame (SessionMessageType type, const std::uint8_t* payload, std::size_t size);
SessionFrame makeSessionFrame (SessionMessageType type, const std::vector<std::uint8_t>& payload);

/** The values of a status frame. */
struct SessionStatusValues
{
    double position = 0.0;
    int setIndex = 0;      // 300 while the clients are blind
    int playState = 1;     // 0 playing, 1 stopped
    int fpsType = 0;
    double timecodeOffset = 0.0;
    double setEnd = 0.0;
};

/** The 28-byte status frame: packed, little-endian. */
constexpr std::size_t sessionStatusRecordSize = 28;
std::array<std::uint8_t, sessionStatusRecordSize> encodeStatusRecord (const SessionStatusValues&) noexcept;

/** The value of the upgrade's query parameter "id", decoded as a query reader does:
    "%hh" gives the byte, "+" a blank; a "%" with fewer than two characters after it
    empties the value; the first parameter starting with "i" that has no "=" or nothing
    after it ends the search with an empty value. `target` is the whole request target;
    invalid UTF-8 and zero bytes in the result are replaced by U+FFFD. */
std::string decodeClientId (std::string_view target);

/** The client's address as the clients list shows it, from the address text with
    every IPv6 group written out (39 characters): dotted IPv4 unchanged, the IPv6
    loopback "Localhost", an IPv4-mapped address its dotted IPv4 address, anything
    else (":ffff:" elsewhere included) the empty text. */
std::string peerDisplayText (std::string_view addressText);

/** The 39-character form of an IPv6 address: eight groups of four lowercase digits. */
std::string expandedIpv6Text (const std::array<std::uint8_t, 16>& bytes);

/** A client's preset choice. */
struct ClientPresetChoice
{
    std::string presetName, guid;
};

/** The preset choice a text message carries, or nothing: "ping", text that is not one
    JSON value, a value that is not an object with "type" "preset", or a "presetName"
    or "guid" that is missing or not a text. Never throws. */
std::optional<ClientPresetChoice> parseClientMessage (std::string_view text);

/** Whether a client's text message is its liveness request: the exact text "ping",
    which the server answers with the current status frame. */
bool isClientPing (std::string_view text) noexcept;

/** The operator's message to the crew: a MessagePack map {"id": sequence number as text,
    "target": the guid of the preset whose clients show it ("" for every client), "text":
    the message, "" to clear}, as valid UTF-8 cut to `maxCrewMessageBytes` at a
    character boundary. */
constexpr std::size_t maxCrewMessageBytes = 500;
SessionFrame encodeCrewMessageFrame (std::uint64_t id, std::string_view targetGuid, std::string_view text);

/** Which machine of a main/backup pair the clients are served by: a MessagePack map
    {"role": "standalone", "main" or "backup", "active": whether its outputs are the
    show's, "text": a short line for the crew as valid UTF-8 cut to
    `maxMachineStatusBytes` at a character boundary}. A frame of its own beside the
    28-byte status, so that clients that do not know it pass it over. */
constexpr std::size_t maxMachineStatusBytes = 200;
SessionFrame encodeMachineStatusFrame (const MachineStatus&);

/** Whether a WebSocket upgrade's target asks for the items as rows (frame 37 in place
    of 5 in its opening): its query holds the parameter "items=rows". */
bool requestsItemRows (std::string_view target) noexcept;

/** The items document (guid -> {member: text}) as rows, frame 37's payload: a
    MessagePack map of "members" (the member names, an array of texts), "tables" (for
    each member nil, or the array of its distinct texts when they repeat enough) and
    last "rows" (for each item [guid, one value per member]: the text, or its index in
    the member's table, nil where the item lacks the member). The member names and
    the repeated texts (colours, lanes, sets) are then written once instead of once per
    item. Entries that are not maps are left out, as a reader of frame 5 passes them
    over; a member value that is not a text is written as it is, and its member gets
    no table. */
std::vector<std::uint8_t> encodeItemRows (const nlohmann::json& items);
/** Where a page's view of the show is as its items are encoded: its set and playhead. */
struct ItemRowsNearest
{
    int set = 0;
    double position = 0.0;
};

/** The same rows of the keeper's items document, encoded straight from its entries: in
    key order, or with `nearest` the rows of its set first, those nearest its playhead
    (by the time between the playhead and the item's span) before the others, so that a
    page that draws the items as they come draws what it shows first. The rows' order
    carries nothing else: a reader takes them in any order. */
std::vector<std::uint8_t> encodeItemRows (const ItemsDocument& items, const ItemRowsNearest* nearest = nullptr);

/** The keeper's items document as rows, encoded once and put in a page's order for each
    opening (assembleItemRows): the members and tables, each row's bytes in key order,
    and each row's set and span for the order. Encoding the rows of a large show is the
    costly part; ordering and joining them costs a sort and a copy. Valid for the
    document it was prepared from, until its items change. */
struct PreparedItemRows
{
    std::vector<std::uint8_t> head;   // the map, "members", "tables" and the "rows" key
    std::vector<std::uint8_t> rows;   // every row, one after the other, in key order
    struct Row
    {
        std::size_t bytesEnd = 0;     // where the row's bytes end in `rows`
        std::string set;              // its set's text
        double start = 0.0, end = 0.0;   // its span; start is NaN without a start
    };
    std::vector<Row> index;
};

PreparedItemRows prepareItemRows (const ItemsDocument& items);

/** Frame 37's payload from prepared rows: the same as encodeItemRows (items, nearest)
    for the document they were prepared from (its tables may list their texts in
    another order). */
std::vector<std::uint8_t> assembleItemRows (const PreparedItemRows& prepared, const ItemRowsNearest* nearest = nullptr);

/** Frame 5's payload from the keeper's items document: the MessagePack of the map
    key -> {member: text} (members in their names' order), nil while nothing was
    stored; the same bytes as the document's JSON form (itemsDocumentJson) encoded. */
std::vector<std::uint8_t> encodeItemsDocument (const ItemsDocument& items);

/** The keeper's items document as JSON, null while nothing was stored. */
nlohmann::json itemsDocumentJson (const ItemsDocument& items);

/** Longest client message the server reads; a longer one closes the connection (1009). */
constexpr std::size_t maxClientMessageBytes = 64 * 1024;


/** The TCP port of the HTTP and WebSocket server, and the UDP port of discovery. */
constexpr int sessionServerPort = 51561;
constexpr int sessionDiscoveryPort = 51560;

/** Text with invalid UTF-8 sequences replaced by U+FFFD. */
std::string validUtf8 (std::string_view bytes);
