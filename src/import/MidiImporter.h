#pragma once

#include "import/MidiImportConversion.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Timeline;
class MidiImporter;

//==============================================================================
/** One note number of one MIDI track: its cue count and where its cues go. */
class MidiTrackImportRow : public juce::Component
{
public:
    MidiTrackImportRow (const MidiNoteCues& note, const juce::StringArray& targetNames);

    void paint (juce::Graphics&) override;
    void resized() override;

    const MidiNoteCues& note;
    juce::ComboBox targetBox;
    juce::String noteName;
};

//==============================================================================
/** One MIDI track: a strip that switches it on and off, "Merge all notes", and
    either one target for the whole track or one per note number. */
class MidiTrackImportComponent : public juce::Component,
                                 private juce::Value::Listener
{
public:
    MidiTrackImportComponent (const MidiTrackCues& track, const juce::StringArray& targetNames, MidiImporter& owner);

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    int heightInList() const { return notesContainer.isVisible() ? expandedHeight : 100; }
    MidiTrackChoice choice() const;

    const MidiTrackCues& track;
    juce::OwnedArray<MidiTrackImportRow> rows; // in the order of `track.notes`
    int expandedHeight = 120;
    ZorTextButton mergeToggle;
    juce::Component notesContainer;
    bool importTrack = true;
    juce::Value importValue { true };
    juce::ComboBox targetBox;

private:
    void valueChanged (juce::Value&) override;
    void updateVisibility();

    MidiImporter& owner;
};

//==============================================================================
/**
    The "Import MIDI" dialog: the file's tracks, markers, tempo and signatures, the
    operator's targets, and a button that imports at the start of the bar holding the
    play head. Reads the file once, when built; message thread.
*/
class MidiImporter : public juce::Component,
                     private juce::Value::Listener
{
public:
    MidiImporter (Timeline& timeline, const juce::File& file);
    ~MidiImporter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Writes the import into the viewed set and hides the window. */
    void importIntoProject();

    Timeline& timeline;
    juce::ValueTree timelineTree;
    juce::File file;
    MidiImportModel model;
    MidiImportTargets targets;
    juce::StringArray cueTargetNames;

    juce::OwnedArray<MidiTrackImportComponent> trackComponents;
    juce::Viewport viewport;
    juce::Component trackHolder;

    double insertSeconds = 0.0;
    int insertBar = 0;
    double insertTicks = 0.0;

    ZorTextButton spanToNextToggle { "Markers span to next" }, importBpmToggle { "Import bpm" },
        importSignaturesToggle { "Import signatures" }, importButton;
    juce::Value insertPositionValue;
    juce::ComboBox markerTargetBox;

private:
    void valueChanged (juce::Value&) override;
    void updateInsertPosition();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiImporter)
};
