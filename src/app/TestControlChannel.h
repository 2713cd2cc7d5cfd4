#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/MidiOutputPortFactory.h"

#include <memory>

class MainWindow;
class MachineLink;

//==============================================================================
/**
    TEST-ONLY remote control for end-to-end tests that drive the real program.

    Built only with -DQUELVO_WITH_TEST_CONTROL=ON, and active only when the
    environment variable QUELVO_TEST_CONTROL names, by its full path, a folder (not a
    link) owned by this user with mode 0700: commands are run from files anyone who
    can write there could place. create() returns null otherwise, and nothing else of
    it runs; a refused folder is named on stderr with the reason, and an active
    channel says so there too. There is
    no network listener: every 50 ms the message thread looks in that folder for
    files named "*.cmd", takes them in name order, deletes each, runs its lines and
    writes "<name>.done" (by a temporary file and a rename) with one result line per
    command: "ok", "ok <detail>" or "error <reason>".

    Commands (values run to the end of the line):
    - "set <property> <value>"            on the project root, through the undo manager
    - "set-settings <property> <value>"   on `projectSettings`, through the undo manager
    - "save"                              full save; "ok" or "error"
    - "save-loop <n>"                     n saves in a row (the process may be killed meanwhile)
    - "dump <file>"                       writes the open project's tree as XML
    - "new"                               the New command (the folder comes from the dialog script)
    - "open <file>"                       opens a project as the desktop would
    - "state"                             "ok <project file>|<edited 0/1>|<window title>"
    - "selector"                          while the project selector shows: "ok <selected file>|
                                          <its creation time, ms since 1970>|<snapshot width>x<height>"; "error nothing selected"
                                          while the recent list is empty
    - "play", "stop"                      the transport runs (state 0, on the own clock) or stops (state 1)
    - "locate <seconds>"                  the play position moves there with the next audio block
                                          ("error bad position" for a negative or non-numeric value)
    - "position"                          "ok <play position, seconds, 17 significant digits>|<frames
                                          played since the last seek>|<device sample rate, 0 with no
                                          device>|<device name or none>|<the audio block clock's end,
                                          ms: it advances with every block the device runs>"

    - "switch-set <index>"                the played and viewed set move there
    - "tree set <path> <property> <value>", "tree move <path> <from> <to>", "tree add <path> <type> <name>"
                                          edits through the undo manager of the node at a path of child
                                          indices from the root ("2.0.1"; "-" the root)
    - "link"                              the main/backup link: "ok <role>|<linked to the main 0/1>|<backups>|
                                          <listening port>|<applied epoch>:<change>|<main silent 0/1>|<OSC held 0/1>"

    While the channel is active, every MIDI output the program opens is an
    in-process port named after its identifier: each message sent on it is
    appended to "midi-<identifier>.txt" in the folder, as one line of hexadecimal
    bytes ("90 3c 64").
*/
class TestControlChannel : private juce::Timer
{
public:
    /** The channel when QUELVO_TEST_CONTROL names a usable folder; otherwise null. */
    static std::unique_ptr<TestControlChannel> create (MainWindow& window);

    /** The folder `path` names when the channel may use it, after saying on stderr
        that the channel is active; otherwise File() after saying on stderr why the
        folder is refused. Says nothing for an empty path. */
    static juce::File usableFolder (const juce::String& path);

    ~TestControlChannel() override;

    /** The run's main/backup link, for the "link" command; null for none. */
    void setMachineLink (MachineLink* link) { machineLink = link; }

private:
    TestControlChannel (MainWindow& window, const juce::File& folder);

    void timerCallback() override;
    /** Runs the command files waiting in the folder, from a message of its own. */
    void lookForCommands();
    void runCommandFiles();
    juce::String run (const juce::String& line);

    MainWindow& window;
    MachineLink* machineLink = nullptr;
    const juce::File folder;
    std::unique_ptr<MidiOutputPortFactory::ScopedOpener> midiPorts;
    int folderWatch = -1;       // inotify descriptor on the folder; -1: the folder is polled
    bool commandsPosted = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TestControlChannel)
};
