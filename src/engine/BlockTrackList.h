#pragma once

class TimelineTrack;

//==============================================================================
/**
    The published lane list as the audio callback walks it. The main timeline's
    track-list publication provides it; the callback marks the newest list at the
    start of a block, walks only that one and releases it at the block's end.
    Every call comes from the audio thread and must not block or allocate.
*/
class BlockTrackList
{
public:
    virtual ~BlockTrackList() = default;

    /** Marks the newest published list in the audio thread's reader slot; false when
        none has been published yet. */
    virtual bool markForBlock() noexcept = 0;

    /** Multiplies the level meter of every lane of the marked list by `factor`; a lane
        whose meter stays above 0.0001 raises its strip's meter repaint flag. */
    virtual void decayMeters (float factor) noexcept = 0;

    /** Clears the audio thread's reader slot. */
    virtual void releaseBlock() noexcept = 0;

    /** The lanes of the marked list, in list order (none when nothing is marked, or
        when the list holds lanes of another kind than the timeline's). */
    virtual int getNumBlockLanes() const noexcept { return 0; }
    virtual TimelineTrack* getBlockLane (int index) const noexcept { (void) index; return nullptr; }
};
