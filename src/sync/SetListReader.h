#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** What the TCNet column reads of the project's set list (the main timeline's set
    list implements it), so that it knows no view. */
class SetListReader
{
public:
    /** Set indices run 0..numSets-1. */
    static constexpr int numSets = 256;

    virtual ~SetListReader() = default;

    /** The first set in slot order whose name equals `name` ignoring letter case (or,
        with `matchCase`, exactly); -1 when none. Any thread (allocates). */
    virtual int findSetIndexByName (const juce::String& name, bool matchCase = false) const = 0;

    /** ARGB of set `setIndex`'s colour (0..numSets-1). Any thread. */
    virtual juce::uint32 setColour (int setIndex) const noexcept = 0;
};
