#pragma once

#include "engine/TransportCommands.h"

//==============================================================================
/**
    What the main timeline, its lanes and its views ask of the window that owns it:
    the transport, and a rebuild of the inspector. The shell implements it and hands
    it to the main timeline; a main timeline built alone has none. Message thread.
*/
class MainTimelineOwner : public TransportCommands
{
public:
    /** Asks the inspector to rebuild itself asynchronously; requests before the
        message loop runs again collapse into one rebuild. */
    virtual void refreshTrackInfo() = 0;
};
