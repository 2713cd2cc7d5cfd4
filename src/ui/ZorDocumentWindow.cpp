#include "ui/ZorDocumentWindow.h"

ZorDocumentWindow::ZorDocumentWindow (const juce::String& title, juce::Colour background, int requiredButtons,
                                      bool addToDesktop)
    : juce::DocumentWindow (title, background, requiredButtons, addToDesktop)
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
    // A hidden window has nothing to raise; its owner raises it when showing it.
    // (Keeping a window on top for a moment re-creates its native window twice: a
    // window made hidden, as the preferences at every open, would stall the message
    // thread for tens of milliseconds for nothing.)
    if (! isVisible())
        return;

    juce::Component::toFront (setAsForeground);
    setAlwaysOnTop (true);

    // Owned by the window, so that a call still waiting when the window goes (at
    // quit, or as a test ends) goes with it rather than leaking.
    endAlwaysOnTop.start (10, [this] { setAlwaysOnTop (false); });
}

void ZorDocumentWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();

    if (! isVisible())
        if (auto* peer = getPeer())
            peer->setVisible (false);
}
