#pragma once

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridComponent.h"
#include "tracks/ViewAxis.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/TrackTestFixture.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <cmath>

/** A main timeline (1200 x 800, header 200) of a project with a tempo track at its
    default 120 bpm and 4/4, so a quarter note is 0.5 s and 480 ticks. Its ruler lies at
    (200, 0, 1000, 100) and its strip at (200, 725, 1000, 50). The view state is put
    back after each case. */
class RulerTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        savedView = ViewStateSaver {};
        savedSnapMode = snapMode;
        snapMode = 0;

        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        projectSettings = juce::ValueTree (IDs::projectSettings, { { IDs::fpsType, 1 } });
        root.appendChild (projectSettings, nullptr);
    }

    void TearDown() override
    {
        TrackTest::TearDown();
        savedView.restore();
        snapMode = savedSnapMode;
    }

    /** Signature parts (bars, numerator, denominator) of set 0, stored before building. */
    void storeSignatures (std::initializer_list<std::tuple<int, int, int>> parts)
    {
        auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
        auto set = contentSetOf (special.getOrCreateChildWithName (IDs::signatureTrackNode, nullptr), 0);

        for (auto [bars, num, den] : parts)
            set.appendChild (juce::ValueTree (IDs::signaturePoint, { { IDs::bars, bars }, { IDs::numerator, num },
                                                                       { IDs::denominator, den } }),
                             nullptr);
    }

    MainTimeline& build()
    {
        auto& t = buildTimeline();
        settle();
        return t;
    }

    /** Runs the message loop until the maps are rebuilt and the deferred updates ran. */
    void settle (int ms = 60)
    {
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] {
            return timeline->bpmTrack == nullptr
                || (! timeline->bpmTrack->rebuildPending && ! timeline->bpmTrack->isUpdatePending());
        }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    /** Shows the view from `start` (seconds or ticks by the axis) at `scale`. */
    void showView (bool secondsAxis, double start, float scale)
    {
        absoluteTimeMode = secondsAxis ? 1 : 0;
        viewStartSeconds = secondsAxis ? start : 0.0;
        viewStartTicks = secondsAxis ? 0 : (int) start;
        viewScale = scale;
        grid().committedScale = scale;
        grid().recalculateGrid();
    }

    GridComponent& grid() { return timeline->getGrid(); }
    juce::ValueTree masterSets() { return timelineNode.getChildWithName (IDs::masterSets); }

    /** A point of the ruler (or strip) in the timeline's coordinates. */
    static juce::Point<float> onRuler (float x, float y) { return { 200.0f + x, y }; }
    static juce::Point<float> onStrip (float x, float y = 25.0f) { return { 200.0f + x, 725.0f + y }; }

    double playhead() const { return timeline->positionSeconds.load(); }

    juce::ValueTree projectSettings;
    ViewStateSaver savedView;
    int savedSnapMode = 0;
};
