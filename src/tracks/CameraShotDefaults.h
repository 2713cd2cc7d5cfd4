#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The `DefaultShot` text of the camera source registered under `sourceIndex` in a
    video-switcher configuration's settings node (its `videoSwitcherCameraSources`
    child, matched by `videoSwitcherSourceIndex`); empty when there is none. A new
    shot takes it as its name. Message thread.
*/
juce::String getCameraSourceDefaultShot (const juce::ValueTree& switcherSettings, int sourceIndex);
