#pragma once

#include "engine/TransportCommands.h"

#include <juce_graphics/juce_graphics.h>

class AudioFile;

#include <juce_graphics/juce_graphics.h>

class AudioFile;

//==============================================================================
/**
    What the main timeline, its lanes and its views ask of the window that owns it:
    the transport, a rebuild of the inspector, and the open audio device's rate. The shell implements it and hands
    it to the main timeline; a main timeline built alone has none. Message thread.
*/
class MainTimelineOwner : public TransportCommands
{
public:
    /** Asks the inspector to rebuild itself asynchronously; requests before the
        message loop runs again collapse into one rebuild. */
    virtual void refreshTrackInfo() = 0;

    /** "Edit tempo and signature": shows the tempo editor for `clip` in place of the
        main timeline. */
    virtual void openTempoEditor (AudioFile* clip) = 0;

    /** Whether a click on a lane's strip opens its quick editor, which stands in for
        the inspector: only while the inspector's column is hidden or narrow. */
    virtual bool quickEditorStandsInForInspector() const = 0;

    /** Whether a dialog the window shows over its content covers `screenArea`. */
    virtual bool dialogOverlayCovers (juce::Rectangle<int> screenArea) const = 0;
    /** The sample rate of the window's open audio device; 0 while none is open. */
    virtual double currentDeviceRate() const = 0;
};
