#pragma once

#include "engine/WakeWord.h"
#include "sync/ExternalSyncSettings.h"
#include "sync/SyncSource.h"
#include "sync/TimecodeFormats.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct LtcDecoderState;
struct msghdr;

//==============================================================================
/**
    The external timecode inputs and the choice of the one the transport follows.

    A thread ("timecodeReceiveThread") polls Art-Net (every datagram waiting), MIDI
    timecode and decoded LTC once a millisecond, keeps each source's recent frames, locks a source once its
    frames have run cleanly through the pre-roll, keeps its anchor (and speed), drops
    it after the post-roll of silence, and hands the winning source's record (or
    null) to `onSourceChanged`. The MIDI input callback queues quarter frames and
    forwards MMC locates to `onMmcLocate` while the transport is stopped.

    The thread allocates only when it rebuilds the Art-Net socket; the MIDI queue is
    only try-locked there, so a busy queue waits a pass. Tests drive the polls with
    their own clock instead of starting the thread.
*/
class TimecodeReceiver final : public juce::MidiInputCallback
{
public:
    /** Priority keys: at equal state, Art-Net goes before MIDI timecode before LTC. */
    static constexpr std::uint32_t artNetPriority = 1, mtcPriority = 2, ltcPriority = 3;

    static constexpr int artNetPort = 6454;
    /** A pass stops reading the Art-Net port after this many datagrams (the MIDI and LTC
        polls wait for it): far beyond any network's rate over a pass. */
    static constexpr int maxArtNetDatagramsPerPass = 4096;
    /** The Art-Net adapter choice that binds to every interface. */
    static constexpr const char* everyAdapterText = "All / Receive broadcast";

    /** `settings` gives the variable-speed switch; `ltcDecoder` (may be null) is the LTC
        reader whose frames pollLtc() takes; `transportState` (0 playing, 1 stopped) gates
        MMC locates. The thread is not started. */
    TimecodeReceiver (ExternalSyncSettings& settings, LtcDecoderState* ltcDecoder,
                      const std::atomic<int>& transportState);
    ~TimecodeReceiver() override;

    /** Starts the receive thread; stopReceiving() joins it (also done on destruction).
        The callbacks must be installed before. */
    void startReceiving();
    void stopReceiving();

    //==============================================================================
    /** Receive thread: the winning record after a lock, re-anchor or hand-over, or null
        when the followed source was lost and no other is locked. */
    std::function<void (TransportSource*)> onSourceChanged;
    /** MIDI thread: an MMC locate to master seconds, while the transport is stopped. */
    std::function<void (double)> onMmcLocate;

    //==============================================================================
    // Settings copies (message thread writes, receive thread reads).

    std::atomic<int> preRollMs { 1000 };
    std::atomic<int> postRollMs { 1000 };
    std::atomic<int> driftToleranceMs { 1000 };
    std::atomic<bool> artNetEnabled { false };
    std::atomic<bool> mtcEnabled { false };
    std::atomic<bool> mmcEnabled { false };

    /** Message thread: hands the Art-Net adapter text to the thread, which rebinds on its
        next pass. False when the thread held the text at that moment: call again later. */
    bool setArtNetAdapter (const juce::String& text);
    /** Message thread: rebuild the Art-Net socket on the next pass (after a switch). */
    void requestArtNetRebind() noexcept  { rebindRequested.store (true); idleWake.wake(); }

    /** Message thread, after changing a setting above (or the LTC switch): a thread
        sleeping while no source is on looks again at once. */
    void settingsChanged() noexcept  { idleWake.wake(); }

    /** How often the receive thread looks unwoken while no source is on or known. */
    static constexpr double idleCheckMs = 100.0;

    /** Message thread: attaches the MIDI callback to the inputs named `storedName` while
        MTC or MMC is on (detached from the name it had before), else detaches it. */
    void listenToMidiInput (const juce::String& storedName);
    /** Message thread: the input `name` came back under a new identifier: attach again
        when it is the one listened to. */
    void midiInputReappeared (const juce::String& name);

    /** The LTC loss margin: one audio block of the device in milliseconds. */
    void setLtcBlockDurationMs (int milliseconds) noexcept  { ltcBlockMs.store (milliseconds); }

    //==============================================================================
    /** One pass of the receive thread at `now` (the millisecond counter). */
    void pollOnce (std::uint32_t now);
    void pollArtNet (std::uint32_t now);
    void pollMtc (std::uint32_t now);
    void pollLtc (std::uint32_t now);

    /** Runs one received sample through `source`'s lock and chase rules, as the polls do
        after their trim and loss test. */
    void processSample (SyncSource& source, const TimecodeSample& sample);
    /** The start of a poll: the history trimmed to its capacity and the loss test at `now`. */
    void trimHistory (SyncSource& source) noexcept;
    void checkLoss (SyncSource& source, std::uint32_t now);

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** The Art-Net socket's local port as of the last rebind, -1 while it is unbound. Any thread. */
    int getArtNetLocalPort() const noexcept  { return artNetBoundPort.load(); }
    /** How often the Art-Net socket was rebuilt (or closed). Any thread. */
    int getArtNetRebindCount() const noexcept  { return artNetRebinds.load(); }

    SyncSource artNet { SyncSource::artNetKind, artNetPriority };
    SyncSource mtc { SyncSource::mtcKind, mtcPriority };
    SyncSource ltc { SyncSource::ltcKind, ltcPriority };

    /** The selection order: locked sources first, by priority key. */
    const std::array<SyncSource*, 3>& getSourceOrder() const noexcept  { return sourceOrder; }

    /** The source last handed to `onSourceChanged` (kept after it was lost), or null
        before any. Any thread. */
    const SyncSource* getLastFollowed() const noexcept  { return lastFollowed.load(); }

    /** Message thread: whether the MIDI input listened to is a port a timecode lane
        sends MIDI timecode on (a loop-back of the program's own output); timecodes on
        it that run with what the program sends are then left out. Call again when the
        lanes' outputs change. */
    void checkMidiInputLoopBack();
    /** How far (ms) a timecode on a loop-back MIDI input may lie from the program's own
        last one, carried on to its arrival: the eight quarter frames take two frames,
        and the next frame goes out as they complete. */
    static constexpr int ownMtcToleranceMs = 150;

private:
    void selectActiveSource (SyncSource* source);
    void lock (SyncSource& source, const TimecodeSample& last);
    void followLocked (SyncSource& source, const TimecodeSample& last);
    void trackSpeed (SyncSource& source, const TimecodeSample& last);
    int lockFrameCount (const SyncSource& source) const noexcept;
    void rebindArtNet();
    /** Receive thread: whether a source is switched on, or still known from before. */
    bool isListening() const noexcept;

    ExternalSyncSettings& syncSettings;
    LtcDecoderState* ltcDecoder = nullptr;
    const std::atomic<int>& transportState;

    std::array<SyncSource*, 3> sourceOrder { &artNet, &mtc, &ltc };
    std::atomic<int> ltcBlockMs { 0 };

    std::atomic<const SyncSource*> lastFollowed { nullptr };
    std::atomic<bool> midiInputIsOwnOutput { false };

    /** True when an Art-Net datagram came from a socket the program sends timecode from. */
    bool isOwnDatagram (std::uint32_t senderAddress, int senderPort) const noexcept;

    /** The pass's moment on the real-time clock (the kernel's stamps) and on the
        counter (`now`, with the fraction of its millisecond where the pass runs on the
        counter's clock), in microseconds. */
    struct ArtNetClocks
    {
        std::int64_t realMicros = 0;
        std::int64_t nowMicros = 0;
    };

    static ArtNetClocks readArtNetClocks (std::uint32_t now) noexcept;
    /** Sets the sample's arrival to the datagram's kernel receive time; a datagram
        without one, or older than maxArrivalAgeMicros, keeps the pass's `now`. */
    static void stampArrival (TimecodeSample& sample, const msghdr& message, const ArtNetClocks& clocks) noexcept;
    static constexpr std::int64_t maxArrivalAgeMicros = 1000000;

    // Art-Net: the socket is the receive thread's alone.
    std::unique_ptr<juce::DatagramSocket> artNetSocket;
    bool artNetBound = false;
    std::atomic<int> artNetBoundPort { -1 };
    std::atomic<int> artNetRebinds { 0 };
    std::atomic<bool> rebindRequested { false };
    std::atomic<bool> adapterChanged { false };
    std::mutex adapterMutex;
    juce::String adapterText;             // under adapterMutex
    juce::String adapterTextForThread;    // receive thread
    /** This machine's IPv4 addresses (host order) as of the last rebind; 127/8 counts always. */
    std::array<std::uint32_t, 32> localAddresses {};
    int numLocalAddresses = 0;

    // MIDI timecode: quarter frames queued by the MIDI thread.
    struct QueuedQuarterFrame { std::uint8_t dataByte; };
    static constexpr int mtcQueueCapacity = 256;
    std::mutex mtcQueueMutex;
    std::array<QueuedQuarterFrame, mtcQueueCapacity> mtcQueue {};
    int mtcQueueSize = 0;                                        // under mtcQueueMutex
    std::array<QueuedQuarterFrame, mtcQueueCapacity> mtcTaken {}; // receive thread
    std::atomic<bool> mtcQueueFilled { false };
    TimecodeFormats::QuarterFrameAssembly quarterFrames;

    juce::String registeredMidiName;     // message thread
    bool midiAttached = false;           // message thread

    std::atomic<bool> stopRequested { false };
    WakeWord idleWake;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (TimecodeReceiver)
};
