#pragma once

#include "tracks/ItemTestFixture.h"

#include "support/TestSupport.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/ViewAxis.h"

//==============================================================================
/** The item fixture's timecode lane "TC" as a TimecodeTrack, laid out 1000 px wide
    over ticks 0..10000 (10 ticks per pixel) at y 0, 100 px high. Set 0 runs at 120
    bpm: 960 ticks are one second. */
class TimecodeTest : public ItemTest
{
protected:
    void SetUp() override
    {
        ItemTest::SetUp();
        resetViewState();
        viewEndTicks = 10000;
        timeline->regularTrackArea.setBounds (200, 0, 1000, 600);
        lane (timecodeTrack)->setBounds (0, 0, 1000, 100);
        tc = dynamic_cast<TimecodeTrack*> (lane (timecodeTrack).get());
        ASSERT_NE (tc, nullptr);
    }

    void TearDown() override
    {
        resetViewState();
        ItemTest::TearDown();
    }

    /** Adds an item node to a set of the lane and returns its object, lists published. */
    std::shared_ptr<TimecodeContent> addItem (int start, int duration, double timecodeStart = 0.0, int set = 0)
    {
        auto node = addItemNode (timecodeTrack, IDs::timecodeContentNode, set, start, duration,
                                 { { IDs::timecodeStart, timecodeStart }, { IDs::guid, juce::Uuid().toString() } });
        tc->handleUpdateNowIfNeeded();
        return itemOf (node);
    }

    /** The live object of an item node on the lane, or null. */
    std::shared_ptr<TimecodeContent> itemOf (const juce::ValueTree& node)
    {
        for (int set = 0; set < TimelineTrack::numSets; ++set)
            for (auto& item : tc->getItemsByStart (set))
                if (item->item == node)
                    return item;

        return nullptr;
    }

    /** Sets a property of the lane node and lets its value bindings answer. */
    void setLaneProperty (const juce::Identifier& property, const juce::var& value)
    {
        timecodeTrack.setProperty (property, value, nullptr);
        testing_support::runMessageLoopUntil ([] { return false; }, 30);
    }

    TimecodeTrack* tc = nullptr;
};
