#pragma once

#include "ui/ZorButtonSlider.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class SynchronizerPreferences;

/** The node type of the remembered browser clients below `synchronizerSettings`. */
inline const juce::Identifier rememberedConnectionsType { "RememberedConnections" };
/** A remembered client's preset name as the server last reported it. */
inline const juce::Identifier presetNameProperty { "presetName" };

//==============================================================================
/** The grey cover over the session page while hosting is off; it takes the clicks. */
class BlockOverlay : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    void resized() override {}

    juce::Colour colour { 0xff282828 };
};

/** The client address as a QR code filling 300 x 300 pixels, without a quiet zone. */
class QrOverlay : public juce::Component
{
public:
    explicit QrOverlay (juce::String text) : url (std::move (text)) {}
    void paint (juce::Graphics&) override;
    void resized() override {}

    juce::String url;
};

/** The QR codes of several client addresses side by side, each with its address below. */
class QrSheet : public juce::Component
{
public:
    explicit QrSheet (const juce::StringArray& urls);
    void paint (juce::Graphics&) override;
    void resized() override;

    std::vector<std::unique_ptr<QrOverlay>> codes;
};

//==============================================================================
/**
    One browser client on the session page: the remember toggle "S", its name (an
    undoable edit of the `sessionConnection` node), its key, the preset assigned
    to it and the number of live connections with its key. Message thread only.
*/
class ConnectionRow : public juce::Component,
                      private juce::ValueTree::Listener
{
public:
    ConnectionRow (juce::ValueTree node, SynchronizerPreferences& owner);
    ~ConnectionRow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refills the preset box from the presets and selects the node's preset. */
    void refreshPresetChoice();
    /** Stores the flag and colours the remember toggle by it. */
    void setConnected (bool connected);

    juce::ValueTree node;
    SynchronizerPreferences& owner;
    juce::Label nameLabel, keyLabel, countLabel;
    juce::ComboBox presetBox;
    ZorTextButton rememberButton;
    bool connected = false;
    int connectionCount = 0;

private:
    void presetChosen();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The preset behind each preset-box item id (none for "None" and the extra item). */
    std::map<int, juce::ValueTree> presetOfItem;

    JUCE_DECLARE_NON_COPYABLE (ConnectionRow)
};

//==============================================================================
/**
    The session page of the session options: the hosting switch, the network
    adapter with the client address ("Open client in browser", "Open QR"), the
    session logo ("Clear", "Select") and the list of connected and remembered
    browser clients. Every control writes `synchronizerSettings` at once; the
    hosting, adapter and logo writes go without undo. Message thread only.
*/
class SynchronizerPreferences : public juce::Component,
                                private juce::Value::Listener,
                                private juce::ValueTree::Listener
{
public:
    /** `undoManager` takes the edits of the remembered connections' names, presets and
        switches (null: none). */
    SynchronizerPreferences (juce::ValueTree synchronizerSettings, juce::UndoManager* undoManager);
    ~SynchronizerPreferences() override;

    /** What the page's undoable edits go through. */
    juce::UndoManager* getUndoManager() const noexcept { return undoManager; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refills the adapter box from the machine's IPv4 addresses and sets the
        addresses: the local one, and those other machines reach the clients at. */
    void updateClientAddress();
    /** Shows why new connections are refused, if they are, and the connections turned
        away or evicted so far (the count, the latest with its address and reason; the
        line's tooltip lists the latest few). */
    void updateRefusal();
    /** Posts a rebuild of the clients list from the server's records; posted rebuilds
        that have not run yet are one. */
    void refreshConnectionList();
    /** The rebuild itself (message thread). */
    void rebuildConnectionList();
    void layoutConnectionRows();

    /** The `presets` node of the open project (through `projectSettings`), or an invalid tree. */
    static juce::ValueTree projectPresets();

    /** The logo box (right of "Select"). */
    juce::Rectangle<int> logoArea() const;

    juce::UndoManager* const undoManager;
    juce::ValueTree settings;
    juce::String clientUrl, qrUrl;
    /** The client address on each adapter that serves, but the machine's own; "Open QR"
        shows a code for each, and the page lists them. */
    juce::StringArray clientUrls;
    juce::Label clientAddressesLabel, refusalLabel, turnedAwayLabel;
    juce::Value hostingValue;
    ZorButtonSlider hostingSwitch { hostingValue };
    juce::ComboBox adapterBox;
    BlockOverlay blockOverlay;
    ZorTextButton openBrowserButton { "Open client in browser" }, openQrButton { "Open QR" },
                  clearButton { "Clear" }, selectButton { "Select" };
    juce::Image logoImage;
    juce::Viewport listViewport;
    juce::Component listContent;
    juce::ValueTree rememberedConnections;
    std::map<juce::String, std::unique_ptr<ConnectionRow>> connectionRows;

    /** The message thread's time spent in rebuilds of the clients list, and their
        number (the benchmark reads both). */
    double rebuildSeconds = 0.0;
    int rebuildCount = 0;

private:
    void showQrCode();
    void selectLogo();
    void storeLogoFile (const juce::File& file);
    void valueChanged (juce::Value&) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void refreshEveryPresetChoice();

    bool rebuildPosted = false, rebuilding = false;
    juce::WeakReference<SynchronizerPreferences>::Master masterReference;
    friend class juce::WeakReference<SynchronizerPreferences>;

    JUCE_DECLARE_NON_COPYABLE (SynchronizerPreferences)
};
