#pragma once

#include "sync/SetListReader.h"
#include "sync/TcNet.h"
#include "sync/TcNetDeck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>


//==============================================================================
/**
    The TCNet panel: the node, four decks (layers 1..4) and the choice of the deck
    whose layer drives the show.

    While the selected deck's layer plays at half speed or more and its title names a
    set, its record is handed to `onTransportSourceChanged`; every change that ends
    that (stop, no set, another selection, master lost, TCNet off) hands over null.
    The hand-over runs under `transportSourceMutex`, on the node thread or the
    message thread. The `tcNetSettings` node (switch, adapter, `selectedDeck`) is
    given by the shell; the set names come from the main timeline's set list.
*/
class TcNetSidebar final : public juce::Component, private juce::ValueTree::Listener
{
public:
    /** `sets` is read for the set names (may be null: no title names a set);
        `masterSetsNode` is listened to for renamed, added and removed sets; the deck
        menu's edits are steps of `undoManager` (the project's; null: not undoable). */
    TcNetSidebar (const SetListReader* sets, juce::ValueTree masterSetsNode, juce::UndoManager* undoManager);
    ~TcNetSidebar() override;

    /** The hand-over callback: a deck's record or null. */
    std::function<void (TransportSource*)> onTransportSourceChanged;

    /** Adds a set with this name (the deck menu's "Create set for track"); installed by
        the timeline that owns the set list. */
    std::function<void (const juce::String&)> onCreateSet;

    /** Message thread: the project's `tcNetSettings` node; its properties are applied
        in order and followed from then on. */
    void setTcNetSettings (juce::ValueTree settings);
    juce::ValueTree getTcNetSettings() const { return tcNetSettings; }

    /** `selectedDeck` = deck, without undo; a deck outside 0..3 is ignored. */
    static void setSelectedTcNetDeck (juce::ValueTree tcNetSettings, int deck);

    /** Runs every deck's title through the set names again (posted). */
    void checkDeckSetsAsync();

    /** The deck menu's choices, each one undo step: the viewed set takes the name
        (nothing when no set is viewed), or a new set is added. */
    void nameViewedSet (const juce::String& name);
    void createSetNamed (const juce::String& name);

    TcNetDeck& getDeck (int index) noexcept { return *decks[static_cast<size_t> (index)]; }
    TcNetDeck* getSelectedDeck() const noexcept { return selectedDeck.load(); }
    zor::TcNet& getNode() noexcept { return node; }
    const SetListReader* getSets() const noexcept { return sets; }

    /** Under `transportSourceMutex`: the selected deck's record when it plays and names a
        set, else null, to `onTransportSourceChanged`; nothing for another deck. */
    void handOver (TcNetDeck& deck);
    /** Node thread: the speed rule's hand-over after the deck's speed changed. */
    void speedChanged (TcNetDeck& deck, float speed);
    /** Node thread: the status rule's hand-over after the deck's state changed. */
    void statusChanged (TcNetDeck& deck);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void select (int deck);
    void withdraw();

    const SetListReader* sets;
    zor::TcNet node;
    std::array<std::unique_ptr<TcNetDeck>, 4> decks;
    std::atomic<TcNetDeck*> selectedDeck { nullptr };
    juce::ValueTree tcNetSettings, masterSets;
    juce::UndoManager* const undoManager;
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcNetSidebar)
};
