#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** The set shown (follows `selectedSetIndex` of `masterSets`) and the set played, 0..255.
    Read by every thread. The viewed set is written on the message thread; the played
    set only by the audio callback while it runs blocks (others call requestPlayedSet()). */
extern std::atomic<juce::uint8> viewedSetIndex;
extern std::atomic<juce::uint8> playedSetIndex;

/** A played set asked for and not taken yet, -1 when none. */
extern std::atomic<int> requestedPlayedSetIndex;
/** Raised while an audio callback runs blocks and so takes the played-set requests. */
extern std::atomic<bool> playedSetRequestsTaken;

/** Any thread but the audio callback: asks for `setIndex` (0..255) to be played. The
    callback takes it at the start of its next block, before any seek stored with
    it; while no callback runs, the set is written here. */
void requestPlayedSet (int setIndex) noexcept;

/** The set a locate handed over now plays in: the set asked for while the callback
    has not taken it yet, else the played set. */
int playedSetForLocate() noexcept;
