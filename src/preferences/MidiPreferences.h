#pragma once

#include "preferences/MidiDeviceLists.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    The "MIDI" page: the system's MIDI inputs and outputs, each ticked for the
    project by an entry under `midiSettings` (`midiInput`/`midiOutput`, keyed by
    name, carrying the device's last identifier). Other parts open and close the
    devices as entries come and go or change identifier. Message thread only.
*/
class MidiPreferences : public juce::Component
{
public:
    /**
        One list of devices, its own model. `refreshDevices` reads each input's
        state (repainting when one changed) and acts on a change of
        the system's list only once the list has held still for one more call:
        then each entry takes the identifier of the first device of its name.
        An entry whose device is absent stays, shown as an offline row that can
        be unticked; when its device comes back the entry is taken out and put
        back in its place with the device's identifier, so the device is opened
        anew. An entry goes only when the operator unticks it.
    */
    class DeviceListBox : public juce::ListBox,
                          public juce::ListBoxModel
    {
    public:
        DeviceListBox (juce::ValueTree devicesNode, const juce::Identifier& entryType, bool inputs,
                       const juce::String& noItemsMessage);

        void refreshDevices();
        void toggleEntry (int row);

        int getNumRows() override;
        void paint (juce::Graphics&) override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void returnKeyPressed (int lastRowSelected) override;

        /** The name shown in a row ("" past the end); `offline` for an entry without its device. */
        juce::String rowName (int row, bool* offline = nullptr) const;

        /** All a row shows: its name, then " (offline)" for an entry without its
            device, or the device's state as MidiDeviceLists::inputStatus tells it. */
        juce::String rowText (int row) const;

        /** Whether a row is shown ticked: its device has an entry, or it is one of the
            program's own JACK MIDI ports (isOwnJackPort), which are always on. */
        bool isTicked (int row) const;

        /** The program's own JACK MIDI input or output: ports of its JACK client that
            exist while a JACK device is open and are always in use then, so their rows
            are ticked and cannot be unticked. */
        static bool isOwnJackPort (const juce::MidiDeviceInfo& device);

        const juce::String noItemsMessage;
        juce::Array<juce::MidiDeviceInfo> items;
        /** The state shown after each of `items`, as refreshDevices() last read it. */
        juce::StringArray itemStatus;
        juce::ValueTree devicesNode;
        bool syncPending = true;

    private:
        juce::ValueTree findEntry (const juce::String& name) const;
        juce::StringArray offlineEntries() const;

        const juce::Identifier entryType;
        const bool listsInputs;
        juce::StringArray absentEntries; // entries whose device the last synchronisation missed
    };

    class MidiInputSelectorComponentListBox : public DeviceListBox
    {
    public:
        explicit MidiInputSelectorComponentListBox (juce::ValueTree node);
    };

    class MidiOutputSelectorComponentListBox : public DeviceListBox
    {
    public:
        explicit MidiOutputSelectorComponentListBox (juce::ValueTree node);
    };

    explicit MidiPreferences (juce::ValueTree midiSettingsNode);
    ~MidiPreferences() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ValueTree midiSettings;
    std::unique_ptr<MidiOutputSelectorComponentListBox> outputList;
    std::unique_ptr<MidiInputSelectorComponentListBox> inputList;

    JUCE_DECLARE_NON_COPYABLE (MidiPreferences)
};
