#pragma once

#include "link/LinkCrypto.h"
#include "link/LinkMessages.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

//==============================================================================
/**
    One end of one link connection, without the socket: bytes in, messages out, and
    the bytes to send. It runs the handshake and then authenticates every frame.

    Handshake (the backup starts):
      backup -> main   plain Hello     (version, role, backup nonce, held change mark)
      main -> backup   plain Challenge (main nonce, HMAC(key, main label, both nonces))
      backup -> main   plain Response  (HMAC(key, backup label, both nonces))
      main -> backup   Accept, the first authenticated frame
    Either side that finds something to refuse (another version, a second main, a
    proof that does not match the key) sends a plain Refuse and ends; the side that
    reads a Refuse ends with the same text.

    After the handshake each frame carries a sequence number, one more than the
    previous frame's in its direction starting at 0, and an HMAC with the session key
    over the sender's role, the sequence number and the message. A frame whose
    sequence or MAC is wrong ends the connection: frames recorded from another
    connection (another session key) or replayed within this one never pass.

    Not thread-safe: one thread (the link's network thread) uses an object.
*/
class LinkChannel
{
public:
    enum class State
    {
        handshaking,
        established,
        ended
    };

    /** `ownRole` is the side this end plays in the handshake: the main accepts, a backup
        starts. `claimedRole` is the role written in a backup's hello (a returning main
        that asks a backup who is active claims main, and a main refuses it). */
    LinkChannel (LinkRole ownRole, const std::vector<std::uint8_t>& sharedKey, const juce::String& machineName);
    ~LinkChannel();

    /** Backup side: queues the hello. */
    void startHandshake (LinkChangeMark held, LinkRole claimedRole = LinkRole::backup);

    /** Main side: the generation the main announces when it accepts. */
    void setGeneration (std::uint64_t g) { generation = g; }

    /** Takes received bytes. Messages received on the established link are appended to
        `received` (the handshake's own are not). Returns false once the channel ended. */
    bool receive (const std::uint8_t* data, size_t size, std::vector<LinkMessage>& received);

    /** Queues an authenticated message; false (nothing queued) before the link is up,
        after it ended, or for a message larger than a frame may be. */
    bool send (const LinkMessage&);

    /** Ends the channel with a text (the connection was lost or given up). */
    void end (const juce::String& text);

    State getState() const { return state; }
    bool isEstablished() const { return state == State::established; }

    /** Why the channel ended, in words both the log and the operator read. */
    const juce::String& getEndText() const { return endText; }

    /** True when the end was a refusal, sent or received. */
    bool endedByRefusal() const { return refusal; }

    /** Main side: the backup's hello. Backup side: empty but for its own nonce. */
    const LinkHello& getPeerHello() const { return peerHello; }

    /** The peer's machine name (after the handshake's first message from it). */
    const juce::String& getPeerName() const { return peerName; }

    /** Backup side: the generation the main announced in its Accept. */
    std::uint64_t getAcceptedGeneration() const { return generation; }

    /** Bytes waiting to be sent, from the first unsent one. */
    const std::uint8_t* getOutput() const { return output.data() + outputSent; }
    size_t getOutputSize() const { return output.size() - outputSent; }
    void consumeOutput (size_t count);

private:
    enum class Step
    {
        awaitHello,       // main
        awaitResponse,    // main
        awaitChallenge,   // backup
        awaitAccept,      // backup
        none
    };

    bool handlePlain (const LinkMessage&);
    bool handleAuthenticated (const std::uint8_t* body, size_t size, std::vector<LinkMessage>& received);
    void queuePlain (const LinkMessage&);
    void queueFrame (LinkFrameKind, const std::vector<std::uint8_t>& body);
    void refuse (LinkRefusal, std::uint16_t peerVersion);
    void establish (const std::vector<std::uint8_t>& key);

    const LinkRole ownRole;
    std::vector<std::uint8_t> sharedKey, sessionKey;
    const juce::String machineName;

    State state = State::handshaking;
    Step step;
    LinkNonce ownNonce {}, backupNonce {}, mainNonce {};
    LinkHello peerHello;
    juce::String peerName, endText;
    bool refusal = false;
    std::uint64_t generation = 0;
    std::uint64_t sendSequence = 0, receiveSequence = 0;

    std::vector<std::uint8_t> input, output;
    size_t outputSent = 0;

    JUCE_DECLARE_NON_COPYABLE (LinkChannel)
};
