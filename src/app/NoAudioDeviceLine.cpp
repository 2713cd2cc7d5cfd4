#include "app/NoAudioDeviceLine.h"

#include "preferences/AudioSetup.h"

NoAudioDeviceLine::NoAudioDeviceLine (juce::AudioDeviceManager& deviceManager)
    : devices (deviceManager)
{
    setColour (juce::Label::textColourId, juce::Colour (0xffffb347));
    setJustificationType (juce::Justification::centredLeft);
    setMinimumHorizontalScale (1.0f);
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

void NoAudioDeviceLine::update()
{
    const auto text = AudioSetup::describeMissingDevice (devices);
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
