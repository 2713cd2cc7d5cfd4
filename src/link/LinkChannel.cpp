/*
 * Turns received bytes into link messages and messages into bytes to send, for one end of one
 * connection. receive() gathers bytes until a frame is whole and passes it by its kind to
 * handlePlain() or handleAuthenticated(), while `step` says what the handshake may take next.
 * Outgoing frames collect in `output`, which the owner drains with getOutput() and
 * consumeOutput(). Ending is final and the nonce is drawn once, so each connection needs a new
 * object.
 */
#include "link/LinkChannel.h"

#include <cstring>

namespace
{
// The length is big-endian and counts the kind byte and the body, not its own four bytes: 00 00 01
// 02 reads as 258. Each byte is widened to 32 unsigned bits before its shift, since 0x80 or more
// shifted by 24 would overflow a signed int.
std::uint32_t readLinkFrameLength (const std::uint8_t* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | std::uint32_t (p[3]);
}

std::uint64_t readLinkSequence (const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Frames are authenticated under their sender's role, so a received one is checked with the peer's
// role. A frame sent back to its own sender therefore fails.
LinkRole linkPeerRoleOf (LinkRole own)
{
    return own == LinkRole::main ? LinkRole::backup : LinkRole::main;
}
} // namespace

LinkChannel::LinkChannel (LinkRole role, const std::vector<std::uint8_t>& key, const juce::String& name)
    : ownRole (role), sharedKey (key), machineName (name),
      step (role == LinkRole::main ? Step::awaitHello : Step::awaitChallenge)
{
    if (sharedKey.empty())
        end ("Link refused: this machine has no link key");
    else if (! LinkCrypto::randomNonce (ownNonce))
        end ("Link refused: no random numbers for the handshake");
}

LinkChannel::~LinkChannel()
{
    LinkCrypto::wipe (sharedKey);
    LinkCrypto::wipe (sessionKey);
}

void LinkChannel::startHandshake (LinkChangeMark held, LinkRole claimedRole)
{
    jassert (ownRole == LinkRole::backup);
    if (state != State::handshaking)
        return;

    // The proofs and the session key take the backup's nonce first and the main's second at both
    // ends, so each nonce is stored by role, not as own and peer's.
    backupNonce = ownNonce;
    LinkHello hello;
    hello.role = claimedRole;
    hello.nonce = ownNonce;
    hello.held = held;
    hello.machineName = machineName;
    queuePlain (hello);
}

void LinkChannel::end (const juce::String& text)
{
    // The first reason stands: a later call cannot replace the text. `output` is left alone, so a
    // Refuse queued just before can still be sent.
    if (state == State::ended)
        return;
    state = State::ended;
    step = Step::none;
    endText = text;
    LinkCrypto::wipe (sessionKey);
}

void LinkChannel::consumeOutput (size_t count)
{
    outputSent += std::min (count, getOutputSize());
    if (outputSent == output.size())
    {
        output.clear();
        outputSent = 0;
    }
    else if (outputSent > 65536 && outputSent > output.size() / 2)
    {
        // Sent bytes are cut from the front only when they are many and more than half, so that a
        // slow socket does not move the rest at each partial send. With 150000 bytes held, 80000
        // sent moves 70000 down; 60000 sent moves nothing yet.
        output.erase (output.begin(), output.begin() + static_cast<std::ptrdiff_t> (outputSent));
        outputSent = 0;
    }
}

//==============================================================================
void LinkChannel::queueFrame (LinkFrameKind kind, const std::vector<std::uint8_t>& body)
{
    const auto length = static_cast<std::uint32_t> (body.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8)
        output.push_back (static_cast<std::uint8_t> (length >> shift));
    output.push_back (static_cast<std::uint8_t> (kind));
    output.insert (output.end(), body.begin(), body.end());
}

void LinkChannel::queuePlain (const LinkMessage& message)
{
    std::vector<std::uint8_t> body;
    encodeLinkMessage (message, body);
    queueFrame (LinkFrameKind::plainFrame, body);
}

bool LinkChannel::send (const LinkMessage& message)
{
    if (state != State::established)
        return false;

    std::vector<std::uint8_t> body (8);
    for (int i = 0; i < 8; ++i)
        body[static_cast<size_t> (i)] = static_cast<std::uint8_t> (sendSequence >> (56 - 8 * i));
    encodeLinkMessage (message, body);

    // This sum is the length queueFrame() would write, which the peer holds to the same limit. The
    // test comes before anything is queued or counted, so a message turned down uses no sequence
    // number and leaves no gap for the peer to end the link over.
    if (body.size() + linkMacBytes + 1 > maxLinkFrameBytes)
        return false;

    const auto mac = LinkCrypto::frameMac (sessionKey, ownRole, sendSequence, body.data() + 8, body.size() - 8);
    body.insert (body.end(), mac.begin(), mac.end());
    queueFrame (LinkFrameKind::authenticatedFrame, body);
    ++sendSequence;
    return true;
}

void LinkChannel::refuse (LinkRefusal reason, std::uint16_t peerVersion)
{
    queuePlain (LinkRefuse { reason, linkProtocolVersion });
    end (describeLinkRefusal (reason, linkProtocolVersion, peerVersion));
    refusal = true;
}

// With `step` at none, receive() takes authenticated frames only. `key` may be `sessionKey`
// itself, as when the Accept arrives; the assignment then changes nothing.
void LinkChannel::establish (const std::vector<std::uint8_t>& key)
{
    sessionKey = key;
    state = State::established;
    step = Step::none;
}

//==============================================================================
bool LinkChannel::receive (const std::uint8_t* data, size_t size, std::vector<LinkMessage>& received)
{
    if (state == State::ended)
        return false;

    input.insert (input.end(), data, data + size);
    // Counts the bytes of whole frames taken so far. `input` must not change inside the loop,
    // because `body` points into it.
    size_t used = 0;

    while (state != State::ended && input.size() - used >= 4)
    {
        const auto length = readLinkFrameLength (input.data() + used);
        // Until the main has proven the key, a backup takes only plain frames' sizes
        // (the Accept is small); the main takes large frames only once the backup has.
        const bool peerProven = state == State::established;
        const auto limit = peerProven ? maxLinkFrameBytes : maxPlainFrameBytes;

        // The length is judged before its bytes are awaited, so too large a claim ends the link at
        // once instead of letting `input` grow. The least is 2: the kind and one byte of body.
        if (length < 2 || length > limit)
        {
            end ("Link dropped: the peer sent a frame of " + juce::String ((juce::int64) length)
                 + " bytes (at most " + juce::String ((juce::int64) limit) + " allowed here)");
            break;
        }

        // `used` has not moved yet, so the next call reads this length again with more bytes
        // behind it. A length of 21 with 10 bytes there waits for 11 more.
        if (input.size() - used - 4 < length)
            break;

        const auto* body = input.data() + used + 4;
        used += 4 + length;
        const auto kind = body[0];

        // While a backup awaits the Accept both kinds may come: the authenticated Accept or a
        // plain Refuse. On an established link the step is none, so a plain frame falls through to
        // the last branch and ends the channel.
        if (kind == static_cast<std::uint8_t> (LinkFrameKind::plainFrame) && (step == Step::awaitHello || step == Step::awaitChallenge
                                                                             || step == Step::awaitResponse || step == Step::awaitAccept))
        {
            juce::String reason;
            const auto message = decodeLinkMessage (body + 1, length - 1, reason);
            if (! message)
            {
                queuePlain (LinkRefuse { LinkRefusal::malformedHandshake, linkProtocolVersion });
                end ("Link refused: the peer's handshake was malformed (" + reason + ")");
                refusal = true;
                break;
            }
            if (! handlePlain (*message))
                break;
        }
        else if (kind == static_cast<std::uint8_t> (LinkFrameKind::authenticatedFrame)
                 && (state == State::established || step == Step::awaitAccept))
        {
            if (! handleAuthenticated (body + 1, length - 1, received))
                break;
        }
        else
        {
            end ("Link dropped: the peer sent a frame out of turn");
            break;
        }
    }

    input.erase (input.begin(), input.begin() + static_cast<std::ptrdiff_t> (std::min (used, input.size())));
    return state != State::ended;
}

bool LinkChannel::handlePlain (const LinkMessage& message)
{
    if (const auto* refused = std::get_if<LinkRefuse> (&message))
    {
        end (describeLinkRefusal (refused->reason, linkProtocolVersion, refused->version));
        refusal = true;
        return false;
    }

    if (step == Step::awaitHello)
    {
        const auto* hello = std::get_if<LinkHello> (&message);
        if (hello == nullptr)
        {
            refuse (LinkRefusal::malformedHandshake, 0);
            return false;
        }
        peerHello = *hello;
        peerName = hello->machineName;
        if (hello->version != linkProtocolVersion)
        {
            refuse (LinkRefusal::otherVersion, hello->version);
            return false;
        }
        if (hello->role == LinkRole::main)
        {
            refuse (LinkRefusal::secondMain, hello->version);
            return false;
        }
        backupNonce = hello->nonce;
        mainNonce = ownNonce;
        LinkChallenge challenge;
        challenge.nonce = mainNonce;
        challenge.proof = LinkCrypto::mainProof (sharedKey, backupNonce, mainNonce);
        challenge.machineName = machineName;
        queuePlain (challenge);
        step = Step::awaitResponse;
        return true;
    }

    if (step == Step::awaitChallenge)
    {
        const auto* challenge = std::get_if<LinkChallenge> (&message);
        if (challenge == nullptr)
        {
            refuse (LinkRefusal::malformedHandshake, 0);
            return false;
        }
        peerName = challenge->machineName;
        if (challenge->version != linkProtocolVersion)
        {
            refuse (LinkRefusal::otherVersion, challenge->version);
            return false;
        }
        mainNonce = challenge->nonce;
        if (! LinkCrypto::sameMac (challenge->proof, LinkCrypto::mainProof (sharedKey, backupNonce, mainNonce)))
        {
            refuse (LinkRefusal::wrongKey, challenge->version);
            return false;
        }
        // Sent only once the main's proof has matched. The session key is needed before the link
        // counts as established, since the Accept is already authenticated with it.
        queuePlain (LinkResponse { LinkCrypto::backupProof (sharedKey, backupNonce, mainNonce) });
        sessionKey = LinkCrypto::sessionKey (sharedKey, backupNonce, mainNonce);
        step = Step::awaitAccept;
        return true;
    }

    if (step == Step::awaitResponse)
    {
        const auto* response = std::get_if<LinkResponse> (&message);
        if (response == nullptr)
        {
            refuse (LinkRefusal::malformedHandshake, 0);
            return false;
        }
        if (! LinkCrypto::sameMac (response->proof, LinkCrypto::backupProof (sharedKey, backupNonce, mainNonce)))
        {
            refuse (LinkRefusal::wrongKey, linkProtocolVersion);
            return false;
        }
        // The order matters: send() returns false until establish() has set the state. The Accept
        // takes sequence 0 and carries `generation` as it stands now, so setGeneration() has to
        // come before the Response is received.
        establish (LinkCrypto::sessionKey (sharedKey, backupNonce, mainNonce));
        send (LinkAccept { generation });
        return true;
    }

    end ("Link dropped: the peer sent a handshake message out of turn");
    return false;
}

bool LinkChannel::handleAuthenticated (const std::uint8_t* body, size_t size, std::vector<LinkMessage>& received)
{
    // The least frame is a sequence number, one byte of message and the MAC. Without this test the
    // unsigned subtraction below could wrap to a huge size.
    if (size < 8 + 1 + linkMacBytes)
    {
        end ("Link dropped: the peer sent a frame too short to be authenticated");
        return false;
    }

    const auto sequence = readLinkSequence (body);
    const auto* message = body + 8;
    const auto messageSize = size - 8 - linkMacBytes;
    LinkMac mac;
    std::memcpy (mac.data(), message + messageSize, linkMacBytes);

    if (! LinkCrypto::sameMac (mac, LinkCrypto::frameMac (sessionKey, linkPeerRoleOf (ownRole), sequence, message, messageSize)))
    {
        end ("Link dropped: a frame failed its authentication");
        return false;
    }

    // Just the next number passes, so a repeat and a gap both end the link: with 5 due, 4 and 6
    // are turned down.
    if (sequence != receiveSequence)
    {
        end ("Link dropped: a frame came out of sequence (" + juce::String ((juce::int64) sequence) + " where "
             + juce::String ((juce::int64) receiveSequence) + " was due)");
        return false;
    }
    ++receiveSequence;

    juce::String reason;
    auto decoded = decodeLinkMessage (message, messageSize, reason);
    if (! decoded)
    {
        end ("Link dropped: the peer sent a malformed message (" + reason + ")");
        return false;
    }

    // The Accept is used up here and not appended to `received`, but it has counted as sequence 0,
    // so the main's next message must carry 1.
    if (step == Step::awaitAccept)
    {
        const auto* accept = std::get_if<LinkAccept> (&*decoded);
        if (accept == nullptr)
        {
            end ("Link dropped: the main did not accept the link");
            return false;
        }
        generation = accept->generation;
        establish (sessionKey);
        return true;
    }

    // Handshake messages have no place on an established link.
    const auto type = getLinkMessageType (*decoded);
    if (type == LinkMessageType::hello || type == LinkMessageType::challenge || type == LinkMessageType::response
        || type == LinkMessageType::accept || type == LinkMessageType::refuse)
    {
        end ("Link dropped: the peer sent a handshake message on the established link");
        return false;
    }

    received.push_back (std::move (*decoded));
    return true;
}
