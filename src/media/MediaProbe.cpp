#include "media/MediaProbe.h"

bool isPlayableVideoFile (const juce::String&)
{
    return false;
}

double getVideoDurationSeconds (const char*)
{
    return 0.0;
}
