#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The long press: a press held more than a second acts as a right click on the
    component the gesture started in (touch screens have no right button). A window
    notes the press's time as it reaches it and hands each release over. Message thread.
*/
namespace LongPress
{
/** How long a press must be held: more than this. */
constexpr juce::int64 heldMs = 1000;

/** `release` ends a press that began at `pressTimeMs`: held long enough, its
    component (unless it is `window` itself) gets a right button's press and release
    at the release's position. Judged by the events' own times, so a late delivery of
    the release does not turn a short press into a long one. */
void releaseAsRightClick (const juce::MouseEvent& release, juce::int64 pressTimeMs, const juce::Component* window);
} // namespace LongPress
