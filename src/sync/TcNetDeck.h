#pragma once

#include "sync/TransportSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <mutex>

class TcNetSidebar;

//==============================================================================
/**
    One TCNet layer (0..3) as a deck: its track, time, speed and state, the set its
    title names, and the set-relative `TransportSource` that follows the layer's time.

    The layer rules (time, speed, status, title) run on the TCNet node thread and
    write the numbers atomically; the texts are kept as the latest of each and reach
    the deck's fields through one pending update, however many arrive before it runs.
    The sidebar decides whether the record is handed over (`onSetChanged`).
*/
class TcNetDeck final : public juce::Component, private juce::AsyncUpdater
{
public:
    TcNetDeck (int index, TcNetSidebar& owner);
    ~TcNetDeck() override;

    /** Called (under `transportSourceMutex`) when the deck's set or anchor changed in a
        way the hand-over must see. */
    std::function<void()> onSetChanged;

    /** Any thread: maps the title to the set of exactly that name. */
    void setTrackTitle (const juce::String& title);
    /** Any thread: maps the latest title to the sets again (after a set was renamed,
        added or removed). Taking the title and storing its set is one step against
        setTrackTitle: a title arriving meanwhile is never mapped over by an older one. */
    void remapSet();
    /** Any thread: the title last given to setTrackTitle, which `title` shows once the
        pending update has run. */
    juce::String getLatestTitle() const;
    /** Any thread: `artist` and `layerName` show the latest once the update has run. */
    void setTrackArtist (const juce::String& artist);
    void setLayerName (const juce::String& name);
    void setLayerSource (int source);
    void setBpm (float bpm);

    /** Node thread: the layer's time in seconds at `now` (millisecond counter). */
    void layerTimeArrived (double seconds, std::uint32_t now);
    /** Node thread: the layer's speed at `now`. */
    void layerSpeedArrived (float speed);
    /** Node thread: the layer's state byte. */
    void layerStatusArrived (int status);

    /** Message thread: forgets the track (TCNet off, master lost). */
    void reset();

    TransportSource transportSource { TransportSource::setRelativeMode };

    std::atomic<int> layerStatus { 0 };
    std::atomic<int> setIndex { -1 };
    std::atomic<int> layerSource { -1 };
    std::atomic<double> timeSeconds { 0.0 };
    std::atomic<float> bpm { 0.0f };
    std::atomic<float> speed { 1.0f };
    const int index;

    // Message thread.
    juce::String title, artist, layerName;
    /** The highlight of the deck the settings chose. */
    bool selected = false;
    /** The pointer is over the button area. */
    bool hovered = false;
    juce::Font titleFont { 24.0f }, artistFont { 18.0f };

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The button area: the left 100 pixels. */
    static constexpr int buttonAreaWidth = 100;

    /** The lines (1 or 2) a title or artist of `textWidth` pixels takes in a deck of
        this size: one below 180 px of height, and one in a deck too narrow to have a
        text column (120 px or less). */
    static int textLineCount (float textWidth, int deckWidth, int deckHeight) noexcept;

    /** The items of the deck menu. */
    enum MenuItem { useTrackNameForSet = 1, createSetForTrack = 2 };

private:
    void handleAsyncUpdate() override;
    /** Writes the anchor, holding `transportSourceMutex` (and telling `onSetChanged`)
        when the record is the one the transport follows. */
    void writeAnchor (const TransportAnchor& anchor, bool reportWhenFollowed);
    bool isFollowed() const noexcept;
    bool inButtonArea (const juce::MouseEvent&);
    void setHovered (bool);
    void showDeckMenu();

    TcNetSidebar& sidebar;

    // Node thread.
    std::uint32_t anchorArrivalMs = 0;
    double anchorTimecodeMs = 0.0;
    std::uint32_t latestArrivalMs = 0;
    double latestTimecodeMs = 0.0;

    /** Maps the latest title to its set; called under `textMutex`. */
    void storeSetOfLatestTitle();
    /** Tells the hand-over, under `transportSourceMutex`, that the set may have changed. */
    void reportSetChanged();

    // The latest texts, for the message thread's next update.
    mutable std::mutex textMutex;
    juce::String latestTitle, latestArtist, latestLayerName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcNetDeck)
};
