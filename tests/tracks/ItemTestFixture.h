#pragma once

#include "tracks/TrackTestFixture.h"

#include "tracks/ContentBase.h"
#include "tracks/TriggerNoteBase.h"

//==============================================================================
/** A video-switcher lane whose configuration settings node the test holds. */
class ShotLane : public TimelineTrack
{
public:
    ShotLane (Timeline* owner, juce::ValueTree node, juce::UndoManager* um, juce::ValueTree switcherSettings)
        : TimelineTrack (owner, std::move (node), um), settings (std::move (switcherSettings))
    {
        trackType = TrackType::camera;
    }

    juce::ValueTree getVideoSwitcherSettingsNode() const override { return settings; }

    juce::ValueTree settings;
};

//==============================================================================
/** A main timeline with a tempo lane (set 0 at 120 bpm: 480 ticks are 0.5 s; set 1 at
    60 bpm), a note lane "Lead", a trigger lane "FX" and a timecode lane, built. */
class ItemTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();

        juce::ValueTree tempo (IDs::tempoTrackNode);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (tempo, nullptr);

        for (auto [set, bpm] : { std::pair { 0, 120.0 }, std::pair { 1, 60.0 } })
            contentSetOf (tempo, set).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, bpm }, { IDs::startTicks, 0 } }),
                                                   nullptr);

        noteTrack = addTrackNode (IDs::noteTrackNode, "Lead");
        triggerTrack = addTrackNode (IDs::triggerTrackNode, "FX");
        timecodeTrack = addTrackNode (IDs::timecodeTrackNode, "TC");
        buildTimeline();
        undo.clearUndoHistory();
    }

    void TearDown() override
    {
        contentRegistry.clear();
        TrackTest::TearDown();
    }

    /** Appends an item node to a set of a lane (without undo). */
    static juce::ValueTree addItemNode (juce::ValueTree trackNode, const juce::Identifier& type, int setIndex,
                                        int start, int duration, juce::NamedValueSet extra = {})
    {
        juce::ValueTree node (type, { { IDs::startTicks, start }, { IDs::durationTick, duration } });

        for (const auto& p : extra)
            node.setProperty (p.name, p.value, nullptr);

        contentSetOf (trackNode, setIndex).appendChild (node, nullptr);
        return node;
    }

    /** The item model of a node on its lane, with its first update run. */
    std::shared_ptr<TriggerNoteBase> model (const juce::ValueTree& node, TimelineTrack* laneObject = nullptr)
    {
        auto* owner = laneObject != nullptr ? laneObject : lane (getParentTrackNode (node)).get();
        auto item = std::make_shared<TriggerNoteBase> (node, owner);
        item->handleUpdateNowIfNeeded();
        return item;
    }

    juce::ValueTree noteTrack, triggerTrack, timecodeTrack;
};
