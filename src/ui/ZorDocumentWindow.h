#pragma once

#include "ui/DelayedCall.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The program's window for dialogs and tool windows. Its close button and Escape
    run `onClose` (when set) and hide the window; the window is never deleted by
    them, so its owner can show it again as it was.
*/
class ZorDocumentWindow : public juce::DocumentWindow,
                          public juce::KeyListener
{
public:
    /** `requiredButtons` takes the title-bar button flags (1 minimise, 2 maximise, 4 close).
        A window made without `addToDesktop` has no native window until its owner puts
        it on the desktop (TopLevelWindow::addToDesktop()). */
    ZorDocumentWindow (const juce::String& title, juce::Colour background, int requiredButtons,
                       bool addToDesktop = true);
    ~ZorDocumentWindow() override;

    void moved() override;
    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    /** Brings the window to the front and keeps it on top for 10 ms, long enough for
        the window manager to raise it above a window that is being clicked. A
        hidden window is left as it is: show it first.
    */
    void toFront (bool setAsForeground);

    /** JUCE's Linux window shows its native window whenever it brings it to the
        front, as it does each time the native window is made anew (a change of title
        bar or of resizability): a window that is hidden hides it again. */
    void broughtToFront() override;

    std::function<void()> onClose;

private:
    DelayedCall endAlwaysOnTop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorDocumentWindow)
};
