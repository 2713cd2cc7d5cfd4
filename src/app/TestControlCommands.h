#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MachineLink;
class MainComponent;
class MainTimeline;
class MainWindow;

//==============================================================================
/**
    TEST-ONLY: one command line of the test control channel being run (see
    TestControlChannel for the commands and their answers). Each handler answers one
    command, or two that share their code: "ok", "ok <detail>" or "error <reason>".
    The channel's table names the handler of each command and whether it needs an
    open project. Message thread only.
*/
struct TestControlCommand
{
    MainWindow& window;
    MachineLink* machineLink;   // null: no main/backup link
    MainComponent* project;     // the main window's project; null while none is open
    const juce::String command, rest;   // the line's first word, and what follows it

    // The start screen, the main/backup link, the project's tree, saving, the
    // transport, OSC, the audio device, the trigger log's notes, the session clients'
    // message and external timecode (TestControlProjectCommands.cpp).
    juce::String newProject();   // "new"
    juce::String openProject();   // "open"
    juce::String selectedProject();   // "selector"
    juce::String linkCut();   // "link-cut"
    juce::String link();   // "link"
    juce::String setProperty();   // "set", "set-settings"
    juce::String setNode();   // "set-node"
    juce::String switchSet();   // "switch-set"
    juce::String tree();   // "tree"
    juce::String setOsc();   // "set-osc"
    juce::String osc();   // "osc"
    juce::String oscLog();   // "osc-log"
    juce::String audioDevice();   // "device"
    juce::String deviceStatus();   // "device-status"
    juce::String logNotes();   // "log-notes"
    juce::String save();   // "save"
    juce::String saveLoop();   // "save-loop"
    juce::String dump();   // "dump"
    juce::String clientMessage();   // "client-message", "client-message-clear"
    juce::String playOrStop();   // "play", "stop"
    juce::String locate();   // "locate"
    juce::String playPosition();   // "position"
    juce::String state();   // "state"
    juce::String started();   // "started"
    juce::String setSync();   // "set-sync"
    juce::String syncState();   // "sync"
    juce::String chase();   // "chase"

    // Where parts of the window are on the screen, for real pointer input, and what
    // the views show (TestControlViewCommands.cpp).
    juce::String selectorBounds();   // "selector-bounds"
    juce::String bounds();   // "bounds"
    juce::String menuBounds();   // "menu-bounds"
    juce::String sessionBounds();   // "session-bounds"
    juce::String selection();   // "selection"
    juce::String deferredSets();   // "deferred-sets"
    juce::String view();   // "view"
    juce::String tableRows();   // "table-rows"
    juce::String itemBounds();   // "item-bounds"
    juce::String preview();   // "preview"
    juce::String transport();   // "transport"
    juce::String pixels();   // "pixels"
    juce::String transportBounds();   // "transport-bounds"
    juce::String tempoEditor();   // "tempo-editor"
    juce::String tempoEditorBounds();   // "tempo-editor-bounds"
    juce::String viewSettings();   // "view-settings"

    /** A rectangle on the screen as the bounds verbs answer it: "ok <x> <y> <width> <height>". */
    static juce::String boundsReply (juce::Rectangle<int> r);
    /** The open project's main timeline while it is whole; null while none is open. */
    static MainTimeline* openMainTimeline();
};
