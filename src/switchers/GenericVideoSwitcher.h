#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/**
    The one interface through which the rest of the program drives a video
    switcher. Commands take 1-based M/E and aux numbers; the callbacks pass what
    the switcher reports (0-based bus indices).

    Thread rules: initiate() and disconnect() on the message thread; the
    switching calls on the event thread (or any one other thread), never
    blocking; the callbacks run on the client's thread (onConnection (false) also
    on the thread that disconnects) and are set before initiate().
*/
class GenericVideoSwitcher
{
public:
    virtual ~GenericVideoSwitcher() = default;

    std::function<void (int bus, int source)> onProgram;
    std::function<void (int bus, int source)> onPreview;
    std::function<void (int aux, int source)> onAux;
    std::function<void (int bus, float position)> onTransitionPosition;
    std::function<void (bool connected)> onConnection;

    virtual void initiate (const juce::String& host, int port) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual void setProgram (int me, int source) noexcept = 0;
    virtual void setPreview (int me, int source) noexcept = 0;
    virtual void setAux (int aux, int source) noexcept = 0;
    /** position: 0 to 100. */
    virtual void setTransitionPosition (int me, float position) noexcept = 0;
    virtual void cut (int me) noexcept = 0;
    virtual void autoTransition (int me) noexcept = 0;
    virtual void autoTransitionFor (int me, double seconds) noexcept = 0;
    /** 1 ATEM, 2 Sony (the configuration's switcher types). */
    virtual int getSwitcherType() const = 0;
    virtual bool supportsTransitionPosition() const = 0;
};
