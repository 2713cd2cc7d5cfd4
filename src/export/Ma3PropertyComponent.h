#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The inspector row of a track's grandMA3 export settings, kept in the track's
    `ma3Node`: the datapool, the sequence name (the track's name or a custom one)
    and the action type. A region track's row offers only the action type (its two
    marker actions); note and trigger tracks get the whole row.

    Every control is bound straight to its property without an undo manager: these
    edits are not undoable. Message thread only.
*/
class Ma3PropertyComponent : public juce::PropertyComponent,
                             public juce::ValueTree::Listener
{
public:
    /** `ma3Node` is the `ma3Node` child of a note, trigger or region track. */
    explicit Ma3PropertyComponent (juce::ValueTree ma3Node);
    ~Ma3PropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    /** Preferred heights: a region track's row and every other track's. */
    static constexpr int regionHeight = 30;
    static constexpr int fullHeight = 120;

    juce::ComboBox sequenceModeBox;
    juce::ComboBox actionBox;
    juce::Label datapoolLabel;
    juce::Label sequenceLabel;
    juce::ValueTree node;

private:
    bool isRegionRow() const;
    /** The mode box chose "Track name" (1) or "Custom" (2): the sequence label shows
        the track's name, read-only, or the custom `sequence`, editable. */
    void sequenceModeChanged();
    static void setUpTextLabel (juce::Label&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ma3PropertyComponent)
};
