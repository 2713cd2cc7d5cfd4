/*
 * Tests how timed markers are turned into tempo points and a signature, or into an error message.
 * Most cases put markers on the fixture, run calculate() and read back the stored points, parts,
 * marker times, offset and messages. Stored data, shown messages and undo history carry over from
 * one loop pass to the next, so a pass notes the message count or clears the history before the
 * run it checks. Whether a derivation succeeds or fails, its writes must form a single undo step.
 */
#include "DerivationFixture.h"

#include <cmath>
#include <limits>

using namespace tempo_test;

namespace
{
// The ASSERT leaves only this helper, which keeps the loop from reading past a shorter result. The
// time tolerance is far below the 0.00001 s by which derived points are shifted, so a missing
// shift is noticed.
void expectPoints (const std::vector<Point>& actual, const std::vector<Point>& expected, const juce::String& name)
{
    ASSERT_EQ (actual.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].bpm, expected[i].bpm, 1e-3) << name << " point " << i;
        EXPECT_NEAR (actual[i].startTime, expected[i].startTime, 1e-9) << name << " point " << i;
        EXPECT_NEAR (actual[i].startTicks, expected[i].startTicks, 1e-3) << name << " point " << i;
    }
}
} // namespace

//==============================================================================
TEST_F (DerivationFixture, MarkerPatternsGiveTheirMapsAndMessages)
{
    struct Case
    {
        const char* name;
        float tolerance;
        std::initializer_list<Marker> markers;
        std::vector<Point> points;
        // An empty list means that just the number of parts is checked, not the signature.
        std::vector<Part> parts;
        juce::String message;
    };

    // The default map (no `startTime`) reads as startTime -1 here.
    const std::vector<Point> defaultMap { { 120.0, -1.0, 0.0 } };

    // Beat and bar lengths give the signature: a 0.5 s beat in a 2.0 s bar is 4/4, a 0.25 s beat
    // in a 1.5 s bar is 6/8, both at 120 bpm. Where the tempo jumps, the new point comes 0.00001 s
    // after the old one, which at 120 bpm is 0.0096 ticks, hence 3840.0096. Three seconds at 160
    // bpm then add 3840 ticks. In the case above 350 bpm, 60 / 0.105 gives 571, and the 2/4 found
    // there is kept although the map falls back to the default.
    const Case cases[] = {
        { "4/4 at 120", 0.1f, { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 } },
          { { 120, 0.00001, 0 }, { 120, 2.00001, 1920 } }, { { 4, 4, 0 } }, {} },
        { "6/8 at 120", 0.1f, { { "S", 0.0 }, { "B", 0.25 }, { "N", 1.5 }, { "N", 3.0 } },
          { { 120, 0.00001, 0 }, { 120, 3.00001, 2880 } }, { { 6, 8, 0 } }, {} },
        { "bar lines 0, 2, 6 fill a gap", 0.1f, { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 6.0 } },
          { { 120, 0.00001, 0 }, { 120, 6.00001, 5760 } }, { { 4, 4, 0 } }, {} },
        { "2.0 s bars then 1.5 s bars jump at 0.1", 0.1f,
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 4.0 }, { "N", 5.5 }, { "N", 7.0 } },
          { { 120, 0.00001, 0 }, { 120, 4.00001, 3840 }, { 160, 4.00002, 3840.0096 }, { 160, 7.00002, 7680.0096 } },
          { { 4, 4, 0 } }, {} },
        { "stray beat last is ignored", 0.1f, { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "B", 2.5 } },
          { { 120, 0.00001, 0 }, { 120, 2.00001, 1920 } }, { { 4, 4, 0 } }, {} },
        { "stray beat not last fails at it", 0.1f,
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "B", 2.5 }, { "N", 4.0 } },
          defaultMap, { { 4, 4, 0 } }, "Error: The bpm cannot be calculated at 02.500." },
        { "first bar and next beat only", 0.1f, { { "S", 3.0 }, { "B", 3.5 } },
          defaultMap, { { 4, 4, 0 } }, "Error: The bpm cannot be calculated at 00.000." },
        { "no markers", 0.1f, {}, defaultMap, { { 4, 4, 0 } }, {} },
        { "one marker", 0.1f, { { "N", 4.0 } }, defaultMap, { { 4, 4, 0 } }, {} },
        { "beat too short", 0.1f, { { "S", 0.0 }, { "B", 0.1 }, { "N", 2.0 } },
          defaultMap, { { 4, 4, 0 } }, "Error: The bpm cannot be calculated at 00.000." },
        { "bar above 350 bpm", 0.1f, { { "S", 0.0 }, { "B", 0.105 }, { "N", 0.21 } },
          defaultMap, { { 2, 4, 0 } }, "Error: The calculated bpm 571 is too high at 00.210." },
        { "two bar lines at one time fail at the later", 0.1f,
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 2.0 } },
          defaultMap, {}, "Error: The bpm cannot be calculated at 02.000." },
        { "a gap of more bars than a passage holds fails at its end", 0.1f,
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 3.0e6 } },
          defaultMap, {}, "Error: The bpm cannot be calculated at 833:20:00.000." },
    };

    // The cases share one fixture, so a failing case after a successful one also shows that the
    // earlier map is replaced by the default.
    for (const auto& c : cases)
    {
        dialogs->getRequests();
        const auto asked = messages().size();

        setMarkers (c.markers);
        derivation->tolerance = c.tolerance;
        calculate();

        expectPoints (points(), c.points, c.name);

        const auto found = parts();
        if (c.parts.empty())
            EXPECT_EQ (found.size(), 1u) << c.name;   // the default 4/4 only
        else
        {
            ASSERT_EQ (found.size(), c.parts.size()) << c.name;
            for (size_t i = 0; i < c.parts.size(); ++i)
            {
                EXPECT_EQ (found[i].numerator, c.parts[i].numerator) << c.name;
                EXPECT_EQ (found[i].denominator, c.parts[i].denominator) << c.name;
                EXPECT_EQ (found[i].bars, c.parts[i].bars) << c.name;
            }
        }

        // Messages pile up over the cases, so only growth beyond the count noted before the run
        // belongs to this one.
        const auto all = messages();
        if (c.message.isEmpty())
            EXPECT_EQ (all.size(), asked) << c.name << ": " << all.joinIntoString ("|");
        else
        {
            ASSERT_EQ (all.size(), asked + 1) << c.name;
            EXPECT_EQ (all[all.size() - 1], c.message) << c.name;
        }
    }
}

TEST_F (DerivationFixture, NoMarkersWriteAnEmptyRangeAndLeaveTheOffset)
{
    metadata.setProperty (IDs::offsetSeconds, 2.5, nullptr);
    calculate();

    // A start later than the end marks the range as empty. With no first marker there is nothing
    // to move the zero to, so the offset keeps its value.
    EXPECT_EQ ((double) markers.getProperty (IDs::validStart), 86400.0);
    EXPECT_EQ ((double) markers.getProperty (IDs::validEnd), -1.0);
    EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 2.5);
}

TEST_F (DerivationFixture, MarkersAreSortedStablyAndEqualTimesKeepTheirOrder)
{
    setMarkers ({ { "N", 2.0 }, { "S", 0.0 }, { "N", 2.0 }, { "B", 0.5 } });
    // The tags tell the two bar lines at 2.0 s apart, as they are equal in type and time. The
    // order must hold even though two bar lines at one time make the derivation itself fail.
    markers.getChild (0).setProperty ("tag", "a", nullptr);
    markers.getChild (2).setProperty ("tag", "b", nullptr);

    calculate();

    ASSERT_EQ (markers.getNumChildren(), 4);
    EXPECT_TRUE (markers.getChild (0).hasType (IDs::starBarMarker));
    EXPECT_TRUE (markers.getChild (1).hasType (IDs::nextBeatMarker));
    EXPECT_EQ (markers.getChild (2).getProperty ("tag").toString(), "a");
    EXPECT_EQ (markers.getChild (3).getProperty ("tag").toString(), "b");
}

TEST_F (DerivationFixture, TheZeroMovesWithTheFirstMarkerOnSuccessAndFailureAndOneUndoTakesItBack)
{
    struct Case
    {
        const char* name;
        std::initializer_list<Marker> markers;
        bool fails;
    };

    const Case cases[] = {
        { "success", { { "S", 10.0 }, { "B", 10.5 }, { "N", 12.0 } }, false },
        { "failure", { { "S", 10.0 }, { "B", 10.5 } }, true },
    };

    for (const auto& c : cases)
    {
        // Cleared in each pass, so that the undo below can only reach what this calculate() wrote.
        view->undoManager.clearUndoHistory();
        setMarkers (c.markers);
        metadata.setProperty (IDs::offsetSeconds, 1.0, nullptr);
        const auto before = markerTimes();
        const auto pointsBefore = points();

        calculate();

        const auto after = markerTimes();
        // The first marker at 10.0 becomes the new zero, so the offset grows from 1.0 to 11.0 and
        // every marker moves back by 10.
        EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 11.0) << c.name;
        ASSERT_EQ (after.size(), before.size()) << c.name;
        // Marker time plus offset is the position in the audio, and it must not change: 10.5 + 1.0
        // before equals 0.5 + 11.0 after.
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_DOUBLE_EQ (after[i] + 11.0, before[i] + 1.0) << c.name << " marker " << i;

        EXPECT_EQ (! derivation->lastMessages.isEmpty(), c.fails) << c.name;

        ASSERT_TRUE (view->undoManager.undo()) << c.name;
        view->settle();
        // Nothing may be left to undo: markers, offset and map came back in a single step, in the
        // failing case too.
        EXPECT_FALSE (view->undoManager.canUndo()) << c.name;
        EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 1.0) << c.name;
        EXPECT_EQ (markerTimes(), before) << c.name;
        expectPoints (points(), pointsBefore, juce::String (c.name) + " after undo");
    }
}

TEST_F (DerivationFixture, OneUndoAndOneRedoGiveBackEachWholeDerivationAndItsMap)
{
    // The derivation hands the tempo set its points as whole lists; the tree, the
    // lane's point objects and its map must come back exactly through undo and redo.
    std::vector<Marker> manyBars { { "S", 0.0 }, { "B", 0.5 } };
    // Both loop variables are doubles, hence the cast. Bars of 2.0 s and 1.5 s alternate, giving
    // bar lines at 2.0, 3.5, 5.5 and so on up to 70 s, and a change between 120 and 160 bpm at
    // every bar.
    for (double t = 0.0, bar = 0; bar < 40; ++bar)
        manyBars.push_back ({ "N", t += (int) bar % 2 == 0 ? 2.0 : 1.5 });

    struct Case
    {
        const char* name;
        std::vector<Marker> markers;
        const char* message;   // the start of the message shown, or null
    };

    // The last two cases write a good passage before they fail, so undo has to take back written
    // points as well as the moved zero.
    const Case cases[] = {
        { "a new tempo every bar", manyBars, nullptr },
        { "markers out of order", { { "N", 6.0 }, { "N", 4.0 }, { "N", 2.0 }, { "B", 0.5 }, { "S", 0.0 } }, nullptr },
        { "a passage, one too fast, then one more",
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 4.0 }, { "S", 5.0 }, { "B", 5.105 }, { "N", 5.21 },
            { "S", 6.0 }, { "B", 6.5 }, { "N", 8.0 } },
          "Error: The calculated bpm" },
        { "a failure after a passage was written",
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 4.0 }, { "B", 4.5 }, { "N", 6.0 } },
          "Error: The bpm cannot be calculated at 04.500." },
    };

    // Everything a derivation can change: the stored trees, the number of point objects in the
    // lane and samples of the tempo map.
    struct State
    {
        juce::ValueTree metadata, tempoPoints, signaturePoints;
        int pointObjects = 0;
        std::vector<double> seconds;
    };

    auto capture = [this]
    {
        // Copying a ValueTree handle would share the live node and change along with it, so deep
        // copies are taken.
        State st { metadata.createCopy(), derivation->target.tempoPoints.createCopy(),
                   derivation->target.signaturePoints.createCopy(), view->tempo->pointsBySet[0].size(), {} };
        // The samples spread over the longest case: 40 bars of 1920 ticks reach tick 76800.
        for (int ticks : { 0, 960, 4800, 19200, 76800 })
            st.seconds.push_back (view->tempo->ticksToSeconds (ticks, 0));
        return st;
    };

    auto expectSame = [] (const State& actual, const State& expected, const juce::String& name)
    {
        EXPECT_TRUE (actual.metadata.isEquivalentTo (expected.metadata)) << name << ": markers or offset";
        EXPECT_TRUE (actual.tempoPoints.isEquivalentTo (expected.tempoPoints)) << name << ": tempo points";
        EXPECT_TRUE (actual.signaturePoints.isEquivalentTo (expected.signaturePoints)) << name << ": signature points";
        // Compares the lane with the tree of the same moment, so a point object that was left over
        // or not created shows up even when the trees match.
        EXPECT_EQ (actual.pointObjects, actual.tempoPoints.getNumChildren()) << name << ": the lane's points";
        // Compared exactly, because the same points put back must give the same times to the last
        // bit.
        EXPECT_EQ (actual.seconds, expected.seconds) << name << ": the map";
    };

    for (const auto& c : cases)
    {
        // A map derived earlier, which the derivation replaces.
        setMarkers ({ { "S", 0.0 }, { "B", 0.4 }, { "N", 1.6 } });
        metadata.setProperty (IDs::offsetSeconds, 1.0, nullptr);
        calculate();
        view->undoManager.clearUndoHistory();

        // The new markers are set without undo, after the history was cleared, so they belong to
        // the starting state and not to the step under test.
        markers.removeAllChildren (nullptr);
        for (const auto& m : c.markers)
            markers.appendChild (juce::ValueTree (markerType (m.type), { { IDs::startTime, m.time } }), nullptr);

        const auto before = capture();
        dialogs->getRequests();
        const auto asked = messages().size();

        calculate();
        const auto after = capture();

        const auto shown = messages();
        if (c.message != nullptr)
        {
            ASSERT_GT (shown.size(), asked) << c.name;
            EXPECT_TRUE (shown[asked].startsWith (c.message)) << c.name << ": " << shown[asked];
        }
        else
        {
            EXPECT_EQ (shown.size(), asked) << c.name;
            // More than one point shows that the run really wrote a map and did not end quietly
            // with the default.
            EXPECT_GT (after.tempoPoints.getNumChildren(), 1) << c.name;
        }

        ASSERT_TRUE (view->undoManager.undo()) << c.name;
        view->settle();
        EXPECT_FALSE (view->undoManager.canUndo()) << c.name;
        expectSame (capture(), before, juce::String (c.name) + " after undo");

        // Redo must give the derived state exactly, without calculate() being run again.
        ASSERT_TRUE (view->undoManager.redo()) << c.name;
        view->settle();
        expectSame (capture(), after, juce::String (c.name) + " after redo");
    }
}

TEST_F (DerivationFixture, TimesThatAreNoNumbersFailWithoutMovingAnything)
{
    // NaN compares false with every number and so has no place in a sorted list, while infinity
    // sorts last but gives no bar length.
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        setMarkers ({ { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", bad } });
        metadata.setProperty (IDs::offsetSeconds, 0.0, nullptr);
        calculate();

        // One message in both passes, so lastMessages holds the messages of the latest run and
        // does not add up.
        EXPECT_EQ (derivation->lastMessages.size(), 1) << bad;
        expectPoints (points(), { { 120.0, -1.0, 0.0 } }, "bad time");
    }
}

TEST_F (DerivationFixture, ClearAndCopyFromMetadataAreOneUndoStepEach)
{
    setMarkers ({ { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 } });
    metadata.setProperty (IDs::offsetSeconds, 3.0, nullptr);
    calculate();
    view->undoManager.clearUndoHistory();

    derivation->clearMarkers();
    view->settle();
    EXPECT_EQ (markers.getNumChildren(), 0);
    // Clearing the markers also puts the zero back to 0, and both must come back together in the
    // undo below.
    EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 0.0);

    ASSERT_TRUE (view->undoManager.undo());
    view->settle();
    EXPECT_FALSE (view->undoManager.canUndo());
    EXPECT_EQ (markers.getNumChildren(), 3);
    EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 3.0);

    // The file's markers at 12.5, 13.0 and 14.0 s.
    juce::ValueTree fileMarkers (IDs::metadataTempoMarkers);
    for (auto [type, time] : { std::pair { IDs::starBarMarker, 12.5 }, { IDs::nextBeatMarker, 13.0 }, { IDs::nextBarMarker, 14.0 } })
    {
        juce::ValueTree m (type);
        m.setProperty (IDs::startTime, time, nullptr);
        fileMarkers.appendChild (m, nullptr);
    }

    // Cleared so that copying the markers and the derivation it starts can be seen to form one
    // step.
    view->undoManager.clearUndoHistory();
    derivation->copyFromMetadata (fileMarkers);
    view->settle();

    // The copy lands at 0.00001, 0.5 and 1.5 s with the zero at 12.5 s; the derivation
    // then moves the zero onto the first marker. Each marker stays where it was in the audio.
    const double offset = metadata.getProperty (IDs::offsetSeconds);
    // The copied first marker lies at 0.00001 s, so moving the zero onto it adds that much to
    // 12.5. The others move back equally, to 0.49999 and 1.49999, and still add up to 13.0 and
    // 14.0.
    EXPECT_NEAR (offset, 12.50001, 1e-9);
    const auto copied = markerTimes();
    ASSERT_EQ (copied.size(), 3u);
    EXPECT_EQ (copied[0], 0.0);
    EXPECT_NEAR (copied[1] + offset, 13.0, 1e-9);
    EXPECT_NEAR (copied[2] + offset, 14.0, 1e-9);
    EXPECT_EQ (fileMarkers.getChild (0).getProperty (IDs::startTime), juce::var (12.5));   // the file's list is untouched

    ASSERT_TRUE (view->undoManager.undo());
    view->settle();
    // This also prepares the last check: with the history empty here, any later step could only
    // come from the refused copy.
    EXPECT_FALSE (view->undoManager.canUndo());
    EXPECT_EQ (markerTimes(), (std::vector<double> { 0.0, 0.5, 2.0 }));
    EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 3.0);

    // Fewer than three markers: nothing.
    fileMarkers.removeChild (2, nullptr);
    derivation->copyFromMetadata (fileMarkers);
    EXPECT_FALSE (view->undoManager.canUndo());
}

TEST (TempoDerivationTolerance, SettingsSelectTheirSteps)
{
    // A missing, zero, negative or NaN setting reads as the coarsest step, and anything from 3
    // upwards as the finest. The entry 1.0e300 is far beyond the range of an int and must still
    // land on the finest step.
    const std::pair<juce::var, float> cases[] = {
        { juce::var(), 0.1f }, { 0, 0.1f }, { -5, 0.1f }, { 1, 0.1f }, { 2, 0.01f },
        { 3, 0.001f }, { 7, 0.001f }, { std::numeric_limits<double>::quiet_NaN(), 0.1f }, { 1.0e300, 0.001f },
    };

    for (const auto& [setting, expected] : cases)
        EXPECT_EQ (TempoDerivation::toleranceForSetting (setting), expected) << setting.toString();
}
