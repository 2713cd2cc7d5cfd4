#pragma once

#include "engine/TransportCommands.h"
#include "sync/BarBeatTransportDisplay.h"
#include "sync/BpmSignatureDisplay.h"
#include "sync/ExternalSyncDisplay.h"
#include "sync/TimecodeTransportDisplay.h"
#include "ui/DisplayPoll.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

//==============================================================================
/** What the transport bar asks of the window that holds it: the transport and its
    audio engine (the main click), the external sync state and panel, and the return
    to the start position. Message thread. */
class TransportBarOwner : public TransportCommands
{
public:
    /** The external sync state code 0..4 that colours the sync switch. */
    virtual int getExternalSyncState() const noexcept = 0;
    /** The panel the sync button opens in a call-out; null when there is none. */
    virtual juce::Component* getExternalSyncPanel() const = 0;
    /** Return: the main timeline's playhead goes back to where it started. */
    virtual void returnToStartPosition() = 0;
};

//==============================================================================
/**
    The transport bar at the top of the main window: the position, tempo and speed
    displays, return, stop and play, the main click, the online and offline input
    trigger switches, the external sync switch (coloured by the sync state) with the
    button that opens the external sync panel, and the master volume.

    Everything it changes goes into the project tree or into calls on the owner; it
    places itself inside its parent (`updateLayout`). Message thread only.
*/
class TransportComponent : public juce::Component,
                           public juce::Button::Listener,
                           public juce::Value::Listener,
                           private DisplayPoll::Client
{
public:
    /** Builds the bar on the project's `projectSettings` node (whose `transportView`
        child the owner made); writes the defaults it needs without undo. The volume and
        the frame rate change through `undoManager`; `transport` is the shell's
        transport state (0 playing, 1 stopped), read on the message thread. */
    TransportComponent (TransportBarOwner* owner, juce::ValueTree projectSettings,
                        juce::UndoManager* undoManager, const std::atomic<int>& transport);
    TransportComponent (TransportBarOwner*, juce::ValueTree, juce::UndoManager*, const std::atomic<int>&&) = delete;
    ~TransportComponent() override;

    /** Hands the project's main timeline to the time displays (built after the bar). */
    void setMainTimeline (Timeline* mainTimeline);

    /** Shows and places the displays and the view menu button for the parent's width,
        then sets the bar's own bounds. */
    void updateLayout();

    void paint (juce::Graphics&) override;
    void resized() override;
    void valueChanged (juce::Value&) override;
    void buttonClicked (juce::Button*) override;

    /** The sync state colour of each state code 0..4 (as the owner's
        `getExternalSyncState` numbers them). */
    static juce::Colour syncStateColour (int state) noexcept;

    TransportBarOwner* const owner;
    juce::UndoManager* const undoManager;
    const std::atomic<int>& transport;

    std::unique_ptr<ZorDrawableButton> viewMenuButton, clickButton, playButton, stopButton, returnButton,
                                       syncPanelButton, syncToggleButton, onlineTriggerButton, offlineTriggerButton;

    /** x of the separator lines between shown displays, from the last layout. */
    const std::vector<int>& getSeparatorPositions() const noexcept { return separatorPositions; }
    int getDisplayAreaWidth() const noexcept { return displayAreaWidth; }
    /** The sync state the sync switch shows. */
    int getSyncButtonState() const noexcept { return syncButtonState; }
    /** Reads the owner's external sync state and recolours the sync switch when it
        changed (30 Hz while playing or after a change, else 4 Hz; and at once after
        a click on the switch); true when it did. */
    bool showSyncState();

    /** A line about the audio device above the controls, in `colour` (empty: none). */
    void setDeviceNote (const juce::String& text, juce::Colour colour);
    const juce::String& getDeviceNote() const noexcept { return deviceNote; }

    ExternalSyncDisplay speedDisplay;
    BarBeatTransportDisplay barBeatDisplay;
    BpmSignatureDisplay bpmSignatureDisplay;
    TimecodeTransportDisplay timecodeDisplay { 1 };
    TimecodeTransportDisplay timeDisplay { 0 };
    ZorSlider volumeSlider;

private:
    bool pollDisplay() override;
    void toggleExternalSync();
    void showExternalSyncPanel();
    void showViewMenu();
    void applyViewMenuResult (int result);
    bool isViewSwitch (const juce::Value&) const;

    std::vector<int> separatorPositions;
    int syncButtonState = 0;
    int polledPlayedSet = -1;
    DisplayPoll pollRate { *this, 33 };
    int displayAreaWidth = 230;
    juce::String deviceNote;
    juce::Colour deviceNoteColour;

    juce::ValueTree settingsTree, syncSettingsTree, transportViewTree;
    juce::Value externalSyncViewValue, barsBeatViewValue, signatureBpmViewValue, timecodeViewValue, timeViewValue;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TransportComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportComponent)
};
