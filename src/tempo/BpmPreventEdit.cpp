/*
 * Paints a notice over its area and hides it after a pause. show() and mouseMove() renew a time
 * stamp that timerCallback() checks about once a second; the enter and exit handlers set the flag
 * that holds the overlay open.
 */
#include "tempo/BpmPreventEdit.h"

BpmPreventEdit::~BpmPreventEdit()
{
    stopTimer();
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

void BpmPreventEdit::show()
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.cancelAnimation (this, false);

    if (! isVisible() || getAlpha() < 1.0f)
    {
        setAlpha (1.0f);
        setVisible (true);
    }

    lastActivityMs = juce::Time::getMillisecondCounter();

    // Left running if already started: the stamp alone extends the hold.
    if (! isTimerRunning())
        startTimer (1000);
}

void BpmPreventEdit::mouseMove (const juce::MouseEvent&)
{
    lastActivityMs = juce::Time::getMillisecondCounter();
}

void BpmPreventEdit::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x0dff0000));
    g.setColour (juce::Colours::white);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

void BpmPreventEdit::timerCallback()
{
    // The timer keeps running here, so the first tick after the pointer leaves can start the fade.
    if (pointerInside)
        return;

    if (juce::Time::getMillisecondCounter() - lastActivityMs <= 1000)
        return;

    if (isVisible())
        juce::Desktop::getInstance().getAnimator().fadeOut (this, 1000);

    setVisible (false);
    stopTimer();
}
