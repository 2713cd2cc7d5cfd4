#include "app/ProcessWideState.h"
#include "import/MidiImporter.h"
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
    tempo_test::ProjectTree tree;
    juce::ValueTree regular { IDs::regularTracksNode };
    std::unique_ptr<tempo_test::TimelineWithMaps> maps;

    DialogProject()
    {
        regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Existing" } }), nullptr);
        tree.timelineNode.appendChild (regular, nullptr);
        maps = std::make_unique<tempo_test::TimelineWithMaps> (tree);
        currentTimeline = maps->timeline.get();
        globalUndoManager = &maps->undoManager;
    }

    ~DialogProject()
    {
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
    EXPECT_FALSE (importer.importSignaturesToggle.isVisible());

    // 8.5 s at 120 bpm in 4/4 lies in bar 5 (counted from 1).
    project.maps->timeline->positionValue = 8.5;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return importer.importButton.getButtonText() == "Import at bar 5"; }));

    // The strip switches the track off and on; "Merge all notes" off shows a row per note.
    host.click (centreIn (importer, track).withX (20.0f));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! track.importTrack; }));
    EXPECT_FALSE (track.mergeToggle.isVisible());
    host.click (centreIn (importer, track).withX (20.0f));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return track.importTrack; }));
    host.click (centreIn (importer, track.mergeToggle));
    EXPECT_FALSE (track.mergeToggle.getToggleState());
    EXPECT_TRUE (track.notesContainer.isVisible());
    EXPECT_EQ (track.getHeight(), 120 + 2 * 32);

    host.click (centreIn (importer, importer.importButton));

    // Two notes, each to a new trigger track named after the instrument, and the markers
    // on a new note track; all at bar 5 (tick 7680).
    ASSERT_EQ (project.regular.getNumChildren(), 4);
    EXPECT_EQ (project.regular.getChild (1)[IDs::name].toString(), "Lead");
    EXPECT_EQ (project.regular.getChild (3)[IDs::name].toString(), "two.mid markers");
    const auto firstCue = project.regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0).getChild (0);
    EXPECT_EQ ((int) firstCue[IDs::startTicks], 7680);
}

TEST (ReaperImporterDialog, ControlsTextAndImportThroughRealClicks)
{
    const auto folder = testing_support::freshFolder ("csv_dialog");
    const auto file = folder.getChildFile ("show.csv");
    file.replaceWithText ("#,Name,Start,End\nM1,Intro,0:01.000,\nM2,Verse,0:02.000,\n");

    DialogProject project;
    project.maps->timeline->positionValue = 5.25;
    ReaperImporter importer (*project.maps->timeline, file);
    ui_test::DesktopHost host (importer);

    EXPECT_EQ (importer.offsetButton.getButtonText(), "05.250 offset");
    EXPECT_EQ (importer.targetBox.getNumItems(), 2) << "\"Create new track\" and the note track";
    EXPECT_EQ (importer.frameRateBox.getText(), "24 FPS");
    EXPECT_EQ (importer.csvData.rows.size(), 2u);
    EXPECT_EQ (importer.spanButton.getBounds(), juce::Rectangle<int> (465, 100, 164, 30));

    host.click (centreIn (importer, importer.offsetButton)); // offset off
    EXPECT_FALSE (importer.offsetButton.getToggleState());
    host.click (centreIn (importer, importer.importButton));

    ASSERT_EQ (project.regular.getNumChildren(), 2);
    const auto items = project.regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0);
    ASSERT_EQ (items.getNumChildren(), 2);
    EXPECT_EQ ((int) items.getChild (0)[IDs::startTicks], 960);
    EXPECT_EQ (project.regular.getChild (1)[IDs::name].toString(), "show");
}
} // namespace
