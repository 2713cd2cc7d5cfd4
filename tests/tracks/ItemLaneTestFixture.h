#pragma once

#include "tracks/ItemTestFixture.h"

#include "tracks/NoteTrack.h"
#include "tracks/TriggerTrack.h"

#include <algorithm>
#include <utility>
#include <vector>

using Spans = std::vector<std::pair<int, int>>; // {start, end} in ticks

//==============================================================================
/** The item fixture with typed access to its note lane "Lead" and trigger lane "FX". */
class ItemLaneTest : public ItemTest
{
protected:
    ItemLaneTrack& laneOf (const juce::ValueTree& trackNode)
    {
        auto* l = dynamic_cast<ItemLaneTrack*> (lane (trackNode).get());
        EXPECT_NE (l, nullptr);
        return *l;
    }

    NoteTrack& notes() { return dynamic_cast<NoteTrack&> (laneOf (noteTrack)); }
    TriggerTrack& triggers() { return dynamic_cast<TriggerTrack&> (laneOf (triggerTrack)); }

    static juce::Identifier itemTypeOf (const juce::ValueTree& trackNode)
    {
        return trackNode.hasType (IDs::noteTrackNode) ? IDs::noteNode : IDs::triggerNodeType;
    }

    /** Runs the lane's pending update and those of its items. */
    static void settle (ItemLaneTrack& l)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            l.handleUpdateNowIfNeeded();

            for (int set = 0; set < TimelineTrack::numSets; ++set)
                for (auto& item : l.getItemsByStart (set))
                    item->handleUpdateNowIfNeeded();
        }
    }

    static Spans spansOf (const ItemLaneTrack::ItemList& list)
    {
        Spans spans;

        for (auto& item : list)
            spans.emplace_back (item->startTicks, item->startTicks + item->durationTicks);

        return spans;
    }

    /** {start, end} of the item nodes of a set, in node order, sorted by start. */
    static Spans nodeSpans (const juce::ValueTree& trackNode, int setIndex)
    {
        Spans spans;

        for (const auto& item : contentSetOf (trackNode, setIndex))
            spans.emplace_back ((int) item[IDs::startTicks], (int) item[IDs::startTicks] + (int) item[IDs::durationTick]);

        std::sort (spans.begin(), spans.end());
        return spans;
    }

    /** What the event thread would walk in a set: {start, end} of the published list. */
    static Spans publishedSpans (ItemLaneTrack& l, juce::uint8 setIndex)
    {
        Spans spans;

        if (const auto* list = l.takeItems (setIndex))
            spans = spansOf (*list);

        l.dropItems (setIndex);
        return spans;
    }
};
