#pragma once

#include "tracks/ClipReadAhead.h"

//==============================================================================
/**
    The read-ahead thread "audio": the clip players fill their buffers on it, so
    that the audio callback never reads the disk. Started with the main component;
    it sleeps until a clip gives it work; its destructor asks it to stop and
    waits for it, never cancelling it.
*/
class AudioFileBufferThread : public ClipReadAhead
{
public:
    AudioFileBufferThread() : ClipReadAhead ("audio") {}
};
