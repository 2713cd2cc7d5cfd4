#pragma once

#include "timeline/ToolbarComponent.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TempoEditor;

//==============================================================================
/**
    The tempo editor's tool strip, shown by the main component at the top of its
    left sidebar: clear the markers, show the lines of the file's own tempo cues,
    copy those cues as markers, analyse the clip as a click track, choose the
    tolerance, switch automatic recalculation and recalculate.

    The widgets follow the clip's `metadata` live. Each action and each widget
    change (except showing the cue lines, which is view state) is one undo step,
    the recalculation it causes included.

    Message thread only.
*/
class TempoEditorToolbarComponent : public ToolbarComponent,
                                    private juce::ValueTree::Listener
{
public:
    explicit TempoEditorToolbarComponent (TempoEditor& editor);
    ~TempoEditorToolbarComponent() override;

    void resized() override;
    void paint (juce::Graphics&) override {}

    //==============================================================================
    /** Removes every marker and sets `offsetSeconds` to 0 in one undo step, then
        recalculates. */
    void clearMarkers();
    /** Replaces the markers by those of the file's tempo cues (at least 3), the first
        at the editor's zero, `offsetSeconds` at the first cue, in one undo step. */
    void copyFromMetadata();
    /** The click-track analysis of the clip. */
    void analyzeClickTrack();

    TempoEditor& editor;
    juce::ValueTree metadata;

    ZorTextButton clearButton { "Clear" };
    ZorTextButton showMetadataButton { "Show metadata lines" };
    ZorTextButton copyFromMetadataButton { "Copy from metadata" };
    ZorTextButton analyzeButton { "Analyze click track" };
    juce::ComboBox toleranceBox;
    ZorTextButton calculateButton { "Calculate" };
    ZorTextButton autoCalculateButton { "Auto-calculate" };

    static constexpr int toolbarHeight = 330;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void refreshFromMetadata();
    void beginEdit();

    JUCE_DECLARE_NON_COPYABLE (TempoEditorToolbarComponent)
};
