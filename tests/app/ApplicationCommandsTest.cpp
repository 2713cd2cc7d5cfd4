// The command table as the command manager sees it: the registration order, each
// command's name, category, description and default keys, and the greyed-out and
// ticked states in the situations the operator meets (before the main timeline
// exists, editing, the tempo editor open).

#include "app/ApplicationCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace
{
using namespace CommandIDs;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; an unknown id is
// reported and its unfilled info is still returned.
juce::ApplicationCommandInfo infoFor (juce::CommandID id, const ApplicationCommands::State& state)
{
    juce::ApplicationCommandInfo info (id);
    EXPECT_TRUE (ApplicationCommands::fillCommandInfo (id, info, state)) << id;
    return info;
}

// Copies the ids in the order they were appended, which the order test relies on.
std::vector<juce::CommandID> allCommands()
{
    juce::Array<juce::CommandID> ids;
    ApplicationCommands::appendAllCommands (ids);
    return { ids.begin(), ids.end() };
}

// The flag has the negative sense: a command without isDisabled counts as enabled.
bool isEnabled (const juce::ApplicationCommandInfo& info) { return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0; }
bool isTicked (const juce::ApplicationCommandInfo& info) { return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0; }

// The common starting state: a main timeline with its ruler and no tempo editor. Tests change
// single fields from here. The lambda copies cursorTrack because the state outlives this call.
ApplicationCommands::State editing (bool cursorTrack = true)
{
    ApplicationCommands::State state;
    state.hasMainTimeline = true;
    state.hasGridRuler = true;
    state.hasCursorTrack = [cursorTrack] { return cursorTrack; };
    state.quantizeLabel = "Start and end - Grid length";
    return state;
}

// commandModifier is Ctrl on Linux and Windows and Cmd on macOS.
constexpr int cmd = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;
} // namespace

TEST (ApplicationCommands, AreRegisteredInTheKeyMappingEditorsOrder)
{
    // Vectors compare element by element, so the order counts, and it is not numeric: 9 comes
    // before 8, 13 before 12, and 18 only after 28.
    const std::vector<juce::CommandID> expected { 1, 2, 4, 5, 6, 7, 9, 8, 10, 13, 12, 14, 15, 16, 17, 25, 26, 19, 20, 21, 22,
                                                  23, 24, 27, 28, 18, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 46, 41,
                                                  42, 43, 44, 45, 47, 48, 49, 50, 51, 52, 53 };
    EXPECT_EQ (allCommands(), expected);

    // Covers ids below the range, in its gaps (3, 11 and 30) and above it. The preset name shows
    // whether a refused id still had its info written to.
    for (auto id : { 0, 3, 11, 30, 54, 100 })
    {
        juce::ApplicationCommandInfo info (id);
        info.shortName = "untouched";
        EXPECT_FALSE (ApplicationCommands::fillCommandInfo (id, info, editing()));
        EXPECT_FALSE (ApplicationCommands::isKnownCommand (id));
        EXPECT_EQ (info.shortName, "untouched");
        EXPECT_TRUE (info.defaultKeypresses.isEmpty());
    }
}

TEST (ApplicationCommands, NamesCategoryDescriptionsAndDefaultKeys)
{
    struct Row
    {
        juce::CommandID id;
        const char* name;
        std::vector<juce::KeyPress> keys;
    };

    const auto key = [] (int code, int mods = 0) { return juce::KeyPress (code, juce::ModifierKeys (mods), 0); };

    // Sorted by id, not by registration order; each row is looked up by its id.
    const Row rows[] = {
        { 1, "Preferences", { key (',', cmd) } },
        { 2, "About Quelvo Director", {} },
        { 4, "New", { key ('n', cmd) } },
        { 5, "Clean up media folder", {} },
        { 6, "Consolidate media and save", {} },
        { 7, "Consolidate media and save as", {} },
        { 8, "Save", { key ('s', cmd) } },
        { 9, "Save as", {} },
        { 10, "Open", { key ('o', cmd) } },
        { 12, "Import (partial) Project", {} },
        { 13, "Import MIDI", {} },
        { 14, "Import Reaper CSV", {} },
        { 15, "Export", { key ('e', cmd) } },
        { 16, "Absolute Time mode", { key ('t', cmd) } },
        { 17, "Musical Time mode", { key ('b', cmd) } },
        { 18, "Select all", { key ('a', cmd) } },
        { 19, "Cut", { key ('x', cmd) } },
        { 20, "Copy", { key ('c', cmd) } },
        { 21, "Paste", { key ('v', cmd) } },
        { 22, "Duplicate", { key ('d', cmd) } },
        { 23, "Split selected", { key ('s') } },
        { 24, "Split all", { key ('s', shift) } },
        { 25, "Undo", { key ('z', cmd) } },
        { 26, "Redo", { key ('z', cmd | shift) } },
        { 27, "Open online manual", { key ('h', cmd | shift) } },
        { 28, "Insert at cursor", { key ('r', shift) } },
        { 29, "Quantize (Start and end - Grid length)", { key ('q', shift) } },
        { 31, "Auto-zoom grid on content", { key ('i', cmd) } },
        { 32, "Auto-zoom grid on set", { key ('u', cmd) } },
        { 33, "Zoom in tracks", { key ('+', cmd), key ('=', cmd) } },
        { 34, "Zoom out tracks", { key ('-', cmd) } },
        { 35, "Insert first bar", { key ('q') } },
        { 36, "Insert first beat", { key ('w') } },
        { 37, "Insert next bar", { key ('e') } },
        { 38, "Standard", {} },
        { 39, "Content", {} },
        { 40, "Free", {} },
        { 41, "0.5 x", {} },
        { 42, "0.75 x", {} },
        { 43, "1 x", {} },
        { 44, "1.5 x", {} },
        { 45, "2 x", {} },
        { 46, "Trigger tracking", {} },
        { 47, "Video switcher options", {} },
        { 48, "Session options", {} },
        { 49, "Quit", { key ('q', cmd) } },
        { 50, "Message to clients", {} },
        { 51, "Main and backup", { key ('b', cmd | shift) } },
        { 52, "Take over", { key ('t', cmd | shift) } },
        { 53, "Hand over", { key ('g', cmd | shift) } },
    };

    // A command added to the table without a row here changes the count and fails.
    EXPECT_EQ (std::size (rows), allCommands().size());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        // The editing state supplies the quantize label that the name of command 29 contains.
        const auto info = infoFor (row.id, editing());
        EXPECT_EQ (info.shortName, row.name);
        EXPECT_EQ (info.categoryName, "Menu");
        EXPECT_EQ (info.description, row.id == 1 ? "Preferences" : row.id == 2 ? "About" : "");
        // This has to be an ASSERT, since the loop below indexes the registered keys by the
        // expected count.
        ASSERT_EQ ((size_t) info.defaultKeypresses.size(), row.keys.size());

        // The parts are compared one by one because KeyPress's own == ignores letter case and lets
        // a zero text character match any other.
        for (size_t i = 0; i < row.keys.size(); ++i)
        {
            // Exact codes: every letter is registered lower-case.
            EXPECT_EQ (info.defaultKeypresses[(int) i].getKeyCode(), row.keys[i].getKeyCode());
            EXPECT_EQ (info.defaultKeypresses[(int) i].getModifiers(), row.keys[i].getModifiers());
            EXPECT_EQ (info.defaultKeypresses[(int) i].getTextCharacter(), 0);
        }
    }

    // The Ctrl key plays the command role.
    EXPECT_TRUE (infoFor (8, editing()).defaultKeypresses[0].getModifiers().isCtrlDown());
    // A default-built state, in which no quantize label was set, gives the fallback name.
    EXPECT_EQ (infoFor (29, {}).shortName, "Quantize default");
}

TEST (ApplicationCommands, EnabledStatesFollowTheTimelineTheTempoEditorAndTheCursorLane)
{
    // These 28 ids and the 17 of editingOnly leave out 16, 28, 35, 36 and 37, which follow rules
    // of their own and are added per situation. Together they make up the 50 registered commands.
    const std::set<juce::CommandID> alwaysEnabled { 1, 2, 4, 5, 6, 7, 8, 9, 10, 25, 26, 27, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                                                     51, 52, 53 };
    const std::set<juce::CommandID> editingOnly { 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 29, 31, 32, 33, 34 };

    ApplicationCommands::State beforeTimeline;
    // Starts from the editing state, so the timeline is still there and the open editor alone
    // accounts for the difference.
    auto tempoEditor = editing();
    tempoEditor.tempoEditorOpen = true;

    struct Situation
    {
        const char* label;
        ApplicationCommands::State state;
        std::set<juce::CommandID> enabled;
    };

    // Takes the first set by value, so the base sets stay unchanged for the next situation.
    auto union_ = [] (std::set<juce::CommandID> a, std::initializer_list<juce::CommandID> more)
    {
        a.insert (more);
        return a;
    };

    auto editingAll = alwaysEnabled;
    editingAll.insert (editingOnly.begin(), editingOnly.end());

    // Command 16 is available everywhere except in the tempo editor, 28 needs a cursor lane as
    // well as editing, and 35 to 37 work only while the tempo editor is open.
    const Situation situations[] = {
        { "before the main timeline", beforeTimeline, union_ (alwaysEnabled, { 16 }) },
        { "editing with a cursor lane", editing (true), union_ (editingAll, { 16, 28 }) },
        { "editing without a cursor lane", editing (false), union_ (editingAll, { 16 }) },
        { "tempo editor open", tempoEditor, union_ (alwaysEnabled, { 35, 36, 37 }) },
    };

    // Every command is checked in every situation, so one that is wrongly enabled fails just like
    // one that is wrongly disabled.
    for (const auto& situation : situations)
        for (auto id : allCommands())
            EXPECT_EQ (isEnabled (infoFor (id, situation.state)), situation.enabled.count (id) > 0)
                << situation.label << ", command " << id;
}

TEST (ApplicationCommands, TheCursorLaneIsAskedForOnlyWhileEditingIsAvailable)
{
    // Counts the calls to hasCursorTrack. The callback would answer true, so a disabled result has
    // to come from the other conditions.
    int asked = 0;
    auto state = editing();
    state.hasCursorTrack = [&asked] { ++asked; return true; };

    // The two obstacles are tried separately: first an open tempo editor with a timeline present,
    // then a missing timeline with the editor closed.
    state.tempoEditorOpen = true;
    EXPECT_FALSE (isEnabled (infoFor (insertAtCursor, state)));
    state.hasMainTimeline = false;
    state.tempoEditorOpen = false;
    EXPECT_FALSE (isEnabled (infoFor (insertAtCursor, state)));
    EXPECT_EQ (asked, 0);

    state.hasMainTimeline = true;
    EXPECT_TRUE (isEnabled (infoFor (insertAtCursor, state)));
    // One fill asks exactly once.
    EXPECT_EQ (asked, 1);
}

TEST (ApplicationCommands, TicksFollowTheModesAndOnlyKnownValuesTickAnything)
{
    // Returns those of the given ids that are ticked. Passing a whole group thus checks that the
    // right one is ticked and its neighbours are not.
    const auto ticked = [] (const ApplicationCommands::State& state, std::initializer_list<juce::CommandID> ids)
    {
        std::set<juce::CommandID> result;
        for (auto id : ids)
            if (isTicked (infoFor (id, state)))
                result.insert (id);
        return result;
    };

    // Modes 0 to 2 tick one command each; 3 and -1 lie outside and tick none.
    const std::map<int, std::set<juce::CommandID>> magnet { { 0, { 38 } }, { 1, { 39 } }, { 2, { 40 } }, { 3, {} }, { -1, {} } };
    for (const auto& [mode, expected] : magnet)
    {
        auto state = editing();
        state.gridMagnetMode = mode;
        EXPECT_EQ (ticked (state, { 38, 39, 40 }), expected) << "magnet mode " << mode;
    }

    // The index does not follow the menu order: 0 ticks "1 x" (43), while 1 ticks "0.5 x" (41).
    // Index 5 is past the end and ticks nothing.
    const std::map<int, std::set<juce::CommandID>> zoom { { 0, { 43 } }, { 1, { 41 } }, { 2, { 42 } }, { 3, { 44 } },
                                                          { 4, { 45 } }, { 5, {} } };
    for (const auto& [index, expected] : zoom)
    {
        ApplicationCommands::State state; // the zoom ticks need no timeline
        state.waveformZoom = index;
        EXPECT_EQ (ticked (state, { 41, 42, 43, 44, 45 }), expected) << "waveform zoom " << index;
    }

    // The time-mode ticks need a main timeline with its ruler.
    for (int gridMode : { 0, 1 })
    {
        auto state = editing();
        state.gridMode = gridMode;
        // Mode 1 ticks "Absolute Time mode" (16) and mode 0 ticks "Musical Time mode" (17).
        EXPECT_EQ (ticked (state, { 16, 17 }), std::set<juce::CommandID> { gridMode == 1 ? 16 : 17 });

        // Only the ruler is taken away here; the block below tries the reverse, a ruler without a
        // timeline. Either one missing clears both ticks.
        state.hasGridRuler = false;
        EXPECT_TRUE (ticked (state, { 16, 17 }).empty());

        ApplicationCommands::State noTimeline;
        noTimeline.gridMode = gridMode;
        noTimeline.hasGridRuler = true;
        EXPECT_TRUE (ticked (noTimeline, { 16, 17 }).empty());
    }

    auto state = editing();
    // Checked off before on, so the tick is shown to come from the flag.
    EXPECT_FALSE (isTicked (infoFor (triggerTracking, state)));
    state.triggerTracking = true;
    EXPECT_TRUE (isTicked (infoFor (triggerTracking, state)));

    // Nothing else is ever ticked.
    state.gridMagnetMode = 0;
    state.waveformZoom = 0;
    state.gridMode = 1;
    // The state ticks 38, 43 and 16 through the three values above, and 46 because trigger
    // tracking is still on, so those ids are left out.
    EXPECT_EQ (ticked (state, { 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42, 44, 45, 47, 48 }),
               std::set<juce::CommandID> {});
}
