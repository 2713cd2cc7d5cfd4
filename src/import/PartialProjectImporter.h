#pragma once

#include "import/PartialProjectMerge.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>
#include <vector>

//==============================================================================
/** What a chosen project file gives the partial import. */
struct PartialProjectSource
{
    juce::ValueTree root;
    /** The `timelineNode`, migrated to sets when the file predates them; invalid when
        the file holds no project. */
    juce::ValueTree timeline;
    /** Folder "Media" beside the file actually read. */
    juce::String mediaPath;

    bool isValid() const { return timeline.isValid(); }

    /** Reads the chosen item: a project file, or a ".qpf" package folder (its own
        project file, else the first ".qvp" directly inside it). */
    static PartialProjectSource read (const juce::File& chosen);
};

//==============================================================================
/** One set of the chosen file: where it goes and, for a new set, when it starts. */
class PartialProjectImporterSetsRow : public juce::Component
{
public:
    PartialProjectImporterSetsRow (juce::ValueTree sourceSet, juce::ValueTree targetMasterSets, std::vector<juce::ValueTree>& targetSets);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the source set's start as hh:mm:ss, without notification. */
    void showStoredStart();

    juce::ValueTree sourceSet;
    juce::ComboBox targetBox;
    juce::ValueTree targetMasterSets;
    std::vector<juce::ValueTree>& targetSets;
    juce::String setName;
    juce::Label timecodeLabel;
    /** No start keeps this new set clear of the others: the row says so under its
        name and keeps its own start. */
    bool noFreeStart = false;

    static inline const juce::String noFreeStartText { "No free start: overlaps another set" };

private:
    void targetChanged();
    void timecodeTyped();
};

//==============================================================================
/** The scrollable list of rows; proposes free starts for new sets whenever a row's
    target or start changes. */
class PartialProjectImporterSets : public juce::Component,
                                   private juce::ValueTree::Listener,
                                   private juce::AsyncUpdater
{
public:
    PartialProjectImporterSets (juce::ValueTree sourceTimeline, juce::ValueTree targetTimeline);
    ~PartialProjectImporterSets() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void proposeTimecodeStarts();

    std::vector<std::unique_ptr<PartialProjectImporterSetsRow>> rows;
    std::vector<juce::ValueTree> targetSets;
    juce::Viewport rowsViewport;
    juce::Component rowsContent;
    juce::ValueTree sourceMasterSets;
    juce::ValueTree targetMasterSets;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void handleAsyncUpdate() override;
};

//==============================================================================
/** The "Partial project import" window's content: the sets of the chosen file,
    "Copy media" and the import button. Message thread. */
class PartialProjectImporter : public juce::Component
{
public:
    /** The merge goes into `targetTimeline`'s project through `undoManager` (null: no undo). */
    PartialProjectImporter (juce::ValueTree sourceRoot, juce::ValueTree sourceTimeline,
                            juce::ValueTree targetTimeline, juce::String sourceMediaPath,
                            juce::UndoManager* undoManager);
    ~PartialProjectImporter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Merges the chosen sets into the open project and hides the window; reports
        what could not be placed. */
    void runImport();

    juce::String sourceMediaPath;
    juce::UndoManager* const undoManager;
    juce::ValueTree sourceRoot;
    juce::ValueTree sourceTimeline;
    juce::ValueTree targetTimeline;
    std::unordered_map<int, OscOutputMapping> oscIdMap;
    ZorTextButton importButton { "Import (partial) project" };
    ZorTextButton copyMediaButton { "Copy media" };
    std::unique_ptr<PartialProjectImporterSets> sets;
};
