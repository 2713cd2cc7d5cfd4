/*
 * Puts the device selector in a scrolling page and keeps a warning line above it in step with the
 * application's device manager. The manager's change messages and a one-second timer end in the
 * same update, which works out the reason text afresh and shows the line while there is one. The
 * layout goes by the line's visibility, so the page is laid out again when that flips.
 */
#include "preferences/AudioSetup.h"

#include "jack/JackServerProbe.h"

namespace
{
constexpr int noDeviceLineHeight = 40;
} // namespace

AudioSetup::AudioSetup (juce::AudioDeviceManager& applicationDeviceManager)
    : applicationDevices (applicationDeviceManager)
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
    // `false` leaves the selector owned by the unique_ptr; the viewport only becomes its parent in
    // place of the page.
    viewport.setViewedComponent (selector.get(), false);

    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (12);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffc0c0c0));
    addAndMakeVisible (viewport);

    noDeviceLine.setColour (juce::Label::textColourId, juce::Colour (0xffffb347));
    noDeviceLine.setJustificationType (juce::Justification::centredLeft);
    noDeviceLine.setMinimumHorizontalScale (1.0f);
    addChildComponent (noDeviceLine);
    applicationDevices.addChangeListener (this);
    // Has to follow the building of the selector: with no device open this shows the line and
    // calls resized(), which uses the selector.
    updateNoDeviceLine();
    startTimer (1000);
}

AudioSetup::~AudioSetup()
{
    // The timer and the listener stop first, so neither calls into a half-dismantled page. The
    // viewport lets go of the selector before it is deleted, and the look-and-feel is unset while
    // that member still exists.
    stopTimer();
    applicationDevices.removeChangeListener (this);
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
    auto area = getLocalBounds();

    if (noDeviceLine.isVisible())
        noDeviceLine.setBounds (area.removeFromTop (noDeviceLineHeight).reduced (15, 0));

    viewport.setBounds (area);
    // The selector's own layout then sets the height its content needs.
    selector->setBounds (0, 0, getWidth(), selector->getItemHeight());
}

void AudioSetup::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateNoDeviceLine();
}

void AudioSetup::updateNoDeviceLine()
{
    const auto text = describeMissingDevice (applicationDevices);
    const bool show = text.isNotEmpty();

    noDeviceLine.setText (text, juce::dontSendNotification);

    // Most ticks change nothing, so the layout runs only when the line appears or goes.
    if (show != noDeviceLine.isVisible())
    {
        noDeviceLine.setVisible (show);
        resized();
    }
}

juce::String AudioSetup::describeMissingDevice (juce::AudioDeviceManager& manager)
{
    // A device whose server ended stays the manager's current one, closed.
    if (auto* device = manager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        return {};

    juce::StringArray reasons;
    bool jackOffered = false, anyDevice = false, noJackServer = false;

    // With JACK finding no server and ALSA listing nothing, the loop sets noJackServer and adds
    // "ALSA has no device"; the JACK reason is then put in front and both are joined by "and".
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        const auto name = type->getTypeName();
        const bool isJack = name == "JACK";
        jackOffered = jackOffered || isJack;

        if (! type->getDeviceNames (false).isEmpty() || ! type->getDeviceNames (true).isEmpty())
            anyDevice = true;
        else if (! isJack)
            reasons.add (name + " has no device");
        // JACK lists nothing both when no server runs and when the server has no ports.
        else if (JackServerProbe::lastFoundNoServer())
            noJackServer = true;
        else if (JackServerProbe::lastFoundRefusal())
            reasons.add ("the JACK server turned the program's client away");
        else
            reasons.add ("the JACK server offers no device");
    }

    if (! jackOffered || noJackServer)
        reasons.insert (0, "no JACK server is running (start jackd, or PipeWire's JACK layer with pw-jack)");

    // A listed device that is still not open means opening failed; this can stand beside another
    // type's reason.
    if (anyDevice || reasons.isEmpty())
        reasons.add ("the chosen device could not be opened");

    return "No audio device is open, so nothing plays: " + reasons.joinIntoString (" and ") + ".";
}
