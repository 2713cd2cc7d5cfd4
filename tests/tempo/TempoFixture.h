/*
 * Builds the value tree of a small project in memory and runs a timeline with its tempo and
 * signature tracks on it. Points and parts are stored in the tree first; TimelineWithMaps then
 * builds the tracks from those nodes and turns the message loop until their rebuilds are done.
 * Both structs work on the same nodes, since a juce::ValueTree is a handle to shared data. After a
 * later edit to the tree, settle() has to run again before the maps are read.
 */
#pragma once

#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace tempo_test
{
/** A project tree with a timeline node, its special-track nodes and a set list. */
struct ProjectTree
{
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::ValueTree specialTracks { IDs::specialTracksNode };
    juce::ValueTree tempoNode { IDs::tempoTrackNode };
    juce::ValueTree signatureNode { IDs::signatureTrackNode };
    juce::ValueTree masterSets { IDs::masterSets };

    // Links the nodes made by the member initialisers, with no undo manager, so a test's undo
    // history starts empty. Sets get indices from 0 up and set 0 is selected: 2 gives sets 0 and
    // 1, while 0 leaves `masterSets` without children.
    explicit ProjectTree (int numSetsInUse = 2)
    {
        root.appendChild (timelineNode, nullptr);
        timelineNode.appendChild (specialTracks, nullptr);
        specialTracks.appendChild (tempoNode, nullptr);
        specialTracks.appendChild (signatureNode, nullptr);
        timelineNode.appendChild (masterSets, nullptr);
        masterSets.setProperty (IDs::selectedSetIndex, 0, nullptr);

        for (int s = 0; s < numSetsInUse; ++s)
        {
            juce::ValueTree set (IDs::masterSet);
            set.setProperty (IDs::setIndex, s, nullptr);
            masterSets.appendChild (set, nullptr);
        }
    }

    /** The tempo track's `contentSet` of a set, made (without undo) when missing. */
    static juce::ValueTree contentSetOf (juce::ValueTree trackNode, int setIndex)
    {
        // `trackNode` is a copied handle to the same node, so whatever is added here appears in
        // the caller's tree.
        auto sets = trackNode.getOrCreateChildWithName (IDs::contentSets, nullptr);
        for (auto child : sets)
            if ((int) child.getProperty (IDs::setIndex) == setIndex)
                return child;

        juce::ValueTree set (IDs::contentSet);
        set.setProperty (IDs::setIndex, setIndex, nullptr);
        // New sets go last whatever their index: asking for 1 and then 0 leaves set 1 first.
        sets.appendChild (set, nullptr);
        return set;
    }

    // Both values are stored with the type the caller's var holds. The point has no parent until
    // it is appended.
    static juce::ValueTree makeBpmPoint (juce::var bpm, juce::var startTicks)
    {
        juce::ValueTree point (IDs::bpmPoint);
        point.setProperty (IDs::bpm, bpm, nullptr);
        point.setProperty (IDs::startTicks, startTicks, nullptr);
        return point;
    }

    static juce::ValueTree makeSignaturePoint (int bars, int numerator, int denominator)
    {
        juce::ValueTree point (IDs::signaturePoint);
        point.setProperty (IDs::bars, bars, nullptr);
        point.setProperty (IDs::numerator, numerator, nullptr);
        point.setProperty (IDs::denominator, denominator, nullptr);
        return point;
    }

    /** Stores tempo points (bpm, tick) for a set before the track is built. */
    void storeTempo (int setIndex, std::vector<std::pair<double, int>> points)
    {
        // Points are appended in the given order, unsorted, and a second call for the same set
        // adds to the first.
        auto set = contentSetOf (tempoNode, setIndex);
        for (auto [bpm, tick] : points)
            set.appendChild (makeBpmPoint (bpm, tick), nullptr);
    }

    /** Stores signature parts (bars, numerator, denominator) for a set. */
    void storeSignatures (int setIndex, std::vector<std::tuple<int, int, int>> parts)
    {
        auto set = contentSetOf (signatureNode, setIndex);
        for (auto [bars, num, den] : parts)
            set.appendChild (makeSignaturePoint (bars, num, den), nullptr);
    }
};

/** A timeline over the tree with its tempo and signature tracks, as the main
    timeline wires them.
*/
struct TimelineWithMaps
{
    juce::UndoManager undoManager;
    std::unique_ptr<Timeline> timeline;
    std::shared_ptr<BpmTrack> tempo;
    std::shared_ptr<SignatureTrack> signatures;

    explicit TimelineWithMaps (ProjectTree& tree, bool tempoEditor = false, bool withSignatures = true)
    {
        // The timeline comes first because both tracks are given its raw pointer.
        timeline = std::make_unique<Timeline> (tree.timelineNode, &undoManager, transportState, tempoEditor ? 1 : 0);
        tempo = std::make_shared<BpmTrack> (timeline.get(), &undoManager, tree.tempoNode);
        timeline->bpmTrack = tempo.get();
        timeline->tracks.push_back (tempo);

        if (withSignatures)
        {
            // Without signatures this pointer stays null, which settle() checks for.
            signatures = std::make_shared<SignatureTrack> (timeline.get(), tree.signatureNode, &undoManager);
            timeline->signatureTrack = signatures.get();
            timeline->tracks.push_back (signatures);
        }

        settle();
    }

    // Clears the timeline's raw pointers, then both owners of each track, and the timeline last,
    // so the tracks can still reach it while they are destroyed.
    ~TimelineWithMaps()
    {
        timeline->bpmTrack = nullptr;
        timeline->signatureTrack = nullptr;
        timeline->tracks.clear();
        signatures.reset();
        tempo.reset();
        timeline.reset();
    }

    /** Runs the message loop until both maps have no rebuild pending. */
    void settle()
    {
        // A failed ASSERT leaves only settle(), so the constructor still completes and the test is
        // marked as failed.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] {
            return ! tempo->rebuildPending && ! tempo->isUpdatePending()
                && (signatures == nullptr || (! signatures->rebuildPending && ! signatures->isUpdatePending()));
        }));
        // Let the asynchronous Value notifications of the signature parts arrive too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        // Notifications delivered in those 20 ms can request another rebuild, hence the second
        // wait.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] {
            return ! tempo->rebuildPending && (signatures == nullptr || ! signatures->rebuildPending);
        }));
    }
};

/** A `masterSet` node with its index, timecode start (seconds) and ticks. */
inline juce::ValueTree makeSet (int setIndex, double timecodeStart, int startTicks, int durationTick)
{
    // Returned without a parent. ProjectTree's own sets carry just an index, so appending one with
    // index 0 beside them would duplicate it.
    juce::ValueTree set (IDs::masterSet);
    set.setProperty (IDs::setIndex, setIndex, nullptr);
    set.setProperty (IDs::timecodeStart, timecodeStart, nullptr);
    set.setProperty (IDs::startTicks, startTicks, nullptr);
    set.setProperty (IDs::durationTick, durationTick, nullptr);
    return set;
}
} // namespace tempo_test
