#pragma once

#include "ui/DelayedCall.h"
#include "ui/FocusAwareTextEditor.h"
#include "ui/ZorColorPropertyComponent.h"

//==============================================================================
/**
    The small pop-up editor of a track or an item, shown in a call-out box: the
    node's `name` (opened for typing as soon as the editor appears), its `color`
    and, for note and region items, its `contentComment`. Every commit is one
    undoable change through the undo manager it is handed; there is no OK or Cancel, and what
    is not committed when the call-out closes is not written.

    Return on the editor itself closes the enclosing call-out box. Message thread only.
*/
class SimpleContentEditor : public juce::Component,
                            public juce::KeyListener
{
public:
    /** The editor of `item`; its edits are steps of `undoManager` (the project's;
        null: without undo). */
    SimpleContentEditor (juce::ValueTree item, juce::UndoManager* undoManager);
    ~SimpleContentEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    static constexpr int maximumNameLength = 200;
    static constexpr int calloutWidth = 300, calloutHeight = 180;

    /** Opens an editor of `node` in a call-out box that stays on top, pointing at
        `target`; over a target wider than the box it points near the mouse. */
    static void showInCallOut (juce::ValueTree node, juce::UndoManager* undoManager, juce::Component& target,
                               const juce::MouseEvent& e);

    FocusAwareTextEditor commentEditor;
    juce::Value commentValue;
    juce::Label itemNameLabel;
    ZorColorPropertyComponent colourProperty;

private:
    juce::ValueTree item;
    DelayedCall openNameEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleContentEditor)
};
