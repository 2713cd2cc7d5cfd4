/*
 * Drives the MIDI, CSV and partial-project import dialogs, mostly through clicks and keys sent to
 * a hosted component, and checks the project tree they change. The MIDI and CSV tests write a
 * small file, open the importer on a project with one note track, and read the new tracks' first
 * cues back in ticks, at 480 to the quarter note. The partial-project tests build source and
 * target timelines by hand and check the start times proposed for the incoming sets. Several
 * controls update asynchronously, so those checks run the message loop until the expected state
 * appears.
 */
#include "process/ProcessWideState.h"
#include "import/MidiImporter.h"
#include "import/PartialProjectImporter.h"
#include "import/ReaperImporter.h"

#include "MidiTestFiles.h"
#include "../tempo/TempoFixture.h"
#include "../ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A project with a 120 bpm, 4/4 timeline, a note track, and the globals the
    dialogs read pointed at it. */
struct DialogProject
{
    // The timeline is built over this tree, so `maps` comes last in the struct and is destroyed
    // first.
    tempo_test::ProjectTree tree;
    juce::ValueTree regular { IDs::regularTracksNode };
    std::unique_ptr<tempo_test::TimelineWithMaps> maps;

    DialogProject()
    {
        // The existing track is child 0, so imported tracks are looked up from index 1 on.
        regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Existing" } }), nullptr);
        tree.timelineNode.appendChild (regular, nullptr);
        maps = std::make_unique<tempo_test::TimelineWithMaps> (tree);
        // A test that needs another current view has to set it after this constructor has run.
        currentTimeline = maps->timeline.get();
        globalUndoManager = &maps->undoManager;
    }

    ~DialogProject()
    {
        // The destructor body runs before the members go, so the globals never point at a
        // destroyed timeline or undo manager.
        currentTimeline = nullptr;
        globalUndoManager = nullptr;
    }
};

/** The component's centre in the coordinates of `top`. */
juce::Point<float> centreIn (juce::Component& top, juce::Component& c)
{
    return top.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}

TEST (MidiImporterDialog, StripMergeAndImportButtonFollowRealClicksAndThePlayHead)
{
    const auto folder = testing_support::freshFolder ("midi_dialog");
    ASSERT_TRUE (midi_test_files::write (folder, R"PY(
smf(folder + '/two.mid', 1, 480,
    [(0, tempo(120)), (0, marker('Intro')), (960, marker('Verse'))],
    [(0, instrument('Lead')), (0, on(60)), (480, off(60)), (0, on(62)), (240, off(62))])
)PY"));

    DialogProject project;
    MidiImporter importer (*project.maps->timeline, folder.getChildFile ("two.mid"));
    ui_test::DesktopHost host (importer);

    ASSERT_EQ (importer.trackComponents.size(), 1);
    auto& track = *importer.trackComponents[0];
    EXPECT_EQ (importer.importButton.getButtonText(), "Import at bar 1");
    EXPECT_TRUE (importer.markerTargetBox.isVisible());
    EXPECT_TRUE (importer.importBpmToggle.isVisible());
    // The test file holds tempo and markers but no time signature, so there is nothing for this
    // toggle to import.
    EXPECT_FALSE (importer.importSignaturesToggle.isVisible());

    // 8.5 s at 120 bpm in 4/4 lies in bar 5 (counted from 1).
    project.maps->timeline->positionValue = 8.5;
    // The button follows the play head from the message loop, not from the assignment itself.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return importer.importButton.getButtonText() == "Import at bar 5"; }));

    // The strip switches the track off and on; "Merge all notes" off shows a row per note.
    host.click (centreIn (importer, track).withX (20.0f));
    // The click lands at x = 20, on the strip at the track's left edge, at the middle of its
    // height.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! track.importTrack; }));
    EXPECT_FALSE (track.mergeToggle.isVisible());
    host.click (centreIn (importer, track).withX (20.0f));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return track.importTrack; }));
    host.click (centreIn (importer, track.mergeToggle));
    EXPECT_FALSE (track.mergeToggle.getToggleState());
    EXPECT_TRUE (track.notesContainer.isVisible());
    // Two note rows of 32 px under the 120 px header make 184.
    EXPECT_EQ (track.getHeight(), 120 + 2 * 32);

    host.click (centreIn (importer, importer.importButton));

    // Two notes, each to a new trigger track named after the instrument, and the markers
    // on a new note track; all at bar 5 (tick 7680).
    ASSERT_EQ (project.regular.getNumChildren(), 4);
    EXPECT_EQ (project.regular.getChild (1)[IDs::name].toString(), "Lead");
    EXPECT_EQ (project.regular.getChild (3)[IDs::name].toString(), "two.mid markers");
    const auto firstCue = project.regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0).getChild (0);
    // Four bars of four beats at 480 ticks are 7680. The play head itself is at beat 17, tick
    // 8160, so this shows that the import starts at the bar line.
    EXPECT_EQ ((int) firstCue[IDs::startTicks], 7680);
}

TEST (ReaperImporterDialog, ControlsTextAndImportThroughRealClicks)
{
    const auto folder = testing_support::freshFolder ("csv_dialog");
    const auto file = folder.getChildFile ("show.csv");
    // The End column is left empty in both rows, and they still have to be read as markers.
    file.replaceWithText ("#,Name,Start,End\nM1,Intro,0:01.000,\nM2,Verse,0:02.000,\n");

    DialogProject project;
    // Gives the offset button a value with a fraction, which it shows with three decimals.
    project.maps->timeline->positionValue = 5.25;
    ReaperImporter importer (*project.maps->timeline, file);
    ui_test::DesktopHost host (importer);

    EXPECT_EQ (importer.offsetButton.getButtonText(), "05.250 offset");
    EXPECT_EQ (importer.targetBox.getNumItems(), 2) << "\"Create new track\" and the note track";
    EXPECT_EQ (importer.frameRateBox.getText(), "24 FPS");
    EXPECT_EQ (importer.csvData.rows.size(), 2u);
    EXPECT_EQ (importer.spanButton.getBounds(), juce::Rectangle<int> (465, 100, 164, 30));

    host.click (centreIn (importer, importer.offsetButton)); // offset off
    // With the offset off, the 5.25 s of the play head must not be added to the imported times.
    EXPECT_FALSE (importer.offsetButton.getToggleState());
    host.click (centreIn (importer, importer.importButton));

    ASSERT_EQ (project.regular.getNumChildren(), 2);
    const auto items = project.regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0);
    ASSERT_EQ (items.getNumChildren(), 2);
    // 1 s at 120 bpm is two beats, 960 ticks. The new track takes its name from the file, without
    // the extension.
    EXPECT_EQ ((int) items.getChild (0)[IDs::startTicks], 960);
    EXPECT_EQ (project.regular.getChild (1)[IDs::name].toString(), "show");
}
TEST (ImportDialogs, TimesConvertThroughTheProjectsTempoMapWhileAnotherViewIsCurrent)
{
    const auto folder = testing_support::freshFolder ("import_main_tempo");
    ASSERT_TRUE (midi_test_files::write (folder, R"PY(
smf(folder + '/one.mid', 0, 480, [(0, on(60)), (480, off(60))])
)PY"));
    const auto csv = folder.getChildFile ("one.csv");
    ASSERT_TRUE (csv.replaceWithText ("#,Name,Start,End\nM1,Intro,0:01.000,\n"));

    // The project runs at 120 bpm; a tempo editor left open over a clip at 60 bpm is
    // the current view.
    DialogProject project;
    tempo_test::ProjectTree clip;
    clip.storeTempo (0, { { 60.0, 0 } });
    tempo_test::TimelineWithMaps clipView (clip, true);
    // Replaces the timeline the project's constructor made current. An importer that read this
    // global instead of the timeline it was given would turn 1 s into 480 ticks, not 960.
    currentTimeline = clipView.timeline.get();
    project.maps->timeline->positionValue = 8.5;

    ReaperImporter csvImporter (*project.maps->timeline, csv);
    // Sets the state without a click or callback; importCsv() is then called directly, with no
    // window involved.
    csvImporter.offsetButton.setToggleState (false, juce::dontSendNotification);
    csvImporter.importCsv();
    ASSERT_EQ (project.regular.getNumChildren(), 2);
    EXPECT_EQ ((int) project.regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::startTicks], 960)
        << "1 s at 120 bpm";

    // 8.5 s at 120 bpm in 4/4 lies in bar 5, which starts at 8 s (tick 7680).
    MidiImporter midiImporter (*project.maps->timeline, folder.getChildFile ("one.mid"));
    EXPECT_EQ (midiImporter.importButton.getButtonText(), "Import at bar 5");
    midiImporter.importIntoProject();
    ASSERT_EQ (project.regular.getNumChildren(), 3);
    // The CSV import already added child 1, so the MIDI track is child 2.
    EXPECT_EQ ((int) project.regular.getChild (2).getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::startTicks], 7680);
}
} // namespace

namespace
{
// Leaves out `durationTick`, so a set counts with the default length of 576000 ticks: 1200 beats,
// or 600 s at 120 bpm. Each set gets `setIndex` 0.
juce::ValueTree setNode (const char* guid, const char* name, int start)
{
    return juce::ValueTree (IDs::masterSet, { { IDs::guid, guid }, { IDs::name, name }, { IDs::timecodeStart, start },
                                             { IDs::color, "ff3296ff" }, { IDs::setIndex, 0 } });
}

// Adds no tempo track, so times in such a timeline run at 120 bpm.
juce::ValueTree timelineWithSets (std::initializer_list<juce::ValueTree> sets)
{
    juce::ValueTree timeline (IDs::timelineNode), masterSets (IDs::masterSets);

    for (const auto& set : sets)
        masterSets.appendChild (set, nullptr);

    timeline.appendChild (masterSets, nullptr);
    return timeline;
}

TEST (PartialProjectImporterSets, ANewSetIsProposedClearOfTheWholeLengthOfEverySetInUse)
{
    struct Case
    {
        double targetTempo; // 0: no tempo points (120 bpm)
        int targetLength;   // durationTick; 0: missing (the set list's 576000)
        int expected;
        const char* why;
    };

    // Each expected start is the target set's length plus a 300 s margin: 600 + 300, 1200 + 300,
    // and for 1920000 ticks, 4000 beats or 2000 s, 2300. The target starts at 0, so there is no
    // room before it.
    const Case cases[] {
        { 0.0, 0, 900, "ten minutes at 120 bpm from 0: 00:15:00, not 00:05:00 inside it" },
        { 60.0, 0, 1500, "the same ticks at 60 bpm run twenty minutes" },
        { 120.0, 1920000, 2300, "a longer set" },
    };

    for (const auto& c : cases)
    {
        auto target = timelineWithSets ({ setNode ("GT", "Main", 0) });

        // A length of 0 leaves the property missing, which tests the fallback and not a set of
        // zero length.
        if (c.targetLength > 0)
            target.getChildWithName (IDs::masterSets).getChild (0).setProperty (IDs::durationTick, c.targetLength, nullptr);

        if (c.targetTempo > 0.0)
        {
            juce::ValueTree special (IDs::specialTracksNode), tempo (IDs::tempoTrackNode), sets (IDs::contentSets);
            // The tempo points belong to the content set whose `setIndex` matches the target
            // set's, 0 here.
            juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
            set.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, c.targetTempo }, { IDs::startTicks, 0 } }), nullptr);
            sets.appendChild (set, nullptr);
            tempo.appendChild (sets, nullptr);
            special.appendChild (tempo, nullptr);
            target.appendChild (special, nullptr);
        }

        auto source = timelineWithSets ({ setNode ("GS", "Guest", 0) });
        PartialProjectImporter importer (source, source, target, {}, nullptr);
        // Read straight after construction, with no message loop in between: the importer proposes
        // starts in its constructor.
        EXPECT_EQ ((int) importer.sets->rows[0]->sourceSet[IDs::timecodeStart], c.expected) << c.why;
        EXPECT_FALSE (importer.sets->rows[0]->noFreeStart) << c.why;
    }

    // A set through the whole day leaves no start: the row keeps its own and says so.
    auto target = timelineWithSets ({ setNode ("GT", "Main", 0) });
    // 172800 beats at two a second last 86400 s, a whole day.
    target.getChildWithName (IDs::masterSets).getChild (0).setProperty (IDs::durationTick, 86400 * 2 * 480, nullptr);
    auto source = timelineWithSets ({ setNode ("GS", "Guest", 3600) });
    PartialProjectImporter importer (source, source, target, {}, nullptr);
    auto& row = *importer.sets->rows[0];
    EXPECT_EQ ((int) row.sourceSet[IDs::timecodeStart], 3600);
    EXPECT_TRUE (row.noFreeStart);
    // The keyboard test expects the same colour on a start that was moved, so it marks both cases.
    EXPECT_EQ (row.timecodeLabel.findColour (juce::Label::textColourId), juce::Colour (0xffff6432));
}

class PartialProjectImporterKeyboardTest : public ::testing::Test
{
protected:
    // "GX" is in both timelines at different starts, "GA" collides with the target's 3600, and
    // "GC" at 100 is free. The rows keep this order.
    juce::ValueTree source = timelineWithSets ({ setNode ("GA", "Intro", 3600), setNode ("GX", "Show", 0), setNode ("GC", "Late", 100) });
    juce::ValueTree target = timelineWithSets ({ setNode ("GX", "Show", 3600), setNode ("GO", "Other", 50000) });
    PartialProjectImporter importer { source, source, target, {}, nullptr };
    // Declared after the importer it shows, so it is destroyed first.
    ui_test::DesktopHost host { importer };

    PartialProjectImporterSetsRow& row (size_t i) { return *importer.sets->rows[i]; }

    // Reads the stored start, which can differ from the label's text while an editor is open.
    int startOf (size_t i) { return (int) row (i).sourceSet[IDs::timecodeStart]; }

    /** Clicks the row's label (one click opens its editor), types and presses return. */
    void typeStart (size_t i, const juce::String& text)
    {
        // The editor opens and closes through the message loop, so both are waited for. A failed
        // ASSERT here leaves this helper but not the calling test.
        auto& label = row (i).timecodeLabel;
        host.click (centreIn (importer, label));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.getCurrentTextEditor() != nullptr; }));
        label.getCurrentTextEditor()->selectAll();

        // The key code is 0 and just the character is set, so each press reaches the editor as
        // text.
        for (auto c : text)
            host.key (juce::KeyPress (0, 0, c));

        host.key (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.getCurrentTextEditor() == nullptr; }));
    }
};

TEST_F (PartialProjectImporterKeyboardTest, TargetsStartAsProposedAndTypedStartsAreCheckedAndReProposed)
{
    // A matching guid starts on that target set; the others are new sets. The first
    // new set wanted 3600, where "Show" starts and runs ten minutes (120 bpm), and
    // runs ten minutes itself: ending 300 s before "Show" (00:45:00) is as near as
    // starting 300 s after it, and the later start wins.
    // The rows' first target callbacks arrive asynchronously.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! row (1).timecodeLabel.isVisible(); }));
    // The two candidates are 2700 and 4500, each 900 s from the wanted 3600.
    EXPECT_EQ (startOf (0), 4500);
    EXPECT_EQ (row (0).targetBox.getSelectedId(), PartialImportTarget::insertNewSet);
    // Id 1 is the first target set, the one with the guid "GX".
    EXPECT_EQ (row (1).targetBox.getSelectedId(), 1);
    EXPECT_EQ (row (0).timecodeLabel.getText(), "01:15:00");
    EXPECT_EQ (row (0).timecodeLabel.findColour (juce::Label::textColourId), juce::Colour (0xffff6432));
    EXPECT_EQ (row (2).timecodeLabel.getText(), "00:01:40");
    // The box is tinted with the set's own colour, from setNode(), mixed half and half with the
    // dark background.
    EXPECT_EQ (row (0).targetBox.findColour (juce::ComboBox::backgroundColourId),
               juce::Colour (0xff3296ff).interpolatedWith (juce::Colour (0xff1e1e1e), 0.5f));

    struct Typed
    {
        const char* text;
        int stored;
        const char* shown;
    };

    // The order matters: the first three entries are refused, so the start stays at 100 until the
    // fourth is accepted. Fractions round to whole seconds, so 23:59:59.6 becomes 86400 and falls
    // outside the day, while 23:59:59.4 becomes 86399. An accepted text is shown again with
    // two-digit hours.
    for (const auto& t : { Typed { "25:00:00", 100, "00:01:40" }, Typed { "23:59:59.6", 100, "00:01:40" },
                           Typed { "abc", 100, "00:01:40" }, Typed { "23:59:59.4", 86399, "23:59:59" },
                           Typed { "2:00:00", 7200, "02:00:00" } })
    {
        typeStart (2, t.text);
        EXPECT_EQ (startOf (2), t.stored) << t.text;
        EXPECT_EQ (row (2).timecodeLabel.getText(), t.shown) << t.text;
        // White, as the start is the user's own or the untouched original, not one the importer
        // moved.
        EXPECT_EQ (row (2).timecodeLabel.findColour (juce::Label::textColourId), juce::Colours::white) << t.text;
    }

    // Typing the first row's start onto "Other" has it moved off that set again.
    typeStart (0, "13:53:20");
    // 13:53:20 is 50000, the start of "Other". That set's 600 s and the margin give 50900; 49100
    // is equally near, and the later one wins again.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return startOf (0) == 50900; }));

    // "Insert new set" on the row that merged: its start 0 is free, so it stays.
    row (1).targetBox.setSelectedId (PartialImportTarget::insertNewSet);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return row (1).timecodeLabel.isVisible(); }));
    // From 0 the set ends at 600, far more than the margin before "Show" at 3600.
    EXPECT_EQ (startOf (1), 0);

    row (1).targetBox.setSelectedId (PartialImportTarget::doNotImport);
    // The colour changes in the target box's callback, so it is polled and not read at once.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return row (1).targetBox.findColour (juce::ComboBox::backgroundColourId) == juce::Colour (0xff3c2828);
    }));
}
} // namespace
