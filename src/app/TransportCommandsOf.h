/*
 * Fills in three calls of the interface given as template parameter by forwarding each to the
 * audio engine or the transport control, so that a concrete owner derives from it and adds
 * whatever else the interface asks for.
 */
#pragma once

#include "app/TransportControl.h"
#include "engine/AudioEngine.h"

//==============================================================================
/** The transport of an owner interface (`TransportCommands`): the project's transport
    control and its audio engine. */
template <typename OwnerInterface>
class TransportCommandsOf : public OwnerInterface
{
public:
    TransportCommandsOf (AudioEngine& engineToUse, TransportControl& transportToUse) noexcept
        : engine (engineToUse), transport (transportToUse)
    {
    }

    AudioEngine& getAudioEngine() noexcept override { return engine; }
    void setTransportState (int newState, bool makeActiveSource) override { transport.setTransportState (newState, makeActiveSource); }
    void setPlaybackPosition (double seconds, bool takeTransport) noexcept override { transport.setPlaybackPosition (seconds, takeTransport); }

protected:
    // Held by reference and not owned: both objects must outlive this one.
    AudioEngine& engine;
    TransportControl& transport;
};
