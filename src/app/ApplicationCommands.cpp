/*
 * Describes the application's commands from one constant table: which ids exist and in what order,
 * and for each its name, default shortcuts, enabled state and tick. A row holds its rules as enum
 * values, and fillCommandInfo finds the row and evaluates those rules against the State the caller
 * passes in. Nothing is kept between calls, so a changed State shows only once the info is filled
 * again. Commands are only described here, not carried out.
 */
#include "app/ApplicationCommands.h"

#include "model/ProjectFile.h"

#include <array>

namespace ApplicationCommands
{
const char* const onlineManualAddress = "https://www.quelvo.com/manual";

namespace
{
/** When a command is enabled. */
enum class Enabled
{
    always,
    editing,            // a main timeline and no tempo editor
    noTempoEditor,
    editingWithCursor,  // editing, and a cursor lane exists
    // The exact opposite of noTempoEditor, so rows under these two rules are never enabled at the
    // same time.
    tempoEditor
};

/** When a command is ticked. */
enum class Ticked
{
    never,
    // This rule and musicalTime share one test; the row's tickValue, 1 or 0, tells them apart.
    absoluteTime,
    musicalTime,
    magnetMode,
    waveformZoom,
    triggerTracking
};

// One default shortcut. Slots a row leaves out are zero-filled, which gives them the code 0 that
// marks them as unused.
struct Key
{
    int code;
    int modifiers;
};

// JUCE maps this to the Command key on macOS and to Ctrl on Windows and Linux, so one table serves
// every platform.
constexpr int cmd = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

// The table fills these fields by position, so adding or reordering a field here means changing
// the rows as well.
struct Row
{
    // Must be unique: findRow stops at the first match, so a second row with the same id would be
    // listed but never looked up.
    juce::CommandID id;
    const char* name;        // null: built by a rule of its own (2 and 29)
    Enabled enabled;
    Ticked ticked;
    // Read only by the time mode, magnet mode and waveform zoom rules. The triggerTracking row
    // holds 1, but its rule looks at the flag alone.
    int tickValue;           // the value of the ticked rule's input that ticks it
    // Two slots, because zooming in answers to both '+' and '='.
    std::array<Key, 2> keys; // code 0 ends the list
};

using namespace CommandIDs;

// In the order of appendAllCommands().
const Row rows[] = {
    { preferences,               "Preferences",                   Enabled::always,            Ticked::never, 0, { { { ',', cmd } } } },
    { about,                     nullptr,                         Enabled::always,            Ticked::never, 0, {} },
    { newProject,                "New",                           Enabled::always,            Ticked::never, 0, { { { 'n', cmd } } } },
    { cleanUpMediaFolder,        "Clean up media folder",         Enabled::always,            Ticked::never, 0, {} },
    { consolidateMediaAndSave,   "Consolidate media and save",    Enabled::always,            Ticked::never, 0, {} },
    { consolidateMediaAndSaveAs, "Consolidate media and save as", Enabled::always,            Ticked::never, 0, {} },
    { saveAs,                    "Save as",                       Enabled::always,            Ticked::never, 0, {} },
    { save,                      "Save",                          Enabled::always,            Ticked::never, 0, { { { 's', cmd } } } },
    { open,                      "Open",                          Enabled::always,            Ticked::never, 0, { { { 'o', cmd } } } },
    { importMidi,                "Import MIDI",                   Enabled::editing,           Ticked::never, 0, {} },
    { importPartialProject,      "Import (partial) Project",      Enabled::editing,           Ticked::never, 0, {} },
    { importReaperCsv,           "Import Reaper CSV",             Enabled::editing,           Ticked::never, 0, {} },
    { exportProject,             "Export",                        Enabled::editing,           Ticked::never, 0, { { { 'e', cmd } } } },
    { absoluteTime,          "Absolute Time mode",            Enabled::noTempoEditor,     Ticked::absoluteTime, 1, { { { 't', cmd } } } },
    { musicalTime,           "Musical Time mode",             Enabled::editing,           Ticked::musicalTime, 0, { { { 'b', cmd } } } },
    { undo,                      "Undo",                          Enabled::always,            Ticked::never, 0, { { { 'z', cmd } } } },
    { redo,                      "Redo",                          Enabled::always,            Ticked::never, 0, { { { 'z', cmd | shift } } } },
    { cut,                       "Cut",                           Enabled::editing,           Ticked::never, 0, { { { 'x', cmd } } } },
    { copy,                      "Copy",                          Enabled::editing,           Ticked::never, 0, { { { 'c', cmd } } } },
    { paste,                     "Paste",                         Enabled::editing,           Ticked::never, 0, { { { 'v', cmd } } } },
    { duplicate,                 "Duplicate",                     Enabled::editing,           Ticked::never, 0, { { { 'd', cmd } } } },
    { splitSelected,             "Split selected",                Enabled::editing,           Ticked::never, 0, { { { 's', 0 } } } },
    { splitAll,                  "Split all",                     Enabled::editing,           Ticked::never, 0, { { { 's', shift } } } },
    { openOnlineManual,          "Open online manual",            Enabled::always,            Ticked::never, 0, { { { 'h', cmd | shift } } } },
    { insertAtCursor,            "Insert at cursor",              Enabled::editingWithCursor, Ticked::never, 0, { { { 'r', shift } } } },
    { selectAll,                 "Select all",                    Enabled::editing,           Ticked::never, 0, { { { 'a', cmd } } } },
    { quantize,                  nullptr,                         Enabled::editing,           Ticked::never, 0, { { { 'q', shift } } } },
    { autoZoomOnContent,         "Auto-zoom grid on content",     Enabled::editing,           Ticked::never, 0, { { { 'i', cmd } } } },
    { autoZoomOnSet,             "Auto-zoom grid on set",         Enabled::editing,           Ticked::never, 0, { { { 'u', cmd } } } },
    { zoomInTracks,              "Zoom in tracks",                Enabled::editing,           Ticked::never, 0, { { { '+', cmd }, { '=', cmd } } } },
    { zoomOutTracks,             "Zoom out tracks",               Enabled::editing,           Ticked::never, 0, { { { '-', cmd } } } },
    { insertFirstBar,            "Insert first bar",              Enabled::tempoEditor,       Ticked::never, 0, { { { 'q', 0 } } } },
    { insertFirstBeat,           "Insert first beat",             Enabled::tempoEditor,       Ticked::never, 0, { { { 'w', 0 } } } },
    { insertNextBar,             "Insert next bar",               Enabled::tempoEditor,       Ticked::never, 0, { { { 'e', 0 } } } },
    { magnetStandard,            "Standard",                      Enabled::always,            Ticked::magnetMode, 0, {} },
    { magnetContent,             "Content",                       Enabled::always,            Ticked::magnetMode, 1, {} },
    { magnetFree,                "Free",                          Enabled::always,            Ticked::magnetMode, 2, {} },
    { triggerTracking,           "Trigger tracking",              Enabled::always,            Ticked::triggerTracking, 1, {} },
    { waveformZoomHalf,          "0.5 x",                         Enabled::always,            Ticked::waveformZoom, 1, {} },
    { waveformZoomThreeQuarters, "0.75 x",                        Enabled::always,            Ticked::waveformZoom, 2, {} },
    { waveformZoomOne,           "1 x",                           Enabled::always,            Ticked::waveformZoom, 0, {} },
    { waveformZoomOneAndHalf,    "1.5 x",                         Enabled::always,            Ticked::waveformZoom, 3, {} },
    { waveformZoomTwo,           "2 x",                           Enabled::always,            Ticked::waveformZoom, 4, {} },
    { videoSwitcherOptions,      "Video switcher options",        Enabled::always,            Ticked::never, 0, {} },
    { sessionOptions,            "Session options",               Enabled::always,            Ticked::never, 0, {} },
    // The desktop's habit: the same request as the window's close button.
    { quit,                      "Quit",                          Enabled::always,            Ticked::never, 0, { { { 'q', cmd } } } },
    { messageToClients,          "Message to clients",            Enabled::always,            Ticked::never, 0, {} },
    { mainAndBackup,             "Main and backup",               Enabled::always,            Ticked::never, 0, { { { 'b', cmd | shift } } } },
    // A backup starts sending; a main gives sending to its backup. Refused (with a line
    // in the trigger log) where the machine's role has nothing to take or give.
    { takeOver,                  "Take over",                     Enabled::always,            Ticked::never, 0, { { { 't', cmd | shift } } } },
    { handOver,                  "Hand over",                     Enabled::always,            Ticked::never, 0, { { { 'g', cmd | shift } } } },
};

// Returns null for an id without a row, so callers must check. The pointer leads into the constant
// table and stays valid while the program runs.
const Row* findRow (juce::CommandID id)
{
    for (const auto& row : rows)
        if (row.id == id)
            return &row;

    return nullptr;
}

// The switch has no default, so a compiler with switch warnings on can point out a rule added
// without a case. A value that matches no case counts as enabled.
bool isEnabled (const Row& row, const State& state)
{
    switch (row.enabled)
    {
        case Enabled::always:        return true;
        case Enabled::editing:       return state.editingAvailable();
        // Asks for less than editing does: without a main timeline, Absolute Time mode can still
        // be chosen while Musical Time mode cannot.
        case Enabled::noTempoEditor: return ! state.tempoEditorOpen;
        case Enabled::tempoEditor:   return state.tempoEditorOpen;
        // The cursor lane is looked up only when editing is available at all.
        case Enabled::editingWithCursor:
            // The order matters: hasCursorTrack may be unset, so it is compared with null before
            // it is called. An unset one leaves the command disabled.
            return state.editingAvailable() && state.hasCursorTrack != nullptr && state.hasCursorTrack();
    }

    return true;
}

bool isTicked (const Row& row, const State& state)
{
    // The time-mode ticks belong to a ruler that shows them.
    const bool rulerShown = state.hasMainTimeline && state.hasGridRuler;

    switch (row.ticked)
    {
        case Ticked::never:           return false;
        case Ticked::absoluteTime:
        // With the ruler shown, gridMode 1 ticks Absolute Time and 0 ticks Musical Time; another
        // value ticks neither.
        case Ticked::musicalTime:     return rulerShown && state.gridMode == row.tickValue;
        case Ticked::magnetMode:      return state.gridMagnetMode == row.tickValue;
        // The number is the setting's own, not the place in the menu: 0 is 1 x, 1 is 0.5 x, 2 is
        // 0.75 x, 3 is 1.5 x and 4 is 2 x. Renumbering the rows by their order would tick the
        // wrong factor.
        case Ticked::waveformZoom:    return state.waveformZoom == row.tickValue;
        case Ticked::triggerTracking: return state.triggerTracking;
    }

    return false;
}

// Builds the shown name from the current State, so the Quantize entry follows the label in use: a
// label of 1/8 gives "Quantize (1/8)".
juce::String nameOf (const Row& row, const State& state)
{
    if (row.id == about)
        return juce::String ("About ") + ProjectFile::applicationName;

    if (row.id == quantize)
        return state.hasMainTimeline ? "Quantize (" + state.quantizeLabel + ")" : juce::String ("Quantize default");

    // The two rows with a null name, about and quantize, have returned above. A further null-named
    // row needs its own branch before this line.
    return row.name;
}
} // namespace

// Adds to the array without clearing it, so ids the caller already put there stay in front.
void appendAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (const auto& row : rows)
        commands.add (row.id);
}

bool isKnownCommand (juce::CommandID commandID)
{
    return findRow (commandID) != nullptr;
}

// Returns false and leaves info untouched for an id without a row.
bool fillCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& info, const State& state)
{
    const auto* row = findRow (commandID);

    if (row == nullptr)
        return false;

    // Stays empty for the other commands. About gets the fixed word here, while its name also
    // carries the application's name.
    juce::String description;
    if (commandID == preferences)
        description = "Preferences";
    else if (commandID == about)
        description = "About";

    // Has to come before setActive and setTicked: it overwrites all the flags with 0, and those
    // two then change single bits in them. Called last, it would enable and untick every command.
    info.setInfo (nameOf (*row, state), description, "Menu", 0);
    info.setActive (isEnabled (*row, state));
    info.setTicked (isTicked (*row, state));

    // Empty slots are skipped: Zoom in tracks adds two keypresses, Undo one and About none. They
    // are appended, so an info that already holds keypresses keeps them.
    for (const auto& key : row->keys)
        if (key.code != 0)
            info.addDefaultKeypress (key.code, juce::ModifierKeys (key.modifiers));

    return true;
}
} // namespace ApplicationCommands
