/*
 * Checks how a camera track turns its shots into switcher calls. A test builds a lane of shots,
 * hands the track a list of time windows through run() and compares the calls that a
 * RecordingSwitcher wrote down, in order. The recorder is installed as the client of the first
 * switcher configuration, and those settings are made global before a lane is built. The track
 * keeps state between passes, such as the last source it cut to, so the order of passes in a case
 * matters.
 */
#include "tracks/TrackTestFixture.h"

#include "switchers/CameraTrack.h"
#include "switchers/VideoSwitcherSettings.h"
#include "tempo/BpmTrack.h"

#include "support/TestSupport.h"

namespace
{
/** A switcher that writes down every call, in order. */
class RecordingSwitcher : public GenericVideoSwitcher
{
public:
    std::vector<std::string> calls;

    void initiate (const juce::String&, int) override {}
    void disconnect() override {}
    // Reports a live link, and supportsTransitionPosition() below says yes, so a fade shows up as
    // fader positions as well as a timed transition.
    bool isConnected() const override { return true; }
    void setProgram (int me, int s) noexcept override { add ("program", me, s); }
    void setPreview (int me, int s) noexcept override { add ("preview", me, s); }
    void setAux (int aux, int s) noexcept override { add ("aux", aux, s); }
    void setTransitionPosition (int me, float p) noexcept override { calls.push_back ("position " + std::to_string (me) + " " + number (p)); }
    void cut (int me) noexcept override { add ("cut", me, 0); }
    void autoTransition (int me) noexcept override { add ("auto", me, 0); }
    void autoTransitionFor (int me, double s) noexcept override { calls.push_back ("timed " + std::to_string (me) + " " + number (s)); }
    int getSwitcherType() const override { return 1; }
    bool supportsTransitionPosition() const override { return true; }

private:
    void add (const char* what, int a, int b) { calls.push_back (std::string (what) + " " + std::to_string (a) + " " + std::to_string (b)); }
    // Two fixed decimals make the values comparable as text and hide small rounding from the tick
    // conversion.
    static std::string number (double v) { return juce::String (v, 2).toStdString(); }
};

// Times are in seconds; source is the index stored on the source node, not the input number sent
// to the switcher.
struct Shot
{
    double start;
    double fade = 0.0;
    int source = 1;
};

/** One pass: window, previous window, flags. */
struct Pass
{
    double from, to, lastFrom, lastTo;
    bool jump = false, refresh = false;
};

// Makes neighbouring windows, where each starts at the end of the one before and names that one as
// the previous window. From 9.0 to 11.0 in steps of 0.5 gives four. The 1.0e-9 keeps a sum that
// lands just short of the end from adding a pass.
std::vector<Pass> advancing (double from, double to, double step)
{
    std::vector<Pass> passes;
    for (double t = from; t < to - 1.0e-9; t += step)
        passes.push_back ({ t, t + step, t - step, t });
    return passes;
}
} // namespace

class SwitcherCueTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        juce::ValueTree tempoNode (IDs::tempoTrackNode);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (tempoNode, nullptr);
        contentSetOf (tempoNode, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0.0 } }), nullptr);
        settings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undo);
        globalVideoSwitcherSettings = settings.get();
        auto& configuration = *settings->configurations.front();
        configuration.node.setProperty (IDs::videoSwitcherType, "ATEM 2 M/E Production", nullptr);

        // Sources 1..3 on inputs 3001..3003, 4 without destination, 5 blocked.
        auto sourcesNode = configuration.sources.node;
        // The destination is stored one above the input: source 1 holds 3002 and is sent as 3001.
        for (int index = 1; index <= 5; ++index)
        {
            juce::ValueTree source (IDs::videoSwitcherSource, { { IDs::videoSwitcherSourceIndex, index } });
            if (index != 4)
                source.setProperty (IDs::videoSwitcherDestinationIndex, 3000 + index + 1, nullptr);
            if (index == 5)
                source.setProperty (IDs::cameraBlocked, true, nullptr);
            sourcesNode.appendChild (source, nullptr);
        }

        recorder = std::make_shared<RecordingSwitcher>();
        configuration.useClient (recorder);
    }

    void TearDown() override
    {
        // The base fixture is taken down first, while the settings and the global pointer to them
        // are still valid.
        TrackTest::TearDown();
        globalVideoSwitcherSettings = nullptr;
        settings.reset();
    }

    CameraTrack& buildLane (int code, const std::vector<Shot>& shots, int offsetMs = 0)
    {
        auto node = addTrackNode (IDs::cameraTrackNode, "Cams");
        node.setProperty (IDs::VideoSwitcherMe, code, nullptr);
        node.setProperty (IDs::triggerOffsetMs, offsetMs, nullptr);
        node.setProperty (IDs::contentDurationType, 1, nullptr); // shots keep their own length: until the next
        // ticks() reads the timeline's tempo track, so the timeline has to exist before the shots
        // can be placed.
        buildTimeline();
        auto set = contentSetOf (node, 0);
        for (size_t i = 0; i < shots.size(); ++i)
        {
            const auto& shot = shots[i];
            const double end = i + 1 < shots.size() ? shots[i + 1].start : shot.start + 10.0;
            // Lengths are differences between two absolute tick positions, so a shot ends exactly
            // on the tick where the next one starts, whatever the rounding.
            const int start = ticks (shot.start);
            set.appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::guid, juce::Uuid().toString() },
                                                                 { IDs::startTicks, start },
                                                                 { IDs::durationTick, ticks (end) - start },
                                                                 { IDs::fadeIn, ticks (shot.start + shot.fade) - start },
                                                                 { IDs::videoSwitcherSourceIndex, shot.source } }),
                             nullptr);
        }
        // Lets pending change notifications run, so that the lane knows its new shots before the
        // first pass.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        auto* camera = dynamic_cast<CameraTrack*> (lane (node).get());
        EXPECT_NE (camera, nullptr);
        return *camera;
    }

    int ticks (double seconds) { return timeline->bpmTrack->secondsToTicks (0, seconds); }

    std::vector<std::string> run (CameraTrack& camera, const std::vector<Pass>& passes)
    {
        // Clears the list so that the result holds this run's calls alone; the camera's own state
        // carries over from earlier runs.
        recorder->calls.clear();
        for (const auto& p : passes)
            camera.processSwitcherCues (p.jump, p.refresh, 0, p.from, p.to, p.lastFrom, p.lastTo);
        return recorder->calls;
    }

    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<VideoSwitcherSettings> settings;
    std::shared_ptr<RecordingSwitcher> recorder;
};

using Calls = std::vector<std::string>;

TEST_F (SwitcherCueTest, ShotsBecomeCutsFadesAndPreviews)
{
    struct Case
    {
        const char* what;
        int code;
        std::vector<Shot> shots;
        std::vector<Pass> passes;
        Calls expected;
        int offsetMs = 0;
    };

    const std::vector<Shot> three { { 5.0, 0.0, 1 }, { 10.0, 0.0, 2 }, { 20.0, 0.0, 3 } };
    // The fade of the second shot runs from 10 to 12 s, and the fader follows the end of a window:
    // 10.5 to 11.0 gives (11 - 10) / 2, or 50.
    const std::vector<Shot> fading { { 5.0, 0.0, 1 }, { 10.0, 2.0, 2 }, { 20.0, 0.0, 3 } };

    // Code 0 is no destination, 1 to 5 name an M/E here, and aux codes start at 100 for aux 1, so
    // 101 is aux 2. An offset moves the cut at 10 s: -200 ms puts it at 9.8, inside the window
    // 9.75 to 9.85, and 1000 ms at 11.0. Seeking to 40.5 s leaves 1.5 s of a 2 s fade, with the
    // fader at 25. The refresh cases repeat one window without the flag to show that nothing is
    // re-taken twice.
    const std::vector<Case> cases {
        { "destination 0 sends nothing", 0, three, advancing (9.0, 12.0, 0.5), {} },
        { "a cut on M/E 1, next shot on preview", 1, three, advancing (9.0, 11.0, 0.5),
          { "preview 1 3002", "position 1 0.00", "program 1 3002", "preview 1 3003" } },
        { "a cut to aux 2 only", 101, three, advancing (9.0, 11.0, 0.5), { "aux 2 3002" } },
        { "M/E 5 gets no preview", 5, three, advancing (9.0, 11.0, 0.5), { "position 5 0.00", "program 5 3002" } },
        { "a fade as a fader ramp", 1, fading, advancing (9.5, 12.5, 0.5),
          // A window starting exactly at the shot's start leaves the fader where it is.
          { "program 1 3001", "preview 1 3002", "position 1 0.00", "timed 1 2.00", "position 1 50.00",
            "position 1 75.00", "position 1 100.00", "program 1 3002", "preview 1 3003" } },
        { "an offset of -200 ms cuts 0.2 s earlier", 101, three, advancing (9.55, 9.85, 0.1), { "aux 2 3002" }, -200 },
        { "an offset of 1000 ms cuts 1 s later", 101, three, advancing (9.55, 10.95, 0.1), {}, 1000 },
        { "... and then", 101, three, advancing (10.95, 11.05, 0.1), { "aux 2 3002" }, 1000 },
        { "a start inside a shot re-takes it once", 1, three,
          { { 15.0, 15.5, 14.5, 15.0, false, true }, { 15.0, 15.5, 14.5, 15.0 } },
          { "preview 1 3002", "position 1 0.00", "program 1 3002", "preview 1 3003" } },
        { "a start just before a shot: the running one is re-taken, the next cut once", 1, three,
          { { 9.75, 10.25, 9.5, 9.75, false, true }, { 9.75, 10.25, 9.5, 9.75 } },
          { "preview 1 3001", "position 1 0.00", "program 1 3001", "preview 1 3002", "preview 1 3002", "position 1 0.00",
            "program 1 3002", "preview 1 3003" } },
        { "a seek back into a shot not active before is re-taken", 101, three, { { 12.5, 12.6, 29.9, 30.0, true } }, { "aux 2 3002" } },
        { "a seek within the active shot re-sends nothing", 101, three, { { 22.0, 22.1, 25.0, 25.1, true } }, {} },
        { "a seek into a running fade", 1, { { 5.0, 0.0, 1 }, { 40.0, 2.0, 2 } }, { { 40.5, 40.5, 9.9, 10.0, true } },
          { "program 1 3001", "preview 1 3002", "timed 1 1.50", "position 1 25.00" } },
        { "a fading shot without input: previous taken, next previewed", 1, { { 5.0, 0.0, 1 }, { 10.0, 2.0, 4 }, { 20.0, 0.0, 3 } },
          advancing (9.5, 12.5, 0.5), { "program 1 3001", "preview 1 3003" } },
        { "a blocked camera sends nothing of its own", 1, { { 5.0, 0.0, 1 }, { 10.0, 0.0, 5 }, { 20.0, 0.0, 3 } },
          advancing (9.5, 10.5, 0.5), { "position 1 0.00", "preview 1 3003" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& camera = buildLane (c.code, c.shots, c.offsetMs);
        EXPECT_EQ (run (camera, c.passes), c.expected);
        // The timeline goes before the nodes it was built from, and the next case gets a new track
        // with no memory of earlier cuts. The camera reference must not be used after this.
        timeline.reset();
        regular().removeAllChildren (nullptr);
    }
}

TEST_F (SwitcherCueTest, BlockingAndRepatchingApplyFromTheNextPass)
{
    auto& camera = buildLane (101, { { 5.0, 0.0, 1 }, { 10.0, 0.0, 2 }, { 20.0, 0.0, 3 } });
    auto trackNode = camera.getTrackState();

    // No message loop runs between a property change and the run after it, so the track has to
    // pick up each change in this test without one.
    trackNode.setProperty (IDs::triggersBlocked, true, nullptr);
    EXPECT_EQ (run (camera, advancing (9.0, 11.0, 0.5)), Calls {});

    trackNode.setProperty (IDs::triggersBlocked, false, nullptr);
    // Child 1 is source 2, as children count from 0 and the source indices here from 1.
    auto source2 = settings->configurations.front()->sources.node.getChild (1);
    source2.setProperty (IDs::videoSwitcherDestinationIndex, 8002, nullptr); // Aux 1: input 8001
    EXPECT_EQ (run (camera, advancing (9.0, 11.0, 0.5)), (Calls { "aux 2 8001" }));
    EXPECT_EQ (camera.lastCutSource.load(), 8001);

    trackNode.setProperty (IDs::VideoSwitcherMe, 0, nullptr);
    EXPECT_EQ (run (camera, advancing (9.0, 11.0, 0.5)), Calls {}) << "destination 0 from the next pass";
}
