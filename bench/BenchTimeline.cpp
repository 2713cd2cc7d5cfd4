/*
 * Completes the project tree and sets the global undo manager before the timeline is constructed
 * over them, then runs the message loop so posted work can finish.
 */
#include "BenchTimeline.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"

namespace bench_timeline
{
void runMessageLoop (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::unique_ptr<MainTimeline> open (juce::ValueTree root, juce::ValueTree timelineNode,
                                    juce::UndoManager& undoManager, int fpsType, int height)
{
    root.appendChild (timelineNode, nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings, { { IDs::fpsType, fpsType } }), nullptr);

    globalUndoManager = &undoManager;
    auto timeline = std::make_unique<MainTimeline> (nullptr, root, &undoManager, transportState);
    timeline->setSize (1920 + timeline->headerWidth, height);

    // Bounded wait: at most 400 turns of 5 ms, about 2 s, then opening continues even if the
    // rebuild is still pending.
    for (int i = 0; i < 400 && timeline->bpmTrack->rebuildPending; ++i)
        runMessageLoop (5);

    runMessageLoop (50);
    // Comes last, so undo steps recorded during construction or the loop runs above are dropped
    // too.
    undoManager.clearUndoHistory();
    return timeline;
}
} // namespace bench_timeline
