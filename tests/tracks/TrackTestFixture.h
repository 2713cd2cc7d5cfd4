#pragma once

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/TimelineTrack.h"
#include "ui/ScriptedDialogService.h"

#include <gtest/gtest.h>

#include <memory>

/** The `contentSet` of a set under a track node, appended through `um` when missing. */
inline juce::ValueTree contentSetOf (juce::ValueTree trackNode, int setIndex, juce::UndoManager* um = nullptr)
{
    auto sets = trackNode.getOrCreateChildWithName (IDs::contentSets, nullptr);

    for (auto set : sets)
        if ((int) set.getProperty (IDs::setIndex) == setIndex)
            return set;

    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, setIndex } });
    sets.appendChild (set, um);
    return set;
}

/** A project timeline (special and regular track nodes, one set) with its main
    timeline, the project's undo manager and a scripted dialog service. */
class TrackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto dialogs = std::make_unique<ScriptedDialogService>();
        scripted = dialogs.get();
        DialogService::setInstance (std::move (dialogs));

        globalUndoManager = &undo;
        viewedSetIndex = 0;
        playedSetIndex = 0;

        root.appendChild (timelineNode, nullptr);
        timelineNode.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
        timelineNode.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    }

    void TearDown() override
    {
        timeline.reset();
        globalUndoManager = nullptr;
        DialogService::setInstance (nullptr);
    }

    /** Builds the main timeline over whatever the tree holds now. */
    MainTimeline& buildTimeline()
    {
        timeline = std::make_unique<MainTimeline> (nullptr, root, &undo, transportState, runEventThread);
        timeline->setSize (1200, 800);
        return *timeline;
    }

    juce::ValueTree regular() { return timelineNode.getChildWithName (IDs::regularTracksNode); }

    /** Appends a track node under `parent` (the regular list by default). */
    juce::ValueTree addTrackNode (const juce::Identifier& type, const juce::String& name = {}, juce::ValueTree parent = {})
    {
        juce::ValueTree node (type);

        if (name.isNotEmpty())
            node.setProperty (IDs::name, name, nullptr);

        (parent.isValid() ? parent : regular()).appendChild (node, nullptr);
        return node;
    }

    std::shared_ptr<TimelineTrack> lane (const juce::ValueTree& node) { return timeline->findTrack (node); }

    /** Appends `count` items of `type` to set `setIndex` of a track node. */
    static void addItems (juce::ValueTree trackNode, int setIndex, const juce::Identifier& type, int count)
    {
        auto set = contentSetOf (trackNode, setIndex);

        for (int i = 0; i < count; ++i)
            set.appendChild (juce::ValueTree (type, { { IDs::guid, juce::Uuid().toString() },
                                                      { IDs::startTicks, i * 480 } }),
                             nullptr);
    }

    static int itemCount (const juce::ValueTree& trackNode, int setIndex)
    {
        for (const auto& s : trackNode.getChildWithName (IDs::contentSets))
            if ((int) s.getProperty (IDs::setIndex) == setIndex)
                return s.getNumChildren();

        return 0;
    }

    juce::ValueTree root { "masterNode" };
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::UndoManager undo;
    std::unique_ptr<MainTimeline> timeline;
    ScriptedDialogService* scripted = nullptr;
    /** False: the timeline's event thread is not started (a test drives its passes). */
    bool runEventThread = true;
};
