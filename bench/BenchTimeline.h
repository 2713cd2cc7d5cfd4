#pragma once

// A real main timeline for benchmarks of the view: built over a project tree and
// ready once its tempo map has been rebuilt on the message loop.

#include "timeline/MainTimeline.h"

#include <memory>

namespace bench_timeline
{
/** Runs the message loop for `ms` milliseconds. */
void runMessageLoop (int ms);

/**
    Appends `timelineNode` and a `projectSettings` node with `fpsType` to `root`, makes
    `undoManager` the global one, builds a main timeline over them with a 1920-pixel
    track area and `height` pixels, waits for its tempo map and clears the undo
    history. The caller resets the global undo manager after the timeline is gone.
*/
std::unique_ptr<MainTimeline> open (juce::ValueTree root, juce::ValueTree timelineNode,
                                    juce::UndoManager& undoManager, int fpsType, int height);
} // namespace bench_timeline
