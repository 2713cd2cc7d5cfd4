#include "preferences/AudioSetup.h"

AudioSetup::AudioSetup (juce::AudioDeviceManager& applicationDeviceManager)
{
    setLookAndFeel (&lookAndFeel);
    lookAndFeel.comboBoxCornerRadius = 3;
    lookAndFeel.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff282828));
    lookAndFeel.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffc0c0c0));
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colour (0xff90ee90));

    // Channel limits 0..256 of each kind: every channel, the last one too, may be off.
    selector = std::make_unique<ZorAudioDeviceSelectorComponent> (applicationDeviceManager, 0, 256, 0, 256,
                                                                  false, false, false, false);
    addAndMakeVisible (*selector);
    viewport.setViewedComponent (selector.get(), false);

    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (12);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffc0c0c0));
    addAndMakeVisible (viewport);
}

AudioSetup::~AudioSetup()
{
    viewport.setViewedComponent (nullptr, false);
    selector = nullptr;
    setLookAndFeel (nullptr);
}

void AudioSetup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff282828));
}

void AudioSetup::resized()
{
    viewport.setBounds (getLocalBounds());
    // The selector's own layout then sets the height its content needs.
    selector->setBounds (0, 0, getWidth(), selector->getItemHeight());
}
