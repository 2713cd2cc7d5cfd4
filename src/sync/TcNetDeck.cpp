#include "sync/TcNetDeck.h"

#include "app/ProcessWideState.h"
#include "sync/TcNetSidebar.h"
#include "timeline/MasterSets.h"

#include <cmath>

TcNetDeck::TcNetDeck (int deckIndex, TcNetSidebar& owner) : index (deckIndex), sidebar (owner)
{
    setAlpha (0.6f);
}

TcNetDeck::~TcNetDeck()
{
    cancelPendingUpdate();
}

bool TcNetDeck::isFollowed() const noexcept
{
    return activeTransportSource.load() == &transportSource;
}

void TcNetDeck::writeAnchor (const TransportAnchor& anchor, bool reportWhenFollowed)
{
    if (! isFollowed())
    {
        transportSource.anchor.store (anchor);
        return;
    }

    const std::lock_guard<std::mutex> lock (transportSourceMutex);
    transportSource.anchor.store (anchor);

    if (reportWhenFollowed && onSetChanged)
        onSetChanged();
}

//==============================================================================
void TcNetDeck::setTrackTitle (const juce::String& newTitle)
{
    const auto* sets = sidebar.getSets();
    const int found = sets != nullptr ? sets->findSetIndexByName (newTitle, true) : -1;
    setIndex.store (found);
    transportSource.setIndex.store (found);

    {
        const std::lock_guard<std::mutex> lock (transportSourceMutex);

        if (onSetChanged)
            onSetChanged();
    }

    juce::MessageManager::callAsync ([weak = std::weak_ptr<int> (aliveToken), this, newTitle]
    {
        if (weak.expired())
            return;

        title = newTitle;
        triggerAsyncUpdate();
    });
}

void TcNetDeck::setTrackArtist (const juce::String& newArtist)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<int> (aliveToken), this, newArtist]
    {
        if (weak.expired())
            return;

        artist = newArtist;
        triggerAsyncUpdate();
    });
}

void TcNetDeck::setLayerName (const juce::String& name)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<int> (aliveToken), this, name]
    {
        if (weak.expired())
            return;

        layerName = name;
        triggerAsyncUpdate();
    });
}

void TcNetDeck::setLayerSource (int source)
{
    if (layerSource.exchange (source) != source)
        triggerAsyncUpdate();
}

void TcNetDeck::setBpm (float newBpm)
{
    bpm.store (newBpm);
    triggerAsyncUpdate();
}

//==============================================================================
void TcNetDeck::layerTimeArrived (double seconds, std::uint32_t now)
{
    const double timecodeMs = seconds * 1000.0;
    const double jump = std::abs (latestTimecodeMs - timecodeMs);
    // Wrap-safe: the anchor always lies in the past.
    const double elapsed = static_cast<double> (now - anchorArrivalMs);
    const double anchorSpeed = transportSource.anchor.load().speed;
    const bool drift = elapsed > 50.0 && std::abs (elapsed * anchorSpeed - (timecodeMs - anchorTimecodeMs)) > 200.0;

    latestTimecodeMs = timecodeMs;
    latestArrivalMs = now;
    timeSeconds.store (seconds);

    if (drift)
    {
        writeAnchor ({ static_cast<float> (anchorSpeed), now, static_cast<std::uint32_t> (timecodeMs), 0 }, true);
        anchorTimecodeMs = timecodeMs;
        anchorArrivalMs = now;
    }

    if (jump > 1.0)
        triggerAsyncUpdate();
}

void TcNetDeck::layerSpeedArrived (float newSpeed)
{
    speed.store (newSpeed);
    anchorArrivalMs = latestArrivalMs;
    anchorTimecodeMs = latestTimecodeMs;
    writeAnchor ({ newSpeed, anchorArrivalMs, static_cast<std::uint32_t> (anchorTimecodeMs), 0 }, false);
    triggerAsyncUpdate();
    sidebar.speedChanged (*this, newSpeed);
}

void TcNetDeck::layerStatusArrived (int status)
{
    layerStatus.store (status);
    triggerAsyncUpdate();

    const bool playing = (status == 3 || status == 4) && speed.load() >= 0.5f;
    transportSource.awaitingHandOver.exchange (playing ? 0 : 1);
    sidebar.statusChanged (*this);
}

void TcNetDeck::reset()
{
    title = artist = layerName = {};
    timeSeconds.store (0.0);
    bpm.store (0.0f);
    speed.store (1.0f);
    layerSource.store (-1);
    transportSource.setIndex.store (-1);
    transportSource.awaitingHandOver.store (1);
    repaint();
}

void TcNetDeck::handleAsyncUpdate()
{
    const auto set = setIndex.load();
    setAlpha (set >= 0 && set < MasterSets::numSets ? 1.0f : 0.6f);
    repaint();
}

//==============================================================================
void TcNetDeck::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown() && event.x >= 0 && event.x < buttonAreaWidth && contains (event.getPosition()))
        TcNetSidebar::setSelectedTcNetDeck (sidebar.getTcNetSettings(), index);
}

void TcNetDeck::paint (juce::Graphics& g)
{
    const auto source = layerSource.load();
    const auto status = layerStatus.load();
    const juce::uint32 colour = source < 1 || source > 8 ? 0xff323232
                              : status == 3              ? 0xff32c832
                              : status == 4              ? 0xffc89632
                              : status == 8              ? 0xffc832c8
                                                         : 0xff323264;
    g.setColour (juce::Colour (colour));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (buttonAreaWidth), static_cast<float> (getHeight()), 10.0f);

    g.setColour (juce::Colours::white);
    g.setFont (30.0f);
    g.drawText (juce::String (index + 1), 0, 0, buttonAreaWidth, getHeight(), juce::Justification::centred);

    if (source >= 1 && source <= 8)
    {
        g.setFont (24.0f);
        g.drawText (title, 120, 10, getWidth() - 125, 30, juce::Justification::topLeft);
    }

    const bool isSelected = sidebar.getSelectedDeck() == this;
    g.setColour (juce::Colour (isSelected ? 0xffc8c8c8 : 0xff323232));
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 10.0f, isSelected ? 2.0f : 1.0f);
}
