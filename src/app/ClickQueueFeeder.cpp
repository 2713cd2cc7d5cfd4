/*
 * Chooses which beat grid feeds the engine's click queue and passes it to fillClickQueue; an open
 * tempo editor comes before the main timeline. A direct fill() leaves the queued beats in place,
 * while reset() empties the queue first, so a seek or a changed map leaves no beats of the old
 * grid.
 */
#include "app/ClickQueueFeeder.h"

#include "engine/AudioEngine.h"
#include "engine/ClickQueueFill.h"
#include "engine/PlayedSet.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoEditor.h"
#include "timeline/MainTimeline.h"

ClickQueueFeeder::ClickQueueFeeder (AudioEngine& engineToUse, const std::unique_ptr<MainTimeline>& mainTimelineSlot,
                                    const std::unique_ptr<TempoEditor>& tempoEditorSlot) noexcept
    : engine (engineToUse), mainTimeline (mainTimelineSlot), tempoEditor (tempoEditorSlot)
{
}

void ClickQueueFeeder::reset (double fromSeconds)
{
    engine.clickQueue.reset();
    fill (fromSeconds);
}

void ClickQueueFeeder::refill()
{
    reset (engine.playPositionSeconds.load());
}

void ClickQueueFeeder::fill (double fromSeconds)
{
    // While the tempo editor is open its own map gives the beats.
    if (tempoEditor != nullptr)
    {
        // An editor lacking either track adds nothing, and the return keeps the timeline's beats
        // out.
        if (tempoEditor->bpmTrack != nullptr && tempoEditor->signatureTrack != nullptr)
            fillClickQueue (engine.clickQueue, *tempoEditor, 0, fromSeconds);
        return;
    }

    if (mainTimeline == nullptr || mainTimeline->bpmTrack == nullptr || mainTimeline->signatureTrack == nullptr)
        return;

    fillClickQueue (engine.clickQueue, *mainTimeline, playedSetIndex.load(), fromSeconds);
}
