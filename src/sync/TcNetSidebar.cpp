/*
 * Connects a TCNet node to four decks and decides when the selected deck's record drives the
 * transport. Layer callbacks go to the deck of the same number; the hand-over methods then pass on
 * a record, or null, for the selected deck alone. Changes in the settings tree start or stop the
 * node and move the selection, while renamed, added or removed sets make the decks map their
 * titles again. Because these events come from more than one thread, handOver expects its caller
 * to hold transportSourceMutex.
 */
#include "sync/TcNetSidebar.h"

#include "engine/PlayedSet.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

namespace
{
// Reads the index in the transport's own record, not the deck's separate setIndex. A negative
// index means no set, and the upper bound keeps an index past the set list from being handed over.
bool namesASet (const TcNetDeck& deck) noexcept
{
    const auto set = deck.transportSource.setIndex.load();
    return set >= 0 && set < SetListReader::numSets;
}
} // namespace

TcNetSidebar::TcNetSidebar (const SetListReader* setList, juce::ValueTree masterSetsNode, juce::UndoManager* um)
    : sets (setList), masterSets (std::move (masterSetsNode)), undoManager (um)
{
    for (int k = 0; k < 4; ++k)
    {
        auto& deck = decks[static_cast<size_t> (k)];
        deck = std::make_unique<TcNetDeck> (k, *this);
        // The deck owns this callback, so the captured pointer cannot outlive its deck. It runs
        // handOver, so whoever fires it must hold transportSourceMutex.
        deck->onSetChanged = [this, d = deck.get()] { handOver (*d); };
        addAndMakeVisible (*deck);
    }

    // The first deck drives from the start, but its selected flag is still false, so a later
    // select (0) is not taken for a repeat and still lights the deck.
    selectedDeck.store (decks[0].get());

    // A layer outside 0..3 gives null and its message is dropped. The array is filled by now and
    // keeps its decks until destruction, so the lookup needs no lock.
    const auto deckFor = [this] (int layer) -> TcNetDeck* { return layer >= 0 && layer < 4 ? decks[static_cast<size_t> (layer)].get() : nullptr; };

    node.onLayerBpm = [deckFor] (int layer, float value) { if (auto* d = deckFor (layer)) d->setBpm (value); };
    node.onLayerSpeed = [deckFor] (int layer, float value) { if (auto* d = deckFor (layer)) d->layerSpeedArrived (value); };
    node.onLayerTitle = [deckFor] (int layer, juce::String text) { if (auto* d = deckFor (layer)) d->setTrackTitle (text); };
    node.onLayerArtist = [deckFor] (int layer, juce::String text) { if (auto* d = deckFor (layer)) d->setTrackArtist (text); };
    node.onLayerName = [deckFor] (int layer, juce::String text) { if (auto* d = deckFor (layer)) d->setLayerName (text); };
    node.onLayerSource = [deckFor] (int layer, int value) { if (auto* d = deckFor (layer)) d->setLayerSource (value); };
    node.onLayerStatus = [deckFor] (int layer, zor::TcNet::LayerStatus value) { if (auto* d = deckFor (layer)) d->layerStatusArrived (static_cast<int> (value)); };
    node.onLayerTime = [deckFor] (int layer, double seconds)
    {
        if (auto* d = deckFor (layer))
            d->layerTimeArrived (seconds, juce::Time::getMillisecondCounter());
    };
    node.onMasterChanged = [this]
    {
        // Only losing the master clears the decks; when one appears, the panel is just redrawn.
        if (! node.masterConnected)
        {
            for (auto& deck : decks)
                deck->reset();

            withdraw();
        }

        repaint();
    };

    masterSets.addListener (this);
}

TcNetSidebar::~TcNetSidebar()
{
    masterSets.removeListener (this);
    tcNetSettings.removeListener (this);
    // The node stops before the decks its callbacks reach go.
    node.stop();
}

void TcNetSidebar::setTcNetSettings (juce::ValueTree settings)
{
    tcNetSettings.removeListener (this);
    tcNetSettings = std::move (settings);

    // The new tree must already be stored, since valueTreePropertyChanged recognises settings by
    // comparing with tcNetSettings.
    for (int i = 0; i < tcNetSettings.getNumProperties(); ++i)
        valueTreePropertyChanged (tcNetSettings, tcNetSettings.getPropertyName (i));

    tcNetSettings.addListener (this);
}

void TcNetSidebar::setSelectedTcNetDeck (juce::ValueTree tcNetSettings, int deck)
{
    // Only the four decks exist: another number (a project file, a remote command) is ignored.
    if (deck < 0 || deck > 3 || ! tcNetSettings.isValid())
        return;

    // Only the tree changes here; a sidebar listening to it moves its selection in
    // valueTreePropertyChanged.
    tcNetSettings.setProperty (IDs::selectedDeck, deck, nullptr);
}

void TcNetSidebar::checkDeckSetsAsync()
{
    // The message may run after the sidebar is gone. The lambda holds only a weak reference to the
    // token, so it must test that before it touches a member.
    juce::MessageManager::callAsync ([weak = std::weak_ptr<int> (aliveToken), this]
    {
        if (weak.expired())
            return;

        for (auto& deck : decks)
            deck->remapSet();
    });
}

void TcNetSidebar::nameViewedSet (const juce::String& name)
{
    const int viewed = viewedSetIndex.load();

    for (auto set : masterSets)
    {
        if (set.hasType (IDs::masterSet) && readStoredInt (set[IDs::setIndex], -1) == viewed)
        {
            // The undo step begins only once the set is found, so a search without a match leaves
            // the undo history alone. The rename comes back through valueTreePropertyChanged,
            // which has the titles mapped again.
            if (undoManager != nullptr)
                undoManager->beginNewTransaction();

            set.setProperty (IDs::name, name, undoManager);
            return;
        }
    }
}

void TcNetSidebar::createSetNamed (const juce::String& name)
{
    if (! onCreateSet)
        return;

    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    onCreateSet (name);
}

//==============================================================================
void TcNetSidebar::handOver (TcNetDeck& deck)
{
    // The mutex is a plain std::mutex already held by the caller, so locking it here would lock it
    // twice.
    if (selectedDeck.load() != &deck || ! onTransportSourceChanged)
        return;

    // A deck that is waiting or names no set hands over null rather than nothing, which ends an
    // earlier hand-over.
    const bool followable = deck.transportSource.awaitingHandOver.load() == 0 && namesASet (deck);
    onTransportSourceChanged (followable ? &deck.transportSource : nullptr);
}

void TcNetSidebar::speedChanged (TcNetDeck& deck, float speed)
{
    if (selectedDeck.load() != &deck)
        return;

    // A drop to 0.4 marks the record as waiting and withdraws it. A rise to 0.6 brings it back
    // only while the layer status is 3; until then handOver keeps giving null.
    if (speed < 0.5f)
    {
        deck.transportSource.awaitingHandOver.store (1);

        if (onTransportSourceChanged)
            onTransportSourceChanged (nullptr);

        return;
    }

    if (deck.transportSource.awaitingHandOver.load() == 1 && deck.layerStatus.load() == 3)
    {
        const std::lock_guard<std::mutex> lock (transportSourceMutex);
        // Cleared even when the title names no set, so that handOver can pass the record on as
        // soon as one is found.
        deck.transportSource.awaitingHandOver.store (0);

        if (namesASet (deck) && onTransportSourceChanged)
            onTransportSourceChanged (&deck.transportSource);
    }
}

void TcNetSidebar::statusChanged (TcNetDeck& deck)
{
    const std::lock_guard<std::mutex> lock (transportSourceMutex);
    handOver (deck);
}

void TcNetSidebar::withdraw()
{
    const std::lock_guard<std::mutex> lock (transportSourceMutex);

    if (onTransportSourceChanged)
        onTransportSourceChanged (nullptr);
}

void TcNetSidebar::select (int deckIndex)
{
    // The range test comes first because it guards the array access. Choosing the selected deck
    // again does nothing.
    if (deckIndex < 0 || deckIndex > 3 || decks[static_cast<size_t> (deckIndex)]->selected)
        return;

    auto& deck = *decks[static_cast<size_t> (deckIndex)];
    // Stored before the lock is taken: a handOver for the old deck either finished under the mutex
    // before the one below or sees that its deck is no longer selected.
    selectedDeck.store (&deck);

    for (auto& d : decks)
    {
        d->selected = d.get() == &deck;
        d->repaint();
    }

    const std::lock_guard<std::mutex> lock (transportSourceMutex);
    handOver (deck);
}

//==============================================================================
void TcNetSidebar::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // ValueTree equality means the same underlying node, not equal contents, so this separates the
    // settings from the set list, whose changes reach the same listener.
    if (tree == tcNetSettings)
    {
        if (property == IDs::tcNetEnabled)
        {
            if (static_cast<bool> (tree[property]))
            {
                node.start (tree[IDs::tcNetIp].toString());
            }
            else
            {
                // Stopped before the decks are reset, so that layer messages do not fill them
                // again.
                node.stop();

                for (auto& deck : decks)
                    deck->reset();

                withdraw();
            }

            repaint();
        }
        else if (property == IDs::tcNetIp)
        {
            if (static_cast<bool> (tree[IDs::tcNetEnabled]))
                node.start (tree[IDs::tcNetIp].toString());
        }
        else if (property == IDs::selectedDeck)
        {
            const auto& value = tree[property];

            // A var holding text such as "abc" would convert to 0 and select the first deck, so
            // only numbers and booleans count. A double is cut: 2.7 selects deck 2.
            if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
                select (static_cast<int> (value));
        }

        return;
    }

    if (property == IDs::name && tree.hasType (IDs::masterSet))
        checkDeckSetsAsync();
}

void TcNetSidebar::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (child.hasType (IDs::masterSet))
        checkDeckSetsAsync();
}

void TcNetSidebar::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    // The added-child handler looks only at its second argument, so the removed child can fill
    // both places.
    valueTreeChildAdded (child, child);
}

//==============================================================================
void TcNetSidebar::resized()
{
    const double height = getHeight();
    const double deckHeight = height * 0.25 - 20.0;
    // The heights cancel out, so the gap is always 7.5. At a height of 800 the decks are 180 high
    // and start at 53.75, 241.25, 428.75 and 616.25; y stays a double so that the cut to whole
    // pixels does not add up.
    const double gap = (height - 50.0 - 4.0 * deckHeight) * 0.25;
    double y = gap * 0.5 + 50.0;

    for (auto& deck : decks)
    {
        deck->setBounds (10, static_cast<int> (y), getWidth() - 20, static_cast<int> (deckHeight));
        y += gap + deckHeight;
    }
}

void TcNetSidebar::paint (juce::Graphics& g)
{
    const bool connected = node.masterConnected;

    if (connected)
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff008000), 17.0f, 17.0f, juce::Colour (0xff90ee90), 33.0f, 33.0f, false));
    else
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffa500), 17.0f, 17.0f, juce::Colour (0xffffff00), 33.0f, 33.0f, true));

    g.fillEllipse (10.0f, 17.0f, 16.0f, 16.0f);
    g.setFont (20.0f);

    // Without a master the method ends here, so its name, vendor and address are not drawn.
    if (! connected)
    {
        g.setColour (juce::Colour (0xffc8c8c8));
        g.drawText ("NOT CONNECTED", 40, 10, 150, 30, juce::Justification::centredLeft);
        return;
    }

    g.setColour (juce::Colours::white);
    g.drawText (node.masterName, 40, 10, 100, 30, juce::Justification::centredLeft);

    const int w = getWidth();
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (14.0f);
    g.drawText (node.masterVendor + " - " + node.masterDevice, w - 200, 10, 180, 15, juce::Justification::centredRight);
    g.drawText (node.masterAddress, w - 200, 25, 180, 15, juce::Justification::centredRight);
}
