#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>

//==============================================================================
/**
    What this program sends as timecode itself, so that its timecode inputs never
    take their own output for an outside source.

    - The UDP ports the program sends Art-Net timecode and TCNet from (each such
      socket is bound at once, so its port is known before it sends): a datagram from
      one of them, from an address of this machine, is the program's own.
    - The MIDI outputs the timecode lanes send MIDI timecode on (message thread), and
      the last frame sent as MIDI timecode and as LTC (event thread): an input that
      shows the same frames at the same moments is a loop-back of the output.

    The ports and the two frame stamps are lock-free words: the receive threads read
    them on every datagram or timecode.
*/
class OwnTimecodeOutputs
{
public:
    /** One per timecode lane and the TCNet node: far more than a show uses. */
    static constexpr int maxSendPorts = 256;

    //==============================================================================
    /** Message thread: a socket bound to `port` sends timecode from now on. False when
        every slot is taken (the socket's datagrams then count as outside ones). */
    bool addSendPort (int port) noexcept;
    /** Message thread: the socket on `port` is closed. */
    void removeSendPort (int port) noexcept;
    /** Any thread. */
    bool isSendPort (int port) const noexcept;

    //==============================================================================
    /** A frame this program sent, and when (the millisecond counter). */
    struct Stamp
    {
        std::uint32_t timecodeMs = 0;
        std::uint32_t sentMs = 0;
        bool valid = false;
    };

    /** Event thread: the frame at `timecodeMs` went out as MIDI timecode / LTC at `nowMs`. */
    void noteMtcSent (std::uint32_t timecodeMs, std::uint32_t nowMs) noexcept  { store (mtcStamp, timecodeMs, nowMs); }
    void noteLtcSent (std::uint32_t timecodeMs, std::uint32_t nowMs) noexcept  { store (ltcStamp, timecodeMs, nowMs); }
    Stamp lastMtcSent() const noexcept  { return load (mtcStamp); }
    Stamp lastLtcSent() const noexcept  { return load (ltcStamp); }

    /** True when a frame of `timecodeMs` that arrived at `arrivalMs` lies where the
        program's own frames run: within `toleranceMs` of the stamp's timecode carried
        on by the time between the two, and the stamp no older than `maxAgeMs`. */
    static bool movesWith (Stamp own, std::uint32_t timecodeMs, std::uint32_t arrivalMs,
                           int toleranceMs, int maxAgeMs = 500) noexcept;

    //==============================================================================
    /** Message thread: the MIDI output `lane` sends MIDI timecode on (empty: none). */
    void setMtcOutput (const void* lane, const juce::String& outputName);
    /** Message thread: whether some lane sends MIDI timecode on the port `name`. */
    bool sendsMtcOn (const juce::String& name) const;

private:
    static void store (std::atomic<std::uint64_t>& stamp, std::uint32_t timecodeMs, std::uint32_t nowMs) noexcept;
    static Stamp load (const std::atomic<std::uint64_t>& stamp) noexcept;

    std::array<std::atomic<int>, maxSendPorts> sendPorts {};  // 0 = free slot
    std::atomic<std::uint64_t> mtcStamp { 0 }, ltcStamp { 0 }; // timecode << 32 | sent + 1, 0 = none
    std::map<const void*, juce::String> mtcOutputs;            // message thread
};

/** The program's one record. */
extern OwnTimecodeOutputs ownTimecodeOutputs;
