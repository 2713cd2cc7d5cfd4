/*
 * Builds the controls for one audio device type and writes the user's choices back to the device
 * manager. refreshPanel() creates, refills or drops controls to suit the current device, and
 * resized() then stacks whichever exist from top to bottom. Choices go through applySetupChange()
 * or the channel list's toggleChannel(); both take a copy of the manager's set-up, change it and
 * hand it back. The manager holds the settings and the controls only show them, so a control is
 * filled from the manager and not from remembered clicks.
 */
#include "preferences/AudioDeviceSettingsPanel.h"

#include "preferences/ZorAudioDeviceSelectorComponent.h"
#include "ui/DialogService.h"

namespace
{
const juce::Colour boxColour (0xff464646);
constexpr int rowHeight = 27;
constexpr int rowSpace = 8;
// Also sets the side of the square marker in a channel row and the width that reacts to a click,
// because the list reads both back through getRowHeight().
constexpr int channelRowHeight = 22;
} // namespace

AudioDeviceSettingsPanel::AudioDeviceSettingsPanel (juce::AudioIODeviceType& deviceType, AudioDeviceSetupDetails& details,
                                                    bool hideAdvancedWithButton)
    : type (deviceType), setup (details)
{
    // Without this button advancedSettingsShown() is always true, so the sample rate and buffer
    // size boxes stay in view.
    if (hideAdvancedWithButton)
    {
        advancedButton = std::make_unique<juce::TextButton> ("Show advanced settings...");
        addAndMakeVisible (*advancedButton);
        advancedButton->setClickingTogglesState (true);
        advancedButton->onClick = [this] { toggleAdvanced(); };
    }

    // JUCE requires a scan before a device type is asked for names or indexes, and refreshPanel()
    // asks for both.
    type.scanForDevices();
    // The destructor undoes this registration, so the manager must outlive the panel.
    setup.manager->addChangeListener (this);
}

AudioDeviceSettingsPanel::~AudioDeviceSettingsPanel()
{
    setup.manager->removeChangeListener (this);
}

//==============================================================================
juce::ComboBox& AudioDeviceSettingsPanel::makeBox (std::unique_ptr<juce::ComboBox>& box, std::unique_ptr<juce::Label>& label,
                                                   const juce::String& labelText)
{
    box = std::make_unique<juce::ComboBox>();
    box->setColour (juce::ComboBox::backgroundColourId, boxColour);
    addAndMakeVisible (*box);
    label = std::make_unique<juce::Label> (juce::String(), labelText);
    // An attached label sits to the left of its box and follows its position and visibility, so
    // resized() only has to deal with the boxes.
    label->attachToComponent (box.get(), true);
    return *box;
}

// Can be run again at any time: boxes and lists that exist are refilled in place, and selections
// are set without notification, so a refresh does not itself request a set-up change. The device
// boxes come first because they are needed even when no device is open.
void AudioDeviceSettingsPanel::refreshPanel()
{
    updateOutputsComboBox();
    updateInputsComboBox();
    updateControlPanelButton();
    updateResetButton();

    if (auto* device = setup.manager->getCurrentAudioDevice())
    {
        updateChannelList (outputChannelList, outputChannelLabel, ChannelSelectorListBox::outputChannels,
                           device->getOutputChannelNames().size());
        updateChannelList (inputChannelList, inputChannelLabel, ChannelSelectorListBox::inputChannels,
                           device->getInputChannelNames().size());
        updateSampleRateComboBox (*device);
        updateBufferSizeComboBox (*device);
    }
    else
    {
        // With no device open there are no channels, rates or sizes to offer. The device boxes
        // stay, so that another device can still be picked.
        outputChannelLabel = nullptr;
        outputChannelList = nullptr;
        inputChannelLabel = nullptr;
        inputChannelList = nullptr;
        sampleRateLabel = nullptr;
        sampleRateBox = nullptr;
        bufferSizeLabel = nullptr;
        bufferSizeBox = nullptr;

        // -1 is the id of the "no output" and "no input" items that fillDeviceBox() adds.
        if (outputDeviceBox != nullptr)
            outputDeviceBox->setSelectedId (-1, juce::dontSendNotification);
        if (inputDeviceBox != nullptr)
            inputDeviceBox->setSelectedId (-1, juce::dontSendNotification);
    }

    sendLookAndFeelChange();
    resized();

    // This height counts when resized() returned early for lack of its expected parent. Otherwise
    // a changed height runs resized() again, which sets the stacked height. Hidden children are
    // measured too.
    int lowest = 0;
    for (auto* child : getChildren())
        lowest = juce::jmax (lowest, child->getBottom());
    setSize (getWidth(), lowest + 4);
}

void AudioDeviceSettingsPanel::updateOutputsComboBox()
{
    // A type that does not separate inputs from outputs gets this box even when no outputs are
    // wanted, since it is then the only way to choose a device.
    if (setup.maxNumOutputChannels > 0 || ! type.hasSeparateInputsAndOutputs())
    {
        if (outputDeviceBox == nullptr)
        {
            makeBox (outputDeviceBox, outputDeviceLabel, type.hasSeparateInputsAndOutputs() ? "Output:" : "Device:");
            outputDeviceBox->onChange = [this] { applySetupChange (SetupChange::outputDevice); };
        }

        fillDeviceBox (*outputDeviceBox, false);
    }

    // The box may never have been made; selectCurrentDevice() accepts null for that case.
    selectCurrentDevice (outputDeviceBox.get(), false);
}

void AudioDeviceSettingsPanel::updateInputsComboBox()
{
    // For types with one combined device there is no input box; applySetupChange() copies the
    // output name to the input instead.
    if (setup.maxNumInputChannels > 0 && type.hasSeparateInputsAndOutputs())
    {
        if (inputDeviceBox == nullptr)
        {
            makeBox (inputDeviceBox, inputDeviceLabel, "Input:");
            inputDeviceBox->onChange = [this] { applySetupChange (SetupChange::inputDevice); };
            inputLevelMeter = std::make_unique<SimpleDeviceManagerInputLevelMeter> (*setup.manager);
            addAndMakeVisible (*inputLevelMeter);
        }

        fillDeviceBox (*inputDeviceBox, true);
    }

    selectCurrentDevice (inputDeviceBox.get(), true);
}

void AudioDeviceSettingsPanel::fillDeviceBox (juce::ComboBox& box, bool inputs)
{
    box.clear (juce::dontSendNotification);

    const auto names = type.getDeviceNames (inputs);
    // Ids are the device index plus one, because ComboBox reserves 0 for "nothing selected": the
    // third name, index 2, gets id 3. selectCurrentDevice() relies on the same mapping.
    for (int i = 0; i < names.size(); ++i)
        box.addItem (names[i], i + 1);

    box.addItem (inputs ? "no input" : "no output", -1);
    box.setSelectedId (-1, juce::dontSendNotification);
}

void AudioDeviceSettingsPanel::selectCurrentDevice (juce::ComboBox* box, bool inputs)
{
    if (box == nullptr)
        return;

    // The index is negative when no device is open or the open one is not of this type, which
    // selects the "none" item; index 0 selects id 1.
    const auto index = type.getIndexOfDevice (setup.manager->getCurrentAudioDevice(), inputs);
    box->setSelectedId (index < 0 ? -1 : index + 1, juce::dontSendNotification);
}

void AudioDeviceSettingsPanel::updateControlPanelButton()
{
    // Dropped first on each call, so a button made for the previous device does not linger when
    // the new one has no control panel.
    controlPanelButton = nullptr;

    auto* device = setup.manager->getCurrentAudioDevice();
    if (device != nullptr && device->hasControlPanel())
    {
        controlPanelButton = std::make_unique<juce::TextButton> ("Control Panel", "Opens the device's own control panel");
        addAndMakeVisible (*controlPanelButton);
        controlPanelButton->onClick = [this] { openDeviceControlPanel(); };
    }

    resized();
}

void AudioDeviceSettingsPanel::updateResetButton()
{
    auto* device = setup.manager->getCurrentAudioDevice();

    if (device != nullptr && device->hasControlPanel())
    {
        // Unlike the control panel button, this one is kept across refreshes as long as the device
        // has a control panel.
        if (resetDeviceButton == nullptr)
        {
            resetDeviceButton = std::make_unique<juce::TextButton> (
                "Reset Device", "Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel");
            addAndMakeVisible (*resetDeviceButton);
            resetDeviceButton->onClick = [this] { restartDevice(); };
            resized();
        }
    }
    else
    {
        resetDeviceButton = nullptr;
    }
}

void AudioDeviceSettingsPanel::updateChannelList (std::unique_ptr<ChannelSelectorListBox>& list, std::unique_ptr<juce::Label>& label,
                                                  ChannelSelectorListBox::Kind kind, int numChannelNames)
{
    const auto outputs = kind == ChannelSelectorListBox::outputChannels;
    const auto minimum = outputs ? setup.minNumOutputChannels : setup.minNumInputChannels;
    const auto maximum = outputs ? setup.maxNumOutputChannels : setup.maxNumInputChannels;

    // A list appears only if there is a choice to make: with a minimum of 2, a device with 2
    // channels gets none, while one with 8 does. A maximum of 0 means this direction is not wanted
    // at all.
    if (maximum > 0 && minimum < numChannelNames)
    {
        if (list == nullptr)
        {
            list = std::make_unique<ChannelSelectorListBox> (setup, kind, outputs ? "(no audio output channels found)"
                                                                                  : "(no audio input channels found)");
            addAndMakeVisible (*list);
            label = std::make_unique<juce::Label> (juce::String(), outputs ? "Active output channels:" : "Active input channels:");
            label->setJustificationType (juce::Justification::centredRight);
            label->attachToComponent (list.get(), true);
        }

        // Needed for an existing list as well, since the channel names change with the device.
        list->refreshChannels();
    }
    else
    {
        label = nullptr;
        list = nullptr;
    }
}

void AudioDeviceSettingsPanel::updateSampleRateComboBox (juce::AudioIODevice& device)
{
    if (sampleRateBox == nullptr)
    {
        makeBox (sampleRateBox, sampleRateLabel, "Sample rate:");
    }
    else
    {
        sampleRateBox->clear (juce::dontSendNotification);
        // The callback is taken off while the items are rebuilt and put back at the end, so that
        // refilling is not taken for a choice by the user.
        sampleRateBox->onChange = nullptr;
    }

    for (auto rate : device.getAvailableSampleRates())
    {
        // The rounded rate doubles as the item id, so 44100.0 becomes id 44100 and
        // applySetupChange() can read the rate straight from the selection. An id of 0 is not
        // allowed in a ComboBox.
        const auto id = juce::roundToInt (rate);
        // Two rates that round alike are one item.
        if (id > 0 && sampleRateBox->indexOfItemId (id) < 0)
            sampleRateBox->addItem (juce::String (id) + " Hz", id);
    }

    // If the current rate is not among the items, nothing is selected and the id reads as 0, which
    // applySetupChange() ignores.
    sampleRateBox->setSelectedId (juce::roundToInt (device.getCurrentSampleRate()), juce::dontSendNotification);
    sampleRateBox->onChange = [this] { applySetupChange (SetupChange::sampleRate); };
}

void AudioDeviceSettingsPanel::updateBufferSizeComboBox (juce::AudioIODevice& device)
{
    if (bufferSizeBox == nullptr)
    {
        makeBox (bufferSizeBox, bufferSizeLabel, "Audio buffer size:");
    }
    else
    {
        bufferSizeBox->clear (juce::dontSendNotification);
        bufferSizeBox->onChange = nullptr;
    }

    // The rate only serves the millisecond text here. The fallback prevents a division by zero
    // when the device reports no rate; 512 samples at 48000 Hz read as 10.7 ms.
    auto rate = device.getCurrentSampleRate();
    if (rate == 0.0)
        rate = 48000.0;

    // The size itself is the item id, so zero, negative and repeated sizes are left out.
    for (auto size : device.getAvailableBufferSizes())
        if (size > 0 && bufferSizeBox->indexOfItemId (size) < 0)
            bufferSizeBox->addItem (juce::String (size) + " samples (" + juce::String (size * 1000.0 / rate, 1) + " ms)", size);

    bufferSizeBox->setSelectedId (device.getCurrentBufferSizeSamples(), juce::dontSendNotification);
    bufferSizeBox->onChange = [this] { applySetupChange (SetupChange::bufferSize); };
}

//==============================================================================
void AudioDeviceSettingsPanel::applySetupChange (SetupChange change)
{
    auto& manager = *setup.manager;
    // Starting from a copy of the current set-up keeps the settings that this change does not
    // concern.
    auto config = manager.getAudioDeviceSetup();
    juce::String error;

    if (change == SetupChange::outputDevice || change == SetupChange::inputDevice)
    {
        // Both names are read whichever box changed. A negative id stands for "none" and must give
        // an empty name, not the item's text.
        if (outputDeviceBox != nullptr)
            config.outputDeviceName = outputDeviceBox->getSelectedId() < 0 ? juce::String() : outputDeviceBox->getText();

        if (inputDeviceBox != nullptr)
            config.inputDeviceName = inputDeviceBox->getSelectedId() < 0 ? juce::String() : inputDeviceBox->getText();

        // A combined device has to be named for both directions, and only the output box exists to
        // name it.
        if (! type.hasSeparateInputsAndOutputs())
            config.inputDeviceName = config.outputDeviceName;

        // The old channel choice belonged to the previous device, so the manager is told to pick
        // default channels for the direction that changed.
        if (change == SetupChange::inputDevice)
            config.useDefaultInputChannels = true;
        else
            config.useDefaultOutputChannels = true;

        // Passing true marks this as the user's own choice of device, which the manager remembers
        // as such.
        error = manager.setAudioDeviceSetup (config, true);

        // The manager may not have opened what was asked for, so the boxes are set back to the
        // device that is really current.
        selectCurrentDevice (inputDeviceBox.get(), true);
        selectCurrentDevice (outputDeviceBox.get(), false);
        updateControlPanelButton();
        resized();
    }
    else if (change == SetupChange::sampleRate)
    {
        // An id of 0 means no item is selected, and then the set-up is left alone.
        if (sampleRateBox != nullptr && sampleRateBox->getSelectedId() > 0)
        {
            config.sampleRate = sampleRateBox->getSelectedId();
            error = manager.setAudioDeviceSetup (config, true);
        }
    }
    else if (bufferSizeBox != nullptr && bufferSizeBox->getSelectedId() > 0)
    {
        config.bufferSize = bufferSizeBox->getSelectedId();
        error = manager.setAudioDeviceSetup (config, true);
    }

    // setAudioDeviceSetup() returns an empty string on success and otherwise a text for the user,
    // shown as it is.
    if (error.isNotEmpty())
        DialogService::getInstance().showMessageBox ({ juce::MessageBoxIconType::WarningIcon, openErrorTitle, error, {} }, [] (int) {});
}

void AudioDeviceSettingsPanel::restartDevice()
{
    // The close has to come first: restartLastAudioDevice() does nothing while a device is open.
    setup.manager->closeAudioDevice();
    setup.manager->restartLastAudioDevice();
}

void AudioDeviceSettingsPanel::openDeviceControlPanel()
{
    // The device is asked for at the time of the click, because the one the button was made for
    // may be gone.
    auto* device = setup.manager->getCurrentAudioDevice();
    if (device == nullptr)
        return;

    bool changed = false;
    {
        // Blocks the rest of the interface while the device's own panel is up.
        juce::Component modalWindow;
        modalWindow.setOpaque (true);
        modalWindow.addToDesktop (0);
        modalWindow.enterModalState();
        changed = device->showControlPanel();
    }

    // A true result means the device must be reopened for its new settings to take effect. The
    // modal window has gone out of scope by now, so the interface is released before the restart.
    if (changed)
    {
        restartDevice();
        if (auto* top = getTopLevelComponent())
            top->toFront (true);
    }
}

void AudioDeviceSettingsPanel::toggleAdvanced()
{
    // JUCE flips the toggle state before it calls onClick, so this already reads the new state: on
    // gives "Hide advanced settings...".
    advancedButton->setButtonText ((advancedButton->getToggleState() ? "Hide " : "Show ") + juce::String ("advanced settings..."));
    resized();
}

bool AudioDeviceSettingsPanel::advancedSettingsShown() const
{
    return advancedButton == nullptr || advancedButton->getToggleState();
}

//==============================================================================
void AudioDeviceSettingsPanel::resized()
{
    // Nothing is placed until the panel sits inside the selector component; until then children
    // keep their bounds.
    if (findParentComponentOfClass<ZorAudioDeviceSelectorComponent>() == nullptr)
        return;

    // The left 35% is room for the labels. At a width of 500 the controls start at 175 and are 300
    // wide, which leaves 25 at the right.
    const auto x = juce::roundToInt (getWidth() * 0.35);
    const auto columnWidth = juce::roundToInt (getWidth() * 0.6);
    auto y = 0;

    if (outputDeviceBox != nullptr)
    {
        outputDeviceBox->setBounds (x, y, columnWidth, rowHeight);
        y += rowHeight + rowSpace;
    }

    if (inputDeviceBox != nullptr)
    {
        // The meter takes the last 50 pixels of the column: with x = 175 and a column of 300 it
        // starts at 425, and the box is 300 - 50 - 8 = 242 wide.
        const auto meterWidth = juce::jmin (50, columnWidth);
        if (inputLevelMeter != nullptr)
            inputLevelMeter->setBounds (x + columnWidth - meterWidth, y, meterWidth, rowHeight);
        inputDeviceBox->setBounds (x, y, juce::jmax (0, columnWidth - meterWidth - rowSpace), rowHeight);
        y += rowHeight + rowSpace;
    }

    for (const auto& pair : { std::make_pair (outputChannelList.get(), outputChannelLabel.get()),
                        std::make_pair (inputChannelList.get(), inputChannelLabel.get()) })
    {
        auto* list = pair.first;
        if (list == nullptr)
            continue;

        list->setRowHeight (channelRowHeight);
        // Between one and four rows are visible and the rest scroll: six channels give 4 * 22 = 88
        // pixels, as the outline is 0. An empty list keeps one row of height for its "no channels"
        // text.
        const auto height = channelRowHeight * juce::jlimit (1, 4, list->getNumRows()) + 2 * list->getOutlineThickness();
        list->setBounds (x, y, columnWidth, height);
        // Centres the label on the list's height. It must follow the list's setBounds(), which
        // moves the attached label to a place of its own.
        if (pair.second != nullptr)
            pair.second->setBounds (0, list->getBounds().getCentreY() - 13, x, rowHeight);
        y += height + rowSpace;
    }

    y += rowSpace;

    if (advancedButton != nullptr && sampleRateBox != nullptr && bufferSizeBox != nullptr)
    {
        advancedButton->setBounds (x, y, columnWidth, rowHeight);
        advancedButton->changeWidthToFitText (rowHeight);
        y += rowHeight + rowSpace;
    }

    const auto advancedShown = advancedSettingsShown();

    for (auto* box : { sampleRateBox.get(), bufferSizeBox.get() })
    {
        if (box == nullptr)
            continue;

        // Hidden boxes take no height, so the rows below move up. Their attached labels hide with
        // them.
        box->setVisible (advancedShown);
        if (advancedShown)
        {
            box->setBounds (x, y, columnWidth, rowHeight);
            y += rowHeight + rowSpace;
        }
    }

    // A device with a control panel of its own: its two buttons on one row below the boxes.
    if (controlPanelButton != nullptr || resetDeviceButton != nullptr)
    {
        auto left = x;
        for (auto* button : { controlPanelButton.get(), resetDeviceButton.get() })
        {
            if (button == nullptr)
                continue;

            // The width has to be settled before the next button's left edge is worked out from
            // it.
            button->changeWidthToFitText (rowHeight);
            button->setTopLeftPosition (left, y);
            left += button->getWidth() + rowSpace;
        }
        y += rowHeight + rowSpace;
    }

    // A changed height makes setSize() call resized() again. That ends after one more pass,
    // because y depends on the width and the controls but not on the height; keep it so when
    // adding rows.
    setSize (getWidth(), y + rowSpace);
}

//==============================================================================
AudioDeviceSettingsPanel::ChannelSelectorListBox::ChannelSelectorListBox (const AudioDeviceSetupDetails& details, Kind listKind,
                                                                          const juce::String& noRowsText)
    : juce::ListBox ({}, nullptr), setup (details), kind (listKind), noItemsText (noRowsText)
{
    // The list is its own model. The destructor unsets it so that ListBox makes no model calls
    // while the object is being torn down.
    setModel (this);
    setOutlineThickness (0);
}

AudioDeviceSettingsPanel::ChannelSelectorListBox::~ChannelSelectorListBox()
{
    setModel (nullptr);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::refreshChannels()
{
    // With no device open the names stay empty, and paint() then shows the "no items" text.
    items.clear();

    if (auto* device = setup.manager->getCurrentAudioDevice())
    {
        const auto names = kind == inputChannels ? device->getInputChannelNames() : device->getOutputChannelNames();

        if (setup.useStereoPairs)
        {
            // An odd last channel gets a row of its own: five channels make three rows, for 0 and
            // 1, 2 and 3, and 4 alone.
            for (int i = 0; i < names.size(); i += 2)
                items.add (i + 1 < names.size() ? nameForChannelPair (names[i], names[i + 1]) : names[i].trim());
        }
        else
        {
            items = names;
        }
    }

    // updateContent() makes the list ask for the row count again; the repaint covers new names
    // when the count is unchanged.
    updateContent();
    repaint();
}

juce::String AudioDeviceSettingsPanel::ChannelSelectorListBox::nameForChannelPair (const juce::String& first, const juce::String& second)
{
    juce::String common;

    // Finds the longest shared start, ignoring case and never taking in the whole first name.
    // "Output 1" and "Output 2" share "Output ", which gives "Output 1 + 2"; "Left" and "Right"
    // share nothing and give "Left + Right".
    for (int j = 0; j < first.length(); ++j)
        if (first.substring (0, j).equalsIgnoreCase (second.substring (0, j)))
            common = first.substring (0, j);

    // Split only at white space: "In 11" and "In 12" must not give "In 11 + 2".
    while (common.isNotEmpty() && ! juce::CharacterFunctions::isWhitespace (common.getLastCharacter()))
        common = common.dropLastCharacters (1);

    return first.trim() + " + " + second.substring (common.length()).trim();
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::flipBit (juce::BigInteger& bits, int index, int minimum, int maximum)
{
    const auto numOn = bits.countNumberOfSetBits();

    if (bits[index])
    {
        // At the minimum a click on a lit channel changes nothing.
        if (numOn > minimum)
            bits.setBit (index, false);
        return;
    }

    // At the maximum another channel gives way. With a maximum of 2 and bits 2 and 3 on, switching
    // on 5 clears 2, while switching on 0 clears 3. The check for numOn > 0 ensures there is a bit
    // to find.
    if (numOn >= maximum && numOn > 0)
    {
        const auto lowest = bits.findNextSetBit (0);
        bits.clearBit (index > lowest ? lowest : bits.getHighestBit());
    }

    bits.setBit (index, true);
}

bool AudioDeviceSettingsPanel::ChannelSelectorListBox::isChannelOn (int row) const
{
    const auto config = setup.manager->getAudioDeviceSetup();
    const auto& bits = kind == inputChannels ? config.inputChannels : config.outputChannels;
    // In stereo, row 1 stands for channels 2 and 3 and counts as on if either is. Bits past the
    // end of the set read as off.
    return setup.useStereoPairs ? (bits[row * 2] || bits[row * 2 + 1]) : bits[row];
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::toggleChannel (int row)
{
    if (! juce::isPositiveAndBelow (row, items.size()))
        return;

    auto config = setup.manager->getAudioDeviceSetup();
    const auto inputs = kind == inputChannels;
    auto& bits = inputs ? config.inputChannels : config.outputChannels;
    const auto minimum = inputs ? setup.minNumInputChannels : setup.minNumOutputChannels;
    const auto maximum = inputs ? setup.maxNumInputChannels : setup.maxNumOutputChannels;

    // While the default flag is set the manager ignores the channel bits, so it must be cleared
    // for this choice to count.
    if (inputs)
        config.useDefaultInputChannels = false;
    else
        config.useDefaultOutputChannels = false;

    if (setup.useStereoPairs)
    {
        // Folds channels into pairs, so channels 2 and 3 become bit 1, and halves the limits to
        // match: a maximum of 2 channels is one pair.
        juce::BigInteger pairs;
        for (int i = 0; i < 256; i += 2)
            pairs.setBit (i / 2, bits[i] || bits[i + 1]);

        flipBit (pairs, row, minimum / 2, maximum / 2);

        // Unfolds each pair onto both its channels, so another pair that was only half on comes
        // out fully on.
        for (int i = 0; i < 256; ++i)
            bits.setBit (i, pairs[i / 2]);
    }
    else
    {
        flipBit (bits, row, minimum, maximum);
    }

    // A refusal is not reported: the list repaints from the set-up the manager kept.
    setup.manager->setAudioDeviceSetup (config, true);
    repaint();
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::paint (juce::Graphics& g)
{
    juce::ListBox::paint (g);

    if (items.isEmpty())
    {
        g.setColour (juce::Colour (0xff808080));
        g.setFont (0.5f * (float) getRowHeight());
        g.drawText (noItemsText, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
    }
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE may ask for rows beyond the last item, and these are left blank.
    if (! juce::isPositiveAndBelow (row, items.size()))
        return;

    const auto numRows = getNumRows();
    const auto first = row == 0;
    const auto last = row == numRows - 1;
    const auto w = (float) width;
    const auto h = (float) height;
    const auto markerX = (float) (getRowHeight() - height);
    constexpr float radius = 5.0f;

    juce::Path background;
    // The four flags are top left, top right, bottom left and bottom right. Only the outer corners
    // of the first and last rows are rounded, so the rows together look like one box.
    if (numRows == 1)
        background.addRoundedRectangle (0.0f, 0.0f, w, h, radius, radius, true, true, true, true);
    else if (first)
        background.addRoundedRectangle (0.0f, 0.0f, w, h, radius, radius, true, true, false, false);
    else if (last)
        background.addRoundedRectangle (0.0f, 0.0f, w, h, radius, radius, false, false, true, true);
    else
        background.addRectangle (0.0f, 0.0f, w, h);
    g.setColour (juce::Colour (0xff464646));
    g.fillPath (background);

    const auto on = isChannelOn (row);

    juce::Path marker;
    // The marker rounds its left corners only, to match the background. Below the first row it
    // starts one pixel lower, which leaves a thin line between markers.
    if (numRows == 1)
        marker.addRoundedRectangle (markerX, 0.0f, h, h, radius, radius, true, false, true, false);
    else if (first)
        marker.addRoundedRectangle (markerX, 0.0f, h, h, radius, radius, true, false, false, false);
    else if (last)
        marker.addRoundedRectangle (markerX, 1.0f, h, h - 1.0f, radius, radius, false, false, true, false);
    else
        marker.addRectangle (markerX, 1.0f, h, h - 1.0f);
    g.setColour (juce::Colour (on ? 0xff90ee90 : 0xffadd8e6));
    g.fillPath (marker);

    g.setColour (findColour (juce::ListBox::textColourId, true).withMultipliedAlpha (on ? 1.0f : 0.6f));
    g.setFont (h * 0.6f);
    const auto textX = getRowHeight() + 5;
    g.drawText (items[row], textX, 0, width - textX, height, juce::Justification::centredLeft, false);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // A click anywhere selects the row, which lets the return key switch it afterwards.
    selectRow (row);

    // Only a click on the marker square switches.
    if (e.x < getRowHeight())
        toggleChannel (row);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    // The position is not checked here, so a double click on the name switches the channel too.
    toggleChannel (row);
}

void AudioDeviceSettingsPanel::ChannelSelectorListBox::returnKeyPressed (int row)
{
    toggleChannel (row);
}
