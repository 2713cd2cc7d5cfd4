/*
 * A natively framed window that hides itself on its close button or on Escape, and briefly forces
 * itself above other windows when brought to the front.
 */
#include "app/ZorDocumentWindow.h"

ZorDocumentWindow::ZorDocumentWindow (const juce::String& title, juce::Colour background, int requiredButtons)
    : juce::DocumentWindow (title, background, requiredButtons)
{
    setUsingNativeTitleBar (true);
    toFront (true);
    addKeyListener (this);
}

ZorDocumentWindow::~ZorDocumentWindow()
{
    removeKeyListener (this);
}

void ZorDocumentWindow::moved()
{
    repaint();
}

void ZorDocumentWindow::closeButtonPressed()
{
    // Runs while the window is still visible and must not delete it, since setVisible follows.
    if (onClose)
        onClose();

    setVisible (false);
}

bool ZorDocumentWindow::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;

    closeButtonPressed();
    return true;
}

void ZorDocumentWindow::toFront (bool setAsForeground)
{
    juce::Component::toFront (setAsForeground);
    setAlwaysOnTop (true);

    // The safe pointer covers a window deleted within the 10 ms.
    juce::Timer::callAfterDelay (10, [safe = SafePointer<ZorDocumentWindow> (this)]
    {
        if (safe != nullptr)
            safe->setAlwaysOnTop (false);
    });
}
