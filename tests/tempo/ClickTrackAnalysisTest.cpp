/*
 * Writes click tracks as WAV files with known pulses, runs the analysis on them and compares the
 * resulting markers, zero offset, tempo and messages with hand-worked values. A ClickPattern goes
 * through writeClickFile and openReader to give the reader that ClickTrackAnalysis takes. The
 * fixture tests call analyze on the derivation, settle the view and only then read the marker and
 * metadata nodes. The ClickTrackSearch tests need no project: they check the search for pulses
 * alone, first against a reference loop and then on single windows at their limits.
 */
#include "ClickTrackFiles.h"
#include "DerivationFixture.h"

#include "tempo/ClickTrackAnalysis.h"

#include <random>

using namespace tempo_test;
using namespace click_test;

namespace
{
struct ExpectedMarker
{
    const char* type;
    double time;
};

// Gives the one-letter codes used in the expected lists. Another node type becomes "?", which
// matches no expected code, so an unexpected marker fails the comparison.
juce::String codeOf (const juce::ValueTree& marker)
{
    if (marker.hasType (IDs::starBarMarker)) return "S";
    if (marker.hasType (IDs::nextBeatMarker)) return "B";
    if (marker.hasType (IDs::nextBarMarker)) return "N";
    return "?";
}

// The downbeats coincide with beats 1, 5, 9 and 13 of channel 0. The last beat is at 0.1 + 15 x
// 0.5 = 7.6 s, well inside the 9 s of the file.
ClickPattern fourFourAt120 (int beat, int bar)
{
    // Four bars of four beats from 0.1 s: every beat on channel 0, the downbeats on 1.
    ClickPattern p;
    p.frames = 9 * p.rate;
    p.addClicks (0, evenTimes (0.1, 0.5, 16), beat);
    p.addClicks (1, evenTimes (0.1, 2.0, 4), bar);
    return p;
}

struct AnalysisFixture : DerivationFixture
{
    juce::File folder = testing_support::freshFolder ("click-analysis");
};
} // namespace

//==============================================================================
TEST_F (AnalysisFixture, ClickTracksGiveTheirMarkersInBothEncodings)
{
    struct Case
    {
        const char* name;
        ClickPattern pattern;
        ClickTrackAnalysis::Outcome outcome;
        std::vector<ExpectedMarker> markers;   // after the derivation moved the zero
        // The time of the first click in the file, which becomes the zero: a click at 0.1 s gives
        // offset 0.1 and a first marker at 0.0.
        double offset;
        // Empty means that the analysis must succeed silently; the checks at the end of the loop
        // choose their branch by it.
        juce::String message;
    };

    // The B marker gives the beat length: 0.5 s after S is 120 bpm. The bars at 0.1, 2.1, 4.1 and
    // 6.1 s appear 0.1 s earlier because the zero has moved.
    const std::vector<ExpectedMarker> fourBars { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "N", 4.0 }, { "N", 6.0 } };

    ClickPattern fourThenThree;
    fourThenThree.frames = 9 * fourThenThree.rate;
    {
        // Eight beats up to 3.6 s form two bars of four; nine beats from 4.1 s form bars of three,
        // 1.5 s long. The change at 4.1 s must start a new S and B pair, at 4.0 and 4.5 after the
        // zero has moved.
        auto beats = evenTimes (0.1, 0.5, 8);
        for (auto t : evenTimes (4.1, 0.5, 9))
            beats.push_back (t);
        fourThenThree.addClicks (0, beats, beatValue);
        fourThenThree.addClicks (1, { 0.1, 2.1, 4.1, 5.6, 7.1 }, barValue);
    }

    // The beats are all there, but without a second channel there are no bar clicks, so the
    // outcome is noClicks.
    ClickPattern mono;
    mono.channels = 1;
    mono.frames = 9 * mono.rate;
    mono.addClicks (0, evenTimes (0.1, 0.5, 16), beatValue);

    ClickPattern tooFast;   // seven beats 0.17 s apart: about 353 bpm
    tooFast.frames = 4 * tooFast.rate;
    tooFast.addClicks (0, evenTimes (0.1, 0.17, 14), beatValue);
    tooFast.addClicks (1, { 0.1, 0.1 + 7 * 0.17 }, barValue);

    // Only the beat pulses shrink; the bar pulses keep 24 samples. A level has to hold for two
    // neighbouring samples to count, so channel 0 has no clicks.
    auto oneSample = fourFourAt120 (beatValue, barValue);
    for (auto& pulse : oneSample.pulses)
        if (pulse.channel == 0)
            pulse.length = 1;

    const juce::String noClicks = juce::String ("Error: ") + ClickTrackAnalysis::noClicksMessage;

    // The last case uses the lowest 16-bit value for both channels: the level counts by magnitude,
    // so it gives the same markers as positive pulses.
    const Case cases[] = {
        { "4/4 at 120", fourFourAt120 (beatValue, barValue), ClickTrackAnalysis::Outcome::markersWritten, fourBars, 0.1, {} },
        { "4 then 3 beats", fourThenThree, ClickTrackAnalysis::Outcome::markersWritten,
          { { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 }, { "S", 4.0 }, { "B", 4.5 }, { "N", 5.5 }, { "N", 7.0 } }, 0.1, {} },
        { "mono", mono, ClickTrackAnalysis::Outcome::noClicks, {}, 0.0, noClicks },
        { "a bar above 350 bpm", tooFast, ClickTrackAnalysis::Outcome::tempoTooHigh, {}, 0.0,
          "Error: The click track could not be analyzed" },
        { "one-sample clicks", oneSample, ClickTrackAnalysis::Outcome::noClicks, {}, 0.0, noClicks },
        { "full-scale negative samples", fourFourAt120 (-32768, -32768), ClickTrackAnalysis::Outcome::markersWritten,
          fourBars, 0.1, {} },
    };

    // Runs on across both encodings, so each of the files gets its own name in the shared folder.
    int fileNumber = 0;
    for (bool asFloat : { false, true })
    {
        for (const auto& c : cases)
        {
            const juce::String name = juce::String (c.name) + (asFloat ? " (float)" : " (16-bit)");
            const auto file = writeClickFile (folder, "clip" + juce::String (fileNumber++), c.pattern, asFloat);
            // writeClickFile returns an invalid file when python3 or sox fails, so this stops the
            // test before a reader is opened on it.
            ASSERT_TRUE (file.existsAsFile()) << name;
            auto reader = openReader (file);
            ASSERT_NE (reader, nullptr) << name;
            // Proves that the second round really reads float data and does not repeat the 16-bit
            // one.
            EXPECT_EQ (reader->usesFloatingPointData, asFloat) << name;

            // Markers of an earlier analysis are replaced.
            setMarkers ({ { "S", 1.0 }, { "B", 1.5 }, { "N", 3.0 } });
            // A stale offset that no case expects. The failing cases expect 0.0 and no markers, so
            // a readable file without a usable result clears the earlier analysis as well.
            metadata.setProperty (IDs::offsetSeconds, 5.0, nullptr);
            // Messages pile up over the cases, so each case looks at the growth in their number.
            const auto asked = messages().size();

            EXPECT_EQ (ClickTrackAnalysis::analyze (*derivation, reader.get()), c.outcome) << name;
            view->settle();

            // Must be an ASSERT: the loop below indexes the expected list by the actual number of
            // markers.
            ASSERT_EQ (markers.getNumChildren(), static_cast<int> (c.markers.size())) << name;
            for (int i = 0; i < markers.getNumChildren(); ++i)
            {
                EXPECT_EQ (codeOf (markers.getChild (i)), c.markers[static_cast<size_t> (i)].type) << name << " marker " << i;
                EXPECT_NEAR ((double) markers.getChild (i).getProperty (IDs::startTime),
                             c.markers[static_cast<size_t> (i)].time, 1e-9) << name << " marker " << i;
            }
            EXPECT_NEAR ((double) metadata.getProperty (IDs::offsetSeconds), c.offset, 1e-9) << name;

            const auto all = messages();
            if (c.message.isEmpty())
            {
                EXPECT_EQ (all.size(), asked) << name << ": " << all.joinIntoString ("|");
                auto found = points();
                ASSERT_FALSE (found.empty()) << name;
                EXPECT_NEAR (found.front().bpm, 120.0, 1e-3) << name;
            }
            else
            {
                ASSERT_EQ (all.size(), asked + 1) << name;
                EXPECT_EQ (all[all.size() - 1], c.message) << name;
            }
        }
    }
}

TEST_F (AnalysisFixture, AnAnalysisIsOneUndoStepAndAClipWithoutAReadableFileChangesNothing)
{
    setMarkers ({ { "S", 0.0 }, { "B", 0.5 }, { "N", 2.0 } });
    metadata.setProperty (IDs::offsetSeconds, 3.0, nullptr);
    // Drops the setup from the history, so canUndo below reports only what analyze did.
    view->undoManager.clearUndoHistory();

    // Unlike a readable file without clicks, a null reader leaves the old markers in place and
    // adds no undo step, though outcome and message are the same.
    EXPECT_EQ (ClickTrackAnalysis::analyze (*derivation, nullptr), ClickTrackAnalysis::Outcome::noClicks);
    EXPECT_EQ (messages()[0], juce::String ("Error: ") + ClickTrackAnalysis::noClicksMessage);
    EXPECT_EQ (markers.getNumChildren(), 3);
    EXPECT_FALSE (view->undoManager.canUndo());

    const auto file = writeClickFile (folder, "undo", fourFourAt120 (beatValue, barValue), false);
    auto reader = openReader (file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (ClickTrackAnalysis::analyze (*derivation, reader.get()), ClickTrackAnalysis::Outcome::markersWritten);
    view->settle();
    EXPECT_EQ (markers.getNumChildren(), 5);

    ASSERT_TRUE (view->undoManager.undo());
    view->settle();
    // Nothing is left after one undo, so the new markers and the new offset belong to the same
    // step.
    EXPECT_FALSE (view->undoManager.canUndo());
    EXPECT_EQ (markerTimes(), (std::vector<double> { 0.0, 0.5, 2.0 }));
    EXPECT_EQ ((double) metadata.getProperty (IDs::offsetSeconds), 3.0);
}

TEST (ClickTrackSearch, TheOnePassSearchFindsWhatTheWindowSearchFinds)
{
    // Irregular pulses of 1 to 4 samples around both levels, also across window edges.
    const auto folder = testing_support::freshFolder ("click-search");
    ClickPattern pattern;
    pattern.frames = 30 * pattern.rate;

    // The fixed seed repeats the same pulses on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 random (15);
    for (int channel = 0; channel < 2; ++channel)
    {
        juce::int64 at = 0;
        while (at < pattern.frames)
        {
            // The gaps lie on both sides of the 8000 samples (a sixth of a second at 48 kHz) that
            // the search skips after a hit, so some pulses are swallowed and others found. The
            // last pulse may start past the end; the script writes nothing there.
            at += std::uniform_int_distribution<juce::int64> (300, 14000) (random);
            const int value = std::uniform_int_distribution<int> (3000, 32767) (random) * (random() % 2 == 0 ? 1 : -1);
            pattern.pulses.push_back ({ channel, at, std::uniform_int_distribution<int> (1, 4) (random), value });
        }
    }
    // A click in the last two samples of the file.
    pattern.pulses.push_back ({ 0, pattern.frames - 2, 2, beatValue });

    for (bool asFloat : { false, true })
    {
        const auto file = writeClickFile (folder, asFloat ? "search_f" : "search_i", pattern, asFloat);
        auto reader = openReader (file);
        ASSERT_NE (reader, nullptr);

        const auto clicks = ClickTrackAnalysis::findClicks (*reader);

        for (int channel = 0; channel < 2; ++channel)
        {
            std::vector<double> expected;
            const double threshold = channel == 0 ? ClickTrackAnalysis::beatLevel : ClickTrackAnalysis::barLevel;
            for (juce::int64 p = 0; p < reader->lengthInSamples;)
            {
                const auto r = ClickTrackAnalysis::findLevelInWindow (*reader, p, channel, threshold);
                // A miss moves on by a whole window, so a two-sample pulse split by a window's end
                // is missed, and the one-pass search has to miss it too.
                if (r < 0)
                    p += ClickTrackAnalysis::windowSamples;
                else
                {
                    expected.push_back (static_cast<double> (r) / reader->sampleRate);
                    // The skip counts from the window's start, not from the hit: with p at 4000
                    // and a hit at 4100 the search resumes at 12000, not 12100.
                    p = static_cast<juce::int64> (static_cast<double> (p) + reader->sampleRate / 6.0);
                }
            }

            // Keeps the comparison below from passing on two empty or nearly empty lists.
            EXPECT_GT (expected.size(), 50u);
            // Compares doubles exactly, so findClicks must turn samples into seconds by the same
            // division.
            EXPECT_EQ (channel == 0 ? clicks.onChannel0 : clicks.onChannel1, expected) << (asFloat ? "float" : "16-bit")
                                                                                       << " channel " << channel;
        }
    }
}

TEST (ClickTrackSearch, WindowsMatchByLevelAndPairs)
{
    const auto folder = testing_support::freshFolder ("click-window");
    ClickPattern pattern;
    pattern.frames = 5000;
    // The levels are fractions of 32768: 9829 is 0.29996 and 9831 is 0.30002, one on each side of
    // 0.3.
    pattern.pulses = {
        { 0, 100, 1, 32767 },    // a single sample: no click
        { 0, 300, 2, 9829 },     // just below 0.3
        { 0, 500, 2, 9831 },     // just above 0.3
        { 1, 999, 2, 32767 },    // a pair across the first window's end
        { 0, 4998, 2, -32768 },  // the last two samples, full-scale negative
    };
    const auto file = writeClickFile (folder, "window", pattern, false);
    auto reader = openReader (file);
    ASSERT_NE (reader, nullptr);

    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, 0, 0, 0.3), 500);
    // The pair lies on samples 999 and 1000. From 0 the window holds only the first of them; from
    // 1 it holds both.
    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, 0, 1, 0.15), -1);
    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, 1, 1, 0.15), 999);
    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, 4500, 0, 0.3), 4998);
    // A start at the file's length, a negative start and a channel the file lacks all give -1.
    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, 5000, 0, 0.3), -1);
    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, -999, 1, 0.15), -1);
    EXPECT_EQ (ClickTrackAnalysis::findLevelInWindow (*reader, 0, 2, 0.15), -1);
}
