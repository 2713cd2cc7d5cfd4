// The tempo editor in a real window, driven through its peer: opening (the clip's
// metadata made without undo), markers added by clicks in their lanes, dragged,
// deleted by right-clicks, the first marker's drag moving the editor's zero through
// the audio (never before its start), crowded flags, the toolbar's buttons and
// tolerance box, each edit one undo step, the maps stored in the clip on closing,
// and the editor told when its clip leaves the project.

#include "tempo/TempoEditor.h"

#include "engine/AudioFileBufferThread.h"
#include "tempo/TempoEditorToolbar.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/TrackTestFixture.h"
#include "tracks/ViewAxis.h"
#include "ui/UiTestSupport.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"

#include <gtest/gtest.h>

namespace
{
using Mods = juce::ModifierKeys;

/**
    An audio clip of 8 s on a main timeline, and a tempo editor for it (without a main
    component) 1000 x 820 in a window of its own.
*/
class TempoEditorTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        resetViewState();
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;

        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        folder = testing_support::freshFolder ("tempoeditor");
        juce::WavAudioFormat wav;
        file = clip_test::writeTestFile (wav, folder.getChildFile ("clicks.wav"), 1, 8 * 44100, 44100.0, {}, samples());
        buildTimeline();

        laneNode = addTrackNode (IDs::audioTrackNode, "Audio");
        audio = dynamic_cast<AudioTrack*> (lane (laneNode).get());
        ASSERT_NE (audio, nullptr);

        clipNode = juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 },
                                                          { IDs::contentStart, 0.0 }, { IDs::contentEnd, 8.0 },
                                                          { IDs::filePath, file.getFullPathName() } });
        contentSetOf (laneNode, 0).appendChild (clipNode, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! audio->getItems (0).empty(); }));
        clip = audio->getItems (0).front();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
        {
            return ! clip->clip.isLoading() && clip->clip.hasLoaderFinished() && ! clip->clip.mediaUnavailable.load();
        }));
        undo.clearUndoHistory();
    }

    /** The clip's samples. */
    virtual std::function<float (int, juce::int64)> samples() const { return clip_test::testSample; }

    void TearDown() override
    {
        host.reset();
        editor.reset();
        clip.reset();
        resetViewState();
        TrackTest::TearDown();
        testing_support::runMessageLoopUntil ([] { return false; }, 20);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    /** Builds the editor, shows it and puts the view at 0..10 s (100 px a second). */
    TempoEditor& open()
    {
        editor = std::make_unique<TempoEditor> (nullptr, juce::ValueTree ("TempoEditor"), &undo, transport, clip.get());
        editor->setSize (1000, 820);
        host = std::make_unique<ui_test::DesktopHost> (*editor);
        showSeconds (0.0, 10.0);
        return *editor;
    }

    void showSeconds (double start, double end)
    {
        viewStartSeconds = start;
        viewEndSeconds = end;
        editor->repaint();
        paintNow();
    }

    /** Paints the editor, which places the flags that the pointer hits. */
    void paintNow() { ui_test::render (*editor); }

    juce::ValueTree markers() const { return clipNode.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempoMarkers); }
    juce::ValueTree metadata() const { return clipNode.getChildWithName (IDs::metadata); }

    double offset() const { return (double) metadata().getProperty (IDs::offsetSeconds, 0.0); }

    /** The marker times in tree order. */
    std::vector<double> times() const
    {
        std::vector<double> result;
        for (const auto& m : markers())
            result.push_back ((double) m[IDs::startTime]);
        return result;
    }

    float xOf (double seconds) const { return (float) editor->xAtSeconds (seconds); }

    static float laneMidY (int lane) { return (float) (TempoEditor::firstBarLaneY + 30 * lane + 14); }

    /** A left click at `seconds` in marker lane `lane` (0 first bar, 1 next beat, 2 next bar). */
    void clickLane (int lane, double seconds)
    {
        const juce::Point<float> p (xOf (seconds), laneMidY (lane));
        host->move (p);
        host->click (p);
        paintNow();
    }

    /** Appends markers without undo, as a loaded project has them. */
    void addMarkers (std::initializer_list<std::pair<juce::Identifier, double>> list)
    {
        for (const auto& [type, t] : list)
            markers().appendChild (juce::ValueTree (type, { { IDs::startTime, t } }), nullptr);
        paintNow();
    }

    /** Drags the flag of the marker at `from` seconds in its lane to `to` seconds. */
    void dragFlag (int lane, double from, double to, Mods buttons = Mods::leftButtonModifier)
    {
        const juce::Point<float> a (xOf (from) + 10.0f, laneMidY (lane));
        const juce::Point<float> b (xOf (to) + 10.0f, laneMidY (lane));
        host->move (a);
        host->press (a, buttons);
        host->drag (a + (b - a) * 0.5f, buttons);
        host->drag (b, buttons);
        host->release (b);
        paintNow();
    }

    AudioFileBufferThread readAhead;
    std::shared_ptr<QuelvoThumbnailCache> cache;
    juce::File folder, file;
    juce::ValueTree laneNode, clipNode;
    AudioTrack* audio = nullptr;
    std::shared_ptr<AudioFile> clip;
    std::atomic<int> transport { 1 }; // stopped
    std::unique_ptr<TempoEditor> editor;
    std::unique_ptr<ui_test::DesktopHost> host;
};
} // namespace

//==============================================================================
TEST_F (TempoEditorTest, OpeningMakesTheClipMetadataWithoutAnUndoStep)
{
    ASSERT_FALSE (clipNode.getChildWithName (IDs::metadata).isValid());
    open();

    const auto m = metadata();
    ASSERT_TRUE (m.isValid());
    EXPECT_TRUE (m.getChildWithName (IDs::metadataTempo).isValid());
    EXPECT_TRUE (m.getChildWithName (IDs::metadataSignature).isValid());
    EXPECT_TRUE (m.getChildWithName (IDs::metadataTempoMarkers).isValid());
    EXPECT_EQ ((int) m[IDs::tempoTolerance], 2) << "the toolbar's default";

    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
    EXPECT_EQ (absoluteTimeMode, 1);
    EXPECT_TRUE (editor->isTempoEditor);
    EXPECT_EQ (editor->headerWidth, 0);
}

TEST_F (TempoEditorTest, TheGeneralSectionEditsTheClipsNameAndColourThroughUndo)
{
    clipNode.setProperty (IDs::name, "Click", nullptr);
    clipNode.setProperty (IDs::color, "#ff112233", nullptr);
    auto& e = open();
    EXPECT_EQ (e.propertyPanel.getSectionNames(), juce::StringArray { "General" });

    std::vector<juce::PropertyComponent*> rows;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* row = dynamic_cast<juce::PropertyComponent*> (child))
                rows.push_back (row);
            collect (*child);
        }
    };
    collect (e.propertyPanel);
    ASSERT_EQ (rows.size(), 2u);

    auto* name = dynamic_cast<ZorPropertyComponent*> (rows[0]);
    ASSERT_NE (name, nullptr);
    EXPECT_EQ (name->getName(), "Name");
    EXPECT_EQ (name->valueLabel.getText(), "Click");
    EXPECT_NE (dynamic_cast<ZorColorPropertyComponent*> (rows[1]), nullptr);

    undo.beginNewTransaction();
    name->valueLabel.setText ("Click track", juce::sendNotificationSync);
    EXPECT_EQ (clipNode[IDs::name].toString(), "Click track");
    ASSERT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_EQ (clipNode[IDs::name].toString(), "Click");
}

TEST_F (TempoEditorTest, ClicksInTheLanesAddMarkersEachUndoneByOneUndo)
{
    open();

    // The first first-bar marker sets the editor's zero where it was placed.
    clickLane (0, 2.0);
    ASSERT_EQ (markers().getNumChildren(), 1);
    EXPECT_EQ (markers().getChild (0).getType(), IDs::starBarMarker);
    EXPECT_DOUBLE_EQ (times()[0], 0.00001);
    EXPECT_NEAR (offset(), 2.0, 0.011);

    clickLane (1, 0.5);
    clickLane (2, 2.0);
    ASSERT_EQ (markers().getNumChildren(), 3);
    EXPECT_EQ (markers().getChild (1).getType(), IDs::nextBeatMarker);
    EXPECT_EQ (markers().getChild (2).getType(), IDs::nextBarMarker);
    EXPECT_NEAR (times()[1], 0.5, 0.011);
    EXPECT_NEAR (times()[2], 2.0, 0.011);

    // Below the lanes (the waveform) a click adds nothing.
    host->click ({ xOf (3.0), 600.0f });
    EXPECT_EQ (markers().getNumChildren(), 3);

    for (int left : { 2, 1 })
    {
        undo.undo();
        EXPECT_EQ (markers().getNumChildren(), left);
    }

    undo.undo();
    EXPECT_EQ (markers().getNumChildren(), 0);
    EXPECT_DOUBLE_EQ (offset(), 0.0) << "the zero goes back with the marker";
}

TEST_F (TempoEditorTest, DraggingAndRightClickingFlags)
{
    open();
    addMarkers ({ { IDs::starBarMarker, 0.00001 }, { IDs::nextBeatMarker, 0.5 }, { IDs::nextBarMarker, 2.0 } });

    dragFlag (2, 2.0, 3.0);
    EXPECT_NEAR (times()[2], 3.0, 0.011);
    EXPECT_NEAR (times()[1], 0.5, 1e-9) << "others stay";
    EXPECT_DOUBLE_EQ (offset(), 0.0);

    undo.undo();
    EXPECT_DOUBLE_EQ (times()[2], 2.0) << "the whole drag is one step";

    const juce::Point<float> beat (xOf (0.5) + 10.0f, laneMidY (1));
    host->move (beat);
    host->press (beat, Mods::rightButtonModifier);
    host->release (beat);
    paintNow();
    ASSERT_EQ (markers().getNumChildren(), 2);
    EXPECT_EQ (markers().getChild (1).getType(), IDs::nextBarMarker);

    undo.undo();
    ASSERT_EQ (markers().getNumChildren(), 3);
    EXPECT_EQ (markers().getChild (1).getType(), IDs::nextBeatMarker);
}

TEST_F (TempoEditorTest, FirstMarkerDragMovesTheZeroThroughTheAudioNeverBeforeItsStart)
{
    open();
    metadata().setProperty (IDs::offsetSeconds, 3.0, nullptr);
    addMarkers ({ { IDs::starBarMarker, 0.0 }, { IDs::nextBeatMarker, 0.5 }, { IDs::nextBarMarker, 2.0 } });
    showSeconds (-3.0, 7.0);

    // Left by 1 s: the zero moves 1 s earlier into the audio, the others move right.
    dragFlag (0, 0.0, -1.0);
    EXPECT_NEAR (offset(), 2.0, 0.011);
    EXPECT_DOUBLE_EQ (times()[0], 0.00001);
    EXPECT_NEAR (times()[1], 1.5, 0.011);
    EXPECT_NEAR (times()[2], 3.0, 0.011);

    undo.undo();
    EXPECT_DOUBLE_EQ (offset(), 3.0);
    EXPECT_EQ (times(), (std::vector<double> { 0.0, 0.5, 2.0 })) << "one undo step";

    // Further left than the audio's start: stops at the start.
    showSeconds (-3.0, 7.0);
    dragFlag (0, 0.0, -2.9);
    paintNow();
    showSeconds (-3.0, 7.0);
    dragFlag (0, 0.00001, -2.5);
    EXPECT_GE (offset(), 0.0);
    EXPECT_NEAR (offset(), 0.0, 1e-9);
    EXPECT_NEAR (times()[1], 3.5, 0.011);
    EXPECT_GE (viewStartSeconds, 0.0) << "the view never starts before the audio after the drag";
}

TEST_F (TempoEditorTest, FlagsCrowdWhenTwoOfAKindAreCloserThan100Pixels)
{
    open();
    addMarkers ({ { IDs::starBarMarker, 1.0 }, { IDs::nextBeatMarker, 1.5 }, { IDs::starBarMarker, 3.0 } });

    ASSERT_EQ (editor->markerFlags.size(), 3u);
    for (const auto& f : editor->markerFlags)
        EXPECT_FLOAT_EQ (f.flag.getWidth(), 100.0f);

    markers().getChild (2).setProperty (IDs::startTime, 1.9, nullptr); // 90 px after the first
    paintNow();
    ASSERT_EQ (editor->markerFlags.size(), 3u);
    for (const auto& f : editor->markerFlags)
        EXPECT_FLOAT_EQ (f.flag.getWidth(), 20.0f) << "every flag shrinks";

    // A narrow flag is still where the pointer finds its marker.
    host->move ({ xOf (1.9) + 5.0f, laneMidY (0) });
    EXPECT_EQ (editor->hoveredMarker, markers().getChild (2));
}

TEST_F (TempoEditorTest, ToolbarButtonsEachMakeOneUndoStep)
{
    open();
    auto& bar = *editor->toolbar;
    bar.setSize (312, bar.preferredHeight);
    ui_test::DesktopHost barHost (bar);

    const auto clickOn = [&] (juce::Component& c)
    {
        barHost.click (c.getBounds().getCentre().toFloat());
    };

    EXPECT_TRUE (bar.calculateButton.isVisible());
    EXPECT_FALSE ((bool) metadata().getProperty (IDs::autoCalulateTempo, false));

    // Auto-calculate on: "Calculate" goes; one undo brings it back.
    clickOn (bar.autoCalculateButton);
    EXPECT_TRUE ((bool) metadata()[IDs::autoCalulateTempo]);
    EXPECT_FALSE (bar.calculateButton.isVisible());
    EXPECT_TRUE (bar.autoCalculateButton.getToggleState());
    EXPECT_EQ (bar.autoCalculateButton.getConnectedEdgeFlags(), 0);
    undo.undo();
    EXPECT_FALSE ((bool) metadata()[IDs::autoCalulateTempo]);
    EXPECT_EQ (bar.autoCalculateButton.getConnectedEdgeFlags(), juce::Button::ConnectedOnBottom);
    EXPECT_TRUE (bar.calculateButton.isVisible());

    // The cue lines are view state: shown and hidden without undo.
    clickOn (bar.showMetadataButton);
    EXPECT_TRUE ((bool) metadata()[IDs::showMetaDataTempo]);
    EXPECT_TRUE (bar.showMetadataButton.getToggleState());
    EXPECT_FALSE (undo.canUndo());

    // Clear: the markers and the zero together, undone together.
    metadata().setProperty (IDs::offsetSeconds, 1.5, nullptr);
    addMarkers ({ { IDs::starBarMarker, 0.00001 }, { IDs::nextBeatMarker, 0.5 } });
    clickOn (bar.clearButton);
    EXPECT_EQ (markers().getNumChildren(), 0);
    EXPECT_DOUBLE_EQ (offset(), 0.0);
    undo.undo();
    EXPECT_EQ (markers().getNumChildren(), 2);
    EXPECT_DOUBLE_EQ (offset(), 1.5);

    // Copy from metadata: markers at 12.5, 13.0 and 14.0 s of the file.
    juce::ValueTree cues (IDs::metadataTempoMarkers);
    const std::initializer_list<std::pair<juce::Identifier, double>> cueTimes { { IDs::starBarMarker, 12.5 },
                                                                                { IDs::nextBeatMarker, 13.0 },
                                                                                { IDs::nextBarMarker, 14.0 } };
    for (const auto& [type, t] : cueTimes)
        cues.appendChild (juce::ValueTree (type, { { IDs::startTime, t } }), nullptr);
    editor->metadataMarkers = cues;

    // (The derivation that follows moves the first marker from 0.00001 s to 0.)
    clickOn (bar.copyFromMetadataButton);
    ASSERT_EQ (markers().getNumChildren(), 3);
    EXPECT_NEAR (times()[0], 0.0, 1e-4);
    EXPECT_NEAR (times()[1], 0.5, 1e-4);
    EXPECT_NEAR (times()[2], 1.5, 1e-4);
    EXPECT_NEAR (offset(), 12.5, 1e-4);
    EXPECT_FALSE (bar.showMetadataButton.getToggleState());
    EXPECT_DOUBLE_EQ (cues.getChild (0)[IDs::startTime], 12.5) << "the cue list itself is left alone";

    undo.undo();
    EXPECT_EQ (markers().getNumChildren(), 2);
    EXPECT_DOUBLE_EQ (offset(), 1.5);

    // Fewer than three cues: nothing.
    cues.removeChild (2, nullptr);
    clickOn (bar.copyFromMetadataButton);
    EXPECT_EQ (markers().getNumChildren(), 2);
}

TEST_F (TempoEditorTest, ToleranceBoxFollowsAndWritesTheMetadataThroughUndo)
{
    open();
    auto& bar = *editor->toolbar;
    bar.setSize (312, bar.preferredHeight);
    ui_test::DesktopHost barHost (bar);

    EXPECT_EQ (bar.toleranceBox.getSelectedId(), 2);
    EXPECT_EQ (bar.toleranceBox.getText(), "Mid tolerance");
    EXPECT_FLOAT_EQ (editor->tolerance, 0.01f);

    // The keyboard steps the box: one undo step per choice.
    bar.toleranceBox.grabKeyboardFocus();
    barHost.key (juce::KeyPress (juce::KeyPress::downKey));
    testing_support::runMessageLoopUntil ([&] { return (int) metadata()[IDs::tempoTolerance] == 3; });
    EXPECT_EQ ((int) metadata()[IDs::tempoTolerance], 3);
    EXPECT_FLOAT_EQ (editor->tolerance, 0.001f);

    undo.undo();
    EXPECT_EQ ((int) metadata()[IDs::tempoTolerance], 2);
    EXPECT_EQ (bar.toleranceBox.getSelectedId(), 2) << "the box follows the tree";

    // Stored values out of range pick the nearest step.
    struct Case { juce::var stored; float tolerance; };
    for (const auto& c : { Case { 0, 0.1f }, Case { -4, 0.1f }, Case { 1, 0.1f }, Case { 3, 0.001f }, Case { 7, 0.001f } })
    {
        metadata().setProperty (IDs::tempoTolerance, c.stored, nullptr);
        EXPECT_FLOAT_EQ (editor->tolerance, c.tolerance) << c.stored.toString();
    }
}

TEST_F (TempoEditorTest, ClosingStoresTheMapsInTheClipWhateverTheLastCalculationGave)
{
    open();
    auto tempo = metadata().getChildWithName (IDs::metadataTempo);
    tempo.appendChild (juce::ValueTree ("stale"), nullptr);

    // The maps as the last calculation left them.
    auto point = juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 100.0 }, { IDs::startTicks, 0.0 } });
    editor->tempoPoints.removeAllChildren (nullptr);
    editor->tempoPoints.appendChild (point, nullptr);
    const auto expectedTempo = editor->tempoTrackNode.createCopy();
    const auto expectedSignature = editor->signatureTrackNode.createCopy();

    host.reset(); // the window goes before the component it shows
    editor.reset();

    EXPECT_TRUE (metadata().getChildWithName (IDs::metadataTempo).isEquivalentTo (juce::ValueTree (IDs::metadataTempo)) == false);
    auto stored = metadata().getChildWithName (IDs::metadataTempo);
    EXPECT_FALSE (stored.getChildWithName ("stale").isValid());
    ASSERT_EQ (stored.getNumChildren(), expectedTempo.getNumChildren());
    for (int i = 0; i < stored.getNumChildren(); ++i)
        EXPECT_TRUE (stored.getChild (i).isEquivalentTo (expectedTempo.getChild (i)));

    auto signature = metadata().getChildWithName (IDs::metadataSignature);
    ASSERT_EQ (signature.getNumChildren(), expectedSignature.getNumChildren());
    for (int i = 0; i < signature.getNumChildren(); ++i)
        EXPECT_TRUE (signature.getChild (i).isEquivalentTo (expectedSignature.getChild (i)));
}

TEST_F (TempoEditorTest, TheEditorIsToldWhenItsClipLeavesTheProject)
{
    struct Case
    {
        const char* label;
        bool wholeTrack;
    };

    const Case cases[] { { "clip removed with undo", false }, { "its track deleted", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        open();
        int told = 0;
        editor->onClipRemoved = [&] { ++told; };

        // Moving the clip within the project is no removal.
        auto parent = clipNode.getParent();
        parent.removeChild (clipNode, nullptr);
        parent.appendChild (clipNode, nullptr);
        testing_support::runMessageLoopUntil ([] { return false; }, 50);
        EXPECT_EQ (told, 0);

        clip.reset();
        auto gone = c.wholeTrack ? laneNode : clipNode;
        gone.getParent().removeChild (gone, &undo);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return told > 0; }));
        testing_support::runMessageLoopUntil ([] { return false; }, 50);
        EXPECT_EQ (told, 1);
        EXPECT_EQ (editor->getClip(), nullptr);

        // Closing after the clip went neither crashes nor loses the maps.
        host.reset(); // the window goes before the component it shows
        editor.reset();
        EXPECT_TRUE (clipNode.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempo).isValid());

        // Undo brings the clip back, on a new lane object when the track was deleted:
        // the lane is looked up afresh each time, never through a stale pointer.
        undo.undo();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
        {
            auto l = lane (laneNode);
            audio = l != nullptr ? dynamic_cast<AudioTrack*> (l.get()) : nullptr;
            return audio != nullptr && ! audio->getItems (0).empty();
        }));
        clip = audio->getItems (0).front();
    }
}

TEST_F (TempoEditorTest, WithAutoCalculateAMarkerEditAndItsDerivationAreOneUndoStep)
{
    open();
    metadata().setProperty (IDs::autoCalulateTempo, true, nullptr);
    addMarkers ({ { IDs::starBarMarker, 0.00001 }, { IDs::nextBeatMarker, 0.5 } });
    editor->calculateTempo();
    undo.clearUndoHistory();
    const auto pointsBefore = editor->tempoPoints.createCopy();

    // A next bar 2 s after the first: 4/4 at 120 bpm from here on.
    clickLane (2, 2.0);
    ASSERT_EQ (markers().getNumChildren(), 3);
    EXPECT_FALSE (editor->tempoPoints.isEquivalentTo (pointsBefore)) << "the maps followed the edit";
    EXPECT_LT ((double) markers()[IDs::validStart], (double) markers()[IDs::validEnd]);

    undo.undo();
    EXPECT_EQ (markers().getNumChildren(), 2);
    EXPECT_TRUE (editor->tempoPoints.isEquivalentTo (pointsBefore)) << "marker and maps went back together";
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (TempoEditorTest, AnalysingAClipWithoutClicksTellsTheOperatorAndWritesNothing)
{
    open();
    auto& bar = *editor->toolbar;
    bar.setSize (312, bar.preferredHeight);
    ui_test::DesktopHost barHost (bar);

    // The clip is a quiet mono file: no clicks on either channel.
    barHost.click (bar.analyzeButton.getBounds().getCentre().toFloat());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! scripted->getRequests().empty(); }));

    const auto& box = scripted->getRequests().front();
    EXPECT_EQ (box.kind, "message");
    EXPECT_EQ (box.title, "Error");
    EXPECT_EQ (box.message, "The click track could not be analyzed.\nMake sure the level of the click track is high enough.");
    EXPECT_EQ (markers().getNumChildren(), 0);
}

TEST_F (TempoEditorTest, APaintOfPartOfTheEditorDrawsItAsAWholePaintAndKeepsEveryFlagsHitArea)
{
    // A window repaints only what changed: the part painted must look as in a whole
    // paint, and the flags outside it must still be found by the pointer.
    open();
    addMarkers ({ { IDs::starBarMarker, 0.5 }, { IDs::nextBeatMarker, 1.0 }, { IDs::nextBarMarker, 2.5 },
                  { IDs::nextBarMarker, 4.5 }, { IDs::nextBarMarker, 6.5 }, { IDs::nextBarMarker, 8.5 } });
    editor->calculateTempo();
    ASSERT_GT (editor->derivation->barLines.size(), 2u);

    // The editor's own drawing, under its lanes and ruler.
    const auto whole = ui_test::draw (editor->getWidth(), editor->getHeight(), [this] (juce::Graphics& g) { editor->paint (g); });
    const auto flags = editor->markerFlags.size();
    ASSERT_EQ (flags, 6u);

    const juce::Rectangle<int> parts[] {
        { 280, 330, 150, 200 },                      // flags, a marker line, bar lines, waveform
        { 0, 0, 1000, 120 },                          // under the ruler: the top of the lines
        { 640, 700, 300, 120 },                       // waveform, under the timecode strip
    };

    for (const auto& part : parts)
    {
        juce::Image image (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), false);
        image.clear (image.getBounds(), juce::Colours::magenta);
        {
            juce::Graphics g (image);
            g.reduceClipRegion (part);
            editor->paint (g);
        }

        EXPECT_EQ (editor->markerFlags.size(), flags) << part.toString();

        // Inside, the same picture: a line or flag left out or misplaced is far off;
        // the renderer may round a blend at the clip's edge one step differently.
        auto farOff = [] (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getRed() - b.getRed()) > 2 || std::abs (a.getGreen() - b.getGreen()) > 2
                || std::abs (a.getBlue() - b.getBlue()) > 2 || a.getAlpha() != b.getAlpha();
        };

        int wrongInside = 0, touchedOutside = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                if (part.contains (x, y))
                    wrongInside += farOff (pixel, whole.getPixelAt (x, y)) ? 1 : 0;
                else
                    touchedOutside += pixel != juce::Colours::magenta ? 1 : 0;
            }

        EXPECT_EQ (wrongInside, 0) << part.toString();
        EXPECT_EQ (touchedOutside, 0) << part.toString();
    }

    // The last paint covered none of the next-bar lane's flag at 8.5 s: the pointer finds it.
    host->move ({ xOf (8.5) + 5.0f, laneMidY (2) });
    EXPECT_EQ (editor->hoveredMarker, markers().getChild (5));
}

namespace
{
/** A clip with a waveform of many shapes: quiet noise, and a loud click every quarter second. */
class TempoEditorPictureTest : public TempoEditorTest
{
protected:
    std::function<float (int, juce::int64)> samples() const override
    {
        return [] (int, juce::int64 i)
        {
            const auto inClick = i % 11025;
            return inClick < 400 ? 0.9f * (float) (400 - inClick) / 400.0f * (inClick % 2 == 0 ? 1.0f : -1.0f)
                                 : 0.04f * (float) ((i * 7) % 13 - 6) / 6.0f;
        };
    }
};
} // namespace

TEST_F (TempoEditorPictureTest, ThePictureHasThePixelsOfTheElementsDrawnOneByOne)
{
    // The editor composes its drawing as one picture; drawn element by element through
    // the graphics context (as under a scaling transform) it must look the same, to
    // the bit, in a whole paint and in the parts a window repaints.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
    {
        return clip->clip.thumbnail != nullptr && clip->clip.thumbnail->isFullyLoaded() && clip->clip.thumbnail->getTotalLength() > 0.0;
    }));
    open();
    editor->metadataMarkers = TempoEditor::buildMetadataMarkers ({ { 0.3, 120.0f }, { 2.3, 120.0f }, { 4.31, 120.0f }, { 6.3, 120.0f } });
    metadata().setProperty (IDs::showMetaDataTempo, true, nullptr);

    {
        // The waveform is there to be drawn over: its clicks reach far from the middle.
        const auto whole = ui_test::draw (editor->getWidth(), editor->getHeight(), [this] (juce::Graphics& g) { editor->paint (g); });
        int dark = 0;
        for (int y = TempoEditor::waveformY; y < TempoEditor::waveformY + TempoEditor::waveformHeight; ++y)
            for (int x = 0; x < whole.getWidth(); ++x)
                dark += whole.getPixelAt (x, y).getBrightness() < 0.02f ? 1 : 0;
        ASSERT_GT (dark, 3000);
    }

    struct Case
    {
        const char* what;
        std::function<void()> setUp;
    };

    const Case cases[] {
        { "spaced flags with their texts, bar lines, tempo cues, the valid range", [this]
          {
              addMarkers ({ { IDs::starBarMarker, 0.5 }, { IDs::nextBeatMarker, 1.0 }, { IDs::nextBarMarker, 2.5 },
                            { IDs::nextBarMarker, 4.5 }, { IDs::nextBarMarker, 6.5 }, { IDs::nextBarMarker, 8.5 } });
              editor->calculateTempo();
          } },
        { "crowded flags over each other, lines sharing columns, the hover box", [this]
          {
              for (int i = 0; i < 150; ++i)
                  markers().appendChild (juce::ValueTree (i % 3 == 0 ? IDs::nextBarMarker : i % 3 == 1 ? IDs::nextBeatMarker : IDs::starBarMarker,
                                                          { { IDs::startTime, 0.013 * i + (i % 7) * 0.004 } }),
                                         nullptr);
              editor->hoverLane = 1;
              editor->hoverSeconds = 3.3f;
          } },
        { "the view started before the editor's zero", [this]
          {
              metadata().setProperty (IDs::offsetSeconds, 1.0, nullptr);
              showSeconds (-0.8, 7.0);
          } },
    };

    const juce::Rectangle<int> parts[] { { 0, 0, 1000, 820 }, { 280, 330, 150, 200 }, { 0, 0, 1000, 120 }, { 640, 700, 300, 120 }, { 13, 351, 1, 400 } };

    for (const auto& c : cases)
    {
        c.setUp();
        EXPECT_GT (editor->markerFlags.size() + editor->derivation->barLines.size(), 0u) << c.what;

        for (const auto& part : parts)
        {
            for (bool asAWindowClips : { false, true })
            {
                auto paintWith = [&] (bool composes)
                {
                    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), false);
                    image.clear (image.getBounds(), juce::Colours::magenta);
                    juce::Graphics g (image);
                    g.reduceClipRegion (part);
                    if (asAWindowClips)
                        g.excludeClipRegion ({ 0, 420, 1000, 60 });
                    editor->composesPicture = composes;
                    editor->paint (g);
                    return image;
                };

                const auto composed = paintWith (true);
                const auto drawn = paintWith (false);

                int differing = 0;
                juce::Point<int> first;
                for (int y = 0; y < composed.getHeight(); ++y)
                    for (int x = 0; x < composed.getWidth(); ++x)
                        if (composed.getPixelAt (x, y) != drawn.getPixelAt (x, y) && differing++ == 0)
                            first = { x, y };

                EXPECT_EQ (differing, 0) << c.what << ", part " << part.toString() << (asAWindowClips ? ", window-clipped" : "")
                                         << ": first at " << first.toString();
            }
        }
    }

    editor->composesPicture = true;
}

TEST_F (TempoEditorTest, AFlagIsItsKindsColourOverItsLane)
{
    open();
    addMarkers ({ { IDs::starBarMarker, 0.5 }, { IDs::nextBeatMarker, 2.0 }, { IDs::nextBarMarker, 4.5 } });

    const juce::uint32 laneColours[] { 0x1a9696ff, 0x1aff3296, 0x1aff96ff };
    const juce::uint32 flagColours[] { 0x4cff3296, 0x4c96ff96, 0x4cff96ff };

    for (bool composes : { true, false })
    {
        editor->composesPicture = composes;
        const auto image = ui_test::draw (editor->getWidth(), editor->getHeight(), [this] (juce::Graphics& g) { editor->paint (g); });

        for (int lane = 0; lane < 3; ++lane)
        {
            const auto expected = ui_test::draw (1, 1, [&] (juce::Graphics& g)
            {
                g.fillAll (juce::Colour (0xff141414));
                g.fillAll (juce::Colour (laneColours[lane]));
                g.fillAll (juce::Colour (flagColours[lane]));
            }).getPixelAt (0, 0);

            // Just right of the marker's line, at the flag's middle height, left of its text.
            const auto seconds = std::array { 0.5, 2.0, 4.5 }[(size_t) lane];
            const auto pixel = image.getPixelAt (juce::roundToInt (xOf (seconds)) + 1, TempoEditor::firstBarLaneY + 30 * lane + 14);

            EXPECT_TRUE (ui_test::colourNear (pixel, expected)) << "lane " << lane << (composes ? "" : ", drawn by elements") << ": "
                                                               << pixel.toDisplayString (true) << " for " << expected.toDisplayString (true);
        }
    }

    editor->composesPicture = true;
}
