#include "sync/TimecodeReceiver.h"

#include "sync/OwnTimecodeOutputs.h"

#include "support/InProcessMidiInputs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** MIDI timecode and MMC written by mido, one message a line: "<ms> <hex bytes>".
    Arguments: rate code, start hour, number of two-frame cycles, then MMC locates as
    "hh:mm:ss:ff:rate" appended after the stream. */
constexpr const char* midoScript = R"PY(
import sys, mido
rate, hour, cycles = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
fps = {0: 24, 1: 25, 2: 30, 3: 30}[rate]
out = []
first = hour * 3600 * fps
for c in range(cycles):
    frame = first + 2 * c
    seconds, ff = divmod(frame, fps)
    minutes, ss = divmod(seconds, 60)
    hh, mm = divmod(minutes, 60)
    values = [ff & 15, ff >> 4, ss & 15, ss >> 4, mm & 15, mm >> 4, hh & 15, ((hh >> 4) & 1) | (rate << 1)]
    for piece in range(8):
        t = (2 * c * 4 + piece) * 1000.0 / (4 * fps)
        out.append((t, mido.Message('quarter_frame', frame_type=piece, frame_value=values[piece]).bytes()))
t = out[-1][0] if out else 0
for locate in sys.argv[4:]:
    h, m, s, f, r = (int(x) for x in locate.split(':'))
    t += 10
    out.append((t, mido.Message('sysex', data=[0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, (r << 5) | h, m, s, f, 0]).bytes()))
for t, b in out:
    print('%.3f %s' % (t, ''.join('%02x' % x for x in b)))
)PY";

struct TimedMessage
{
    double ms;
    juce::MidiMessage message;
};

std::vector<TimedMessage> midoMessages (const juce::StringArray& arguments)
{
    const auto script = testing_support::freshFolder ("mido").getChildFile ("mtc.py");
    script.replaceWithText (midoScript);

    // mido is Debian's package, for the system's interpreter.
    juce::StringArray command { "/usr/bin/python3", script.getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess process;
    std::vector<TimedMessage> messages;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "python3 did not start";
        return messages;
    }

    const auto output = process.readAllProcessOutput();
    EXPECT_TRUE (process.waitForProcessToFinish (30000) && process.getExitCode() == 0) << output;

    for (const auto& line : juce::StringArray::fromLines (output.trim()))
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (line.fromFirstOccurrenceOf (" ", false, false));
        messages.push_back ({ line.upToFirstOccurrenceOf (" ", false, false).getDoubleValue(),
                              juce::MidiMessage (bytes.getData(), static_cast<int> (bytes.getSize())) });
    }

    return messages;
}

struct MtcRig
{
    MtcRig()
    {
        inputs.addDevice ("Timecode In", "hw:7");
        receiver.preRollMs.store (1000);
        receiver.postRollMs.store (500);
        receiver.driftToleranceMs.store (50);
        receiver.onSourceChanged = [this] (TransportSource* source) { handedOver.push_back (source); };
        receiver.onMmcLocate = [this] (double seconds) { locates.push_back (seconds); };
    }

    /** Each message through the input, then a receive pass at its time on a clock
        that starts at `startMs`. */
    void replay (const std::vector<TimedMessage>& messages, std::uint32_t startMs)
    {
        for (const auto& m : messages)
        {
            inputs.send ("hw:7", m.message);
            receiver.pollMtc (startMs + static_cast<std::uint32_t> (m.ms));
        }
    }

    InProcessMidiInputs inputs;
    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    TimecodeReceiver receiver { settings, nullptr, transportState };
    std::vector<TransportSource*> handedOver;
    std::vector<double> locates;
};
} // namespace

TEST (MtcInput, QuarterFramesFromTheInputLockAfterThePreRollAtEachRate)
{
    struct Case { int rateCode; int fps; int samplesToLock; std::uint32_t startMs; };
    const Case cases[] { { 0, 24, 12, 5000 }, { 1, 25, 12, 0x7ffffe00u }, { 2, 30, 15, 0xfffffe00u }, { 3, 30, 15, 100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rateCode);
        MtcRig rig;
        rig.receiver.mtcEnabled.store (true);
        rig.receiver.listenToMidiInput ("Timecode In");

        const auto messages = midoMessages ({ juce::String (c.rateCode), "10", "40" });
        ASSERT_EQ (messages.size(), 320u);

        // Up to the cycle before the lock: nothing handed out.
        const auto beforeLock = std::vector<TimedMessage> (messages.begin(), messages.begin() + 8 * (c.samplesToLock - 1));
        rig.replay (beforeLock, c.startMs);
        EXPECT_TRUE (rig.handedOver.empty());
        EXPECT_EQ (rig.receiver.mtc.state, SyncSource::acquiring);

        rig.replay ({ messages.begin() + 8 * (c.samplesToLock - 1), messages.end() }, c.startMs);
        ASSERT_EQ (rig.handedOver.size(), 1u);
        EXPECT_EQ (rig.handedOver[0], &rig.receiver.mtc.transport);
        EXPECT_EQ (rig.receiver.mtc.history.back().fps, c.fps);
        EXPECT_EQ (rig.receiver.mtc.state, SyncSource::locked);

        // Eight quarter frames carry the time of the frame in which the first was sent:
        // the anchor puts 10:00:00:00 at the clock's start (drop-frame's label is 36 ms
        // earlier in real time, and its 30 frames a second drift a little from it), not
        // where piece 7 arrived, 1.75 frames later.
        const auto anchor = rig.receiver.mtc.transport.anchor.load();
        const auto positionAtStart = static_cast<std::int32_t> (anchor.timecodeMs - (anchor.arrivalMs - c.startMs));
        EXPECT_NEAR (positionAtStart, c.rateCode == 2 ? 35999964 : 36000000, 3);

        // Silence: lost after the post-roll and the 40 ms margin, counted from piece 7,
        // seven quarter frames after the timecode's arrival.
        const auto last = rig.receiver.mtc.lastFrameArrivalMs + static_cast<std::uint32_t> ((1750 + c.fps - 1) / c.fps);
        rig.receiver.pollMtc (last + 540);
        EXPECT_EQ (rig.handedOver.size(), 1u);
        rig.receiver.pollMtc (last + 541);
        ASSERT_EQ (rig.handedOver.size(), 2u);
        EXPECT_EQ (rig.handedOver[1], nullptr);
    }
}

TEST (MtcInput, OneTimecodeAPassTheRestOfTheBatchIsDropped)
{
    MtcRig rig;
    rig.receiver.mtcEnabled.store (true);
    rig.receiver.listenToMidiInput ("Timecode In");
    const auto messages = midoMessages ({ "1", "10", "2" });
    ASSERT_EQ (messages.size(), 16u);

    for (const auto& m : messages)
        rig.inputs.send ("hw:7", m.message);

    rig.receiver.pollMtc (1000);
    ASSERT_EQ (rig.receiver.mtc.history.size(), 1u);
    EXPECT_EQ (rig.receiver.mtc.history[0].frame, 900000);
    EXPECT_EQ (rig.receiver.mtc.history[0].timecodeMs, 36000000);

    rig.receiver.pollMtc (1001);
    EXPECT_EQ (rig.receiver.mtc.history.size(), 1u);
}

TEST (MtcInput, MmcLocatesOnlyWhileStoppedAndEnabled)
{
    MtcRig rig;
    rig.receiver.mmcEnabled.store (true);
    rig.receiver.listenToMidiInput ("Timecode In");
    const auto messages = midoMessages ({ "1", "0", "0", "1:0:0:0:1", "0:1:2:12:0", "24:0:0:0:1" });
    ASSERT_EQ (messages.size(), 3u);
    ASSERT_EQ (messages[0].message.getRawDataSize(), 13);

    rig.replay (messages, 0);
    EXPECT_EQ (rig.locates, (std::vector<double> { 3600.0, 62.5 }));

    rig.transportState.store (0);
    rig.replay (messages, 0);
    EXPECT_EQ (rig.locates.size(), 2u) << "ignored while playing";

    rig.transportState.store (1);
    rig.receiver.mmcEnabled.store (false);
    rig.replay (messages, 0);
    EXPECT_EQ (rig.locates.size(), 2u) << "ignored with MMC off";

    // Quarter frames without MTC reach nothing either.
    rig.receiver.mmcEnabled.store (true);
    rig.replay (midoMessages ({ "1", "10", "20" }), 0);
    EXPECT_TRUE (rig.receiver.mtc.history.empty());
}

TEST (MtcInput, RegistrationFollowsTheSwitchesTheNameAndANewIdentifier)
{
    MtcRig rig;
    rig.inputs.addDevice ("Other", "hw:8");

    struct Step { bool mtc, mmc; const char* name; int onTimecodeIn, onOther; };
    const Step steps[] {
        { false, false, "Timecode In", 0, 0 }, { true, false, "Timecode In", 1, 0 }, { true, true, "Timecode In", 1, 0 },
        { false, true, "Timecode In", 1, 0 }, { false, true, "Other", 0, 1 }, { false, false, "Other", 0, 0 },
        { true, false, "Timecode In", 1, 0 }, { true, false, "Missing", 0, 0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << step.mtc << step.mmc << " " << step.name);
        rig.receiver.mtcEnabled.store (step.mtc);
        rig.receiver.mmcEnabled.store (step.mmc);
        rig.receiver.listenToMidiInput (step.name);
        EXPECT_EQ (rig.inputs.numAttached ("hw:7"), step.onTimecodeIn);
        EXPECT_EQ (rig.inputs.numAttached ("hw:8"), step.onOther);
    }

    // The device comes back under a new identifier.
    rig.receiver.listenToMidiInput ("Timecode In");
    rig.inputs.removeDevice ("hw:7");
    rig.inputs.addDevice ("Timecode In", "hw:9");
    rig.receiver.midiInputReappeared ("Other");
    EXPECT_EQ (rig.inputs.numAttached ("hw:9"), 0);
    rig.receiver.midiInputReappeared ("Timecode In");
    EXPECT_EQ (rig.inputs.numAttached ("hw:9"), 1);
}

TEST (MtcInput, ADestroyedReceiverIsDetached)
{
    InProcessMidiInputs inputs;
    inputs.addDevice ("Timecode In", "hw:7");

    {
        ExternalSyncSettings settings;
        std::atomic<int> state { 1 };
        TimecodeReceiver receiver (settings, nullptr, state);
        receiver.mtcEnabled.store (true);
        receiver.listenToMidiInput ("Timecode In");
        EXPECT_EQ (inputs.numAttached ("hw:7"), 1);
    }

    EXPECT_EQ (inputs.numAttached ("hw:7"), 0);
}

// A MIDI input that is a port a timecode lane sends MIDI timecode on (a loop-back)
// carries the program's own timecode back: timecodes running with what the program
// sent are left out. On any other input, or running elsewhere, they lock.
TEST (MtcInput, TheProgramsOwnTimecodeOnALoopBackPortIsLeftOut)
{
    struct Case { const char* laneOutput; std::uint32_t ownHour; bool locks; };
    const Case cases[] { { "Timecode In", 10, false }, { "Other Out", 10, true }, { "Timecode In", 3, true } };
    const auto messages = midoMessages ({ "1", "10", "40" });
    ASSERT_EQ (messages.size(), 320u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.laneOutput << " " << c.ownHour);
        MtcRig rig;
        int lane = 0;
        ownTimecodeOutputs.setMtcOutput (&lane, c.laneOutput);
        rig.receiver.mtcEnabled.store (true);
        rig.receiver.listenToMidiInput ("Timecode In");

        // The lane sends each two-frame timecode as its first quarter frame goes out.
        const std::uint32_t startMs = 5000;
        for (size_t i = 0; i < messages.size(); ++i)
        {
            if (i % 8 == 0)
                ownTimecodeOutputs.noteMtcSent (c.ownHour * 3600000u + static_cast<std::uint32_t> (i / 8) * 80u,
                                                startMs + static_cast<std::uint32_t> (messages[i].ms));

            rig.inputs.send ("hw:7", messages[i].message);
            rig.receiver.pollMtc (startMs + static_cast<std::uint32_t> (messages[i].ms));
        }

        ownTimecodeOutputs.setMtcOutput (&lane, {});
        EXPECT_EQ (! rig.handedOver.empty(), c.locks);
        EXPECT_EQ (rig.receiver.mtc.status.ownFramesIgnored.load(), c.locks ? 0u : 40u);
    }
}
