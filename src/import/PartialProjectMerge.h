#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <unordered_map>
#include <vector>

//==============================================================================
/** A target OSC output a source output id now stands for. */
struct OscOutputMapping
{
    int oscOutputId = 0;
    int oscOutputIndex = 0;
};

/** Row targets of the partial import: a set is left out, inserted as new, or merged
    into the existing target set k (1-based) of the dialog's list. */
namespace PartialImportTarget
{
inline constexpr int doNotImport = 300, insertNewSet = 400;
}

//==============================================================================
/**
    Merges chosen sets of another project into the open one: OSC outputs (matched by
    address, port and prefix, else added), sets (new ones appended, existing ones
    receiving content), then track content, special tracks first; media either
    pointed at the source project or copied into the open project's "Media" folder.

    Structural edits go through the undo manager, so the next closed transaction
    takes the whole import back. The source tree is changed too (inserted sets leave
    it). Message thread; media copies included.
*/
class PartialProjectMerge
{
public:
    struct Row
    {
        juce::ValueTree sourceSet;
        int targetId = PartialImportTarget::doNotImport;
    };

    struct Inputs
    {
        juce::ValueTree sourceRoot;
        juce::ValueTree sourceTimeline;
        juce::ValueTree targetTimeline;
        /** Folder "Media" beside the source project file. */
        juce::String sourceMediaPath;
        /** The open project's folder (its "Media" receives copies). */
        juce::File targetProjectFolder;
        bool copyMedia = false;
        /** The target sets as the dialog listed them (target id k is element k-1). */
        std::vector<juce::ValueTree> targetSets;
        std::vector<Row> rows;
    };

    struct Outcome
    {
        std::unordered_map<int, OscOutputMapping> oscIdMap;
        /** Source outputs that found no free slot among the target's 256. */
        int outputsWithoutSlot = 0;
        /** One line for everything that could not be placed. */
        juce::StringArray unplaced;
    };

    static Outcome run (const Inputs& inputs, juce::UndoManager* undoManager);

private:
    struct SetImportMapping
    {
        int targetSetIndex;
        bool targetSetExisted;
    };

    PartialProjectMerge (const Inputs&, juce::UndoManager*);

    void mergeOscOutputs();
    void mergeSets();
    void collectTargetTracks (const juce::ValueTree& parent);
    void mergeTrack (const juce::ValueTree& track, bool special);
    void mergeSpecialTrack (const juce::ValueTree& track);
    void mergeNewTrack (const juce::ValueTree& track);
    void mergeIntoExistingTrack (const juce::ValueTree& track, juce::ValueTree target);
    juce::ValueTree targetParentFor (const juce::ValueTree& sourceParent);
    void remapOscIds (juce::ValueTree node);
    void relinkMedia (juce::ValueTree item);
    juce::String mediaFileFor (const juce::File& source);
    void reportBadSetIndex (const juce::ValueTree& track);

    const Inputs& in;
    juce::UndoManager* undoManager;
    Outcome outcome;
    std::unordered_map<int, SetImportMapping> setMap;
    std::unordered_map<juce::String, juce::ValueTree> guidMap;
    /** Media already copied in this import: source path to the path items get. */
    std::unordered_map<juce::String, juce::String> copiedMedia;
};
