#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A text editor that ends its edit on a click anywhere outside it (also in
    another window of the application) and on Return, so that the owner's
    onFocusLost writes the text back. Shift+Return types a line break; plain Return
    gives the focus away, then calls onReturnKey.

    While it has the focus (and a parent) it listens to every mouse-down of the
    desktop; it stops listening when it loses the focus or is destroyed, whichever
    comes first. Message thread only.
*/
class FocusAwareTextEditor : public juce::TextEditor
{
public:
    FocusAwareTextEditor();
    ~FocusAwareTextEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** Whether it is registered as a desktop-wide mouse listener right now. */
    bool isListeningToDesktop() const noexcept { return listeningToDesktop; }

private:
    void stopListeningToDesktop();

    bool listeningToDesktop = false;
    // A press on the editor reaches it twice (as its own event and as a desktop
    // event): the second delivery is ignored.
    juce::Time lastPressTime;
    juce::Point<float> lastPressPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusAwareTextEditor)
};
