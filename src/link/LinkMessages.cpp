/*
 * Turns link messages into bytes and back. Encoding writes a type byte and then the fields through
 * LinkWireWriter, with numbers in big-endian order and a 32-bit length before texts and byte
 * blocks. Decoding reads them back through LinkWireReader, whose failure sticks, so most reads go
 * unchecked and decodeLinkMessage() rejects the message at the end. writeLinkFields() and
 * readLinkMessage() must agree on order and width for each type, because nothing in the bytes
 * names a field.
 */
#include "link/LinkMessages.h"

#include "model/StrictUtf8.h"

#include <cmath>
#include <cstring>

namespace
{
//==============================================================================
class LinkWireWriter
{
public:
    // Fields are appended to target, whose earlier content stays. Only a reference is kept, so
    // target must outlive the writer.
    explicit LinkWireWriter (std::vector<std::uint8_t>& target) : out (target) {}

    void u8 (std::uint8_t v) { out.push_back (v); }
    void u16 (std::uint16_t v) { unsignedBytes (v, 2); }
    void u32 (std::uint32_t v) { unsignedBytes (v, 4); }
    void u64 (std::uint64_t v) { unsignedBytes (v, 8); }
    // Signed values travel as their two's complement bits: -1 becomes FF FF FF FF, and the reader
    // casts it back.
    void i32 (std::int32_t v) { u32 (static_cast<std::uint32_t> (v)); }
    void i64 (std::int64_t v) { u64 (static_cast<std::uint64_t> (v)); }

    void f64 (double v)
    {
        std::uint64_t bits = 0;
        static_assert (sizeof (bits) == sizeof (v));
        // Copies the bit pattern, so the value arrives exactly and uses the byte order of u64():
        // 1.0 starts with 3F F0.
        std::memcpy (&bits, &v, sizeof (bits));
        u64 (bits);
    }

    void raw (const std::uint8_t* data, size_t size) { out.insert (out.end(), data, data + size); }

    template <size_t n>
    void fixed (const std::array<std::uint8_t, n>& a) { raw (a.data(), n); }

    void bytes (const juce::MemoryBlock& block)
    {
        u32 (static_cast<std::uint32_t> (block.getSize()));
        raw (static_cast<const std::uint8_t*> (block.getData()), block.getSize());
    }

    void string (const juce::String& text)
    {
        const auto* utf8 = text.toRawUTF8();
        // The length counts UTF-8 bytes, not characters, and the terminating zero is not sent: a
        // text of one two-byte character has length 2.
        const auto size = std::strlen (utf8);
        u32 (static_cast<std::uint32_t> (size));
        raw (reinterpret_cast<const std::uint8_t*> (utf8), size);
    }

    void mark (const LinkChangeMark& m) { u64 (m.epoch); u64 (m.change); }

private:
    void unsignedBytes (std::uint64_t v, int count)
    {
        // The highest byte goes first: for the 16-bit value 258, shift 8 gives 1 and shift 0 gives
        // 2.
        for (int shift = (count - 1) * 8; shift >= 0; shift -= 8)
            out.push_back (static_cast<std::uint8_t> (v >> shift));
    }

    std::vector<std::uint8_t>& out;
};

//==============================================================================
/** Reads checked fields; the first failure sticks and every later read yields zeros. */
class LinkWireReader
{
public:
    // The bytes are not copied, so they must stay valid while the reader is in use. The values it
    // returns hold their own copies.
    LinkWireReader (const std::uint8_t* d, size_t s) : data (d), size (s) {}

    // The failure text is also the flag, so fail() must be given a text that is not empty.
    bool ok() const { return failure.isEmpty(); }
    const juce::String& why() const { return failure; }
    bool atEnd() const { return position == size; }

    void fail (const juce::String& what)
    {
        // The first cause is kept; what fails after it is usually a consequence.
        if (failure.isEmpty())
            failure = what;
    }

    std::uint8_t u8() { return static_cast<std::uint8_t> (unsignedBytes (1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t> (unsignedBytes (2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t> (unsignedBytes (4)); }
    std::uint64_t u64() { return unsignedBytes (8); }
    std::int32_t i32() { return static_cast<std::int32_t> (u32()); }
    std::int64_t i64() { return static_cast<std::int64_t> (u64()); }

    double f64()
    {
        // The bits may stand for an infinity or not a number; finite() is the variant that refuses
        // those.
        const auto bits = u64();
        double v = 0.0;
        std::memcpy (&v, &bits, sizeof (v));
        return v;
    }

    /** A double that must be finite (positions and times). */
    double finite (const char* what)
    {
        const auto v = f64();
        if (! std::isfinite (v))
        {
            fail (juce::String (what) + " is not a finite number");
            return 0.0;
        }
        return v;
    }

    template <size_t n>
    std::array<std::uint8_t, n> fixed()
    {
        std::array<std::uint8_t, n> a {};
        // take() has already moved position past the field, so the field starts n bytes before it.
        if (take (n, "a fixed field"))
            std::memcpy (a.data(), data + position - n, n);
        return a;
    }

    juce::MemoryBlock bytes()
    {
        // If the length itself cannot be read, count is 0, but take() still fails because the
        // failure is recorded.
        const auto count = u32();
        if (! take (count, "a byte field"))
            return {};
        return juce::MemoryBlock (data + position - count, count);
    }

    juce::String string (size_t maxBytes = 4096)
    {
        const auto count = u32();
        // The limit is in bytes and is tested before the text is touched; a longer text fails even
        // if the message holds all of it.
        if (count > maxBytes)
        {
            fail ("a text is longer than " + juce::String ((int) maxBytes) + " bytes");
            return {};
        }
        if (! take (count, "a text"))
            return {};
        const auto* start = reinterpret_cast<const char*> (data + position - count);
        if (! StrictUtf8::isWellFormed (start, count))
        {
            fail ("a text is not valid UTF-8");
            return {};
        }
        // Never a String from a pair of pointers: for an empty text at the message's end
        // it reads the byte after it.
        return count == 0 ? juce::String() : juce::String::fromUTF8 (start, static_cast<int> (count));
    }

    LinkChangeMark mark()
    {
        LinkChangeMark m;
        m.epoch = u64();
        m.change = u64();
        return m;
    }

    /** A count of items each taking at least `minItemBytes`, checked against what is left. */
    size_t count (size_t maxItems, size_t minItemBytes, const char* what)
    {
        const auto n = u32();
        // Refuses a count that the remaining bytes cannot hold, before a caller loops over it:
        // with 40 bytes left and 9 per item at most 4 pass. Dividing avoids the overflow that a
        // multiplication could have, and a minimum of 0 skips this test.
        if (n > maxItems || (minItemBytes > 0 && n > (size - position) / minItemBytes))
        {
            fail (juce::String ("too many ") + what);
            return 0;
        }
        return n;
    }

private:
    bool take (size_t count, const char* what)
    {
        // After a failure position no longer moves, so reading on is harmless and gives zeros or
        // empty values.
        if (! ok())
            return false;
        // position never exceeds size, so the subtraction cannot wrap, whereas position + count
        // could for a huge count.
        if (count > size - position)
        {
            fail (juce::String (what) + " runs past the end of the message");
            return false;
        }
        position += count;
        return true;
    }

    std::uint64_t unsignedBytes (int count)
    {
        if (! take (static_cast<size_t> (count), "a number"))
            return 0;
        std::uint64_t v = 0;
        // Walks from the first byte of the number to the last: the bytes 1 and 2 give 1, then 1 *
        // 256 + 2 = 258.
        for (int i = count; i > 0; --i)
            v = (v << 8) | data[position - static_cast<size_t> (i)];
        return v;
    }

    const std::uint8_t* data;
    size_t size;
    size_t position = 0;
    juce::String failure;
};

//==============================================================================
void writeLinkFields (LinkWireWriter& w, const LinkHello& m)
{
    // The mark and the version must stay first and keep their widths, because the reader relies on
    // them before it knows the rest of the layout.
    w.u32 (m.magic);
    w.u16 (m.version);
    w.u8 (static_cast<std::uint8_t> (m.role));
    w.fixed (m.nonce);
    w.mark (m.held);
    w.string (m.machineName);
}

void writeLinkFields (LinkWireWriter& w, const LinkChallenge& m)
{
    w.u16 (m.version);
    w.fixed (m.nonce);
    w.fixed (m.proof);
    w.string (m.machineName);
}

void writeLinkFields (LinkWireWriter& w, const LinkResponse& m) { w.fixed (m.proof); }
void writeLinkFields (LinkWireWriter& w, const LinkAccept& m) { w.u64 (m.generation); }

void writeLinkFields (LinkWireWriter& w, const LinkRefuse& m)
{
    w.u8 (static_cast<std::uint8_t> (m.reason));
    w.u16 (m.version);
}

void writeLinkFields (LinkWireWriter& w, const LinkHeartbeat& m)
{
    w.u64 (m.generation);
    w.u8 (m.playState);
    w.i32 (m.playedSet);
    w.f64 (m.positionSeconds);
    w.i64 (m.mainClockMicros);
    // The reader refuses a heartbeat with more marks than this, so those past the limit are left
    // out.
    const auto count = std::min (m.sent.size(), LinkHeartbeat::maxSentMarks);
    w.u32 (static_cast<std::uint32_t> (count));
    for (size_t i = 0; i < count; ++i)
    {
        w.u8 (static_cast<std::uint8_t> (m.sent[i].kind));
        w.u64 (m.sent[i].sentUpTo);
    }
}

void writeLinkFields (LinkWireWriter& w, const LinkProjectSnapshot& m) { w.mark (m.mark); w.bytes (m.project); }
void writeLinkFields (LinkWireWriter& w, const LinkTreeChange& m) { w.mark (m.mark); w.bytes (m.change); }

void writeLinkFields (LinkWireWriter& w, const LinkTransportCommand& m)
{
    w.u8 (static_cast<std::uint8_t> (m.action));
    w.i32 (m.setIndex);
    w.f64 (m.positionSeconds);
    w.i64 (m.mainClockMicros);
}

void writeLinkFields (LinkWireWriter& w, const LinkMediaReport& m)
{
    // Entries past the limit are not sent. The count written must equal the number of entries that
    // follow, or the reader loses its place.
    const auto count = std::min (m.entries.size(), LinkMediaReport::maxEntries);
    w.u32 (static_cast<std::uint32_t> (count));
    for (size_t i = 0; i < count; ++i)
    {
        const auto& e = m.entries[i];
        w.string (e.relativePath);
        w.u8 (static_cast<std::uint8_t> (e.state));
        w.u64 (e.size);
        w.string (e.hash);
    }
}

void writeLinkFields (LinkWireWriter& w, const LinkTakeover& m) { w.u64 (m.generation); w.string (m.machineName); }
void writeLinkFields (LinkWireWriter& w, const LinkHandOver& m) { w.u64 (m.generation); w.string (m.machineName); }

void writeLinkFields (LinkWireWriter& w, const LinkMediaManifest& m)
{
    // The same limit is checked in the reader, which would otherwise refuse the whole manifest.
    const auto count = std::min (m.files.size(), LinkMediaManifest::maxFiles);
    w.u32 (static_cast<std::uint32_t> (count));
    for (size_t i = 0; i < count; ++i)
    {
        w.string (m.files[i].relativePath);
        w.u64 (m.files[i].size);
        w.string (m.files[i].hash);
    }
}

void writeLinkFields (LinkWireWriter& w, const LinkSyncReport& m) { w.f64 (m.errorMs); }
void writeLinkFields (LinkWireWriter&, const LinkProbe&) {}
void writeLinkFields (LinkWireWriter& w, const LinkTakeoverQuery& m) { w.u64 (m.query); }

void writeLinkFields (LinkWireWriter& w, const LinkTakeoverAnswer& m)
{
    w.u64 (m.query);
    // Written as exactly 0 or 1, the two values the reader accepts.
    w.u8 (m.active ? 1 : 0);
    w.u64 (m.generation);
}

//==============================================================================
template <typename Enum>
Enum readLinkEnum (LinkWireReader& r, int first, int last, const char* what)
{
    const auto v = r.u8();
    // Both bounds are inclusive, so a new enumerator at either end needs the caller's bounds
    // changed. The value is returned even when unknown; the recorded failure makes
    // decodeLinkMessage() drop the message.
    if (r.ok() && (v < first || v > last))
        r.fail (juce::String ("unknown ") + what + " " + juce::String ((int) v));
    return static_cast<Enum> (v);
}

LinkMessage readLinkMessage (LinkWireReader& r, LinkMessageType type)
{
    switch (type)
    {
        case LinkMessageType::hello:
        {
            LinkHello m;
            m.magic = r.u32();
            // Without the mark the bytes are not a hello, so the version after it would have no
            // meaning.
            if (r.ok() && m.magic != linkHelloMagic)
                r.fail ("the hello does not start with the link's mark");
            m.version = r.u16();
            // A hello of another version is read no further: its caller refuses it.
            if (! r.ok() || m.version != linkProtocolVersion)
                return m;
            m.role = readLinkEnum<LinkRole> (r, 1, 2, "role");
            m.nonce = r.fixed<linkNonceBytes>();
            m.held = r.mark();
            m.machineName = r.string (256);
            return m;
        }
        case LinkMessageType::challenge:
        {
            LinkChallenge m;
            m.version = r.u16();
            m.nonce = r.fixed<linkNonceBytes>();
            m.proof = r.fixed<linkMacBytes>();
            m.machineName = r.string (256);
            return m;
        }
        case LinkMessageType::response: return LinkResponse { r.fixed<linkMacBytes>() };
        case LinkMessageType::accept: return LinkAccept { r.u64() };
        case LinkMessageType::refuse:
        {
            LinkRefuse m;
            // Not checked against the known reasons, so a refusal with an unfamiliar number still
            // decodes; describeLinkRefusal() has a text for it.
            m.reason = static_cast<LinkRefusal> (r.u8());
            m.version = r.u16();
            return m;
        }
        case LinkMessageType::heartbeat:
        {
            LinkHeartbeat m;
            m.generation = r.u64();
            m.playState = r.u8();
            m.playedSet = r.i32();
            m.positionSeconds = r.finite ("the position");
            m.mainClockMicros = r.i64();
            // A sent mark takes 9 bytes: 1 for the kind and 8 for sentUpTo.
            const auto count = r.count (LinkHeartbeat::maxSentMarks, 9, "sent marks");
            // Testing r.ok() ends the loop at the first bad mark; otherwise it would go on adding
            // zeroed ones.
            for (size_t i = 0; i < count && r.ok(); ++i)
            {
                LinkSentMark mark;
                mark.kind = readLinkEnum<LinkOutputKind> (r, 1, 6, "output kind");
                mark.sentUpTo = r.u64();
                m.sent.push_back (mark);
            }
            return m;
        }
        case LinkMessageType::projectSnapshot:
        {
            LinkProjectSnapshot m;
            m.mark = r.mark();
            m.project = r.bytes();
            return m;
        }
        case LinkMessageType::treeChange:
        {
            LinkTreeChange m;
            m.mark = r.mark();
            m.change = r.bytes();
            return m;
        }
        case LinkMessageType::transportCommand:
        {
            LinkTransportCommand m;
            m.action = readLinkEnum<LinkTransportAction> (r, 1, 4, "transport action");
            m.setIndex = r.i32();
            m.positionSeconds = r.finite ("the position");
            m.mainClockMicros = r.i64();
            return m;
        }
        case LinkMessageType::mediaReport:
        {
            LinkMediaReport m;
            // The smallest entry takes 17 bytes: 4 for the length of an empty path, 1 for the
            // state, 8 for the size and 4 for the length of an empty hash.
            const auto count = r.count (LinkMediaReport::maxEntries, 17, "media entries");
            for (size_t i = 0; i < count && r.ok(); ++i)
            {
                LinkMediaEntry e;
                e.relativePath = r.string();
                e.state = readLinkEnum<LinkMediaState> (r, 1, 2, "media state");
                e.size = r.u64();
                e.hash = r.string (256);
                m.entries.push_back (std::move (e));
            }
            return m;
        }
        case LinkMessageType::takeover: { LinkTakeover m; m.generation = r.u64(); m.machineName = r.string (256); return m; }
        case LinkMessageType::handOver: { LinkHandOver m; m.generation = r.u64(); m.machineName = r.string (256); return m; }
        case LinkMessageType::mediaManifest:
        {
            LinkMediaManifest m;
            // The smallest file takes 16 bytes: two text lengths of 4 and a size of 8.
            const auto count = r.count (LinkMediaManifest::maxFiles, 16, "media files");
            for (size_t i = 0; i < count && r.ok(); ++i)
            {
                LinkMediaFile f;
                f.relativePath = r.string();
                f.size = r.u64();
                f.hash = r.string (256);
                m.files.push_back (std::move (f));
            }
            return m;
        }
        case LinkMessageType::syncReport:
        {
            LinkSyncReport m;
            m.errorMs = r.finite ("the sync error");
            return m;
        }
        case LinkMessageType::probe: return LinkProbe {};
        case LinkMessageType::takeoverQuery: { LinkTakeoverQuery m; m.query = r.u64(); return m; }
        case LinkMessageType::takeoverAnswer:
        {
            LinkTakeoverAnswer m;
            m.query = r.u64();
            const auto active = r.u8();
            // A byte other than 0 or 1 is refused and not taken as true.
            if (r.ok() && active > 1)
                r.fail ("the takeover answer is neither following nor active");
            m.active = active == 1;
            m.generation = r.u64();
            return m;
        }
    }

    // Reached only when no case matches the type. The LinkAccept merely satisfies the return type,
    // as the failure keeps it from the caller.
    r.fail ("unknown message type");
    return LinkAccept {};
}
} // namespace

//==============================================================================
LinkMessageType getLinkMessageType (const LinkMessage& message)
{
    // The variant's alternatives are listed in the order of the type numbers.
    return static_cast<LinkMessageType> (message.index() + 1);
}

void encodeLinkMessage (const LinkMessage& message, std::vector<std::uint8_t>& out)
{
    LinkWireWriter w (out);
    // The type byte comes from the variant's index, so reordering the alternatives would change
    // the wire format.
    w.u8 (static_cast<std::uint8_t> (getLinkMessageType (message)));
    // The overload is chosen at compile time for each alternative, so a new message type without
    // its own writeLinkFields() does not compile.
    std::visit ([&w] (const auto& m) { writeLinkFields (w, m); }, message);
}

std::optional<LinkMessage> decodeLinkMessage (const std::uint8_t* data, size_t size, juce::String& reason)
{
    LinkWireReader r (data, size);
    const auto type = r.u8();

    // Types run from 1 to the number of alternatives. Empty input also yields type 0, and r.ok()
    // tells it apart from a real 0 byte.
    if (! r.ok() || type < 1 || type > std::variant_size_v<LinkMessage>)
    {
        reason = r.ok() ? "unknown message type " + juce::String ((int) type) : juce::String ("empty message");
        return std::nullopt;
    }

    auto message = readLinkMessage (r, static_cast<LinkMessageType> (type));

    // A hello of another version keeps its own layout after the version: not our concern.
    const auto* hello = std::get_if<LinkHello> (&message);
    // In such a hello only the mark and the version were read; the other fields keep their initial
    // values and must not be relied on.
    const bool otherVersionHello = hello != nullptr && hello->version != linkProtocolVersion;

    // Left-over bytes mean that the two sides disagree on the layout, so the message is refused
    // even though its fields were readable.
    if (r.ok() && ! r.atEnd() && ! otherVersionHello)
        r.fail ("bytes follow the end of the message");

    if (! r.ok())
    {
        // reason is written only on failure; after a success it keeps what the caller had in it.
        reason = r.why();
        return std::nullopt;
    }

    return message;
}

juce::String describeLinkRefusal (LinkRefusal reason, std::uint16_t ownVersion, std::uint16_t peerVersion)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new reason without a text.
    switch (reason)
    {
        case LinkRefusal::wrongKey: return "Link refused: the peer holds another link key";
        case LinkRefusal::otherVersion:
            return "Link refused: the peer speaks link protocol version " + juce::String ((int) peerVersion)
                   + ", this machine version " + juce::String ((int) ownVersion);
        case LinkRefusal::secondMain: return "Link refused: both machines are set as main";
        case LinkRefusal::malformedHandshake: return "Link refused: the handshake was malformed";
    }

    // Reached for a number that no enumerator names, which is possible because the reason is
    // decoded unchecked.
    return "Link refused by the peer (reason " + juce::String ((int) reason) + ")";
}
