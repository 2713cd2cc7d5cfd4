#pragma once

#include "engine/ClickBeatQueue.h"
#include "engine/LocateHandOver.h"
#include "engine/OutputRoutes.h"
#include "engine/TargetTiming.h"
#include "engine/TempoEditorClipPlayer.h"
#include "engine/TimingSlot.h"
#include "sync/TransportSource.h"
#include "tracks/SequenceLock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

class BlockTrackList;
class MasterSets;
struct ExternalSyncSettings;
class TimelineTrack;
struct LtcDecoderState;
struct EventThreadTarget;

//==============================================================================
/**
    The master clock and the block processing behind the audio device callback,
    free of any device: the main component feeds it the device's blocks, tests
    feed it buffers of their own.

    Every block it decides the play rate (following the active transport source),
    advances the master time and, while playing, the play position, follows an
    external source across sets, publishes a timing slot, hands the event thread
    its target and runs the output stage. Nothing else advances the play position
    while the transport runs.

    processBlock() runs on the audio thread and never blocks, allocates or posts:
    it only try-locks, and what it asks of the message thread (a view update after
    it relocated or changed the played set) it leaves in atomics that the message
    thread collects with pollAudioThreadRequests().
*/
class AudioEngine
{
public:
    /** The millisecond counter the engine reads: monotonic, wrapping after 2^32 ms. */
    using MillisecondClock = std::function<std::uint32_t()>;

    /** An engine on the framework's millisecond counter, or on `clock`. */
    explicit AudioEngine (MillisecondClock clock = {});
    virtual ~AudioEngine();

    //==============================================================================
    /** What the engine reaches beyond itself; null parts are left out. */
    struct Connections
    {
        /** The set records (played set, set following). Without them no set counts as in use. */
        const MasterSets* sets = nullptr;
        /** The event thread's target position and moving flag. */
        EventThreadTarget* eventThread = nullptr;
        /** The main timeline's jump flag, raised by every seek. */
        std::atomic<bool>* mainJumpFlag = nullptr;
        /** The published lane list. */
        BlockTrackList* tracks = nullptr;
        /** The LTC reader fed from the LTC input channel. Without it no LTC is decoded. */
        LtcDecoderState* ltcDecoder = nullptr;
        /** Raised while the playhead is dragged on the main ruler: no click ticks then. */
        const std::atomic<bool>* rulerDragFlag = nullptr;
        /** The transport state, read every block: 0 playing, 1 stopped, other values
            neither (played as stopped). Without it the engine stays stopped. */
        const std::atomic<int>* transportState = nullptr;
        /** The clock record the engine follows: its own one or an external source,
            swapped by any thread. Without it, or while it holds null, the engine plays
            its own clock at rate 1. */
        const std::atomic<TransportSource*>* transportSource = nullptr;
        /** The running device's sample rate: prepare() writes it, the engine reads it
            back when it takes over new output routes and when it chases a deck.
            Without it the engine keeps the rate prepare() was given to itself. */
        std::atomic<double>* deviceSampleRate = nullptr;
        /** Where the play rate of every block is published (1.0 = real time) for the
            event thread and the timecode outputs. Without it the rate stays inside the
            engine's timing slots. */
        std::atomic<float>* playRate = nullptr;
        /** The external sync settings the chase and the LTC input follow. Without them
            no source is chased at variable speed, the sync offset is 0 and no LTC is
            decoded. */
        const ExternalSyncSettings* syncSettings = nullptr;
    };

    /** Message thread, before `engineReady` is raised: the callback reads these without
        synchronising with later changes. A device that started before the engine was
        connected has its sample rate written into the connected rate record here. */
    void connect (const Connections& toUse) noexcept;

    /** Device start (the callback is not running): the block clock starts now, the
        scratch buffers take five times the block size, the meters' smoothing and the
        sample rates are set. */
    void prepare (double sampleRate, int blockSize);

    /** Device stop (the callback no longer runs): a played set asked for meanwhile
        is taken over here, and later requests are applied at once until blocks run
        again. */
    void release() noexcept;

    /** One device block. A block longer than the prepared size (a device that changed
        its buffer size without a new start) is played as consecutive blocks of the
        prepared size. */
    void processBlock (const float* const* inputChannelData, int numInputChannels,
                       float* const* outputChannelData, int numOutputChannels, int numSamples) noexcept;

    //==============================================================================
    /** What the callback moved on its own since the last poll; the message thread
        brings the playhead, the viewed set and the position consumers other than the
        callback along. */
    struct AudioThreadRequests
    {
        /** The callback relocated (chase) or switched sets: the play position it moved to. */
        bool locate = false;
        double locateSeconds = 0.0;
        /** The callback switched the played set (set following): show this set. */
        bool showSet = false;
        int setIndex = 0;
    };

    /** Message thread (the main timeline's 30 Hz timer): takes the requests raised
        since the last call. The callback has already stored the position it plays
        from and raised the jump flag: a consumer must not hand the position back to
        it as a new seek. */
    AudioThreadRequests pollAudioThreadRequests() noexcept;

    //==============================================================================
    /** A cycle of the device that this engine did not run: the device's clock moved on
        by `frames` between two blocks (a JACK cycle the server ran without this client,
        or skipped). The position moved on by as much, at the rate of the block before.
        A loss is counted and handed over with the block after the one that skipped it,
        once that block's cycle has not taken it back. */
    struct LostCycle
    {
        std::uint32_t frames = 0;
        double sampleRate = 0.0;
        /** When the device's clock reached the block after the loss, on the
            high-resolution counter. */
        double resumedMs = 0.0;
    };

    /** Message thread (or one other reader): the next lost cycle not yet taken, oldest
        first, into `out`; false when none waits. Beyond `lostCycleRecords` waiting ones
        the oldest are overwritten, and getNumLostCycles() still counts them. */
    bool takeLostCycle (LostCycle& out) noexcept;

    /** Cycles lost since construction, and their frames. Any thread. */
    std::uint64_t getNumLostCycles() const noexcept { return lostCycleCount.load(); }
    std::uint64_t getNumLostFrames() const noexcept { return lostFrameCount.load(); }

    static constexpr int lostCycleRecords = 64;

    /** The "playback" thread, when the callback has handed a block over: publishes the
        timing slot the callback completed last; a playing block that carries on the
        timing announced last is `continued` (the video threads are not woken for it).
        Takes no lock; allocates only while video readers still hold older snapshots. */
    TimingPublication publishTargetTiming (TargetTimingHandOver& target);

    /** The output stage of a block: every output is cleared while `enabled` is false;
        then every sample that is not finite becomes 0 and every other one is clamped
        to [-10, 10]. */
    static void applyOutputStage (float* const* outputChannelData, int numOutputChannels, int numSamples, bool enabled) noexcept;

    //==============================================================================
    /** Raised once the project has been built; until then every block is silence and
        nothing else happens. */
    std::atomic<bool> engineReady { false };
    /** Raised a second after start-up, lowered at teardown; while false the engine runs
        but its outputs are cleared. */
    std::atomic<bool> outputEnabled { false };

    /** The rate the engine computes with (audio thread; set when the device starts and
        when the output routing is refreshed). */
    double engineSampleRate = 44100.0;

    /** The seek other threads ask for; taken at the start of the next block. */
    PendingSeek pendingSeek;
    /** Play position in the played set's own time line, seconds. */
    std::atomic<double> playPositionSeconds { 0.0 };
    /** Output frames of the blocks played (transport running, played set in use) since
        the last seek the callback consumed. */
    std::atomic<std::int64_t> framesPlayedSinceSeek { 0 };
    /** Time on the master (timecode) axis of the whole project; advanced by every block. */
    std::atomic<double> masterTimeSeconds { 0.0 };

    /** Millisecond-clock values of the current block's start and end: the block clock
        advances by exactly the block's duration and is pulled forward only when it
        falls more than 1 ms behind the counter. */
    std::atomic<double> blockStartMs { 0.0 };
    std::atomic<double> blockEndMs { 0.0 };

    /** Speed of the followed source (1 while following the own one). */
    std::atomic<float> followedSpeed { 1.0f };
    /** The last anchor read from the followed source (audio thread). */
    TransportAnchor lastAnchor;

    /** Written alternately, one per block; the newer one is published as TargetTiming. */
    TimingSlotPair timingSlots;
    /** The slot written last (audio thread). */
    std::uint8_t timingSlotIndex = 0;
    /** The position of the last stopped block; NaN after a playing one (audio thread). */
    double lastStoppedPosition = std::numeric_limits<double>::quiet_NaN();
    /** Blocks that wrote a timing slot (audio thread). */
    std::uint64_t timedBlocks = 0;
    /** The block number of the last published snapshot ("playback" thread). */
    std::uint64_t lastPublishedBlock = 0;
    /** The last snapshot published as `newer`, which the later ones that continue it
        are measured against ("playback" thread). */
    TargetTiming lastAnnouncedTiming;

    /** Output volume (the project's `volume`). */
    std::atomic<float> masterVolume { 1.0f };
    /** Coefficient of the lanes' level meters: block size × 3e-5. */
    float meterSmoothing = 0.0f;
    /** The project's `mainClickEnabled`: gates click scheduling. */
    std::atomic<bool> mainClickEnabled { false };

    /** Scratch for click ticks and LTC (1 channel) and for clips and video audio
        (10 channels), five block sizes long so that any rate up to 5 fits. */
    juce::AudioBuffer<float> clickScratch;
    juce::AudioBuffer<float> mixScratch;

    /** Media samples every lane reads in the current block (audio thread). */
    int sourceSamples = 0;

    /** Raised by the message thread when the output routes were rebuilt; the next
        block takes them over together with the device's sample rate. */
    std::atomic<bool> outputRoutesChanged { false };

    /** The outputs as the message thread last built them, under `outputRoutesLock`,
        which the callback only try-locks: while it is busy the old routes stay. */
    OutputRouteTable pendingOutputRoutes;
    std::mutex outputRoutesLock;
    /** The callback's own copy (audio thread). */
    OutputRouteTable outputRoutes;

    /** Message thread: hands a rebuilt route table to the callback. */
    void setOutputRoutes (const OutputRouteTable& routes);

    /** The next beats of the played set's grid (filled by the message thread). */
    ClickBeatQueue clickQueue;

    /** True while the tempo editor is shown: the block plays its clip instead of the
        timeline. */
    std::atomic<bool> tempoEditorOpen { false };
    /** The tempo editor's jump flag, raised by its seeks, consumed by its playing blocks. */
    std::atomic<bool> tempoEditorJumpFlag { false };
    /** The tempo editor's clip, as the block plays it while the editor plays. */
    TempoEditorClipPlayer tempoEditorClip;

    /** The application's own clock record: followed at rate 1. */
    TransportSource ownTransportSource;

protected:
    /** How long a counted loss waits, in frames of blocks, for a cycle that takes it
        back (audio thread; prepare() makes it 100 ms). */
    int lossConfirmationFrames = 4800;

    //==============================================================================
    // The stages that later parts of the engine fill in. Each runs on the audio
    // thread, at its place in the block, and does nothing here.

    /** Decodes the block's samples of the LTC input channel while `ltcEnabled` is set
        and the device has that channel. */
    virtual void decodeLtcInput (const float* const* inputChannelData, int numInputChannels, int numSamples) noexcept;

    /** Plays the tempo editor's clip at device speed into the outputs. */
    virtual void playTempoEditorClip (float* const* outputChannelData, int numOutputChannels, int numSamples, double p0) noexcept;

    /** Schedules and mixes click ticks between p0 and p0 + advance; while the click is
        off or the ruler is being dragged, only the click lanes' meters decay. */
    virtual void scheduleAndMixClicks (float* const* outputChannelData, int numOutputChannels, int numSamples,
                                       double p0, double advance, bool jumped) noexcept;

    /** Mixes the timecode lanes' LTC, then the audio and visual media lanes. */
    virtual void mixTracks (float* const* outputChannelData, int numOutputChannels, int numSamples,
                            double p0, bool jumped) noexcept;

    //==============================================================================
    // Lane mixing helpers (audio thread)

    /** The route of a lane's output, or null when no output matches (not heard). */
    const OutputRoute* findRoute (const TimelineTrack& lane) const noexcept;
    /** meter = (1 - s) × meter + s × level; the strip repaints while it is above 0.0001. */
    void updateMeter (TimelineTrack& lane, double level) const noexcept;
    void decayMeter (TimelineTrack& lane) const noexcept;
    /** The largest magnitude of a scratch channel's first n samples (0 when flagged clear). */
    static float scratchPeak (const juce::AudioBuffer<float>& scratch, int channel, int numSamples) noexcept;

    /** The timecode lanes' LTC: drained from the items' rings by the LTC side. */
    virtual void mixTimecodeTracks (float* const* outputChannelData, int numOutputChannels, int numSamples,
                                    double p0, bool jumped) noexcept;
    /** Audio clips of the played set. */
    virtual void mixAudioTracks (float* const* outputChannelData, int numOutputChannels, int numSamples, double p0) noexcept;
    /** The audio of visual media items. */
    virtual void mixVisualMediaTracks (float* const* outputChannelData, int numOutputChannels, int numSamples, double p0) noexcept;

private:
    //==============================================================================
    /** Output channels a split block reaches (the rest of a larger device is cleared). */
    static constexpr int maxSplitChannels = 256;
    /** Block time a stopped source waits after relocating before it relocates again. */
    static constexpr double stoppedRelocationHoldSeconds = 0.1;

    void processPreparedBlock (const float* const* inputChannelData, int numInputChannels,
                               float* const* outputChannelData, int numOutputChannels, int numSamples) noexcept;
    void takePlayedSetRequest() noexcept;
    void publishLocate (int setIndex, double seconds) noexcept;
    std::uint32_t now() const noexcept;
    void refreshOutputRouting() noexcept;
    float decideRate (int numSamples, double blockSeconds, double p0) noexcept;
    float chase (const TransportSource& source, bool setRelative, int numSamples, double blockSeconds, double p0) noexcept;
    bool isPlaying() const noexcept;
    const TransportSource* followedSource() const noexcept;
    double deviceRate() const noexcept;
    void publishPlayRate (float rate) noexcept;
    void followSets (double advance) noexcept;
    void playBlock (const float* const* inputChannelData, int numInputChannels,
                    float* const* outputChannelData, int numOutputChannels, int numSamples,
                    double p0, double advance) noexcept;
    void relocate (double seconds) noexcept;
    void switchPlayedSet (int setIndex, double seconds) noexcept;
    bool isSetInUse (int setIndex) const noexcept;
    void raiseMainJumpFlag() noexcept;
    /** Moves the clocks on over `frames` the device ran without this engine; the loss
        waits in `pendingLosses` for the cycles after it to confirm it. */
    void skipLostFrames (std::uint32_t frames, double resumedMs) noexcept;
    /** Moves the clocks back over `frames` of the waiting losses, the newest first, that
        the device ran after all. */
    void takeBackLostFrames (std::uint32_t frames) noexcept;
    /** Something but the blocks moved the position: the waiting losses can no longer
        move it back. */
    void keepPendingLossesOffThePosition() noexcept;
    /** Ages the waiting losses by a block of `frames`; those that waited their time are
        counted and handed to the message thread's log, the oldest first. */
    void confirmPendingLosses (int frames) noexcept;
    /** Counts the oldest waiting loss (there is one) and hands it to the message thread's log. */
    void recordOldestPendingLoss() noexcept;

    MillisecondClock clock;
    Connections connections;
    bool trackListMarked = false;
    /** When the device handed over the block being played, on the high-resolution
        counter (0 on a scripted clock): the callback's entry, plus the time of the
        prepared blocks played before it in the same callback. Audio thread. */
    double blockHandOverMs = 0.0;
    /** Samples of the block prepare() was given (audio thread after the start). */
    int preparedBlockSize = 0;
    std::array<float*, maxSplitChannels> splitOutputs {};
    std::array<const float*, maxSplitChannels> splitInputs {};
    /** Block time left before a stopped source may relocate again (audio thread). */
    double stoppedRelocationHold = 0.0;
    /** The rate prepare() was last given; 0 until it was given one. */
    double preparedSampleRate = 0.0;
    /** Where the current block's first and last frame pass on the millisecond counter's
        clock (to the fraction; within the counter's range), the clock the chase and the
        LTC input keep to: the device's cycle where it tells one, so that timecode
        stamped on arrival lines up with the audio to the sample; otherwise the block
        clock (`blockStartMs`, `blockEndMs`). Audio thread. */
    double streamStartMs = 0.0, streamEndMs = 0.0;

    /** Places the position on the followed source's at the first playing block after
        it was handed over or a seek moved the position (and, `onNewAnchor`, after each
        new anchor: fixed speed, whose blocks then play at rate 1 from there), when it
        lies within alignWindowSeconds of it. Returns the position the block plays from. */
    double alignToSource (const TransportSource& source, double p0, bool onNewAnchor) noexcept;
    /** The source's time at the block clock's `atMs` in the played set's (or, set
        relative, the source's set's) position. */
    double sourcePositionAt (const TransportAnchor& anchor, bool setRelative, int setIndex, double atMs) const noexcept;
    static constexpr double alignWindowSeconds = 0.25;
    /** The source and anchor the position was last placed on, and whether a seek since
        asks for it to be placed again (audio thread). */
    const TransportSource* alignedSource = nullptr;
    TransportAnchor alignedAnchor;
    bool alignPending = false;

    /** The blocks since prepare() came with the device's cycle (audio thread): a cycle's
        lost frames count only after a block of the same run. */
    bool followsDeviceCycles = false;
    /** The rate of the last block, and whether it moved the play position (audio thread). */
    float lastBlockRate = 1.0f;
    bool lastBlockMovedPosition = false;

    /** Lost cycles for the message thread: the callback writes records and counts them
        in `lostCyclesWritten`, the reader counts what it took. */
    std::array<SequenceLock<LostCycle>, lostCycleRecords> lostCycles;
    std::atomic<std::uint64_t> lostCyclesWritten { 0 }, lostCyclesTaken { 0 };

    /** Frames cycles skipped, until the cycles after them tell whether the device really
        ran without this engine (audio thread): a callback that runs as the server begins
        the next cycle reads that cycle's frame, and on a crowded machine the callbacks
        after it may do the same for a while before one catches up and reads a frame
        again. Each loss waits `lossConfirmationFrames` of blocks (about 100 ms) with how
        far the master time and the play position moved for it (the position's share is
        dropped once anything but the blocks moves the position). The oldest first. */
    struct PendingLoss
    {
        std::uint32_t frames = 0;
        double resumedMs = 0.0, masterSeconds = 0.0, positionSeconds = 0.0;
        int framesToWait = 0;
    };
    static constexpr int maxPendingLosses = 16;
    std::array<PendingLoss, maxPendingLosses> pendingLosses {};
    int numPendingLosses = 0;
    /** Where the last block left the play position (audio thread). */
    double positionAfterBlock = 0.0;
    std::atomic<std::uint64_t> lostCycleCount { 0 }, lostFrameCount { 0 };

    std::atomic<bool> locateRequested { false };
    std::atomic<double> locateRequestSeconds { 0.0 };
    std::atomic<bool> showSetRequested { false };
    std::atomic<int> showSetRequestIndex { 0 };

    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};
