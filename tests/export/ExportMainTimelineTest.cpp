#include "export/ExportWindow.h"

#include "export/ExportWriters.h"
#include "tempo/BpmTrack.h"

#include "../tempo/TempoFixture.h"
#include "../tracks/TrackTestFixture.h"
#include "ExportTestProject.h"

namespace
{
/** The project's main timeline at 60 beats per minute, with a note track whose item
    starts at tick 960 (2 s on it). */
class ExportOnTheMainTimeline : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        runEventThread = false;
        juce::ValueTree tempo (IDs::tempoTrackNode);
        contentSetOf (tempo, 0).appendChild (tempo_test::ProjectTree::makeBpmPoint (60.0, 0), nullptr);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (tempo, nullptr);
        regular().appendChild (export_test::track (IDs::noteTrackNode, "Song", "ffff0000",
                                                   { { 0, { export_test::item (IDs::noteNode, "A", 960, 960, "ffff0000") } } }),
                               nullptr);
        buildTimeline();
        ASSERT_NE (timeline->bpmTrack, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
        {
            return ! timeline->bpmTrack->rebuildPending && ! timeline->bpmTrack->isUpdatePending();
        }));
    }
};
} // namespace

// A tempo editor left open makes its clip's timeline the current one: the export
// still places items through the project's own tempo map.
TEST_F (ExportOnTheMainTimeline, AnOpenTempoEditorLeavesTheExportedTimesAlone)
{
    tempo_test::ProjectTree clip;
    clip.storeTempo (0, { { 240.0, 0 } });
    tempo_test::TimelineWithMaps editor (clip, true);
    ASSERT_EQ (currentTimeline, editor.timeline.get());
    ASSERT_DOUBLE_EQ (currentTicksToSeconds (960, 0), 0.5);

    ExporterWizard wizard (timelineNode, timeline.get());
    auto& settings = wizard.pane->settings->currentExporterSettings;
    settings.setProperty (IDs::filterRegions, true, nullptr);
    auto columns = activeColumnsOf (settings);
    for (int column = 0; column < plainCsvColumnNames().size(); ++column)
        columns.setProperty (plainCsvColumnKey (column), column == 4 || column == 5 ? 1 : 0, nullptr);

    EXPECT_EQ (buildPlainCsv (wizard.pane->makeJob(), -1), "Start,End\n00:00:02.000,00:00:04.000\n");
}
