/*
 * Runs a TempoDerivation on hand-made marker nodes and reads the outcome back as plain structs
 * that a test can compare. SetUp wires the derivation to the metadata nodes, to content set 0 of
 * the tempo and signature nodes, and to the view's lanes and undo manager. A test calls
 * setMarkers, then calculate, and then reads the stored points, parts and marker times, or the
 * dialog texts.
 */
#pragma once

#include "TempoFixture.h"

#include "tempo/TempoDerivation.h"
#include "ui/ScriptedDialogService.h"

#include <memory>
#include <vector>

namespace tempo_test
{
struct Marker
{
    const char* type;   // "S" first bar, "B" next beat, "N" next bar
    double time;
};

struct Point
{
    double bpm, startTime, startTicks;
};

struct Part
{
    int numerator, denominator, bars;
};

inline juce::Identifier markerType (const char* code)
{
    // Only the first character counts, and anything but S or B, even an empty string, gives a
    // next-bar marker.
    switch (code[0])
    {
        case 'S': return IDs::starBarMarker;
        case 'B': return IDs::nextBeatMarker;
        default:  return IDs::nextBarMarker;
    }
}

/** A tempo editor's private tree and lanes over a clip's `metadata`, as the editor
    wires them, with the dialogs scripted. */
struct DerivationFixture : ::testing::Test
{
    ProjectTree tree;
    std::unique_ptr<TimelineWithMaps> view;
    juce::ValueTree clip { IDs::audioFileNode };
    juce::ValueTree metadata { IDs::metadata };
    juce::ValueTree markers { IDs::metadataTempoMarkers };
    std::unique_ptr<TempoDerivation> derivation;
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<DialogService> previousDialogs;

    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedDialogService>();
        // Taken before the move below empties the unique_ptr; not to be used after TearDown.
        dialogs = scripted.get();
        previousDialogs = DialogService::setInstance (std::move (scripted));

        view = std::make_unique<TimelineWithMaps> (tree, true);
        clip.appendChild (metadata, nullptr);
        metadata.appendChild (markers, nullptr);

        TempoDerivation::Target target;
        // ValueTree copies share one node, so markers added later through the fixture reach the
        // derivation too.
        target.metadataNode = metadata;
        target.markersNode = markers;
        target.tempoPoints = ProjectTree::contentSetOf (tree.tempoNode, 0);
        target.signaturePoints = ProjectTree::contentSetOf (tree.signatureNode, 0);
        target.tempoTrack = view->tempo.get();
        target.signatureTrack = view->signatures.get();
        target.undoManager = &view->undoManager;
        derivation = std::make_unique<TempoDerivation> (target);
        view->settle();
    }

    void TearDown() override
    {
        // The target holds raw pointers into the view, so the derivation goes first.
        derivation.reset();
        view.reset();
        DialogService::setInstance (std::move (previousDialogs));
    }

    void setMarkers (std::initializer_list<Marker> list)
    {
        // Each call replaces the earlier markers. The new ones keep the order of the list,
        // unsorted, and are written without undo.
        markers.removeAllChildren (nullptr);
        for (auto& m : list)
        {
            juce::ValueTree node (markerType (m.type));
            node.setProperty (IDs::startTime, m.time, nullptr);
            markers.appendChild (node, nullptr);
        }
    }

    void calculate()
    {
        // Keeps the calculation's undoable edits apart from those of earlier steps.
        view->undoManager.beginNewTransaction();
        derivation->calculateTempo();
        view->settle();
    }

    std::vector<Point> points() const
    {
        std::vector<Point> result;
        // A point with no stored startTime reads as -1, which tells it from one at 0; a missing
        // bpm or startTicks reads as 0.
        for (auto p : derivation->target.tempoPoints)
            result.push_back ({ (double) p.getProperty (IDs::bpm), (double) p.getProperty (IDs::startTime, -1.0),
                                (double) p.getProperty (IDs::startTicks) });
        return result;
    }

    std::vector<Part> parts() const
    {
        std::vector<Part> result;
        for (auto p : derivation->target.signaturePoints)
            result.push_back ({ (int) p.getProperty (IDs::numerator), (int) p.getProperty (IDs::denominator),
                                (int) p.getProperty (IDs::bars) });
        return result;
    }

    std::vector<double> markerTimes() const
    {
        std::vector<double> result;
        for (auto m : markers)
            result.push_back ((double) m.getProperty (IDs::startTime));
        return result;
    }

    /** The texts of the message boxes asked for since the test began. */
    juce::StringArray messages()
    {
        // Gives boxes that are requested asynchronously 10 ms to arrive before the requests are
        // read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::StringArray result;
        for (auto& r : dialogs->getRequests())
            result.add (r.title + ": " + r.message);
        return result;
    }
};

} // namespace tempo_test
