/*
 * Shows one of several messages about the audio device in a label. The setters store their text
 * and call update(), as do the change messages and the timer, and update() alone works out text,
 * colour and visibility afresh from the stored state.
 */
#include "app/NoAudioDeviceLine.h"

#include "preferences/AudioSetup.h"

NoAudioDeviceLine::NoAudioDeviceLine (juce::AudioDeviceManager& deviceManager)
    : devices (deviceManager)
{
    setJustificationType (juce::Justification::centredLeft);
    setMinimumHorizontalScale (1.0f);
    // Clicks pass through to whatever lies under the line.
    setInterceptsMouseClicks (false, false);
    devices.addChangeListener (this);
    update();
    startTimer (1000);
}

NoAudioDeviceLine::~NoAudioDeviceLine()
{
    stopTimer();
    devices.removeChangeListener (this);
}

void NoAudioDeviceLine::showDeviceStopped (const juce::String& text)
{
    stoppedText = text;
    update();
}

void NoAudioDeviceLine::clearDeviceStopped()
{
    stoppedText.clear();
    update();
}

void NoAudioDeviceLine::showNote (const juce::String& text, int forMs)
{
    note = text;
    // The end time may wrap past the 32-bit limit, which the comparison in update() allows for.
    // The time also runs while a more important text hides the note.
    noteUntilMs = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, forMs);
    update();
}

void NoAudioDeviceLine::update()
{
    auto text = stoppedText;
    auto colour = stoppedDeviceColour();

    if (text.isEmpty())
    {
        text = AudioSetup::describeMissingDevice (devices);
        colour = missingDeviceColour();
    }

    if (text.isEmpty() && note.isNotEmpty())
    {
        // Reading the unsigned difference as signed keeps it right across a wrap of the counter:
        // an end of 500 with the counter at 4294967000 gives 796 ms left.
        if ((juce::int32) (noteUntilMs - juce::Time::getMillisecondCounter()) > 0)
        {
            text = note;
            colour = juce::Colour (0xffd8d8d8);
        }
        else
        {
            note.clear();
        }
    }

    setColour (juce::Label::textColourId, colour);
    setText (text, juce::dontSendNotification);
    setVisible (text.isNotEmpty());
}

void NoAudioDeviceLine::paint (juce::Graphics& g)
{
    // Readable over whatever the timeline draws below it.
    g.setColour (juce::Colour (0xe0141414));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    juce::Label::paint (g);
}
