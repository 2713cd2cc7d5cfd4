#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/**
    The numbered commands of the main component: their ids, the order in which
    they are registered, and what the command manager shows of each (name, keys,
    greyed-out and ticked states).

    The description is filled from a plain record of the project's state, taken
    afresh each time the framework asks (a menu opening, a key press), so nothing
    here is cached. Message thread only.
*/
namespace CommandIDs
{
enum : juce::CommandID
{
    preferences                 = 1,
    about                       = 2,
    newProject                  = 4,
    cleanUpMediaFolder          = 5,
    consolidateMediaAndSave     = 6,
    consolidateMediaAndSaveAs   = 7,
    save                        = 8,
    saveAs                      = 9,
    open                        = 10,
    importPartialProject        = 12,
    importMidi                  = 13,
    importReaperCsv             = 14,
    exportProject               = 15,
    absoluteTime            = 16,
    musicalTime             = 17,
    selectAll                   = 18,
    cut                         = 19,
    copy                        = 20,
    paste                       = 21,
    duplicate                   = 22,
    splitSelected               = 23,
    splitAll                    = 24,
    undo                        = 25,
    redo                        = 26,
    openOnlineManual            = 27,
    insertAtCursor              = 28,
    quantize                    = 29,
    autoZoomOnContent           = 31,
    autoZoomOnSet               = 32,
    zoomInTracks                = 33,
    zoomOutTracks               = 34,
    insertFirstBar              = 35,
    insertFirstBeat             = 36,
    insertNextBar               = 37,
    magnetStandard              = 38,
    magnetContent               = 39,
    magnetFree                  = 40,
    waveformZoomHalf            = 41,
    waveformZoomThreeQuarters   = 42,
    waveformZoomOne             = 43,
    waveformZoomOneAndHalf      = 44,
    waveformZoomTwo             = 45,
    triggerTracking             = 46,
    videoSwitcherOptions        = 47,
    sessionOptions              = 48,
    quit                        = 49,
    messageToClients            = 50,
    mainAndBackup               = 51,
    takeOver                    = 52,
    handOver                    = 53
};
} // namespace CommandIDs

namespace ApplicationCommands
{
/** What the descriptions read of the open project. */
struct State
{
    bool hasMainTimeline = false;
    bool tempoEditorOpen = false;
    /** Whether the main timeline has its bar/beat ruler. */
    bool hasGridRuler = false;
    /** Asked only while editing is available (a cursor lane exists). */
    std::function<bool()> hasCursorTrack;
    /** The main timeline's label of the last quantisation ("Start and end - Grid length"). */
    juce::String quantizeLabel;
    int gridMode = 0;          // 1 absolute time, 0 bars and beats
    int gridMagnetMode = 0;    // 0 Standard, 1 Content, 2 Free
    int waveformZoom = 0;      // 0 "1 x", 1 "0.5 x", 2 "0.75 x", 3 "1.5 x", 4 "2 x"
    bool triggerTracking = false;

    /** A main timeline exists and no tempo editor replaces it. */
    bool editingAvailable() const noexcept { return hasMainTimeline && ! tempoEditorOpen; }
};

/** Appends every command id, in the order the key-mapping editor lists them. */
void appendAllCommands (juce::Array<juce::CommandID>& commands);

/** Fills `info` for `commandID` from `state`; an id outside the table leaves it
    untouched and gives false. */
bool fillCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& info, const State& state);

/** Whether `commandID` is one of the table's ids. */
bool isKnownCommand (juce::CommandID commandID);

/** The address "Open online manual" shows in the default browser. */
extern const char* const onlineManualAddress;
} // namespace ApplicationCommands
