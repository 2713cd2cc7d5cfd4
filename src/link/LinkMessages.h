#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

//==============================================================================
/**
    The messages a main and its backups exchange, and their binary form.

    Wire format (all integers big-endian):
      frame    = u32 length, then `length` bytes of body (1..maxFrameBytes)
      body     = u8 frameKind, then
                   plainFrame:         message                  (handshake only)
                   authenticatedFrame: u64 sequence, message, 32-byte MAC
      message  = u8 messageType, then the type's fields
      string   = u32 byte count, then UTF-8 (no terminator)
      bytes    = u32 byte count, then the bytes

    Only the handshake (hello, challenge, response and a refusal) travels in plain
    frames, each at most maxPlainFrameBytes, so a peer that has not proven the key
    makes us hold a few kilobytes at most. Everything after it is authenticated
    (see LinkChannel). decodeLinkMessage() never trusts a count: every read is checked
    against what is left, and a message must end exactly where its bytes end.

    The Hello's first fields (magic and version) and the whole Refuse message keep
    their form across protocol versions, so that a machine running another version
    still reads why it was refused.
*/

/** The main's TCP port unless set otherwise: below Linux's range of ports handed to
    outgoing connections (32768-60999), so no connection of the machine's own holds it
    when the main starts, and apart from the program's other ports (the session server's
    51561, OSC's 9001 and 9003, Art-Net's 6454, TCNet's 60000-60002, the switchers'
    9910 and 10010). */
constexpr int defaultLinkPort = 28710;

/** The version this build speaks. A peer with another version is refused. */
constexpr std::uint16_t linkProtocolVersion = 3;

/** "QLNK": the first bytes of every hello, so a stray connection is told apart. */
constexpr std::uint32_t linkHelloMagic = 0x514c4e4b;

/** The largest frame body accepted or sent (a project snapshot is the largest). */
constexpr std::uint32_t maxLinkFrameBytes = 64u * 1024u * 1024u;

/** The largest frame body accepted before the peer has proven that it holds the key. */
constexpr std::uint32_t maxPlainFrameBytes = 4096;

/** Bytes of the nonces each side draws for the handshake. */
constexpr size_t linkNonceBytes = 32;

/** Bytes of an HMAC-SHA256. */
constexpr size_t linkMacBytes = 32;

using LinkNonce = std::array<std::uint8_t, linkNonceBytes>;
using LinkMac = std::array<std::uint8_t, linkMacBytes>;

enum class LinkFrameKind : std::uint8_t
{
    plainFrame = 1,
    authenticatedFrame = 2
};

enum class LinkRole : std::uint8_t
{
    main = 1,
    backup = 2
};

/** Why a link was refused. The numbers travel on the wire. */
enum class LinkRefusal : std::uint8_t
{
    wrongKey = 1,
    otherVersion = 2,
    secondMain = 3,
    malformedHandshake = 4
};

/** The outputs the main keeps a "sent up to" mark for, so that a backup taking over
    neither repeats nor skips what the main already sent. The numbers travel on the wire. */
enum class LinkOutputKind : std::uint8_t
{
    osc = 1,
    midi = 2,
    midiTimecode = 3,
    artNetTimecode = 4,
    tcNet = 5,
    switcherCuts = 6
};

/** The last project change a backup holds: the snapshot epoch it started from (the
    main draws a new epoch whenever it opens another project) and the number of the
    last change applied on top of it. Epoch 0 means "holds nothing". */
struct LinkChangeMark
{
    std::uint64_t epoch = 0;
    std::uint64_t change = 0;

    bool operator== (const LinkChangeMark&) const = default;
};

//==============================================================================
struct LinkHello
{
    std::uint32_t magic = linkHelloMagic;
    std::uint16_t version = linkProtocolVersion;
    LinkRole role = LinkRole::backup;
    LinkNonce nonce {};
    LinkChangeMark held;
    juce::String machineName;
};

/** The main's answer to a hello: its own nonce, and its proof that it holds the key. */
struct LinkChallenge
{
    std::uint16_t version = linkProtocolVersion;
    LinkNonce nonce {};
    LinkMac proof {};
    juce::String machineName;
};

/** The backup's proof that it holds the key. */
struct LinkResponse
{
    LinkMac proof {};
};

/** The first authenticated message: the link is up. */
struct LinkAccept
{
    std::uint64_t generation = 0;
};

/** A refusal carries no text of the refuser: each side words it itself
    (describeLinkRefusal), so nothing an unproven peer writes reaches a log. */
struct LinkRefuse
{
    LinkRefusal reason = LinkRefusal::wrongKey;   // any number is read, for later versions
    std::uint16_t version = linkProtocolVersion;  // the refuser's protocol version
};

struct LinkSentMark
{
    LinkOutputKind kind = LinkOutputKind::osc;
    std::uint64_t sentUpTo = 0;

    bool operator== (const LinkSentMark&) const = default;
};

/** The main's pulse, a few times a second and with every transport change. */
struct LinkHeartbeat
{
    std::uint64_t generation = 0;
    std::uint8_t playState = 0;     // the program's transport state
    std::int32_t playedSet = 0;
    double positionSeconds = 0.0;
    std::int64_t mainClockMicros = 0;   // the main's monotonic clock when the position was taken
    std::vector<LinkSentMark> sent;     // at most maxSentMarks

    static constexpr size_t maxSentMarks = 32;
};

/** The whole project as the main holds it (unsaved edits included). */
struct LinkProjectSnapshot
{
    LinkChangeMark mark;            // the snapshot holds every change up to mark.change
    juce::MemoryBlock project;
};

/** One tree change in the encoded form the auto-save mirror queues. */
struct LinkTreeChange
{
    LinkChangeMark mark;            // mark.change is this change's number
    juce::MemoryBlock change;
};

enum class LinkTransportAction : std::uint8_t
{
    play = 1,
    stop = 2,
    locate = 3,
    setSwitch = 4
};

struct LinkTransportCommand
{
    LinkTransportAction action = LinkTransportAction::stop;
    std::int32_t setIndex = 0;
    double positionSeconds = 0.0;
    std::int64_t mainClockMicros = 0;
};

enum class LinkMediaState : std::uint8_t
{
    missing = 1,
    different = 2
};

struct LinkMediaEntry
{
    juce::String relativePath;
    LinkMediaState state = LinkMediaState::missing;
    std::uint64_t size = 0;
    juce::String hash;

    bool operator== (const LinkMediaEntry&) const = default;
};

/** A backup's list of media it lacks or holds in another form. */
struct LinkMediaReport
{
    std::vector<LinkMediaEntry> entries;

    static constexpr size_t maxEntries = 100000;
};

/** A media file the main's project plays, by the project's path (MediaCheck). */
struct LinkMediaFile
{
    juce::String relativePath;
    std::uint64_t size = 0;
    juce::String hash;

    bool operator== (const LinkMediaFile&) const = default;
};

/** The main's list of the media its project plays, sent after each change of it. */
struct LinkMediaManifest
{
    std::vector<LinkMediaFile> files;

    static constexpr size_t maxFiles = 100000;
};

/** A backup's largest |backup - main| play position over its last second of
    following, in ms. */
struct LinkSyncReport
{
    double errorMs = 0.0;
};

/** A backup's small message at least every linkProbeMs while linked: the main's
    machine acknowledges it at the TCP level while the machine lives (even while the
    program is frozen), so the backup can tell a cut link from a main that stopped
    (LinkClient::getMainReach()). The main reads and drops it. */
struct LinkProbe
{
};

/** How often a linked backup sends at least one message to its main. */
constexpr int linkProbeMs = 50;

/** A backup announces that it takes over, with the generation it raised. */
struct LinkTakeover
{
    std::uint64_t generation = 0;
    juce::String machineName;
};

/** A main announces that it hands over to its backups. */
struct LinkHandOver
{
    std::uint64_t generation = 0;
    juce::String machineName;
};

/** A main that found itself frozen (or its heartbeats paused) while playing asks each
    backup whether it took over; its fence holds the outputs until every backup
    answered (LinkTakeoverAnswer) or a while passed. */
struct LinkTakeoverQuery
{
    std::uint64_t query = 0;   // the main's number of the question, told back in the answer
};

/** A backup's answer to a LinkTakeoverQuery, given where it decides its takeovers: it
    follows (and counts the question as hearing its main, so it does not take over
    after answering), or it sends with `generation`. */
struct LinkTakeoverAnswer
{
    std::uint64_t query = 0;
    bool active = false;
    std::uint64_t generation = 0;
};

enum class LinkMessageType : std::uint8_t
{
    hello = 1,
    challenge = 2,
    response = 3,
    accept = 4,
    refuse = 5,
    heartbeat = 6,
    projectSnapshot = 7,
    treeChange = 8,
    transportCommand = 9,
    mediaReport = 10,
    takeover = 11,
    handOver = 12,
    mediaManifest = 13,
    syncReport = 14,
    probe = 15,
    takeoverQuery = 16,
    takeoverAnswer = 17
};

using LinkMessage = std::variant<LinkHello, LinkChallenge, LinkResponse, LinkAccept, LinkRefuse,
                                 LinkHeartbeat, LinkProjectSnapshot, LinkTreeChange,
                                 LinkTransportCommand, LinkMediaReport, LinkTakeover, LinkHandOver,
                                 LinkMediaManifest, LinkSyncReport, LinkProbe, LinkTakeoverQuery,
                                 LinkTakeoverAnswer>;

LinkMessageType getLinkMessageType (const LinkMessage&);

/** Appends the message's binary form to `out`. */
void encodeLinkMessage (const LinkMessage&, std::vector<std::uint8_t>& out);

/** The message held by exactly these bytes, or nothing with `reason` saying what is wrong. */
std::optional<LinkMessage> decodeLinkMessage (const std::uint8_t* data, size_t size, juce::String& reason);

/** The text both sides show and log for a refusal; the versions matter for otherVersion. */
juce::String describeLinkRefusal (LinkRefusal, std::uint16_t ownVersion, std::uint16_t peerVersion);
