/*
 * Checks how the tempo and signature maps of an audio clip are carried into the maps of the
 * project's timeline, with the clip moved onto a bar first if needed. makeClip builds the clip's
 * node tree and makeSet the timeline; place then puts the clip on it, so makeSet has to come
 * first, and apply runs the operation and lets it finish. Results are read back from the nodes
 * with setTempo and setSignatures, and questions to the user are answered by a scripted dialog
 * service. The ClipGrid test needs no timeline and checks only the position of the clip's own bar.
 */
#include "TempoFixture.h"

#include "tempo/ClipTempoApply.h"
#include "ui/ScriptedDialogService.h"

#include <limits>

using namespace tempo_test;

namespace
{
/** A clip tempo point: startTime, bpm, beats (startTicks = beats x 480). */
struct ClipTempoPoint
{
    double startTime, bpm, beats;
};

/** A clip signature part: beginSeconds, beats, bars, numerator, denominator. */
struct ClipPart
{
    // Here beats are quarter notes whatever the denominator: four bars of 6/8 end at beat 12.
    double beginSeconds, beats;
    int bars, numerator, denominator;
};

// Builds the nesting map, contentSets, contentSet with index 0. Points are appended to the
// innermost node, reached as getChild (0).getChild (0).
juce::ValueTree mapWithSetZero (const juce::Identifier& type)
{
    juce::ValueTree map (type), sets (IDs::contentSets), set (IDs::contentSet);
    set.setProperty (IDs::setIndex, 0, nullptr);
    sets.appendChild (set, nullptr);
    map.appendChild (sets, nullptr);
    return map;
}

// Builds a clip whose metadata holds both maps. A ValueTree is a handle to a shared node, so
// points added to tempoMap after it was attached still end up in the clip. Empty lists give maps
// with an empty set, which one of the rejected cases uses.
juce::ValueTree makeClip (const std::vector<ClipTempoPoint>& tempo, const std::vector<ClipPart>& parts)
{
    juce::ValueTree clip (IDs::audioFileNode), metadata (IDs::metadata);
    auto tempoMap = mapWithSetZero (IDs::metadataTempo);
    auto signatureMap = mapWithSetZero (IDs::metadataSignature);
    metadata.appendChild (tempoMap, nullptr);
    metadata.appendChild (signatureMap, nullptr);
    clip.appendChild (metadata, nullptr);

    for (const auto& p : tempo)
    {
        juce::ValueTree point (IDs::bpmPoint);
        point.setProperty (IDs::startTime, p.startTime, nullptr);
        point.setProperty (IDs::bpm, p.bpm, nullptr);
        point.setProperty (IDs::beats, p.beats, nullptr);
        // Follows beats even where they are infinite or huge, so the rejected cases carry bad
        // ticks too.
        point.setProperty (IDs::startTicks, p.beats * 480.0, nullptr);
        tempoMap.getChild (0).getChild (0).appendChild (point, nullptr);
    }

    for (const auto& p : parts)
    {
        juce::ValueTree part (IDs::signaturePoint);
        part.setProperty (IDs::beginSeconds, p.beginSeconds, nullptr);
        part.setProperty (IDs::beats, p.beats, nullptr);
        part.setProperty (IDs::bars, p.bars, nullptr);
        part.setProperty (IDs::numerator, p.numerator, nullptr);
        part.setProperty (IDs::denominator, p.denominator, nullptr);
        signatureMap.getChild (0).getChild (0).appendChild (part, nullptr);
    }
    return clip;
}

struct ApplyFixture : ::testing::Test
{
    std::unique_ptr<ProjectTree> tree;
    std::unique_ptr<TimelineWithMaps> view;
    juce::ValueTree clipSet { IDs::contentSet };
    // Does not own the service: DialogService holds it from SetUp until TearDown puts the previous
    // one back.
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<DialogService> previousDialogs;

    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedDialogService>();
        dialogs = scripted.get();
        previousDialogs = DialogService::setInstance (std::move (scripted));
        clipSet.setProperty (IDs::setIndex, 0, nullptr);
    }

    void TearDown() override
    {
        // The view was built on the tree, so it goes first, and both go while the scripted service
        // is still installed.
        view.reset();
        tree.reset();
        DialogService::setInstance (std::move (previousDialogs));
    }

    /** The set's map: 120 bpm points (tick) and one signature. */
    void makeSet (std::vector<std::pair<double, int>> tempo, int numerator, int denominator)
    {
        tree = std::make_unique<ProjectTree>();
        tree->storeTempo (0, tempo);
        tree->storeSignatures (0, { { 0, numerator, denominator } });
        // Built after the maps are stored, so it starts out with the finished tempo and signature.
        view = std::make_unique<TimelineWithMaps> (*tree);
    }

    // Puts the clip on the timeline and describes it as the apply call expects. The start in
    // seconds comes from the set's own tempo map, and the end adds the unstretched content length:
    // 3000 ticks at 120 bpm are 3.125 s, so content from 1.0 to 11.0 s ends at 13.125 s, tick
    // 12600.
    ClipTempoApply::ClipState place (juce::ValueTree clip, int startTicks, double contentStart, double contentEnd)
    {
        if (! clip.getParent().isValid())
            clipSet.appendChild (clip, nullptr);
        // Set without an undo manager, so placing the clip never shows up as an undo step.
        clip.setProperty (IDs::startTicks, startTicks, nullptr);

        ClipTempoApply::ClipState state;
        state.item = clip;
        state.contentStartSeconds = contentStart;
        state.contentEndSeconds = contentEnd;
        state.startTicks = startTicks;
        state.startSeconds = view->tempo->ticksToSeconds (startTicks, 0);
        state.endSeconds = state.startSeconds + (contentEnd - contentStart);
        return state;
    }

    void apply (const ClipTempoApply::ClipState& state)
    {
        // Leaves only the steps of this call in the history, which the canUndo checks rely on.
        view->undoManager.clearUndoHistory();
        ClipTempoApply::applyTempoAndSignature (*view->timeline, [state] { return state; });
        // Gives the message loop 20 ms, so that work posted to it can run before the results are
        // read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        view->settle();
    }

    /** The set's tempo points as (bpm, ticks) in node order. */
    std::vector<std::pair<double, double>> setTempo() const
    {
        // Node order is not tick order: the expected lists have 20000 before 11520, because new
        // points come after those that stay.
        std::vector<std::pair<double, double>> result;
        for (auto p : ProjectTree::contentSetOf (tree->tempoNode, 0))
            result.push_back ({ (double) p.getProperty (IDs::bpm), (double) p.getProperty (IDs::startTicks) });
        return result;
    }

    /** The set's signature parts as (bars, numerator, denominator) in node order. */
    std::vector<std::tuple<int, int, int>> setSignatures() const
    {
        std::vector<std::tuple<int, int, int>> result;
        for (auto p : ProjectTree::contentSetOf (tree->signatureNode, 0))
            result.push_back ({ (int) p.getProperty (IDs::bars), (int) p.getProperty (IDs::numerator),
                                (int) p.getProperty (IDs::denominator) });
        return result;
    }
};
} // namespace

//==============================================================================
TEST (ClipGrid, TheClipsBarAtItsContentStart)
{
    struct Case
    {
        const char* name;
        std::vector<ClipTempoPoint> tempo;
        std::vector<ClipPart> parts;
        // The grid position is contentStart - offset: with the zero at 2.0 s, a content start of
        // 7.0 s is 5 s into the map, or 10 quarters at 120 bpm.
        double offset, contentStart;
        double beats;
        // These belong together: clipBarTick is clipBarIndex x barTicks, and startTick0 is
        // clipBarTick + offsetInBar. In 6/8 a bar has 6 x 4 / 8 x 480 = 1440 ticks, so tick 3000
        // lies in bar 2, which starts at 2880, with 120 ticks left over.
        int startTick0, barTicks, clipBarTick, clipBarIndex, offsetInBar;
        double tempoAtBar;
    };

    const Case cases[] = {
        { "120 bpm in 4/4 from 1.0 s", { { 0, 120, 0 }, { 10, 120, 20 } }, { { 0, 0, 0, 4, 4 } }, 0.0, 1.0,
          2.0, 960, 1920, 0, 0, 960, 120.0 },
        { "120 bpm in 6/8 at 3000 ticks", { { 0, 120, 0 }, { 10, 120, 20 } }, { { 0, 0, 0, 6, 8 } }, 0.0, 3.125,
          6.25, 3000, 1440, 2880, 2, 120, 120.0 },
        { "the zero 2 s into the file", { { 0, 120, 0 }, { 10, 120, 20 } }, { { 0, 0, 0, 4, 4 } }, 2.0, 7.0,
          10.0, 4800, 1920, 3840, 2, 960, 120.0 },
        // 60 -> 120 bpm over 10 s: beats(x) = 10 (2^(x/10) - 1) / ln 2; at 5 s 5.9758 quarters.
        // The bar at quarter 4 has the tempo the ramp reaches there: 60 (1 + 4 ln 2 / 10).
        { "a ramp", { { 0, 60, 0 }, { 10, 120, 14.4270 } }, { { 0, 0, 0, 4, 4 } }, 0.0, 5.0,
          10.0 * (std::sqrt (2.0) - 1.0) / std::log (2.0), 2868, 1920, 1920, 1, 948, 60.0 * (1.0 + 4.0 * std::log (2.0) / 10.0) },
    };

    for (const auto& c : cases)
    {
        auto clip = makeClip (c.tempo, c.parts);
        clip.getChildWithName (IDs::metadata).setProperty (IDs::offsetSeconds, c.offset, nullptr);
        const auto grid = ClipTempoApply::readClipGrid (clip, c.contentStart);
        ASSERT_TRUE (grid.has_value()) << c.name;
        // The tight tolerance also holds for the ramp, whose 5.9758 quarters have to follow the
        // exponential formula; a straight line in time would miss it. In ticks that is 2868.4,
        // expected as 2868.
        EXPECT_NEAR (grid->beatsAtStart, c.beats, 1e-9) << c.name;
        EXPECT_EQ (grid->startTick0, c.startTick0) << c.name;
        EXPECT_EQ (grid->barTicks, c.barTicks) << c.name;
        EXPECT_EQ (grid->clipBarTick, c.clipBarTick) << c.name;
        EXPECT_EQ (grid->clipBarIndex, c.clipBarIndex) << c.name;
        EXPECT_EQ (grid->offsetInBar, c.offsetInBar) << c.name;
        // Looser than the beats check because the ramp's second point is stored as 14.4270,
        // rounded from 10 / ln 2. A tempo interpolated from it at quarter 4 differs from the exact
        // 76.6355 by less than 0.0001.
        EXPECT_NEAR (grid->tempoAtBar, c.tempoAtBar, 1e-3) << c.name;
    }
}

TEST_F (ApplyFixture, MapsThatDoNotPassTheCheckChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ClipTempoPoint> tempo { { 0, 120, 0 }, { 10, 120, 20 } };
    const std::vector<ClipPart> parts { { 0, 0, 0, 4, 4 } };

    struct Case
    {
        const char* name;
        juce::ValueTree clip;
    };

    // Removes the whole tempo map node, unlike the next case, which keeps the map but has no
    // points in it.
    auto withoutTempo = makeClip (tempo, parts);
    withoutTempo.getChildWithName (IDs::metadata).removeChild (withoutTempo.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempo), nullptr);

    // Each case spoils one thing in maps that would otherwise pass. In the last, 1.0e8 beats x 480
    // are 4.8e10 ticks, far above the largest int, 2147483647.
    const Case cases[] = {
        { "no tempo map", withoutTempo },
        { "no tempo points", makeClip ({}, parts) },
        { "no signature point", makeClip (tempo, {}) },
        { "denominator 0", makeClip (tempo, { { 0, 0, 0, 4, 0 } }) },
        { "numerator 0", makeClip (tempo, { { 0, 0, 0, 0, 4 } }) },
        { "a tempo that is no number", makeClip ({ { 0, nan, 0 }, { 10, 120, 20 } }, parts) },
        { "an infinite position", makeClip ({ { 0, 120, 0 }, { 10, 120, inf } }, parts) },
        { "a zero tempo", makeClip ({ { 0, 0.0, 0 } }, parts) },
        { "beats past the tick range", makeClip ({ { 0, 120, 1.0e8 } }, parts) },
    };

    for (const auto& c : cases)
    {
        makeSet ({ { 120.0, 0 } }, 4, 4);
        const auto tempoBefore = setTempo();
        const auto signaturesBefore = setSignatures();

        // The clip is deliberately off its bar: on the bar it would start at 1920 + 960 = 2880.
        // Valid maps would therefore raise the question, and its absence shows that the check
        // comes before it.
        apply (place (c.clip, 3000, 1.0, 11.0));

        EXPECT_TRUE (dialogs->getRequests().empty()) << c.name;
        EXPECT_FALSE (view->undoManager.canUndo()) << c.name;
        EXPECT_EQ (setTempo(), tempoBefore) << c.name;
        EXPECT_EQ (setSignatures(), signaturesBefore) << c.name;
        EXPECT_EQ ((int) c.clip.getProperty (IDs::startTicks), 3000) << c.name;
    }
}

TEST_F (ApplyFixture, AClipOffItsBarIsMovedOntoItAfterTheQuestionAsOneUndoStep)
{
    struct Case
    {
        const char* name;
        int setNumerator, setDenominator;
        std::vector<ClipPart> parts;
        int clipStart;
        double contentStart;
        // The set's bar the clip is aligned to, and the clip's distance from its own bar start.
        // The clip itself ends at their sum: 1920 + 960 = 2880 in the 4/4 case, 4320 + 120 = 4440
        // in the 6/8 case.
        int snappedStart, offsetInBar;
        std::vector<std::pair<double, double>> tempoAfter;
        std::vector<std::tuple<int, int, int>> signaturesAfter;
    };

    const std::vector<ClipTempoPoint> clipTempo { { 0, 120, 0 }, { 10, 120, 20 } };

    // A clip tick t lands at t - clipBarTick + snappedStart. In 6/8 the second point therefore
    // goes from 9600 to 11040, and the part at bar 4 to bar 4 - 2 + 3 = 5. Both cases also gain
    // two points at snappedStart; in 4/4 they follow the set's own point at 1920, which makes
    // three there.
    const Case cases[] = {
        // The set's point at snappedStart (1920) stays, the one at 5000 goes, the one
        // past the clip's end stays; the clip's second point lands at 9600 + 1920.
        { "4/4", 4, 4, { { 0, 0, 0, 4, 4 } }, 3000, 1.0, 1920, 960,
          { { 120, 0 }, { 120, 1920 }, { 120, 20000 }, { 120, 1920 }, { 120, 1920 }, { 120, 11520 } },
          { { 0, 4, 4 }, { 1, 4, 4 } } },
        // 6/8: the clip's bar 2 is the set's bar 3; its 4/4 part at bar 4 follows as bar 5.
        { "6/8", 6, 8, { { 0, 0, 0, 6, 8 }, { 6.0, 12.0, 4, 4, 4 } }, 5000, 3.125, 4320, 120,
          { { 120, 0 }, { 120, 1920 }, { 120, 20000 }, { 120, 4320 }, { 120, 4320 }, { 120, 9600 - 2880 + 4320 } },
          { { 0, 6, 8 }, { 3, 6, 8 }, { 5, 4, 4 } } },
    };

    for (const auto& c : cases)
    {
        for (const auto* answer : { "Cancel", "OK" })
        {
            // Built anew for each answer, so the OK run starts from untouched maps.
            makeSet ({ { 120.0, 0 }, { 120.0, 1920 }, { 120.0, 5000 }, { 120.0, 20000 } }, c.setNumerator, c.setDenominator);

            const auto tempoBefore = setTempo();
            const auto signaturesBefore = setSignatures();
            // A fresh clip as well, since place and apply write to its node.
            auto clip = makeClip (clipTempo, c.parts);
            dialogs->addAnswer (answer);
            // The dialog service lives through the whole test and keeps its requests, so only the
            // growth counts.
            const auto asked = dialogs->getRequests().size();

            apply (place (clip, c.clipStart, c.contentStart, c.contentStart + 10.0));

            ASSERT_EQ (dialogs->getRequests().size(), asked + 1) << c.name;
            EXPECT_EQ (dialogs->getRequests().back().title, "Do you want to move the audio file to the nearest bar?");
            EXPECT_EQ (dialogs->getRequests().back().message,
                       "The audio file needs to be alligned with the grid in order to be able to apply the tempo.");

            if (juce::String (answer) == "Cancel")
            {
                // Refusing the move refuses the whole operation: the tempo is not applied to the
                // clip where it stands, and no empty undo step remains.
                EXPECT_FALSE (view->undoManager.canUndo()) << c.name;
                EXPECT_EQ (setTempo(), tempoBefore) << c.name;
                EXPECT_EQ ((int) clip.getProperty (IDs::startTicks), c.clipStart) << c.name;
                continue;
            }

            EXPECT_EQ ((int) clip.getProperty (IDs::startTicks), c.snappedStart + c.offsetInBar) << c.name;
            EXPECT_EQ (setTempo(), c.tempoAfter) << c.name;
            EXPECT_EQ (setSignatures(), c.signaturesAfter) << c.name;

            // Once on its bar the clip is not asked about again.
            const auto askedBefore = dialogs->getRequests().size();
            // The aligned position must map to itself; otherwise applying the tempo a second time
            // would move the clip again.
            EXPECT_EQ (ClipTempoApply::alignmentTarget (*view->timeline, (int) clip.getProperty (IDs::startTicks), c.offsetInBar),
                       (int) clip.getProperty (IDs::startTicks)) << c.name;

            ASSERT_TRUE (view->undoManager.undo()) << c.name;
            view->settle();
            // One undo has taken back the clip's move, the tempo points and the signatures, so all
            // three have to be written in the same step.
            EXPECT_FALSE (view->undoManager.canUndo()) << c.name;
            EXPECT_EQ (setTempo(), tempoBefore) << c.name;
            EXPECT_EQ (setSignatures(), signaturesBefore) << c.name;
            EXPECT_EQ ((int) clip.getProperty (IDs::startTicks), c.clipStart) << c.name;
            EXPECT_EQ (dialogs->getRequests().size(), askedBefore);
        }
    }
}

TEST_F (ApplyFixture, AClipOnItsBarIsAppliedWithoutAQuestion)
{
    makeSet ({ { 120.0, 0 } }, 4, 4);
    auto clip = makeClip ({ { 0, 120, 0 }, { 10, 120, 20 } }, { { 0, 0, 0, 4, 4 } });

    // This is the position where the 4/4 case above ends up, so no move is needed and no answer is
    // queued.
    apply (place (clip, 1920 + 960, 1.0, 11.0));

    EXPECT_TRUE (dialogs->getRequests().empty());
    EXPECT_EQ ((int) clip.getProperty (IDs::startTicks), 2880);
    // The set had no point at 1920 of its own, so both points there come from the apply call; the
    // clip's second point lands at 9600 + 1920.
    EXPECT_EQ (setTempo(), (std::vector<std::pair<double, double>> { { 120, 0 }, { 120, 1920 }, { 120, 1920 }, { 120, 11520 } }));
    ASSERT_TRUE (view->undoManager.undo());
    EXPECT_FALSE (view->undoManager.canUndo());
}

// The bar's tick plus the clip's offset into its bar is summed in 64 bits: near the
// end of the tick range it ends there rather than wrapping round to a negative tick.
TEST_F (ApplyFixture, ATargetNearTheEndOfTheTickRangeStaysInIt)
{
    makeSet ({ { 120.0, 0 } }, 4, 4);
    constexpr int last = std::numeric_limits<int>::max();

    // Bar start 2147483520 (4473924 quarters), plus 1000 ticks.
    EXPECT_EQ (ClipTempoApply::alignmentTarget (*view->timeline, last - 100, 1000), last);
    // With an offset of 20 the sum 2147483520 + 20 still fits and has to come back exact.
    EXPECT_EQ (ClipTempoApply::alignmentTarget (*view->timeline, last - 100, 20), 2147483540);
}
