// The long-show run's MIDI timecode listener: a JACK client with one MIDI input,
// connected to every JACK MIDI output whose name contains the text given, that checks
// the MIDI timecode it hears for continuity on the JACK frame clock.
//
//   quelvo-mtc-listener CLIENTNAME SOURCE-TEXT FPS
//
// Quarter frames must come in piece order (0..7, then 0 again); each whole timecode
// (eight pieces, two frames) must be the one before plus two frames, and consecutive
// quarter frames must lie no further apart on the frame clock than two quarter frames
// and one period. A backward jump of a second or more is a restart (the run locates
// back to the show's start once a pass); any other jump, a piece out of order or a
// late quarter frame is a break, unless the whole timecode the late one begins is a
// restart (the run's locate pauses the quarter frames for a moment). Frame-clock
// differences are taken as signed 32-bit values, so a wrap of JACK's frame counter is
// no jump: the listener notes where the counter wrapped, and how many quarter frames,
// breaks and restarts came in the two seconds after it (the lines printed as they
// happen show those before it).
//
// A break within half a second of an over-run JACK reported (a client that did not
// finish its cycle in time, on a loaded machine) is marked and counted apart.
//
// It prints one line per break or restart as it happens and, on SIGTERM or SIGINT, a
// summary of "key value" lines, then exits 0. Startup failures exit 1.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <string>
#include <vector>

namespace
{
/** What the process callback hands the main thread: one quarter frame or full-frame
    message and the frame time it played at. */
struct HeardMessage
{
    std::uint32_t frameTime = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[10] {};
};

jack_client_t* client = nullptr;
jack_port_t* input = nullptr;
jack_ringbuffer_t* heard = nullptr;
sem_t heardSomething;
std::atomic<std::uint64_t> overflowed { 0 };
volatile std::sig_atomic_t stopRequested = 0;

/** Where JACK reported an over-run (a client, this one or the program, did not finish
    its cycle in time, so that cycle's MIDI was lost or came late), on the frame clock
    when the report came. Filled by JACK's notification thread, read by the main one. */
constexpr int maxXruns = 65536;
std::uint32_t xrunFrameTimes[maxXruns];
std::atomic<int> xrunCount { 0 };

int noteXrun (void*)
{
    const int n = xrunCount.load (std::memory_order_relaxed);

    if (n < maxXruns)
    {
        xrunFrameTimes[n] = jack_frame_time (client);
        xrunCount.store (n + 1, std::memory_order_release);
    }

    return 0;
}

int process (jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer (input, frames);
    const auto cycleStart = jack_last_frame_time (client);
    const auto count = jack_midi_get_event_count (buffer);
    bool any = false;

    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;

        if (jack_midi_event_get (&event, buffer, i) != 0 || event.size == 0)
            continue;

        const bool quarterFrame = event.size == 2 && event.buffer[0] == 0xf1;
        const bool fullFrame = event.size == 10 && event.buffer[0] == 0xf0 && event.buffer[1] == 0x7f
                            && event.buffer[3] == 0x01 && event.buffer[4] == 0x01;

        if (! quarterFrame && ! fullFrame)
            continue;

        HeardMessage message;
        message.frameTime = cycleStart + event.time;
        message.size = (std::uint8_t) event.size;
        std::memcpy (message.bytes, event.buffer, event.size);

        if (jack_ringbuffer_write_space (heard) < sizeof (message))
        {
            overflowed.fetch_add (1, std::memory_order_relaxed);
            continue;
        }

        jack_ringbuffer_write (heard, reinterpret_cast<const char*> (&message), sizeof (message));
        any = true;
    }

    if (any)
        sem_post (&heardSomething);

    return 0;
}

void requestStop (int)
{
    stopRequested = 1;
}

/** The checks over the heard sequence, on the main thread. */
class Continuity
{
public:
    Continuity (int fpsToUse, std::uint32_t periodFrames, std::uint32_t sampleRate)
        : fps (fpsToUse),
          quarterFrameFrames ((double) sampleRate / (fpsToUse * 4.0)),
          lateFrames ((std::int64_t) (2.0 * quarterFrameFrames) + periodFrames),
          twoSeconds ((std::int64_t) sampleRate * 2)
    {
    }

    void take (const HeardMessage& message)
    {
        if (message.size == 10)
        {
            ++fullFrames;
            relocated = true;
            haveLastTimecode = false;
            havePiece = false;
            noteFrameTime (message.frameTime);
            return;
        }

        ++quarterFrames;
        const int piece = message.bytes[1] >> 4;
        const int value = message.bytes[1] & 15;

        if (haveFrameTime)
        {
            const auto since = (std::int32_t) (message.frameTime - lastFrameTime); // signed: wrap-safe
            largestSpacing = since > largestSpacing ? since : largestSpacing;
            smallestSpacing = since < smallestSpacing ? since : smallestSpacing;

            // The first quarter frame after the run's locate back to the start comes
            // late too: whether this one began a restart, the next whole timecode tells.
            if (since > lateFrames && ! relocated)
                pendingLate = { true, message.frameTime, "late quarter frame, " + std::to_string (since) + " frames after the one before" };
        }

        noteFrameTime (message.frameTime);

        if (havePiece && piece != (lastPiece + 1) % 8)
        {
            // The whole timecode being gathered is lost; the last whole one stays, so
            // that the next is still checked against it.
            reportBreak (message.frameTime, "piece " + std::to_string (piece) + " after piece " + std::to_string (lastPiece));
            collected = 0;
        }

        havePiece = true;
        lastPiece = piece;

        if (piece == 0)
            collected = 0;

        pieces[piece] = value;
        collected |= 1 << piece;

        if (piece == 7 && collected == 0xff)
            completeTimecode (message.frameTime);
    }

    void printSummary() const
    {
        std::printf ("quarterFrames %llu\n", (unsigned long long) quarterFrames);
        std::printf ("timecodes %llu\n", (unsigned long long) timecodes);
        std::printf ("fullFrames %llu\n", (unsigned long long) fullFrames);
        std::printf ("restarts %llu\n", (unsigned long long) restarts);
        std::printf ("breaks %llu\n", (unsigned long long) breaks);
        std::printf ("breaksAtXrun %llu\n", (unsigned long long) std::count_if (breakFrameTimes.begin(), breakFrameTimes.end(),
                                                                                [this] (std::uint32_t t) { return nearXrun (t); }));
        std::printf ("xruns %d\n", xrunCount.load());

        for (int i = 0; i < xrunCount.load(); ++i)
            std::printf ("xrun at %u\n", xrunFrameTimes[i]);
        std::printf ("overflowed %llu\n", (unsigned long long) overflowed.load());
        std::printf ("wraps %d\n", wraps);
        std::printf ("wrapFrameTimeBefore %u\n", wrapBefore);
        std::printf ("wrapFrameTimeAfter %u\n", wrapAfter);
        std::printf ("quarterFramesAfterWrap %llu\n", (unsigned long long) quarterFramesAfterWrap);
        std::printf ("breaksNearWrap %llu\n", (unsigned long long) breaksNearWrap);
        std::printf ("restartsNearWrap %llu\n", (unsigned long long) restartsNearWrap);
        std::printf ("largestSpacingFrames %d\n", haveFrameTime ? largestSpacing : 0);
        std::printf ("smallestSpacingFrames %d\n", haveFrameTime ? smallestSpacing : 0);
        std::printf ("lastTimecodeFrames %lld\n", (long long) lastTimecode);
        std::fflush (stdout);
    }

private:
    void noteFrameTime (std::uint32_t frameTime)
    {
        if (haveFrameTime && frameTime < lastFrameTime && (std::int32_t) (frameTime - lastFrameTime) > 0)
        {
            ++wraps;
            wrapBefore = lastFrameTime;
            wrapAfter = frameTime;
            std::printf ("wrap %u -> %u\n", lastFrameTime, frameTime);
            std::fflush (stdout);
        }

        if (wraps > 0 && (std::int64_t) (std::int32_t) (frameTime - wrapAfter) <= twoSeconds)
            ++quarterFramesAfterWrap;

        haveFrameTime = true;
        lastFrameTime = frameTime;
    }

    bool nearWrap (std::uint32_t frameTime) const
    {
        return wraps > 0 && std::llabs ((std::int64_t) (std::int32_t) (frameTime - wrapAfter)) <= twoSeconds;
    }

    void completeTimecode (std::uint32_t frameTime)
    {
        const int frame = pieces[0] | (pieces[1] << 4);
        const int seconds = pieces[2] | (pieces[3] << 4);
        const int minutes = pieces[4] | (pieces[5] << 4);
        const int hours = pieces[6] | ((pieces[7] & 1) << 4);
        const std::int64_t timecode = ((std::int64_t) (hours * 60 + minutes) * 60 + seconds) * fps + frame;
        ++timecodes;

        // After a lost piece the next whole timecode may lie further on (by two
        // frames a lost set of pieces); it is a break all the same, reported once.
        if (haveLastTimecode && timecode != lastTimecode + 2 && ! relocated)
        {
            if (timecode <= lastTimecode - fps)
            {
                ++restarts;
                restartsNearWrap += nearWrap (frameTime) ? 1 : 0;
                std::printf ("restart %lld -> %lld at %u\n", (long long) lastTimecode, (long long) timecode, frameTime);
                std::fflush (stdout);
                pendingLate.held = false;
            }
            else
            {
                reportBreak (frameTime, "timecode " + std::to_string (timecode) + " after " + std::to_string (lastTimecode));
            }
        }

        if (pendingLate.held)
            reportBreak (pendingLate.frameTime, pendingLate.what);
        pendingLate.held = false;

        relocated = false;
        haveLastTimecode = true;
        lastTimecode = timecode;
    }

    /** Whether JACK reported an over-run within half a second of `frameTime`: the
        notification comes after the lost cycle, and the break shows at the quarter
        frame after it. */
    bool nearXrun (std::uint32_t frameTime) const
    {
        const int n = xrunCount.load (std::memory_order_acquire);

        for (int i = n - 1; i >= 0; --i)
            if (std::llabs ((std::int64_t) (std::int32_t) (frameTime - xrunFrameTimes[i])) <= twoSeconds / 4)
                return true;

        return false;
    }

    void reportBreak (std::uint32_t frameTime, const std::string& what)
    {
        ++breaks;
        breaksNearWrap += nearWrap (frameTime) ? 1 : 0;
        breakFrameTimes.push_back (frameTime); // set against the over-runs at the end: their notes come late
        std::printf ("break at %u: %s\n", frameTime, what.c_str());
        std::fflush (stdout);
    }

    const int fps;
    const double quarterFrameFrames;
    const std::int64_t lateFrames, twoSeconds;

    struct PendingBreak
    {
        bool held = false;
        std::uint32_t frameTime = 0;
        std::string what;
    };
    PendingBreak pendingLate;

    int pieces[8] {};
    int collected = 0, lastPiece = 0;
    bool havePiece = false, haveLastTimecode = false, haveFrameTime = false, relocated = false;
    std::int64_t lastTimecode = 0;
    std::uint32_t lastFrameTime = 0, wrapBefore = 0, wrapAfter = 0;
    std::int32_t largestSpacing = INT32_MIN, smallestSpacing = INT32_MAX;
    int wraps = 0;
    std::uint64_t quarterFrames = 0, timecodes = 0, fullFrames = 0, restarts = 0, breaks = 0;
    std::uint64_t quarterFramesAfterWrap = 0, breaksNearWrap = 0, restartsNearWrap = 0;
    std::vector<std::uint32_t> breakFrameTimes;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s CLIENTNAME SOURCE-TEXT FPS\n", argv[0]);
        return 1;
    }

    const int fps = std::atoi (argv[3]);

    if (fps != 24 && fps != 25 && fps != 30)
    {
        std::fprintf (stderr, "FPS must be 24, 25 or 30\n");
        return 1;
    }

    client = jack_client_open (argv[1], JackNoStartServer, nullptr);

    if (client == nullptr)
    {
        std::fprintf (stderr, "no JACK server to join\n");
        return 1;
    }

    heard = jack_ringbuffer_create (sizeof (HeardMessage) * 65536);
    jack_ringbuffer_mlock (heard);
    sem_init (&heardSomething, 0, 0);
    input = jack_port_register (client, "timecode in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

    if (input == nullptr || jack_set_process_callback (client, process, nullptr) != 0
        || jack_set_xrun_callback (client, noteXrun, nullptr) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "the JACK client could not be set up\n");
        return 1;
    }

    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    // The sources may register after the listener: their ports are looked for until one is connected.
    bool connected = false;
    Continuity continuity (fps, jack_get_buffer_size (client), jack_get_sample_rate (client));

    while (! stopRequested)
    {
        if (! connected)
        {
            if (const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput))
            {
                for (int i = 0; ports[i] != nullptr; ++i)
                    if (std::strstr (ports[i], argv[2]) != nullptr && jack_connect (client, ports[i], jack_port_name (input)) == 0)
                    {
                        std::printf ("connected %s\n", ports[i]);
                        std::fflush (stdout);
                        connected = true;
                    }

                jack_free (ports);
            }
        }

        timespec until {};
        clock_gettime (CLOCK_REALTIME, &until);
        until.tv_nsec += 200 * 1000 * 1000;
        until.tv_sec += until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;
        sem_timedwait (&heardSomething, &until); // woken by the callback; the timeout looks for the sources again

        HeardMessage message;

        while (jack_ringbuffer_read_space (heard) >= sizeof (message))
        {
            jack_ringbuffer_read (heard, reinterpret_cast<char*> (&message), sizeof (message));
            continuity.take (message);
        }
    }

    jack_deactivate (client);
    HeardMessage message;

    while (jack_ringbuffer_read_space (heard) >= sizeof (message))
    {
        jack_ringbuffer_read (heard, reinterpret_cast<char*> (&message), sizeof (message));
        continuity.take (message);
    }

    continuity.printSummary();
    jack_client_close (client);
    jack_ringbuffer_free (heard);
    return 0;
}
