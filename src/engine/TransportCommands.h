#pragma once

class AudioEngine;

//==============================================================================
/**
    The transport as the parts below the shell drive it: play and stop, locate, and
    the audio engine behind the device callback. The shell implements it (its
    transport control does the work) and hands it to the views that need it; those
    built without one (tests, a timeline built alone) drive no transport.
*/
class TransportCommands
{
public:
    virtual ~TransportCommands() = default;

    /** The master clock behind the audio callback. */
    virtual AudioEngine& getAudioEngine() noexcept = 0;

    /** Plays (0) or stops (1) the transport; `makeActiveSource` makes the own clock
        the one the audio callback follows. Message thread. */
    virtual void setTransportState (int newState, bool makeActiveSource) = 0;

    /** Hands a locate to the audio side; `takeTransport` takes the own clock back.
        Only stores. */
    virtual void setPlaybackPosition (double seconds, bool takeTransport) noexcept = 0;
};
