// The main component's side of the tempo editor, in a real window driven through
// its peer: opened from the audio clip's menu (the main timeline and the view
// buttons give way, the toolbar takes the left sidebar's slot, the engine plays the
// editor's clip), the editor's timer following the transport, and "Back", which
// stores the maps in the clip and gives back the view exactly as it was; the editor
// also closes that way when its clip leaves the project.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/TempoEditor.h"
#include "tempo/TempoEditorToolbar.h"
#include "tracks/ViewAxis.h"
#include "timeline/ToolbarComponent.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A project with one audio lane holding one clip of a 6 s file at the start of set 0. */
juce::ValueTree projectWithClip (const juce::File& audioFile)
{
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Gala", nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.setProperty (IDs::guid, "guid-1", nullptr);
    root.setProperty (IDs::leftSidebarVisible, true, nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);

    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);

    juce::ValueTree regular (IDs::regularTracksNode);
    juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Audio" } });
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 },
                                                            { IDs::contentStart, 0.0 }, { IDs::contentEnd, 6.0 },
                                                            { IDs::filePath, audioFile.getFullPathName() } }),
                     nullptr);
    lane.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
    regular.appendChild (lane, nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

class TempoEditorShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        folder = testing_support::freshFolder ("Gala");
        audioFile = clip_test::writeTestWav (folder.getChildFile ("clicks.wav"), 2, 6 * 44100);
        component = std::make_unique<MainComponent> (projectWithClip (audioFile), folder.getChildFile ("Gala.qvp").getFullPathName());
        component->setSize (1400, 900);
        host = std::make_unique<ui_test::DesktopHost> (*component);

        auto lane = component->project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getChild (0);
        clipNode = lane.getChildWithName (IDs::contentSets).getChild (0).getChild (0);
        auto* audio = dynamic_cast<AudioTrack*> (component->mainTimeline->findTrack (lane).get());
        ASSERT_NE (audio, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([audio] { return ! audio->getItems (0).empty(); }));
        clip = audio->getItems (0).front();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
        {
            return ! clip->clip.isLoading() && clip->clip.hasLoaderFinished() && ! clip->clip.mediaUnavailable.load();
        }));
        component->undoManager.clearUndoHistory();
    }

    void TearDown() override
    {
        clip.reset();
        host.reset();
        component.reset();
    }

    /** "Edit tempo and signature" chosen from the clip's menu (the answer scripted). */
    void openFromClipMenu()
    {
        dialogs->addAnswer ("Edit tempo and signature");
        juce::PopupMenu menu;
        clip->addClipEntriesToMenu (menu);
        DialogService::getInstance().showPopupMenu (menu, {}, [c = clip] (int id) { c->performClipMenuEntry (id); });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return component->tempoEditor != nullptr; }));
    }

    void clickBack()
    {
        const auto centre = component->backButton->getBounds().getCentre().toFloat();
        host->move (centre);
        host->click (centre);
    }

    ScopedScriptedDialogs dialogs;
    juce::File folder, audioFile;
    std::unique_ptr<MainComponent> component;
    std::unique_ptr<ui_test::DesktopHost> host;
    juce::ValueTree clipNode;
    std::shared_ptr<AudioFile> clip;
};

/** The shared view values that "Back" must give back. */
struct ViewState
{
    int axis = absoluteTimeMode, startTicks = viewStartTicks, endTicks = viewEndTicks, snap = snapMode;
    double startSeconds = viewStartSeconds, endSeconds = viewEndSeconds;
    float scale = viewScale, pixelsPerTick = viewPixelsPerTick;
    ViewAxis* timeline = currentTimeline;

    bool operator== (const ViewState&) const = default;
};
} // namespace

TEST_F (TempoEditorShellTest, OpeningFromTheClipMenuAndBackRestoresTheView)
{
    auto& main = *component->mainTimeline;
    snapMode = 1;
    const ViewState before;
    ASSERT_EQ (before.timeline, &main);
    ASSERT_EQ (before.axis, 0) << "the main timeline shows musical time";

    openFromClipMenu();
    auto& editor = *component->tempoEditor;

    // In place of the main timeline, beside the left sidebar, with "Back".
    EXPECT_TRUE (editor.isVisible());
    EXPECT_FALSE (main.isVisible());
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (315, 80, 1400 - 315, 900 - 80));
    EXPECT_TRUE (component->backButton->isVisible());
    EXPECT_EQ (component->backButton->getBounds(), juce::Rectangle<int> (component->getWidth() - 194, 25, 67, 30));
    for (auto* b : { component->timelineViewButton.get(), component->notesViewButton.get(), component->tableViewButton.get() })
        EXPECT_FALSE (b->isVisible());

    ASSERT_NE (component->toolbar, nullptr);
    EXPECT_EQ (component->toolbar, editor.toolbar.get());
    EXPECT_EQ (component->toolbar->getParentComponent(), component.get());
    EXPECT_TRUE (component->toolbar->isVisible());
    EXPECT_EQ (component->toolbar->getBounds(), juce::Rectangle<int> (0, 80, 312, 330));

    EXPECT_EQ ((int) activeTimelineView.getValue(), 1);
    EXPECT_EQ (currentTimeline, &editor);
    EXPECT_EQ (absoluteTimeMode, 1);
    EXPECT_TRUE (component->engine.tempoEditorOpen.load());
    EXPECT_TRUE (component->engine.tempoEditorClip.hasSource());
    EXPECT_EQ (editor.getClip(), clip.get());

    // Opening left no undo step behind.
    EXPECT_TRUE (clipNode.getChildWithName (IDs::metadata).isValid());
    EXPECT_FALSE (component->undoManager.canUndo());
    EXPECT_EQ (component->undoManager.getNumActionsInCurrentTransaction(), 0);

    // The editor's playhead follows the transport only while it plays.
    component->setTransportState (0, true);
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 30);
    component->setTransportState (1, true);
    EXPECT_FALSE (editor.isTimerRunning());

    // A marker and a derived point, as the editor leaves them.
    editor.addMarker (IDs::starBarMarker, 0.00001);
    editor.tempoPoints.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 0.0 } }), nullptr);

    clickBack();

    EXPECT_EQ (component->tempoEditor, nullptr);
    EXPECT_EQ (component->toolbar, nullptr);
    EXPECT_TRUE (main.isVisible());
    EXPECT_FALSE (component->backButton->isVisible());
    EXPECT_TRUE (component->timelineViewButton->isVisible());
    EXPECT_EQ ((int) activeTimelineView.getValue(), 0);
    EXPECT_FALSE (component->engine.tempoEditorOpen.load());
    EXPECT_FALSE (component->engine.tempoEditorClip.hasSource());
    EXPECT_TRUE (ViewState() == before) << "axis, range, scale, snap mode and current timeline as before";

    const auto metadata = clipNode.getChildWithName (IDs::metadata);
    EXPECT_EQ (metadata.getChildWithName (IDs::metadataTempoMarkers).getNumChildren(), 1);
    bool pointStored = false;
    for (const auto& set : metadata.getChildWithName (IDs::metadataTempo).getChildWithName (IDs::contentSets))
        for (const auto& p : set)
            pointStored = pointStored || (double) p[IDs::bpm] == 90.0;
    EXPECT_TRUE (pointStored) << metadata.toXmlString();
}

TEST_F (TempoEditorShellTest, TheEditorClosesAsBackDoesWhenItsClipIsDeleted)
{
    const ViewState before;
    openFromClipMenu();

    auto set = clipNode.getParent();
    set.removeChild (clipNode, &component->undoManager);
    clip.reset();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return component->tempoEditor == nullptr; }));
    EXPECT_TRUE (component->mainTimeline->isVisible());
    EXPECT_EQ ((int) activeTimelineView.getValue(), 0);
    EXPECT_EQ (component->toolbar, nullptr);
    EXPECT_FALSE (component->engine.tempoEditorOpen.load());
    EXPECT_TRUE (ViewState() == before);

    // The clip comes back with its markers' home, the maps stored in it.
    component->undoManager.undo();
    EXPECT_TRUE (clipNode.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempo).isValid());
}
