/*
 * Shows one layer as a deck and keeps the transport source that playback can follow. Incoming
 * values are stored in atomics or under textMutex, then an async update copies the texts into the
 * members that paint() draws from. Time and speed messages also maintain an anchor, a timecode
 * paired with its arrival time and speed, from which the position between messages can be worked
 * out. While the deck is followed, the anchor is written under transportSourceMutex. The mouse
 * selects the deck through its button area or opens a menu that passes the track title to the
 * sidebar.
 */
#include "sync/TcNetDeck.h"

#include "process/ProcessWideState.h"
#include "model/SharedHelpers.h"
#include "sync/DisplayTypeface.h"
#include "sync/TcNetSidebar.h"
#include "ui/DialogService.h"

#include <cmath>

TcNetDeck::TcNetDeck (int deckIndex, TcNetSidebar& owner) : index (deckIndex), sidebar (owner)
{
    // The dimmed look of a deck without a matching set, as handleAsyncUpdate sets it later.
    setAlpha (0.6f);
}

TcNetDeck::~TcNetDeck()
{
    // An update still queued must not reach a deck that is being destroyed.
    cancelPendingUpdate();
}

bool TcNetDeck::isFollowed() const noexcept
{
    // Compares addresses: the deck is followed while the shared pointer points at its own
    // transportSource.
    return activeTransportSource.load() == &transportSource;
}

void TcNetDeck::writeAnchor (const TransportAnchor& anchor, bool reportWhenFollowed)
{
    if (! isFollowed())
    {
        transportSource.anchor.store (anchor);
        return;
    }

    // The callback below runs with this mutex held, so it must not lock transportSourceMutex
    // again.
    const std::lock_guard<std::mutex> lock (transportSourceMutex);
    transportSource.anchor.store (anchor);

    if (reportWhenFollowed && onSetChanged)
        onSetChanged();
}

//==============================================================================
juce::String TcNetDeck::getLatestTitle() const
{
    const std::lock_guard<std::mutex> lock (textMutex);
    return latestTitle;
}

// Reads latestTitle without locking, so the caller must hold textMutex. Without a set list the
// index is -1, and the same result goes to the drawing and to the transport source.
void TcNetDeck::storeSetOfLatestTitle()
{
    const auto* sets = sidebar.getSets();
    const int found = sets != nullptr ? sets->findSetIndexByName (latestTitle, true) : -1;
    setIndex.store (found);
    transportSource.setIndex.store (found);
}

// Reports whether or not the deck is followed, unlike writeAnchor. Its callers have released
// textMutex by then, so the two locks are not nested here.
void TcNetDeck::reportSetChanged()
{
    const std::lock_guard<std::mutex> lock (transportSourceMutex);

    if (onSetChanged)
        onSetChanged();
}

void TcNetDeck::setTrackTitle (const juce::String& newTitle)
{
    {
        // Title and set index change under one lock, so a concurrent remapSet cannot store the set
        // of an older title. The lookup is done here and not in the async update, so that
        // onSetChanged already finds the new index.
        const std::lock_guard<std::mutex> lock (textMutex);
        latestTitle = newTitle;
        storeSetOfLatestTitle();
    }

    reportSetChanged();
    triggerAsyncUpdate();
}

void TcNetDeck::remapSet()
{
    {
        // Looks up the stored title again, for when the sets have changed and the track has not.
        const std::lock_guard<std::mutex> lock (textMutex);
        storeSetOfLatestTitle();
    }

    reportSetChanged();
    triggerAsyncUpdate();
}

void TcNetDeck::setTrackArtist (const juce::String& newArtist)
{
    {
        const std::lock_guard<std::mutex> lock (textMutex);
        latestArtist = newArtist;
    }

    triggerAsyncUpdate();
}

void TcNetDeck::setLayerName (const juce::String& name)
{
    {
        const std::lock_guard<std::mutex> lock (textMutex);
        latestLayerName = name;
    }

    triggerAsyncUpdate();
}

void TcNetDeck::setLayerSource (int source)
{
    // The exchange hands back the previous value, so a repeated source asks for no redraw.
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
    // Must be taken before latestTimecodeMs is overwritten below.
    const double jump = std::abs (latestTimecodeMs - timecodeMs);
    // Wrap-safe: the anchor always lies in the past.
    const double elapsed = static_cast<double> (now - anchorArrivalMs);
    // The test compares the timecode the anchor predicts with the one that arrived. With an anchor
    // at 10000 ms and speed 1, a message 1000 ms later that says 11150 is 150 ms off and keeps the
    // anchor; 11250 is 250 ms off and sets a new one. Jumps backwards count alike, and nothing is
    // tested in the first 50 ms after an anchor.
    const double anchorSpeed = transportSource.anchor.load().speed;
    const bool drift = elapsed > 50.0 && std::abs (elapsed * anchorSpeed - (timecodeMs - anchorTimecodeMs)) > 200.0;

    latestTimecodeMs = timecodeMs;
    latestArrivalMs = now;
    timeSeconds.store (seconds);

    if (drift)
    {
        // The speed is kept and the position starts afresh from this message. A followed deck
        // reports such a jump, whereas a change of speed is written without a report.
        writeAnchor ({ static_cast<float> (anchorSpeed), now, static_cast<std::uint32_t> (timecodeMs), 0 }, true);
        anchorTimecodeMs = timecodeMs;
        anchorArrivalMs = now;
    }

    // A layer standing still keeps sending its time; this spares it the redraws.
    if (jump > 1.0)
        triggerAsyncUpdate();
}

void TcNetDeck::layerSpeedArrived (float newSpeed)
{
    speed.store (newSpeed);
    // Anchors at the last time message and not at the present moment, since that timecode was true
    // when it arrived. If 5000 ms arrived at clock 20000 and the speed changes at 20030, the
    // anchor is 5000 at 20000. Keeping the older anchor would apply the new speed to time already
    // played at the old one.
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

    // A layer in state 3 or 4 still counts as not playing below half speed: state 3 at 0.4 stores
    // 1. The flag is stored before the sidebar is told, so it can rely on the new value.
    const bool playing = (status == 3 || status == 4) && speed.load() >= 0.5f;
    transportSource.awaitingHandOver.exchange (playing ? 0 : 1);
    sidebar.statusChanged (*this);
}

void TcNetDeck::reset()
{
    // Both sets of texts are cleared, the drawn and the incoming, so that an update still pending
    // cannot bring the old track back.
    title = artist = layerName = {};
    {
        const std::lock_guard<std::mutex> lock (textMutex);
        latestTitle = latestArtist = latestLayerName = {};
    }
    timeSeconds.store (0.0);
    bpm.store (0.0f);
    speed.store (1.0f);
    // With -1 paint() treats the deck as unused and leaves out texts, time and tempo.
    layerSource.store (-1);
    transportSource.setIndex.store (-1);
    transportSource.awaitingHandOver.store (1);
    repaint();
}

void TcNetDeck::handleAsyncUpdate()
{
    {
        // The drawn copies are taken here in one go, which lets paint() use them without the lock.
        const std::lock_guard<std::mutex> lock (textMutex);
        title = latestTitle;
        artist = latestArtist;
        layerName = latestLayerName;
    }

    const auto set = setIndex.load();
    // Full opacity needs an index inside the set range; -1 leaves the deck dimmed.
    setAlpha (set >= 0 && set < SetListReader::numSets ? 1.0f : 0.6f);
    repaint();
}

//==============================================================================
bool TcNetDeck::inButtonArea (const juce::MouseEvent& event)
{
    return event.x >= 0 && event.x < buttonAreaWidth && contains (event.getPosition());
}

void TcNetDeck::setHovered (bool over)
{
    // Mouse moves come in quick succession, so a redraw is asked for on a change alone.
    if (hovered == over)
        return;

    hovered = over;
    repaint();
}

void TcNetDeck::mouseMove (const juce::MouseEvent& event)
{
    setHovered (inButtonArea (event));
}

void TcNetDeck::mouseExit (const juce::MouseEvent&)
{
    setHovered (false);
}

void TcNetDeck::mouseDown (const juce::MouseEvent& event)
{
    // Both menu items work with the track title, so an empty one opens no menu.
    if (event.mods.isRightButtonDown() && ! inButtonArea (event) && contains (event.getPosition()) && title.isNotEmpty())
        showDeckMenu();
}

void TcNetDeck::mouseUp (const juce::MouseEvent& event)
{
    // The release decides: a press in the button area that is dragged out before letting go
    // selects nothing.
    if (! event.mods.isRightButtonDown() && inButtonArea (event))
        TcNetSidebar::setSelectedTcNetDeck (sidebar.getTcNetSettings(), index);
}

void TcNetDeck::showDeckMenu()
{
    juce::PopupMenu menu;
    menu.addItem (useTrackNameForSet, "Use track name for set");
    menu.addItem (createSetForTrack, "Create set for track");

    // The title the menu was opened for, even when the layer loads another track meanwhile.
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withMousePosition(),
                                                [safe = juce::Component::SafePointer<TcNetDeck> (this), trackTitle = title] (int item)
                                                {
                                                    // The menu answers later, and the deck may have been
                                                    // deleted while it was open.
                                                    if (safe == nullptr)
                                                        return;

                                                    if (item == useTrackNameForSet)
                                                        safe->sidebar.nameViewedSet (trackTitle);
                                                    else if (item == createSetForTrack)
                                                        safe->sidebar.createSetNamed (trackTitle);
                                                });
}

//==============================================================================
int TcNetDeck::textLineCount (float textWidth, int deckWidth, int deckHeight) noexcept
{
    const int column = deckWidth - 120;

    // Low decks have room for a single line. The negated comparison also catches a width that is
    // not a number.
    if (deckHeight < 180 || column <= 0 || ! (textWidth > 0.0f))
        return 1;

    // Two lines at most: a width too large to count is two lines as well.
    const double lines = std::ceil (std::ceil ((double) textWidth) / column);
    // For a deck 300 wide the column is 180: a text of 180.0 fits one line, while 180.4 rounds up
    // to 181 and takes two.
    return lines > 1.0 ? 2 : 1;
}

namespace
{
juce::Colour buttonColour (bool inUse, int status, bool highlighted)
{
    struct Pair { juce::uint32 normal, highlighted; };
    // Being unused outranks the status, so such a deck is grey whatever state it last had. The
    // highlighted shade adds 10 to each colour channel.
    const Pair pair = ! inUse       ? Pair { 0xff323232, 0xff3c3c3c }
                    : status == 3   ? Pair { 0xff32c832, 0xff3cd23c }
                    : status == 4   ? Pair { 0xffc89632, 0xffd2a03c }
                    : status == 8   ? Pair { 0xffc832c8, 0xffd23cd2 }
                                    : Pair { 0xff323264, 0xff3c3c6e };
    return juce::Colour (highlighted ? pair.highlighted : pair.normal);
}

/** 100 x speed to the nearest integer, halves away from zero. */
juce::String speedPercentText (float speed)
{
    // The finite test and the limits keep the value within what llround can return. A speed of
    // 1.05 gives "105%", and one that is not a number gives "0%".
    const double percent = std::isfinite (speed) ? juce::jlimit (-1.0e9, 1.0e9, 100.0 * (double) speed) : 0.0;
    return juce::String ((juce::int64) std::llround (percent)) + "%";
}
} // namespace

void TcNetDeck::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto source = layerSource.load();
    const bool inUse = source >= 1 && source <= 8;

    g.setColour (buttonColour (inUse, layerStatus.load(), selected || hovered));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) buttonAreaWidth, (float) h, 10.0f);

    g.setColour (juce::Colours::white);
    g.setFont (30.0f);
    g.drawText (juce::String (index + 1), 0, 0, buttonAreaWidth, h, juce::Justification::centred);

    if (inUse)
    {
        // A deck narrower than its text column draws its texts into nothing.
        const int columnWidth = juce::jmax (0, w - 125);
        const int lines = textLineCount (titleFont.getStringWidthFloat (title), w, h);
        // One line gives 30 and two give 55, so the title ends at 40 or 65, exactly where the
        // artist text starts.
        const int titleHeight = 25 * lines + 5;
        g.setFont (titleFont);
        g.drawFittedText (title, 120, 10, columnWidth, titleHeight, juce::Justification::topLeft, lines, 1.0f);

        int artistHeight = 0;

        if (artist.isNotEmpty())
        {
            const int artistLines = textLineCount (artistFont.getStringWidthFloat (artist), w, h);
            artistHeight = 18 * artistLines;
            g.setColour (juce::Colour (0xffc8c8c8));
            g.setFont (juce::Font (18.0f));
            g.drawFittedText (artist, 120, 25 * lines + 15, columnWidth, artistHeight, juce::Justification::topLeft, artistLines, 1.0f);
        }

        // Read once, so that the range test and the colour lookup work on the same index even if a
        // new title arrives meanwhile.
        const auto set = setIndex.load();
        const auto* sets = sidebar.getSets();
        g.setColour (set >= 0 && set < SetListReader::numSets && sets != nullptr ? juce::Colour (sets->setColour (set))
                                                                              : juce::Colour (0xff323232));
        // Drawn after the texts because its height covers both: with one line each it is 30 + 18 =
        // 48.
        g.fillRect (105, 10, 10, titleHeight + artistHeight);

        const auto white = juce::Colours::white;
        drawDisplayText (g, formatTime (timeSeconds.load(), true), 26.0f, white, { 110, h - 35, juce::jmax (0, w - 110), 30 }, juce::Justification::topLeft);
        drawDisplayText (g, layerName, 14.0f, white, { 0, h - 25, buttonAreaWidth, 20 }, juce::Justification::centred);

        // Speed and tempo sit 60 above the bottom edge. At height 131 that is 71, clear of
        // one-line texts ending at 58; two-line texts need a height of 180, where they end at 101
        // and this row starts at 120.
        if (h >= 131)
        {
            drawDisplayText (g, speedPercentText (speed.load()), 16.0f, white, { 102, h - 60, 40, 20 }, juce::Justification::centredRight);

            // A tempo of 0, as after reset(), draws neither the number nor the dividing line.
            if (const auto tempo = bpm.load(); tempo != 0.0f)
            {
                drawDisplayText (g, juce::String (tempo, 1) + " BPM", 16.0f, white, { 162, h - 60, 75, 20 }, juce::Justification::centredRight);
                g.setColour (juce::Colour (0xff3c3c3c));
                g.drawLine (157.0f, (float) (h - 58), 157.0f, (float) (h - 42));
            }
        }
    }

    // Drawn last, so the frame lies over the button's fill, and an unused deck gets it too.
    const bool isSelected = sidebar.getSelectedDeck() == this;
    g.setColour (juce::Colour (isSelected ? 0xffc8c8c8 : 0xff323232));
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 10.0f, isSelected ? 2.0f : 1.0f);
}
