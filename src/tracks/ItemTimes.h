#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

//==============================================================================
/**
    Where an item lies in seconds, from its ticks through a tempo map: shared by the
    timeline's item views and every export writer.

    An export copy is a detached copy of an item carrying `exportOffsetSeconds`, the
    seconds to add to its tempo-map time; items straight from the project count an
    offset of 0. Nothing is rounded here. Message thread only.
*/

/** Seconds of a tick position in a set. */
using TicksToSeconds = std::function<double (int ticks, int setIndex)>;

/** An item's start, length and fades in ticks and its offset in seconds, read once. */
struct ItemTicks
{
    int start = 0, duration = 0, fadeIn = 0, fadeOut = 0;
    double offset = 0.0;

    /** The stored values of an item node (`exportOffsetSeconds` 0 when missing). */
    static ItemTicks of (const juce::ValueTree& item);

    double startSeconds (int setIndex, const TicksToSeconds&) const;
    double endSeconds (int setIndex, const TicksToSeconds&) const;
    /** Never below 0; may reach past the item's end. */
    double fadeInSeconds (int setIndex, const TicksToSeconds&) const;
    /** May lie before the item's start. */
    double fadeOutStartSeconds (int setIndex, const TicksToSeconds&) const;
    /** max(0, end − fade-out start). */
    double fadeOutSeconds (int setIndex, const TicksToSeconds&) const;
};

double itemStartSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds&);
double itemEndSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds&);
double itemFadeInSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds&);
double itemFadeOutStartSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds&);
double itemFadeOutSeconds (const juce::ValueTree& item, int setIndex, const TicksToSeconds&);
