/*
 * Keeps a device-type box and a settings panel in step with the device manager. A choice in the
 * box, a change message and a timer tick all end in rebuildControls(), which selects the current
 * type, replaces the panel if needed and lays everything out. The item ids of the box are the
 * indices of the manager's type list plus one, and both the choice and the rebuild rely on that.
 */
#include "preferences/ZorAudioDeviceSelectorComponent.h"

ZorAudioDeviceSelectorComponent::ZorAudioDeviceSelectorComponent (juce::AudioDeviceManager& manager,
                                                                  int minInputs, int maxInputs,
                                                                  int minOutputs, int maxOutputs,
                                                                  bool showMidiInputList, bool showMidiOutputChoice,
                                                                  bool stereoPairs, bool hideAdvanced)
    : deviceManager (manager),
      minInputChannels (minInputs), maxInputChannels (maxInputs),
      minOutputChannels (minOutputs), maxOutputChannels (maxOutputs),
      showChannelsAsStereoPairs (stereoPairs), hideAdvancedWithButton (hideAdvanced)
{
    jassert (! showMidiInputList && ! showMidiOutputChoice);
    juce::ignoreUnused (showMidiInputList, showMidiOutputChoice);
    jassert (minInputChannels >= 0 && minInputChannels <= maxInputChannels);
    jassert (minOutputChannels >= 0 && minOutputChannels <= maxOutputChannels);

    // Asking for the types creates and scans them when nothing has yet.
    const auto& types = deviceManager.getAvailableDeviceTypes();

    // With a single type there is nothing to choose, so the box stays null and the other methods
    // test for that.
    if (types.size() > 1)
    {
        deviceTypeBox = std::make_unique<juce::ComboBox>();
        deviceTypeBox->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff464646));

        // Ids start at 1 because a ComboBox uses 0 for "nothing selected".
        for (int i = 0; i < types.size(); ++i)
            deviceTypeBox->addItem (types.getUnchecked (i)->getTypeName(), i + 1);

        addAndMakeVisible (*deviceTypeBox);
        deviceTypeBox->onChange = [this] { deviceTypeChosen(); };

        deviceTypeLabel = std::make_unique<juce::Label> (juce::String(), "Audio device type:");
        deviceTypeLabel->setJustificationType (juce::Justification::centredRight);
        deviceTypeLabel->attachToComponent (deviceTypeBox.get(), true);
    }

    deviceManager.addChangeListener (this);
    rebuildControls();
    startTimer (1000);
}

ZorAudioDeviceSelectorComponent::~ZorAudioDeviceSelectorComponent()
{
    // Change messages and timer ticks both call rebuildControls(), so they are stopped before the
    // controls it uses are deleted.
    deviceManager.removeChangeListener (this);
    stopTimer();
    settingsPanel = nullptr;
    // The label is attached to the box, so it goes first.
    deviceTypeLabel = nullptr;
    deviceTypeBox = nullptr;
}

void ZorAudioDeviceSelectorComponent::deviceTypeChosen()
{
    // With nothing selected the id is 0 and the index -1, for which the array returns null.
    auto* chosen = deviceManager.getAvailableDeviceTypes()[deviceTypeBox->getSelectedId() - 1];
    if (chosen == nullptr)
        return;

    // Dropping the panel makes the rebuild below create a new one even if the type's name is
    // unchanged.
    settingsPanel = nullptr;

    // A different type closes the open device, waits 1.5 s for the system's devices to
    // settle, then applies the set-up last used with the new type and notifies; the
    // same type changes nothing, so the panel is built again here.
    deviceManager.setCurrentAudioDeviceType (chosen->getTypeName(), true);
    rebuildControls();
}

void ZorAudioDeviceSelectorComponent::rebuildControls()
{
    const auto currentType = deviceManager.getCurrentAudioDeviceType();

    // Selects the matching item, whose id is read below. Without a notification, as that would run
    // deviceTypeChosen() and drop the panel at each tick.
    if (deviceTypeBox != nullptr)
        deviceTypeBox->setText (currentType, juce::dontSendNotification);

    // Most ticks stop here with the panel kept, so its controls survive the periodic rebuild.
    if (settingsPanel == nullptr || settingsPanelType != currentType)
    {
        settingsPanelType = currentType;
        settingsPanel = nullptr;

        // Without a box there is at most one type, at index 0; with no type at all the lookup
        // gives null and no panel is made.
        const auto index = deviceTypeBox != nullptr ? deviceTypeBox->getSelectedId() - 1 : 0;

        if (auto* type = deviceManager.getAvailableDeviceTypes()[index])
        {
            AudioDeviceSetupDetails details;
            details.manager = &deviceManager;
            details.minNumInputChannels = minInputChannels;
            details.maxNumInputChannels = maxInputChannels;
            details.minNumOutputChannels = minOutputChannels;
            details.maxNumOutputChannels = maxOutputChannels;
            details.useStereoPairs = showChannelsAsStereoPairs;

            settingsPanel = std::make_unique<AudioDeviceSettingsPanel> (*type, details, hideAdvancedWithButton);
            addAndMakeVisible (*settingsPanel);
            settingsPanel->refreshPanel();
        }
    }

    // Called directly, since the layout must follow a new panel even when this component's own
    // size has not changed.
    resized();
}

void ZorAudioDeviceSelectorComponent::resized()
{
    const auto x = juce::roundToInt (getWidth() * 0.35);
    const auto columnWidth = juce::roundToInt (getWidth() * 0.6);
    const auto space = itemHeight / 4;
    auto y = 15;

    if (deviceTypeBox != nullptr)
    {
        deviceTypeBox->setBounds (x, y, columnWidth, itemHeight);
        // With an item height of 24 the space is 6, so the content below the box starts at 15 + 24
        // + 18 = 57.
        y += itemHeight + 3 * space;
    }

    if (settingsPanel != nullptr)
    {
        // Runs before the height is read, so that a height the panel sets for itself there is the
        // one used.
        settingsPanel->resized();
        settingsPanel->setBounds (0, y, getWidth(), settingsPanel->getHeight());
        y += settingsPanel->getHeight() + space;
    }

    // A new height calls resized() once more from in here; that ends when the height comes out
    // unchanged. With the box and a panel 200 high it is 57 + 200 + 6 + 24 = 287.
    setSize (getWidth(), y + itemHeight);
}
