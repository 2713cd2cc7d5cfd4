#pragma once

#include "switchers/VideoSwitcherSourcePicker.h"
#include "ui/DelayedCall.h"

//==============================================================================
/**
    The shot editor of a double-click: a band in the chosen source's colour with
    its name, the shot's name (edited at once) and the source picker.
*/
class VideoSwitcherSourceEditor : public juce::Component,
                                  public juce::KeyListener,
                                  private juce::ValueTree::Listener
{
public:
    /** The editor of `shotNode`; its edits are steps of `undoManager` (the project's;
        null: without undo). */
    VideoSwitcherSourceEditor (juce::ValueTree shotNode, juce::UndoManager* undoManager);
    ~VideoSwitcherSourceEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    /** Sizes the editor for `sourceCount` sources and shows it in a call-out box
        pointing at the shot (narrowed to 300 pixels around the click on wide shots). */
    static void show (std::unique_ptr<VideoSwitcherSourceEditor>, juce::Rectangle<int> shotScreenBounds, int clickScreenX,
                      int sourceCount);

    /** Where the call-out points for a shot's screen bounds and the click's x. */
    static juce::Rectangle<int> calloutArea (juce::Rectangle<int> shotScreenBounds, int clickScreenX);

    juce::ValueTree shot;
    VideoSwitcherSourcePicker picker;
    juce::ValueTree sourcesNode;
    juce::Label nameLabel;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    DelayedCall openNameEditor;

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherSourceEditor)
};
