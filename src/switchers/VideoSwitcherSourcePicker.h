#pragma once

#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>

/** The camera sources listed by the picker and the shot editor: those of the first
    switcher configuration (an invalid tree when any step is missing). */
juce::ValueTree findListedCameraSources();

/** Black or white text on a source colour, by the colour's perceived brightness. */
juce::Colour sourceTextColour (juce::Colour background);

//==============================================================================
/**
    One button per camera source plus "NONE", five to a row; a click writes the
    shot's `videoSwitcherSourceIndex` with undo, and the current choice is framed
    in white. Return without modifiers closes the enclosing call-out box.
*/
class VideoSwitcherSourcePicker : public juce::PropertyComponent,
                                  public juce::KeyListener
{
public:
    /** The picker of `shotNode`'s source; a choice is a step of `undoManager` (the
        project's; null: without undo). */
    VideoSwitcherSourcePicker (juce::ValueTree shotNode, juce::UndoManager* undoManager);

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    juce::ValueTree sourcesNode;
    std::unordered_map<juce::uint8, std::unique_ptr<ZorTextButton>> sourceButtons;
    ZorTextButton noneButton { "NONE" };
    juce::ValueTree shot;
    juce::UndoManager* const undoManager;

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherSourcePicker)
};

/** Dismisses the call-out box around `component` on Return without modifiers;
    true for that key (also without a box), false for any other. */
bool dismissCallOutOnReturn (const juce::KeyPress&, juce::Component* component);
