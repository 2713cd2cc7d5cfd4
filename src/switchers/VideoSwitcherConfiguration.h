#pragma once

#include "switchers/GenericVideoSwitcher.h"
#include "switchers/SwitcherModels.h"
#include "switchers/SwitcherReportListener.h"
#include "switchers/SwitcherReportMailbox.h"
#include "switchers/VideoSwitcherSources.h"
#include "tracks/SnapshotHandOver.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>


//==============================================================================
/**
    One configured video switcher: the panel to pick its model, address and
    enable it, the owner of its client, and the point where the switcher's
    reports reach the camera tracks (on the message thread: the client's thread
    leaves them in a mailbox, which posts one call for whatever waits in it).

    The client reaches the event thread through a snapshot hand-over: a replaced
    client is disconnected at once and freed on the message thread once the
    event thread has left it. Client-thread callbacks touch nothing of the
    configuration: the mailbox is theirs, and their posted calls check that the
    configuration still exists.
*/
class VideoSwitcherConfiguration : public juce::Component,
                                   private juce::ValueTree::Listener,
                                   private juce::Timer,
                                   private SwitcherReportMailbox::Receiver
{
public:
    /** The editor of `configurationNode`; its edits (and its source rows') are steps of
        `undoManager` (the project's; null: without undo). */
    VideoSwitcherConfiguration (juce::ValueTree configurationNode, juce::UndoManager* undoManager);
    ~VideoSwitcherConfiguration() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The name of the source row registered under the index; "NONE" when none. */
    juce::String getSourceName (juce::uint8 sourceIndex) const;

    /** The chosen model, or null. */
    const VideoSwitcherModelSelection* getModel() const noexcept { return chosenModel ? &*chosenModel : nullptr; }

    /** The current client (message thread), or null. */
    GenericVideoSwitcher* getClient() const noexcept;

    //==============================================================================
    // Event thread (one reader): pair every take with a drop.
    GenericVideoSwitcher* takeClient() noexcept;
    void dropClient() noexcept;

    //==============================================================================
    std::optional<VideoSwitcherModelSelection> chosenModel;
    juce::UndoManager* const undoManager;   // before `sources`, whose rows use it as they are made
    juce::ValueTree node;
    VideoSwitcherSourcesComponent sources;
    int switcherType = 0;
    juce::Label ipLabel, portLabel;
    juce::ComboBox modelSelector, frameRateSelector;
    ZorTextButton enableToggle { "Enable switcher" };
    /** The camera lanes bound to this configuration. */
    juce::ListenerList<SwitcherReportListener> cameraTracks;

    /** Installs a client made elsewhere in place of the model's (tests drive a
        recording one); the previous client is disconnected. */
    void useClient (std::shared_ptr<GenericVideoSwitcher> replacement) { replaceClient (std::move (replacement)); }

    /** Test hook: called with every client this configuration creates, before it
        is connected (tests inject a clock). */
    std::function<void (GenericVideoSwitcher&)> onClientCreated;

private:
    struct ClientSlot
    {
        std::shared_ptr<GenericVideoSwitcher> client;
    };

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void timerCallback() override;

    void switcherConnectionReported (bool connected) override;
    void switcherTransitionStartReported (int bus) override;
    void switcherTransitionFlagReported (int bus, bool on) override;
    void switcherProgramReported (int bus, int source) override;
    void switcherAuxReported (int aux, int source) override;

    void chooseModel (const juce::String& name);
    void replaceClient (std::shared_ptr<GenericVideoSwitcher>);
    void setupSwitcherCallbacks (GenericVideoSwitcher&);
    void connectClient();
    void applyFrameRate();

    std::shared_ptr<GenericVideoSwitcher> client;
    SnapshotHandOver<ClientSlot, 1> clientHandOver;

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherConfiguration)
};

/** The `DefaultShot` of the configuration's camera source registered under
    `sourceIndex`; empty without a configuration or such a source. */
juce::String getCameraSourceDefaultShot (const VideoSwitcherConfiguration* configuration, int sourceIndex);
