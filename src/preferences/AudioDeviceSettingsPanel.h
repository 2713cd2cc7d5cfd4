#pragma once

#include "preferences/AudioDeviceSetupDetails.h"
#include "preferences/SimpleDeviceManagerInputLevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    The controls of one audio device type: output and input device boxes, the
    active output and input channels, sample rate and buffer size. Every choice is
    applied at once to the device manager as the operator's own; a set-up the
    manager refuses is reported through the dialog service. Refreshes itself on
    every change of the device manager. Message thread only.

    Laid out only inside a ZorAudioDeviceSelectorComponent, which places it and
    takes its height from it.
*/
class AudioDeviceSettingsPanel : public juce::Component,
                                 private juce::ChangeListener
{
public:
    AudioDeviceSettingsPanel (juce::AudioIODeviceType& type, AudioDeviceSetupDetails& details, bool hideAdvancedWithButton);
    ~AudioDeviceSettingsPanel() override;

    void resized() override;

    /** Brings every control up to date with the device manager's open device. */
    void refreshPanel();

    enum class SetupChange { outputDevice, inputDevice, sampleRate, bufferSize };
    /** Applies the choice in one of the boxes to the device manager. */
    void applySetupChange (SetupChange change);

    /** Closes the open device and opens again the one the manager had open. */
    void restartDevice();
    void openDeviceControlPanel();
    void toggleAdvanced();

    static constexpr const char* openErrorTitle = "Error when trying to open audio device!";

    //==============================================================================
    /** A list of the open device's input (kind 0) or output (kind 1) channels, each
        switched on or off by a click on its marker, a double click or Return. */
    class ChannelSelectorListBox : public juce::ListBox,
                                   private juce::ListBoxModel
    {
    public:
        enum Kind { inputChannels = 0, outputChannels = 1 };

        ChannelSelectorListBox (const AudioDeviceSetupDetails& details, Kind kind, const juce::String& noItemsText);
        ~ChannelSelectorListBox() override;

        /** Reads the channel names of the open device again. */
        void refreshChannels();
        /** Switches the channel (or pair) of `row` on or off in the device manager. */
        void toggleChannel (int row);

        /** Whether the channel (or pair) of `row` is on in the device manager's set-up. */
        bool isChannelOn (int row) const;

        void paint (juce::Graphics&) override;

        int getNumRows() override { return items.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void returnKeyPressed (int row) override;

        /** The text of a pair of channels: "Out 1 + 2" for "Out 1" and "Out 2". */
        static juce::String nameForChannelPair (const juce::String& first, const juce::String& second);

        /** The switching rule: clears `index` when more than `minimum` are set;
            sets it, first making room when `maximum` are set already. */
        static void flipBit (juce::BigInteger& bits, int index, int minimum, int maximum);

        const AudioDeviceSetupDetails setup;
        const Kind kind;
        const juce::String noItemsText;
        /** The channel names shown, one per row. */
        juce::StringArray items;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelSelectorListBox)
    };

    //==============================================================================
    juce::AudioIODeviceType& type;
    AudioDeviceSetupDetails setup;

    std::unique_ptr<juce::ComboBox> outputDeviceBox, inputDeviceBox, sampleRateBox, bufferSizeBox;
    std::unique_ptr<juce::Label> outputDeviceLabel, inputDeviceLabel, sampleRateLabel, bufferSizeLabel;
    std::unique_ptr<ChannelSelectorListBox> outputChannelList, inputChannelList;
    std::unique_ptr<juce::Label> outputChannelLabel, inputChannelLabel;
    std::unique_ptr<SimpleDeviceManagerInputLevelMeter> inputLevelMeter;
    std::unique_ptr<juce::TextButton> controlPanelButton, advancedButton, resetDeviceButton;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshPanel(); }

    void updateOutputsComboBox();
    void updateInputsComboBox();
    void updateControlPanelButton();
    void updateResetButton();
    void updateSampleRateComboBox (juce::AudioIODevice& device);
    void updateBufferSizeComboBox (juce::AudioIODevice& device);
    void updateChannelList (std::unique_ptr<ChannelSelectorListBox>& list, std::unique_ptr<juce::Label>& label,
                            ChannelSelectorListBox::Kind kind, int numChannelNames);
    void fillDeviceBox (juce::ComboBox& box, bool inputs);
    void selectCurrentDevice (juce::ComboBox* box, bool inputs);
    juce::ComboBox& makeBox (std::unique_ptr<juce::ComboBox>& box, std::unique_ptr<juce::Label>& label, const juce::String& labelText);
    bool advancedSettingsShown() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceSettingsPanel)
};
