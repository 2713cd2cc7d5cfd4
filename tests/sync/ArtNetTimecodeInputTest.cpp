#include "sync/TimecodeReceiver.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
/** Sends ArtTimeCode streams, one per argument "address:type:count:hour", each from
    hh:00:00:00 at the type's rate with frames up to 4 ms early or late, and 0.35 s of
    silence after each. Every fourth frame carries 11 extra bytes, and between frames
    come an 18-byte packet and one with a foreign header. */
constexpr const char* senderScript = R"PY(
import random, socket, struct, sys, time
random.seed(11)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for stream in sys.argv[1:]:
    address, kind, count, hour = stream.split(':')
    kind, count, hour = int(kind), int(count), int(hour)
    fps = {0: 24, 1: 25, 2: 30, 3: 30}[kind]
    def packet(frame):
        seconds, ff = divmod(frame, fps)
        minutes, ss = divmod(seconds, 60)
        hh, mm = divmod(minutes, 60)
        return b'Art-Net\x00' + struct.pack('<HBBBBBBBBB', 0x9700, 0, 14, 0, 0, ff, ss, mm, hh, kind)
    first = hour * 3600 * fps
    start = time.monotonic() + 0.005
    for i in range(count):
        due = start + i / fps + random.uniform(-4, 4) / 1000.0
        # One sleep to the moment: a sleeper woken once is soon back on a busy
        # processor, where one that wakes every half millisecond queues each time.
        time.sleep(max(0.0, due - time.monotonic()))
        p = packet(first + i)
        s.sendto(p + (b'\x00' * 11 if i % 4 == 3 else b''), (address, 6454))
        s.sendto(p[:18], (address, 6454))
        s.sendto(b'Art-Nex\x00' + p[8:], (address, 6454))
    time.sleep(0.35)
)PY";

bool runSender (const juce::StringArray& streams)
{
    const auto script = testing_support::freshFolder ("artnet_sender").getChildFile ("send.py");
    script.replaceWithText (senderScript);

    juce::StringArray arguments { "python3", script.getFullPathName() };
    arguments.addArray (streams);
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return false;

    const auto output = process.readAllProcessOutput();
    const bool finished = process.waitForProcessToFinish (30000) && process.getExitCode() == 0;
    EXPECT_TRUE (finished) << output;
    return finished;
}

/** Records what the receiver hands out, on its thread. */
struct HandOvers
{
    struct Event
    {
        TransportSource* source;
        TransportAnchor anchor;
        int fps;
        bool framesInOrder;
    };

    /** Receive thread: the source's history is read where it is written. */
    void record (TransportSource* source, const SyncSource& artNet)
    {
        bool inOrder = true;

        for (size_t i = 1; i < artNet.history.size(); ++i)
            inOrder = inOrder && artNet.history[i].frame == artNet.history[i - 1].frame + 1;

        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back ({ source, artNet.transport.anchor.load(), artNet.history.empty() ? 0 : artNet.history.back().fps, inOrder });
        changed.notify_all();
    }

    bool waitForCount (size_t count, int timeoutMs = 5000)
    {
        return waitFor ([&] (const std::vector<Event>& all) { return all.size() >= count; }, timeoutMs);
    }

    bool waitFor (const std::function<bool (const std::vector<Event>&)>& done, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return done (events); });
    }

    std::vector<Event> copy()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
};

bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (static_cast<std::int32_t> (juce::Time::getMillisecondCounter() - end) > 0)
            return false;

        juce::Thread::yield();
    }

    return true;
}

struct ArtNetRig
{
    ArtNetRig()
    {
        receiver.preRollMs.store (200);
        receiver.postRollMs.store (100);
        receiver.driftToleranceMs.store (50);
        receiver.onSourceChanged = [this] (TransportSource* source) { handOvers.record (source, receiver.artNet); };
        receiver.startReceiving();
    }

    /** Chooses the adapter and switch, and waits for the thread to rebuild the socket. */
    void configure (const juce::String& adapter, bool enabled)
    {
        const auto before = receiver.getArtNetRebindCount();
        receiver.artNetEnabled.store (enabled);
        EXPECT_TRUE (waitUntil ([&] { return receiver.setArtNetAdapter (adapter); }));
        EXPECT_TRUE (waitUntil ([&] { return receiver.getArtNetRebindCount() > before; }));
    }

    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    TimecodeReceiver receiver { settings, nullptr, transportState };
    HandOvers handOvers;
};

/** A UDP socket that sends to 127.0.0.1:6454. */
struct LoopbackSender
{
    LoopbackSender()
    {
        target.sin_family = AF_INET;
        target.sin_port = htons (6454);
        target.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    }

    ~LoopbackSender() { ::close (handle); }

    void send (const std::uint8_t* bytes, std::size_t size) const
    {
        ::sendto (handle, bytes, size, 0, reinterpret_cast<const sockaddr*> (&target), sizeof (target));
    }

    const int handle = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target {};
};

/** A plain UDP socket on 127.0.0.1:6454, with or without port sharing; -1 when the bind fails. */
int bindPlainSocket (bool sharePort)
{
    const int handle = ::socket (AF_INET, SOCK_DGRAM, 0);
    const int on = 1;

    if (sharePort)
        ::setsockopt (handle, SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (6454);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (handle);
        return -1;
    }

    return handle;
}
} // namespace

//==============================================================================
TEST (ArtNetTimecodeInput, EachRateLocksFromARealSocketAndIsLostAfterThePostRoll)
{
    // One stream per rate, each from its own hour, so that every hand-over names the
    // stream it came from. 36 frames (1.2-1.5 s) give a lock room for a sender that
    // waited for the processor: a frame late by more than the post-roll is a real loss
    // and a lock again, which is followed, but every stream must lock, and its last
    // word must be the loss.
    struct Case { int type; int fps; int hour; std::uint32_t firstTimecodeMs; };
    const Case cases[] { { 0, 24, 1, 3600000 }, { 1, 25, 2, 7200000 }, { 2, 30, 3, 10799989 }, { 3, 30, 4, 14400000 } };
    constexpr int framesPerStream = 36;

    ArtNetRig rig;
    rig.configure ("127.0.0.1", true);
    ASSERT_EQ (rig.receiver.getArtNetLocalPort(), 6454);

    // The stream a hand-over belongs to, by the timecode it anchors (a loss keeps the
    // last anchor); -1 for none.
    const auto streamOf = [&] (const HandOvers::Event& event)
    {
        for (size_t i = 0; i < std::size (cases); ++i)
        {
            const auto streamMs = static_cast<std::uint32_t> (framesPerStream * 1000 / cases[i].fps);
            if (event.anchor.timecodeMs >= cases[i].firstTimecodeMs && event.anchor.timecodeMs <= cases[i].firstTimecodeMs + streamMs)
                return static_cast<int> (i);
        }
        return -1;
    };

    // Each stream is sent once the one before it was seen lost: a receive thread held
    // up on a crowded machine for longer than the silence between two streams would
    // otherwise read the end of one and the start of the next in one pass.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        ASSERT_TRUE (runSender ({ "127.0.0.1:" + juce::String (c.type) + ":" + juce::String (framesPerStream) + ":"
                                  + juce::String (c.hour) }));
        ASSERT_TRUE (rig.handOvers.waitFor ([&] (const std::vector<HandOvers::Event>& all)
        {
            return ! all.empty() && all.back().source == nullptr && streamOf (all.back()) == static_cast<int> (i);
        })) << "stream " << i << " is lost after the post-roll";
    }

    const auto events = rig.handOvers.copy();

    size_t next = 0;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].type);
        ASSERT_LT (next, events.size()) << "the stream locked";
        const auto& locked = events[next];
        EXPECT_EQ (streamOf (locked), static_cast<int> (i));
        EXPECT_EQ (locked.source, &rig.receiver.artNet.transport);
        EXPECT_EQ (locked.fps, cases[i].fps);
        // Only the sender's frames, in order: no junk got in.
        EXPECT_TRUE (locked.framesInOrder);
        EXPECT_GE (locked.anchor.timecodeMs, cases[i].firstTimecodeMs);

        // Lock and loss take turns within the stream, and the loss comes last.
        bool isLock = true;
        for (; next < events.size() && streamOf (events[next]) == static_cast<int> (i); ++next, isLock = ! isLock)
        {
            EXPECT_EQ (events[next].source, isLock ? &rig.receiver.artNet.transport : nullptr) << "hand-over " << next;
            if (isLock)
            {
                EXPECT_EQ (events[next].fps, cases[i].fps) << "hand-over " << next;
            }
        }
        // After a loss, the next hand-over would be a lock.
        EXPECT_TRUE (isLock) << "the stream ends with a lock: it was not lost";
    }

    EXPECT_EQ (next, events.size()) << "every hand-over belongs to a stream, in the order they were sent";
}

TEST (ArtNetTimecodeInput, AnAdapterReceivesOnlyWhatIsSentToIt)
{
    ArtNetRig rig;
    rig.configure ("127.0.0.1", true);
    ASSERT_EQ (rig.receiver.getArtNetLocalPort(), 6454);

    // Five o'clock to 127.0.0.2, then one o'clock to the adapter.
    ASSERT_TRUE (runSender ({ "127.0.0.2:1:10:5", "127.0.0.1:1:10:1" }));
    ASSERT_TRUE (rig.handOvers.waitForCount (1));

    const auto events = rig.handOvers.copy();
    EXPECT_LT (events[0].anchor.timecodeMs, 2u * 3600 * 1000);
    EXPECT_TRUE (events[0].framesInOrder);
}

TEST (ArtNetTimecodeInput, OffClosesTheSocketAndOnRebindsWhereChosen)
{
    ArtNetRig rig;

    // Not bound before it is switched on, nor on an address of another machine.
    struct Case { const char* adapter; bool enabled; int port; };
    const Case cases[] {
        { "127.0.0.1", false, -1 }, { "", true, -1 }, { "0", true, -1 }, { "10.254.254.254", true, -1 },
        { "127.0.0.1.5", true, -1 }, { "127.0.0.1", true, 6454 }, { "127.0.0.1", false, -1 },
        { TimecodeReceiver::everyAdapterText, true, 6454 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "'" << c.adapter << "' " << c.enabled);
        rig.configure (c.adapter, c.enabled);
        EXPECT_EQ (rig.receiver.getArtNetLocalPort(), c.port);

        // A socket that does not share the port binds only while ours is closed.
        const int plain = bindPlainSocket (false);
        EXPECT_EQ (plain >= 0, c.port < 0);

        if (plain >= 0)
            ::close (plain);
    }

    // Another program that shares the port keeps ours from nothing.
    rig.configure ("127.0.0.1", false);
    const int sharing = bindPlainSocket (true);
    ASSERT_GE (sharing, 0);
    rig.configure ("127.0.0.1", true);
    EXPECT_EQ (rig.receiver.getArtNetLocalPort(), 6454);
    ::close (sharing);
}

// A lighting network carries ArtDmx on the same port, thousands of datagrams a second:
// 30 fps timecode beside 5,000 of them a second locks within the frames it takes on
// its own, give or take a generous margin for a loaded machine. Counted in frames of
// timecode sent, never in wall-clock time.
TEST (ArtNetTimecodeInput, TimecodeBesideAHeavyDmxStreamLocksAsQuicklyAsAlone)
{
    for (const int dmxPerSecond : { 0, 5000 })
    {
        SCOPED_TRACE (dmxPerSecond);
        ExternalSyncSettings settings;
        std::atomic<int> transportState { 1 };
        TimecodeReceiver receiver (settings, nullptr, transportState);
        receiver.preRollMs.store (200);
        receiver.postRollMs.store (1000);
        receiver.driftToleranceMs.store (50);

        std::atomic<int> framesSent { 0 }, framesAtLock { -1 };
        receiver.onSourceChanged = [&] (TransportSource* source)
        {
            int none = -1;

            if (source != nullptr)
                framesAtLock.compare_exchange_strong (none, framesSent.load());
        };

        receiver.artNetEnabled.store (true);
        ASSERT_TRUE (receiver.setArtNetAdapter ("127.0.0.1"));
        receiver.startReceiving();
        ASSERT_TRUE (waitUntil ([&] { return receiver.getArtNetLocalPort() == 6454; }));

        const LoopbackSender sender;
        ASSERT_GE (sender.handle, 0);
        const auto send = [&] (const std::vector<std::uint8_t>& bytes) { sender.send (bytes.data(), bytes.size()); };

        // ArtDmx of 512 channels; ArtTimeCode at 30 fps from 01:00:00:00.
        std::vector<std::uint8_t> dmx { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14, 0, 0, 0, 0, 0x02, 0x00 };
        dmx.resize (18 + 512, 0x80);
        const auto timecode = [] (int frame)
        {
            const int seconds = frame / 30;
            return std::vector<std::uint8_t> { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0,
                                               static_cast<std::uint8_t> (frame % 30), static_cast<std::uint8_t> (seconds % 60),
                                               static_cast<std::uint8_t> (seconds / 60), 1, 3 };
        };

        // Paced by the clock: DMX spread evenly, each frame when due. A sender held up
        // sends at most 20 of the DMX it missed, never a burst of all of them.
        constexpr int framesAtMost = 90;
        const auto start = std::chrono::steady_clock::now();
        std::int64_t dmxSent = 0;

        while (framesAtLock.load() < 0 && framesSent.load() < framesAtMost)
        {
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const auto dmxDue = static_cast<std::int64_t> (elapsed * dmxPerSecond);
            dmxSent = std::max (dmxSent, dmxDue - 20);

            for (; dmxSent < dmxDue; ++dmxSent)
                send (dmx);

            if (elapsed * 30.0 >= framesSent.load())
            {
                send (timecode (framesSent.load()));
                framesSent.fetch_add (1);
            }

            std::this_thread::sleep_for (std::chrono::microseconds (200)); // pacing, not waiting for an event
        }

        receiver.stopReceiving();

        // Alone it locks at its seventh frame or so.
        EXPECT_GE (framesAtLock.load(), 0) << "not locked after " << framesAtMost << " frames";
        EXPECT_LE (framesAtLock.load(), 45);
    }
}

TEST (ArtNetTimecodeInput, FramesReadLateCountFromTheirKernelReceiveTime)
{
    // The port is read only after every fifth frame here, up to 160 ms after a frame
    // came in: each frame still counts as arrived when the kernel took it in, so the
    // stream locks, and the anchor runs through the least late frame of the lock's
    // history: no frame of it seems sent before the anchor says its time was due.
    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    TimecodeReceiver receiver (settings, nullptr, transportState);
    receiver.preRollMs.store (1000);
    receiver.postRollMs.store (1000);
    receiver.driftToleranceMs.store (50);

    std::vector<std::int32_t> framesAtLock;
    receiver.onSourceChanged = [&] (TransportSource* source)
    {
        if (source != nullptr && framesAtLock.empty())
            for (const auto& sample : receiver.artNet.history)
                framesAtLock.push_back (sample.frame);
    };

    receiver.artNetEnabled.store (true);
    ASSERT_TRUE (receiver.setArtNetAdapter ("127.0.0.1"));
    receiver.pollOnce (juce::Time::getMillisecondCounter());
    ASSERT_EQ (receiver.getArtNetLocalPort(), 6454);

    const LoopbackSender sender;
    ASSERT_GE (sender.handle, 0);

    // ArtTimeCode at 25 fps from 01:00:00:00, frame k due 40 ms after frame k - 1; the
    // moment of each send read just before it, on the counter's clock.
    constexpr int frames = 50;
    std::vector<double> sentMs (frames);
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds (5);

    for (int k = 0; k < frames; ++k)
    {
        const std::uint8_t packet[19] { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0,
                                        static_cast<std::uint8_t> (k % 25), static_cast<std::uint8_t> (k / 25), 0, 1, 1 };
        std::this_thread::sleep_until (start + std::chrono::milliseconds (40 * k)); // pacing the source, not waiting for an event
        sentMs[static_cast<std::size_t> (k)] = juce::Time::getMillisecondCounterHiRes();
        sender.send (packet, sizeof (packet));

        if (k % 5 == 4)
            receiver.pollOnce (juce::Time::getMillisecondCounter());
    }

    ASSERT_EQ (receiver.artNet.state, SyncSource::locked);
    ASSERT_FALSE (framesAtLock.empty());

    // The anchor's time at each send of the lock's history, against the frame's label:
    // never behind by more than the send's way into the kernel, and at the least late
    // frame on it (within one 128-frame block at 48 kHz, what a loaded machine's
    // scheduler may add between reading the clock and the send).
    const auto anchor = receiver.artNet.transport.anchor.load();
    EXPECT_LT (anchor.arrivalMicros, 1000u);
    double earliest = 1.0e9;

    for (const auto frame : framesAtLock)
    {
        const auto k = frame - 3600 * 25;
        ASSERT_GE (k, 0);
        ASSERT_LT (k, frames);
        const auto sent = sentMs[static_cast<std::size_t> (k)];
        const auto sinceAnchor = static_cast<std::int32_t> (static_cast<std::uint32_t> (sent) - anchor.arrivalMs)
                               + (sent - std::floor (sent)) - anchor.arrivalMicros * 0.001;
        const auto error = sinceAnchor + anchor.timecodeMs - (3600000.0 + k * 40.0);
        earliest = std::min (earliest, error);
    }

    // The kernel stamps on the real-time clock, turned onto the counter's at the pass:
    // a few microseconds either way.
    EXPECT_LE (earliest, 0.05);
    EXPECT_GE (earliest, -2.7);
}
