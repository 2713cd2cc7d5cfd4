#include "ui/FocusAwareTextEditor.h"

FocusAwareTextEditor::FocusAwareTextEditor() : juce::TextEditor ({}, 0) {}

FocusAwareTextEditor::~FocusAwareTextEditor()
{
    // The base class gives the focus away when an editor is destroyed while focused,
    // but by then this class's focusLost is no longer reached: without this the
    // desktop would keep calling a deleted listener.
    stopListeningToDesktop();
}

void FocusAwareTextEditor::stopListeningToDesktop()
{
    if (listeningToDesktop)
    {
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
        listeningToDesktop = false;
    }
}

void FocusAwareTextEditor::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);

    if (getParentComponent() != nullptr && ! listeningToDesktop)
    {
        juce::Desktop::getInstance().addGlobalMouseListener (this);
        listeningToDesktop = true;
    }
}

void FocusAwareTextEditor::focusLost (FocusChangeType cause)
{
    stopListeningToDesktop();
    juce::TextEditor::focusLost (cause);
}

void FocusAwareTextEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto screenPosition = e.getScreenPosition().toFloat();

    if (e.eventTime == lastPressTime && screenPosition == lastPressPosition)
        return;

    lastPressTime = e.eventTime;
    lastPressPosition = screenPosition;

    const auto bounds = getScreenBounds();
    const auto p = e.getScreenPosition();

    if (bounds.getX() <= p.x && p.x < bounds.getRight() && bounds.getY() <= p.y && p.y < bounds.getBottom())
    {
        // A desktop event names another component as its source; the editor's own
        // handling needs the press in its own coordinates.
        juce::TextEditor::mouseDown (e.eventComponent == this ? e : e.getEventRelativeTo (this));
        return;
    }

    giveAwayKeyboardFocus();
}

bool FocusAwareTextEditor::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        if (key.getModifiers().isShiftDown())
        {
            insertTextAtCaret ("\n");
            return true;
        }

        juce::Component::SafePointer<FocusAwareTextEditor> self (this);
        giveAwayKeyboardFocus();

        if (self != nullptr && onReturnKey != nullptr)
            onReturnKey();

        return true;
    }

    return juce::TextEditor::keyPressed (key);
}
