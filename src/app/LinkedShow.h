#pragma once

#include <juce_data_structures/juce_data_structures.h>

struct TransportSource;

//==============================================================================
/** Where a transport stood at one moment. */
struct LinkTransportReading
{
    int state = 1;                 // the program's transport state: 0 playing, 1 stopped
    int playedSet = 0;
    double positionSeconds = 0.0;  // the play position at `clockMs`
    double clockMs = 0.0;          // Time::getMillisecondCounterHiRes() when it stood there
};

//==============================================================================
/**
    What the main/backup link needs of the open project, handed to `MachineLink` by
    the shell (`OpenProjectShow`) and by tests (a tree and a transport of their own).
    Message thread only.
*/
class LinkedShow
{
public:
    virtual ~LinkedShow() = default;

    /** The open project's live tree once it is wholly built; invalid otherwise. */
    virtual juce::ValueTree getOpenProject() = 0;

    /** The open project's file (File() while none is open). */
    virtual juce::File getOpenProjectFile() = 0;

    /** Opens `file` as the project. `replaceOpenOne`: the open project is a copy of the
        link's own and goes without a question; otherwise the operator is asked about
        unsaved changes as for any open. The open happens later. */
    virtual void openProject (const juce::File& file, bool replaceOpenOne) = 0;

    /** The transport now: state, played set and a position with its moment. False
        while no project is open. */
    virtual bool readTransport (LinkTransportReading& reading) = 0;

    /** The start of `setIndex` on the position axis (seconds). */
    virtual double getSetStartSeconds (int setIndex) = 0;

    /** Makes `source` (set-relative) the record the audio follows, with the played and
        viewed set its set; `playing` plays or stops the transport on it. */
    virtual void followSource (TransportSource& source, bool playing) = 0;

    /** The transport moves to `seconds` (on the followed record, which it keeps). */
    virtual void locate (double seconds) = 0;

    /** When `source` is the followed record, the own clock is followed again from where
        the transport stands; playing stays as it is. */
    virtual void releaseSource (TransportSource& source) = 0;
};
