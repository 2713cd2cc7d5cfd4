#pragma once

#include "ui/ZorColorButton.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class PresetsViewport;
class MainTimeline;
class Timeline;

//==============================================================================
/**
    One client preset on the presets page: its name, the audio tracks a client
    receives and, for each of three views, an enable toggle and the tracks shown.
    Every control writes the `preset` node at once, through the page's undo
    manager. Message thread only.
*/
class PresetRow : public juce::Component,
                  private juce::ValueTree::Listener
{
public:
    PresetRow (juce::ValueTree preset, PresetsViewport& owner);
    ~PresetRow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void updateAudioTracksSummary();
    void updateViewTracksSummary (int view);
    void showAudioTracksMenu();
    void showViewTracksMenu (int view);

    /** The list's button text: "None", "1 track" or "<n> tracks", every stored entry counted. */
    static juce::String summaryOf (const juce::var& list);

    juce::ValueTree preset;
    PresetsViewport& owner;

    /** The name label; it makes a name that another preset has unique as its editor closes. */
    class NameLabel : public juce::Label
    {
    public:
        explicit NameLabel (PresetRow& r) : row (r) {}
        void editorAboutToBeHidden (juce::TextEditor*) override;
        PresetRow& row;
    };

    NameLabel nameLabel { *this };
    ZorTextButton audioTracksButton;
    ZorTextButton enableButtons[3], viewTracksButtons[3];
    ZorDrawableButton deleteButton;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    /** Offers `entries` (track or camera-source nodes) for `list` in a menu on `button`. */
    void showTracksMenu (juce::Button& button, const juce::Identifier& list, const juce::Array<juce::ValueTree>& entries);

    JUCE_DECLARE_NON_COPYABLE (PresetRow)
};

//==============================================================================
/**
    The "Presets" page of the session options: one row per `preset` child of the
    `presets` node, in child order, and the "+" that adds one. Rows are keyed by the
    preset's `guid`. Message thread only.
*/
class PresetsViewport : public juce::Component,
                        private juce::ValueTree::Listener
{
public:
    /** The presets under `presets`; the lane menus list the lanes of `mainTimeline`
        (the project's main timeline; null: the menus stay shut). Every edit of a
        preset is a step of `undoManager` (the project's; null: without undo). */
    PresetsViewport (juce::ValueTree presets, Timeline* mainTimeline, juce::UndoManager* undoManager);

    /** The main timeline handed in, while it is whole; else null. */
    MainTimeline* getMainTimeline() const noexcept;
    ~PresetsViewport() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void layoutRows();
    void addPreset();

    /** The row of the preset with this guid, or null. */
    PresetRow* rowFor (const juce::String& guid) const;

    juce::ValueTree presets;
    juce::UndoManager* const undoManager;
    juce::Viewport viewport;
    juce::Component rowContainer;
    std::map<juce::String, std::unique_ptr<PresetRow>> rows;
    ZorColorButton addButton;

private:
    juce::WeakReference<Timeline> mainTimelineView;

    void addRowFor (juce::ValueTree child);
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    JUCE_DECLARE_NON_COPYABLE (PresetsViewport)
};

/** `wanted`, or, when a preset of `presets` other than `own` has that name, the
    wanted name without its trailing digits and white space, a space and the first
    free number from 2. */
juce::String makeUniquePresetName (const juce::ValueTree& presets, const juce::String& wanted, const juce::ValueTree& own);
juce::String makeUniquePresetName (const PresetsViewport& owner, const juce::String& wanted, const juce::ValueTree& own);

/** Rounded row background of a stacked list: top corners curved for the first row,
    bottom ones for the last, 0xff191919 / 0xff1e1e1e alternating by index. */
void paintStackedRow (juce::Graphics& g, juce::Rectangle<float> area, int index, int lastIndex);
