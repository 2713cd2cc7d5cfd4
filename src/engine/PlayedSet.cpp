#include "engine/PlayedSet.h"

#include "ui/DisplayWake.h"

#include <juce_events/juce_events.h>

std::atomic<juce::uint8> viewedSetIndex { 0 };
std::atomic<juce::uint8> playedSetIndex { 0 };
std::atomic<int> requestedPlayedSetIndex { -1 };
std::atomic<bool> playedSetRequestsTaken { false };

void requestPlayedSet (int setIndex) noexcept
{
    const auto set = setIndex & 255;
    requestedPlayedSetIndex.store (set);

    // The lanes' displays that follow the played set watch for it again.
    if (juce::MessageManager::existsAndIsCurrentThread())
        DisplayWake::wakeAll();

    if (playedSetRequestsTaken.load())
        return;

    // No callback runs blocks: nobody else writes the set now.
    playedSetIndex.store ((juce::uint8) set);
    auto expected = set;
    requestedPlayedSetIndex.compare_exchange_strong (expected, -1);
}

int playedSetForLocate() noexcept
{
    // The callback writes the set before it clears the request: read the other way round.
    const auto requested = requestedPlayedSetIndex.load();
    return requested >= 0 ? requested : (int) playedSetIndex.load();
}
