/*
 * Builds MainComponent from project trees, from files and as a new project, and checks what
 * opening, editing, playing, saving and closing do to the project and to the process-wide handles.
 * An opened project is ready as soon as the constructor returns, while a new one becomes ready in
 * the message loop and has to be waited for. The audio tests close the real device and call the
 * audio callback themselves. Work on other threads, such as the event thread and the auto-save
 * mirror, is reached by running the message loop or by stopping the thread before its data is
 * read.
 */
#include "app/MainComponent.h"
#include "app/AppTestData.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "model/RandomTrees.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "triggers/TriggerTestSend.h"
#include "support/OscTestReceiver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
// Starts from the common project root and lets the caller change it before anything opens it. A
// ValueTree is a handle to a shared node, so what adjust does to its argument shows in the
// returned root. The default is an empty function, and calling that would throw, hence the test
// for it.
juce::ValueTree projectWith (std::function<void (juce::ValueTree&)> adjust = {})
{
    auto root = app_test::projectRoot ("Gala", "guid-1");
    if (adjust)
        adjust (root);
    return root;
}

using app_test::projectPath;

/** The auto-save mirror once its thread has had time for a few passes (it applies queued
    edits once a second) and has been stopped: the mirror belongs to that thread while it
    runs. Invalid when the thread did not stop. */
juce::ValueTree mirrorAfterAutosavePasses (MainComponent& component)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);

    // Waits up to 5000 ms for the thread to end. Only then may this thread read the tree, and
    // edits made after this call no longer reach the mirror, so callers finish their edits first.
    if (! component.getTreeSync()->stopThread (5000))
        return {};

    return component.mirrorObject.tree;
}
} // namespace

// The message is ready once the constructor returns, so no message loop is needed. Each row
// changes one thing in a project that otherwise opens without a warning.
TEST (MainComponent, VersionCheckGivesTheOneTimeWarningText)
{
    struct Case
    {
        const char* label;
        std::function<void (juce::ValueTree&)> adjust;
        const char* startsWith; // null: no warning
    };

    // The common root carries version 1.5.1. A minimum of 1.6.0 is above that and warns; a minimum
    // of 1.5 has two parts instead of three and is not compared, so it gives no warning.
    const Case cases[] = {
        { "current", {}, nullptr },
        { "newer minimum", [] (juce::ValueTree& r) { r.setProperty (IDs::quelvoMinVersion, "1.6.0", nullptr); },
          "This project was saved using version 1.5.1, and requires a mimimum version of 1.6.0." },
        { "minimum with other part count", [] (juce::ValueTree& r) { r.setProperty (IDs::quelvoMinVersion, "1.5", nullptr); }, nullptr },
        { "no version but content", [] (juce::ValueTree& r) { r.removeProperty (IDs::quelvoVersion, nullptr); },
          "This project was last saved using a version smaller than 1.0.1" },
        { "no children", [] (juce::ValueTree& r) { r.removeAllChildren (nullptr); },
          "The opened file is not a valid Quelvo Director project file." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        MainComponent component (projectWith (c.adjust), projectPath());
        if (c.startsWith == nullptr)
            EXPECT_TRUE (component.getIncompatibilityMessage().isEmpty()) << component.getIncompatibilityMessage();
        else
            EXPECT_TRUE (component.getIncompatibilityMessage().startsWith (c.startsWith)) << component.getIncompatibilityMessage();
        // Holds for every row: even a project that draws a warning is opened and set up, so the
        // message informs and does not refuse.
        EXPECT_TRUE (component.isInitialised());
    }
}

// The first block opens a project that lacks these values and expects defaults; the second stores
// values of its own and expects them kept, or moved to the nearest limit.
TEST (MainComponent, InitialiseFillsTheProjectDefaults)
{
    {
        SCOPED_TRACE ("bare project");
        MainComponent component (projectWith(), projectPath());
        const auto& project = component.project;

        EXPECT_EQ (project[IDs::viewMode].toString(), "timeline");
        const auto settings = project.getChildWithName (IDs::projectSettings);
        EXPECT_TRUE ((bool) settings[IDs::triggerTracking]);
        EXPECT_TRUE (settings.getChildWithName (IDs::videoSwitcherSettings).isValid());
        EXPECT_TRUE (settings.getChildWithName (IDs::transportView).isValid());

        const auto presets = settings.getChildWithName (IDs::colorPresets);
        // Asserted before the children are read, since the last preset is fetched by its index 20.
        // Checking the first and the last one also pins their order.
        ASSERT_EQ (presets.getNumChildren(), 21);
        EXPECT_EQ (presets.getChild (0)[IDs::color].toString(), "#ff9722ab");
        EXPECT_EQ (presets.getChild (20)[IDs::color].toString(), "#ff0a0a0a");
        // The process-wide handle must refer to the very node inside the project, not to a copy,
        // so that edits of the presets are seen on both sides.
        EXPECT_EQ (globalColorPresets, presets);

        const auto timeline = project.getChildWithName (IDs::timelineNode);
        ASSERT_TRUE (timeline.isValid());
        // The position of the children matters here, not just their presence: special tracks, then
        // the grid, then the regular tracks.
        EXPECT_EQ (timeline.getChild (0).getType(), IDs::specialTracksNode);
        EXPECT_TRUE (timeline.getChild (0).getChildWithName (IDs::tempoTrackNode).isValid());
        EXPECT_EQ (timeline.getChild (1).getType(), IDs::gridComponentNode);
        EXPECT_EQ (timeline.getChild (2).getType(), IDs::regularTracksNode);
        EXPECT_TRUE (project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings).isValid());

        EXPECT_FLOAT_EQ (component.mainWidthRatio, 0.9f);
        EXPECT_EQ (component.rightSidebarPixels, 500);
    }
    {
        SCOPED_TRACE ("kept and clamped values");
        MainComponent component (projectWith ([] (juce::ValueTree& r)
        {
            // An empty list of presets is still a list. The defaults are filled in only where the
            // node is absent, so this one must stay empty.
            r.getChildWithName (IDs::projectSettings).appendChild (juce::ValueTree (IDs::colorPresets), nullptr);
            r.setProperty (IDs::mainWidth, 0.3, nullptr);
            r.setProperty (IDs::rightSidebarWidth, 250, nullptr);
            r.setProperty (IDs::viewMode, "table", nullptr);
        }), projectPath());

        EXPECT_EQ (component.project.getChildWithName (IDs::projectSettings).getChildWithName (IDs::colorPresets).getNumChildren(), 0);
        EXPECT_EQ (component.project[IDs::viewMode].toString(), "table");
        // The stored 0.3 is below the lower limit and becomes 0.5; in the same way the sidebar's
        // 250 becomes 300.
        EXPECT_FLOAT_EQ (component.mainWidthRatio, 0.5f);
        EXPECT_EQ (component.rightSidebarPixels, 300);
    }
}

// Converting infinity, NaN or 1.0e300 straight to int is undefined in C++, so such values have to
// be brought into range while they are still doubles.
TEST (MainComponent, DamagedSettingsReadWithinRange)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case { juce::var fps, magnet, zoom, sidebar; int fpsType, snapMode, waveformZoom, sidebarPixels; };
    // In the first row, infinity ends at the highest rate index, 3, NaN at 0, 1.0e300 at the
    // highest zoom, 4, and -1.0e300 at the narrowest sidebar, 300. In the second, text that is no
    // number reads as 0 and the sidebar stops at 65536. In the last, numbers stored as text are
    // accepted and 350.9 is cut to 350, not rounded.
    const Case cases[] = {
        { infinity, std::numeric_limits<double>::quiet_NaN(), 1.0e300, -1.0e300, 3, 0, 4, 300 },
        { -infinity, "abc", -5, 1.0e300, 0, 0, 0, 1 << 16 },
        { 2, 1, 3, 400, 2, 1, 3, 400 },     // stored right: read as stored
        { "1", 2.0, "2", 350.9, 1, 2, 2, 350 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fps.toString());
        MainComponent component (projectWith ([&c] (juce::ValueTree& r)
        {
            auto settings = r.getChildWithName (IDs::projectSettings);
            settings.setProperty (IDs::fpsType, c.fps, nullptr);
            settings.setProperty (IDs::gridMagnetMode, c.magnet, nullptr);
            settings.setProperty (IDs::waveformZoomFactor, c.zoom, nullptr);
            r.setProperty (IDs::rightSidebarWidth, c.sidebar, nullptr);
        }), projectPath());

        // These three are process-wide, so each row must overwrite what the row before left in
        // them.
        EXPECT_EQ (globalFpsType.load(), c.fpsType);
        EXPECT_EQ (snapMode, c.snapMode);
        EXPECT_EQ (globalWaveformZoom, c.waveformZoom);
        EXPECT_EQ (component.rightSidebarPixels, c.sidebarPixels);
    }
}

// Stores the value false and later sets it to true, so both ways to the event thread are used:
// reading the project on opening, and listening to its changes.
TEST (MainComponent, TriggerTrackingReachesTheEventThreadWhenOpenedAndWhenChanged)
{
    MainComponent component (projectWith ([] (juce::ValueTree& r)
    {
        r.getChildWithName (IDs::projectSettings).setProperty (IDs::triggerTracking, false, nullptr);
    }), projectPath());

    auto& eventThread = component.mainTimeline->getEventThread();
    EXPECT_FALSE (eventThread.triggerTracking.load()) << "as stored";

    // No message loop runs before the next check, so the new value must reach the thread's flag
    // inside setProperty itself.
    component.project.getChildWithName (IDs::projectSettings).setProperty (IDs::triggerTracking, true, nullptr);
    EXPECT_TRUE (eventThread.triggerTracking.load());
}

TEST (MainComponent, TheRootsVersionDecidesWhetherAnOldTimelineIsMigratedOnOpen)
{
    // Files as old versions wrote them: the version sits on the root only; the timeline
    // node carries one just where a test asks (saved files never do).
    struct Case
    {
        const char* rootVersion;    // null: no version (oldest files)
        const char* timelineVersion; // null: none
        bool migrated;
    };

    // The limit lies between 1.1.9, which is migrated, and 1.2.0, which is not. The rows with two
    // versions set them against each other: 1.1.9 on the root with 1.5.1 on the timeline is
    // migrated, and the reverse is not, so the root's version decides.
    const Case cases[] = {
        { nullptr, nullptr, true },
        { "1.1.9", nullptr, true },
        { "1.1.9", "1.5.1", true },
        { "1.2", nullptr, true },      // different number of parts
        { "1.2.0", nullptr, false },
        { "1.5.1", nullptr, false },
        { "1.5.1", "1.1.9", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rootVersion != nullptr ? c.rootVersion : "(none)") + " / "
                      + (c.timelineVersion != nullptr ? c.timelineVersion : "(none)"));

        auto root = projectWith ([&c] (juce::ValueTree& r)
        {
            if (c.rootVersion != nullptr)
                r.setProperty (IDs::quelvoVersion, c.rootVersion, nullptr);
            else
                r.removeProperty (IDs::quelvoVersion, nullptr);

            juce::ValueTree timeline (IDs::timelineNode);
            if (c.timelineVersion != nullptr)
                timeline.setProperty (IDs::quelvoVersion, c.timelineVersion, nullptr);
            juce::ValueTree special (IDs::specialTracksNode);
            special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
            timeline.appendChild (special, nullptr);
            juce::ValueTree regular (IDs::regularTracksNode);
            juce::ValueTree track (IDs::noteTrackNode);
            // setProperty returns the tree it was called on, so the new node can be named and
            // appended in one expression.
            track.appendChild (juce::ValueTree (IDs::noteNode).setProperty (IDs::name, "first", nullptr), nullptr);
            track.appendChild (juce::ValueTree (IDs::noteNode).setProperty (IDs::name, "second", nullptr), nullptr);
            regular.appendChild (track, nullptr);
            timeline.appendChild (regular, nullptr);
            r.appendChild (timeline, nullptr);
        });

        const auto path = projectPath();
        // The project goes through a real file, so the component opens what the reader makes of
        // the stored bytes and not the tree that was built here.
        ASSERT_TRUE (ProjectFile::write (root, juce::File (path)).wasOk());
        // The braces matter: with round brackets this line would declare a function with a
        // parameter called path instead of opening a stream.
        juce::FileInputStream input { juce::File (path) };
        const auto opened = ProjectTreeStream::readTree (input);
        ASSERT_TRUE (opened.hasType (IDs::masterNode));

        MainComponent component (opened, path);
        ASSERT_NE (component.mainTimeline, nullptr);

        const auto timeline = component.project.getChildWithName (IDs::timelineNode);
        const auto track = timeline.getChildWithName (IDs::regularTracksNode).getChild (0);
        const auto sets = timeline.getChildWithName (IDs::masterSets);

        if (c.migrated)
        {
            // Asserted before the first set is read. Migration puts the items of an old project
            // into one new set, and that set gets this name.
            ASSERT_EQ (sets.getNumChildren(), 1);
            EXPECT_EQ (sets.getChild (0)[IDs::name].toString(), "Main set");
            // The notes must have moved and not been copied: none may remain directly below the
            // track.
            EXPECT_FALSE (track.getChildWithName (IDs::noteNode).isValid());
            const auto set0 = track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
            ASSERT_EQ (set0.getNumChildren(), 2);
            // The order of the items has to survive the move.
            EXPECT_EQ (set0.getChild (0)[IDs::name].toString(), "first");
            EXPECT_EQ (set0.getChild (1)[IDs::name].toString(), "second");
        }
        else
        {
            // Not migrated: the items stay where they were (the timeline itself still
            // repairs a missing set, as for any project).
            int notesLeft = 0;
            for (const auto& child : track)
                notesLeft += child.hasType (IDs::noteNode) ? 1 : 0;
            EXPECT_EQ (notesLeft, 2);
            EXPECT_FALSE (track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet).isValid());
        }
    }
}

TEST (MainComponent, ProcessWideHandlesFollowTheOpenProjectAndAreClearedWhenItCloses)
{
    // The list may already hold entries when the test starts, so the checks count from here
    // instead of expecting a fixed size.
    const auto pairsBefore = globalActiveAudioOptions.getNumChildren();

    {
        // The inner scope ends the component's life before the second group of checks, which look
        // at what its destructor left behind.
        MainComponent component (projectWith(), projectPath());
        EXPECT_EQ (globalMainComponent, &component);
        EXPECT_EQ (globalUndoManager, &component.undoManager);
        EXPECT_EQ (globalDeviceManager, &component.deviceManager);
        EXPECT_EQ (component.mainTimeline->getMainTimeline(), component.mainTimeline.get());
        EXPECT_EQ (TriggerTestSend::eventThread(), &component.mainTimeline->getEventThread());
        EXPECT_NE (globalThumbnailCache, nullptr);
        EXPECT_EQ (globalProjectName, "Gala");
        EXPECT_EQ (globalProjectSettings, component.project.getChildWithName (IDs::projectSettings));
        // Opening adds exactly two entries at the end, the outputs first and the inputs after
        // them.
        EXPECT_EQ (globalActiveAudioOptions.getNumChildren(), pairsBefore + 2);
        EXPECT_EQ (globalActiveAudioOptions.getChild (pairsBefore).getType(), IDs::activeAudioOutputs);
        EXPECT_EQ (globalActiveAudioOptions.getChild (pairsBefore + 1).getType(), IDs::activeAudioInputs);
        EXPECT_EQ (activeTransportSource.load(), &component.engine.ownTransportSource);
    }

    // These are plain handles to parts of the component. Any of them that still pointed there
    // after the close would lead to freed memory.
    EXPECT_EQ (globalMainComponent, nullptr);
    EXPECT_EQ (globalUndoManager, nullptr);
    EXPECT_EQ (globalDeviceManager, nullptr);
    EXPECT_EQ (TriggerTestSend::eventThread(), nullptr);
    EXPECT_EQ (globalThumbnailCache, nullptr);
    EXPECT_FALSE (globalProjectSettings.isValid());
    EXPECT_FALSE (globalColorPresets.isValid());
}

// State 0 plays and state 1 does not, as the position shows. Playing and being heard are separate:
// the position moves on while the buffers stay silent, because the output is enabled only later.
TEST (MainComponent, TheAudioCallbackPlaysTheOpenProjectsSetSilentlyUntilOutputIsEnabled)
{
    MainComponent component (projectWith(), projectPath());
    ASSERT_TRUE (component.isInitialised());

    // The test is the device: no other block may run meanwhile.
    component.deviceManager.closeAudioDevice();
    // Closing the device leaves the engine without a rate and block size from it, so the test
    // gives both by hand. They must match the 512 samples passed in each call below.
    component.engine.prepare (48000.0, 512);

    // The buffers start at 0.3 and not at zero, so silence can only be found if the callback
    // really wrote it.
    std::vector<float> left (512, 0.3f), right (512, 0.3f);
    float* outputs[] = { left.data(), right.data() };
    // Calls the callback as a device would, with no inputs and two outputs. Each call stands for
    // 512 samples, or about 10.7 ms at 48 kHz.
    const auto block = [&] { component.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, 512, {}); };

    component.setTransportState (0, true);
    EXPECT_EQ (transportState.load(), 0);
    block();
    block();

    // The new timeline's first set is in use: the block played it.
    EXPECT_NEAR (component.engine.playPositionSeconds.load(), 2 * 512 / 48000.0, 1e-12);
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float s) { return s == 0.0f; }));
    EXPECT_FALSE (component.isOutputEnabled());

    component.setTransportState (1, true);
    EXPECT_EQ (transportState.load(), 1);
    block();
    // A third block has run, but the position is still that of two, 1024 / 48000 or about 21.3 ms:
    // a stopped transport does not move.
    EXPECT_NEAR (component.engine.playPositionSeconds.load(), 2 * 512 / 48000.0, 1e-12);
}

// Follows a locate from the timeline through the engine and the event thread and back to the
// playhead. The order of the steps counts, because the event thread and a 30 Hz timer run beside
// the blocks called here.
TEST (MainComponent, LocatesReachTheBlockAndThePlayheadFollowsOnlyWhilePlaying)
{
    MainComponent component (projectWith(), projectPath());
    ASSERT_TRUE (component.isInitialised());
    component.deviceManager.closeAudioDevice();
    component.engine.prepare (48000.0, 512);
    auto& timeline = *component.mainTimeline;

    std::vector<float> left (512), right (512);
    float* outputs[] = { left.data(), right.data() };
    const auto block = [&] { component.audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, 512, {}); };

    // The callback marks the published lane list and the event thread gets its target.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return timeline.playback.trackListPublication.getPublished() != nullptr; }));

    // Puts the component into the state of waiting for an external source, with no source active,
    // so that the locate can be seen to end both.
    component.externalPending = true;
    activeTransportSource = nullptr;
    // Beyond the end of the range: 100000 s is cut to 86400 s, which is 24 hours. The request
    // stays pending in the engine because no block has run yet to take it.
    timeline.setPlayHeadPositionS (100000.0, true);
    EXPECT_FALSE (component.externalPending.load());
    EXPECT_EQ (activeTransportSource.load(), &component.engine.ownTransportSource);
    EXPECT_EQ (component.engine.pendingSeek.pendingSeconds(), 86400.0);

    timeline.setPlayHeadPositionS (10.0, true);

    // The event thread takes the locate before the blocks play: taken after them, it
    // would put its target back to the locate until the next block (a loaded machine).
    // Taking it, the thread puts its own target there.
    auto& eventThread = timeline.getEventThread();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return eventThread.target.targetPosition.load() == 10.0; }))
        << "the event thread took the locate";

    component.setTransportState (0, true);
    // Following the playhead is switched on by starting the transport; nothing in this test sets
    // it directly.
    EXPECT_TRUE (timeline.followEnabled);
    block();
    block();
    // The locate to 10 s plus two blocks, so about 10.0213 s. The engine and the event thread's
    // target must both arrive there.
    const double played = 10.0 + 2 * 512 / 48000.0;
    EXPECT_NEAR (component.engine.playPositionSeconds.load(), played, 1e-9);
    EXPECT_NEAR (timeline.getEventThread().target.targetPosition.load(), played, 1e-9);

    // The 30 Hz timer pulls the playhead from the block while playing...
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return timeline.positionSeconds.load() == component.engine.playPositionSeconds.load(); }));
    EXPECT_NEAR ((double) positionDisplayValue.getValue(), played, 1e-9);

    // ...and leaves it alone while stopped.
    component.setTransportState (1, true);
    // A value the engine would never give here. If the timer still copied the position, it would
    // be overwritten.
    timeline.positionSeconds = 3.0;
    // 100 ms are enough for about three ticks of the 30 Hz timer, so a wrong update would have had
    // its chance.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (timeline.positionSeconds.load(), 3.0);
}

// The expected sizes are worked out from the display the test runs on, so it holds on a small
// virtual screen as well as on a large one.
TEST (MainComponent, WindowSizeComesFromTheProjectWithinTheDisplay)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty())
        FAIL() << "no display (DISPLAY; xvfb, scripts/install-deps.sh)";

    // The user area leaves out the parts taken by task bars or menus, which makes it the space a
    // window can really use.
    const auto area = displays.displays.getReference (0).userArea;

    struct Case { juce::var width, height; int expectedWidth, expectedHeight; };
    // A size of 3000 by 3000 is cut to the display, which is taken to be smaller than that. With
    // nothing stored the size is 1400 by 1000, or less if the display is smaller. On a display of
    // 1280 by 1024 that gives 1280 by 1000, as each side is limited by itself.
    const Case cases[] = {
        { 3000, 3000, area.getWidth(), area.getHeight() },
        { juce::var(), juce::var(), juce::jmin (1400, area.getWidth()), juce::jmin (1000, area.getHeight()) },
        { 500, 400, juce::jmin (500, area.getWidth()), juce::jmin (400, area.getHeight()) },
    };

    for (const auto& c : cases)
    {
        MainComponent component (projectWith ([&] (juce::ValueTree& r)
        {
            // A void entry means that the properties are not written at all, which is a different
            // case from storing an empty value.
            if (! c.width.isVoid())
            {
                r.setProperty (IDs::windowWidth, c.width, nullptr);
                r.setProperty (IDs::windowHeight, c.height, nullptr);
            }
        }), projectPath());

        EXPECT_EQ (component.getWidth(), c.expectedWidth);
        EXPECT_EQ (component.getHeight(), c.expectedHeight);
    }
}

// The mirror is a second tree kept by the auto-save thread. Both ways of starting a project must
// connect it to the tree that edits go to.
TEST (MainComponent, TheAutoSaveMirrorFollowsEditsOfOpenedAndNewProjects)
{
    {
        SCOPED_TRACE ("opened");
        // Tracks, items and array values: the mirror starts as a copy of all of it,
        // with what initialize added, and then follows the edits.
        auto loaded = random_trees::richTree();
        loaded.setProperty (IDs::projectName, "Gala", nullptr);
        loaded.setProperty (IDs::guid, "guid-1", nullptr);

        MainComponent component (loaded, projectPath());
        // One edit goes to the root and the next one to a node deeper down, so the mirror must
        // find the right place in the tree and not only follow the root.
        component.project.setProperty ("cueNote", "opened edit", &component.undoManager);
        component.project.getChildWithName (IDs::timelineNode).getChild (0).getChild (1)
                         .setProperty (IDs::name, "Strings", &component.undoManager);
        const auto mirror = mirrorAfterAutosavePasses (component);
        EXPECT_EQ (mirror[IDs::projectName], juce::var ("Gala"));
        EXPECT_EQ (mirror["cueNote"], juce::var ("opened edit"));
        EXPECT_TRUE (mirror.isEquivalentTo (component.liveTree));
        // Stricter than the check before: isEquivalentTo accepts properties in another order,
        // while the written bytes differ.
        EXPECT_EQ (random_trees::streamBytes (mirror), random_trees::streamBytes (component.liveTree));
        // Copying a var that holds an array copies only a reference to it. The mirror therefore
        // needs an array of its own, or two threads would work on the same one.
        EXPECT_NE (mirror["array"].getArray(), component.liveTree["array"].getArray()) << "the threads share no array";
    }
    {
        SCOPED_TRACE ("new");
        ScopedScriptedDialogs dialogs;
        const auto folder = testing_support::freshFolder ("newOnes").getChildFile ("Fresh");
        // This constructor takes a folder and creates the project. Unlike an opened project it is
        // finished from the message loop, so edits have to wait until it reports itself
        // initialised.
        MainComponent component (folder.getFullPathName(), true);
        ASSERT_TRUE (component.wasCreated());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component.isInitialised(); }));

        // Equality of ValueTrees means the same node. Two equal-looking trees would let edits go
        // to one and the mirror follow the other.
        EXPECT_EQ (component.project, component.liveTree) << "edits must go to the node the mirror follows";
        component.project.setProperty ("cueNote", "new edit", &component.undoManager);
        EXPECT_EQ (mirrorAfterAutosavePasses (component)["cueNote"], juce::var ("new edit"));
        EXPECT_TRUE (dialogs->getRequests().empty());
    }
}

TEST (MainComponent, LayoutValuesSurviveASaveAndReopen)
{
    const auto path = projectPath();
    const juce::File file (path);

    auto root = projectWith ([] (juce::ValueTree& r)
    {
        r.setProperty (IDs::rightSidebarWidth, 420, nullptr);
        r.setProperty (IDs::mainWidth, 0.75, nullptr);
        juce::ValueTree timeline (IDs::timelineNode);
        timeline.setProperty (IDs::regularTracksViewY, 77, nullptr);
        r.appendChild (timeline, nullptr);
    });

    // The first round opens the tree built above and the second opens what the first one saved. A
    // value that is lost or altered in writing or reading therefore shows up after the first save
    // or on the second open.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "first open" : "reopened");
        {
            // The component is gone before the file is read, so the check sees what was saved and
            // closed.
            MainComponent component (root, path);
            EXPECT_EQ (component.rightSidebarPixels, 420);
            EXPECT_FLOAT_EQ (component.mainWidthRatio, 0.75f);
            ASSERT_TRUE (component.saveProject());
        }

        juce::FileInputStream input (file);
        root = ProjectTreeStream::readTree (input);
        ASSERT_TRUE (root.isValid());
        // The scroll position belongs to the timeline node, while the two widths sit on the root,
        // so both levels are checked.
        EXPECT_EQ (root.getChildWithName (IDs::timelineNode)[IDs::regularTracksViewY], juce::var (77));
        EXPECT_EQ (root[IDs::rightSidebarWidth], juce::var (420));
        // Compared exactly on purpose: 0.75 has an exact binary form, so any difference would be a
        // real change and not rounding.
        EXPECT_EQ ((double) root[IDs::mainWidth], 0.75);
    }
}

// Creating a project goes through the message loop, and the file, the recent list and the snapshot
// must all be there without any question to the user.
TEST (MainComponent, ANewProjectIsFirstOnTheRecentListWithItsSnapshotOnceInitialised)
{
    UserFolders::createAll();
    ScopedScriptedDialogs dialogs;
    const auto folder = testing_support::freshFolder ("created").getChildFile ("Premiere");
    MainComponent component (folder.getFullPathName(), true);
    ASSERT_TRUE (component.wasCreated());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component.isInitialised(); }));

    // The file takes its name from the project's folder, with the project extension added.
    const auto projectFile = folder.getChildFile ("Premiere.qvp");
    // Waited for separately, as being initialised does not promise that the list has been updated
    // yet. Index 0 is the newest entry.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return globalRecentProjects.getFile (0) == projectFile; }));
    EXPECT_TRUE (getPreferencesFile().loadFileAsString().contains (projectFile.getFullPathName()))
        << "the list is written to disk at once, not only at the next save";

    // A missing or unreadable file gives an image with a width of 0, so the comparison with the
    // component's size also proves that the snapshot exists.
    const auto snapshot = juce::ImageFileFormat::loadFrom (folder.getChildFile ("Metadata/snapshot.png"));
    EXPECT_EQ (snapshot.getWidth(), component.getWidth());
    EXPECT_EQ (snapshot.getHeight(), component.getHeight());
    EXPECT_TRUE (dialogs->getRequests().empty());
}

// The failure is reported in two ways: at once by the return value, and by a dialog that comes up
// later from the message loop. The scripted OK answers that dialog.
TEST (MainComponent, AFailedSaveReportsErrorAndKeepsTheProjectEdited)
{
    UserFolders::createAll();
    ScopedScriptedDialogs dialogs ({ "OK" });

    // A regular file where the project folder should be: nothing can be written below it.
    const auto blocker = testing_support::freshFolder ("blocked").getChildFile ("notAFolder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    MainComponent component (projectWith(), blocker.getChildFile ("Gala.qvp").getFullPathName());
    // Marks the project as edited by hand; otherwise the check after the save could not show that
    // the mark was kept.
    component.documentClean = false;

    EXPECT_FALSE (component.saveProject());
    EXPECT_TRUE (component.hasUnsavedChanges());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
    EXPECT_EQ (dialogs->getRequests()[0].title, "Error");

    // The save must not have replaced or changed the file that stood in its way.
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

// Without an id the project has no settled place, so saving first asks for one. The scripted
// answer dismisses that question, and the project stays unsaved.
TEST (MainComponent, AProjectWithoutIdentityIsNotReportedSavedWhileItsFolderIsChosen)
{
    ScopedScriptedDialogs dialogs ({ "<dismiss>" });
    MainComponent component (projectWith ([] (juce::ValueTree& r) { r.removeProperty (IDs::guid, nullptr); }), projectPath());
    component.documentClean = false;

    EXPECT_FALSE (component.saveProject()) << "a quit must not go on as if it were saved";
    // The question appears only once the message loop runs, which is after saveProject has already
    // returned false.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
    EXPECT_EQ (dialogs->getRequests()[0].title, "Save as");
    EXPECT_TRUE (component.hasUnsavedChanges());
}

// Goes through the main window as a user would: open a file, edit it, save it. The title shows the
// state, with ~ for a project with unsaved edits and - for a saved one.
TEST (MainComponent, EditsMarkTheWindowEditedAndTheIncompatibilityWarningShowsOnce)
{
    UserFolders::createAll();
    // Two answers are prepared although one warning is expected. A second warning would then be
    // answered instead of holding up the test, and the count of requests below would reveal it.
    ScopedScriptedDialogs dialogs ({ "OK", "OK" });
    MainWindow window ("Quelvo Director");
    // The window starts with the project selector; the project is loaded only after it has come
    // up.
    testing_support::runMessageLoopUntil ([&] { return window.getProjectSelector() != nullptr; });

    const auto file = juce::File (projectPath());
    ASSERT_TRUE (ProjectFile::write (projectWith ([] (juce::ValueTree& r) { r.setProperty (IDs::quelvoMinVersion, "9.0.0", nullptr); }), file).wasOk());
    window.loadProject (file, false, {});

    MainComponent* component = nullptr;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        // Looked up again in each turn, because loading changes what the window shows. Until the
        // project is there the cast gives null and the wait goes on.
        component = dynamic_cast<MainComponent*> (window.getMainComponent());
        return component != nullptr && component->isOutputEnabled();
    }));
    EXPECT_FALSE (component->hasUnsavedChanges()) << "loading is not an edit";

    // The edit goes through the process-wide undo manager, which is this component's own while it
    // is open.
    component->project.setProperty ("cueNote", "edited", globalUndoManager);
    EXPECT_TRUE (component->hasUnsavedChanges()) << "at once, before the tick closes the undo step";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return window.getName() == "Quelvo Director ~ Gala"; }, 3000))
        << window.getName();

    // Leaves more than a second for a repeated warning to appear before the requests are counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
    ASSERT_EQ (dialogs->getRequests().size(), 1u) << "the warning is shown once";
    EXPECT_EQ (dialogs->getRequests()[0].title, "Incompatible project");

    ASSERT_TRUE (component->saveProject());
    EXPECT_FALSE (component->hasUnsavedChanges());
    EXPECT_EQ (window.getName(), "Quelvo Director - Gala");
    // Read from the disk again, so the save is shown to contain the edit and not merely to have
    // cleared the mark.
    EXPECT_EQ (MainWindow::readProjectFile (file)["cueNote"].toString(), "edited");
}

// Two receivers on ports of their own tell the two states apart: a message that arrives at the
// first used the table from opening, one that arrives at the second used the edited table.
TEST (MainComponent, TheProjectsOscOutputsReachTheEventThreadAndFollowEdits)
{
    OscTestReceiver first, second;
    juce::ValueTree output (IDs::oscOutput);

    auto project = projectWith ([&] (juce::ValueTree& root)
    {
        // The test sends below name the output by this index and id together, so both must match
        // the values here.
        output.setProperty (IDs::oscOutputIndex, 2, nullptr);
        output.setProperty (IDs::oscOutputId, 258, nullptr);
        output.setProperty (IDs::oscIp, "localhost", nullptr);
        // Stored as text here, while the edit further down stores a number. Both forms have to
        // lead to the right port.
        output.setProperty (IDs::oscPort, juce::String (first.getPort()), nullptr);
        output.setProperty (IDs::oscPrefix, "/gala", nullptr);

        juce::ValueTree outputs (IDs::oscOutputs);
        outputs.appendChild (output, nullptr);
        juce::ValueTree oscSettings (IDs::oscSettings);
        oscSettings.appendChild (outputs, nullptr);
        juce::ValueTree settings (IDs::settingsNode);
        settings.appendChild (oscSettings, nullptr);
        root.appendChild (settings, nullptr);
    });

    MainComponent component (project, projectPath());
    auto& eventThread = component.mainTimeline->getEventThread();
    // Looked up in the component's own project and not taken from the node built above, so that
    // the edit is made in the tree the component listens to.
    auto liveOutput = component.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::oscSettings)
                          .getChildWithName (IDs::oscOutputs).getChild (0);
    ASSERT_TRUE (liveOutput.isValid());

    // Published when the project opened, with the host name resolved.
    juce::OSCMessage message { juce::OSCAddressPattern ("/scene") };
    message.addInt32 (1);
    ASSERT_TRUE (eventThread.queueOscTestSend (2, 258, message));
    auto got = first.receive();
    ASSERT_TRUE (got.has_value());
    // The output's prefix goes in front of the message's own address: /gala and /scene give
    // /gala/scene.
    EXPECT_EQ (got->address, "/gala/scene");

    // An edit of the output reaches the table once the message loop has run.
    liveOutput.setProperty (IDs::oscPort, second.getPort(), nullptr);
    liveOutput.setProperty (IDs::oscPrefix, "", nullptr);
    // The table is renewed from the message loop and not inside setProperty. Sending before this
    // wait could still use the old port and prefix.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // The same message object is queued again and later arrives without the old prefix, so the
    // prefix was added to what was sent and not to the message itself.
    ASSERT_TRUE (eventThread.queueOscTestSend (2, 258, message));
    got = second.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/scene");
}
