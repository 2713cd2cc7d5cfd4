#pragma once

#include <memory>

class AudioEngine;
class MainTimeline;
class TempoEditor;

//==============================================================================
/**
    Keeps the audio engine's click queue filled with the beats of what plays: the
    played set's grid on the main timeline, or the clip's map while the tempo editor
    is open. Reads the project's slots each time (nothing while a part is missing).
    Message thread.
*/
class ClickQueueFeeder final
{
public:
    ClickQueueFeeder (AudioEngine& engine, const std::unique_ptr<MainTimeline>& mainTimeline,
                      const std::unique_ptr<TempoEditor>& tempoEditor) noexcept;

    /** Tops the beat queue up to 20 beats of the played set's grid, from `fromSeconds`. */
    void fill (double fromSeconds);
    /** A seek: drops the queued beats and fills from `fromSeconds`. */
    void reset (double fromSeconds);
    /** The tempo or signature map changed: empties the queue and fills it again from
        the play position. */
    void refill();

private:
    AudioEngine& engine;
    const std::unique_ptr<MainTimeline>& mainTimeline;
    const std::unique_ptr<TempoEditor>& tempoEditor;
};
