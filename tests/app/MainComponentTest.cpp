#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "app/UserFolders.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "model/RandomTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::ValueTree projectWith (std::function<void (juce::ValueTree&)> adjust = {})
{
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Gala", nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.setProperty (IDs::guid, "guid-1", nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    if (adjust)
        adjust (root);
    return root;
}

juce::String projectPath()
{
    // As at start-up: the preferences folder exists before any project opens, so the
    // recent-list write succeeds and raises no box.
    UserFolders::createAll();
    return testing_support::freshFolder ("Gala").getChildFile ("Gala.qvp").getFullPathName();
}

/** The auto-save mirror once its thread has had time for a few passes (it applies queued
    edits once a second) and has been stopped: the mirror belongs to that thread while it
    runs. Invalid when the thread did not stop. */
juce::ValueTree mirrorAfterAutosavePasses (MainComponent& component)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);

    if (! component.getTreeSync()->stopThread (5000))
        return {};

    return component.mirrorObject.tree;
}
} // namespace

TEST (MainComponent, VersionCheckGivesTheOneTimeWarningText)
{
    struct Case
    {
        const char* label;
        std::function<void (juce::ValueTree&)> adjust;
        const char* startsWith; // null: no warning
    };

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
        EXPECT_TRUE (component.isInitialised());
    }
}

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
        ASSERT_EQ (presets.getNumChildren(), 21);
        EXPECT_EQ (presets.getChild (0)[IDs::color].toString(), "#ff9722ab");
        EXPECT_EQ (presets.getChild (20)[IDs::color].toString(), "#ff0a0a0a");
        EXPECT_EQ (globalColorPresets, presets);

        const auto timeline = project.getChildWithName (IDs::timelineNode);
        ASSERT_TRUE (timeline.isValid());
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
            r.getChildWithName (IDs::projectSettings).appendChild (juce::ValueTree (IDs::colorPresets), nullptr);
            r.setProperty (IDs::mainWidth, 0.3, nullptr);
            r.setProperty (IDs::rightSidebarWidth, 250, nullptr);
            r.setProperty (IDs::viewMode, "table", nullptr);
        }), projectPath());

        EXPECT_EQ (component.project.getChildWithName (IDs::projectSettings).getChildWithName (IDs::colorPresets).getNumChildren(), 0);
        EXPECT_EQ (component.project[IDs::viewMode].toString(), "table");
        EXPECT_FLOAT_EQ (component.mainWidthRatio, 0.5f);
        EXPECT_EQ (component.rightSidebarPixels, 300);
    }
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
            track.appendChild (juce::ValueTree (IDs::noteNode).setProperty (IDs::name, "first", nullptr), nullptr);
            track.appendChild (juce::ValueTree (IDs::noteNode).setProperty (IDs::name, "second", nullptr), nullptr);
            regular.appendChild (track, nullptr);
            timeline.appendChild (regular, nullptr);
            r.appendChild (timeline, nullptr);
        });

        const auto path = projectPath();
        ASSERT_TRUE (ProjectFile::write (root, juce::File (path)).wasOk());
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
            ASSERT_EQ (sets.getNumChildren(), 1);
            EXPECT_EQ (sets.getChild (0)[IDs::name].toString(), "Main set");
            EXPECT_FALSE (track.getChildWithName (IDs::noteNode).isValid());
            const auto set0 = track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
            ASSERT_EQ (set0.getNumChildren(), 2);
            EXPECT_EQ (set0.getChild (0)[IDs::name].toString(), "first");
            EXPECT_EQ (set0.getChild (1)[IDs::name].toString(), "second");
        }
        else
        {
            // Left as it was: no "Main set" made and the items not moved.
            EXPECT_FALSE (sets.isValid() && sets.getChildWithProperty (IDs::name, "Main set").isValid());
            EXPECT_EQ (track.getNumChildren() - (track.getChildWithName (IDs::contentSets).isValid() ? 1 : 0), 2);
        }
    }
}

TEST (MainComponent, ProcessWideHandlesFollowTheOpenProjectAndAreClearedWhenItCloses)
{
    const auto pairsBefore = globalActiveAudioOptions.getNumChildren();

    {
        MainComponent component (projectWith(), projectPath());
        EXPECT_EQ (globalMainComponent, &component);
        EXPECT_EQ (globalUndoManager, &component.undoManager);
        EXPECT_EQ (globalDeviceManager, &component.deviceManager);
        EXPECT_EQ (globalMainTimeline, component.mainTimeline.get());
        EXPECT_NE (globalThumbnailCache, nullptr);
        EXPECT_EQ (globalProjectName, "Gala");
        EXPECT_EQ (globalProjectSettings, component.project.getChildWithName (IDs::projectSettings));
        EXPECT_EQ (globalActiveAudioOptions.getNumChildren(), pairsBefore + 2);
        EXPECT_EQ (globalActiveAudioOptions.getChild (pairsBefore).getType(), IDs::activeAudioOutputs);
        EXPECT_EQ (globalActiveAudioOptions.getChild (pairsBefore + 1).getType(), IDs::activeAudioInputs);
    }

    EXPECT_EQ (globalMainComponent, nullptr);
    EXPECT_EQ (globalUndoManager, nullptr);
    EXPECT_EQ (globalDeviceManager, nullptr);
    EXPECT_EQ (globalMainTimeline, nullptr);
    EXPECT_EQ (globalThumbnailCache, nullptr);
    EXPECT_FALSE (globalProjectSettings.isValid());
    EXPECT_FALSE (globalColorPresets.isValid());
}

TEST (MainComponent, WindowSizeComesFromTheProjectWithinTheDisplay)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty())
        GTEST_SKIP() << "no display";

    const auto area = displays.displays.getReference (0).userArea;

    struct Case { juce::var width, height; int expectedWidth, expectedHeight; };
    const Case cases[] = {
        { 3000, 3000, area.getWidth(), area.getHeight() },
        { juce::var(), juce::var(), juce::jmin (1400, area.getWidth()), juce::jmin (1000, area.getHeight()) },
        { 500, 400, juce::jmin (500, area.getWidth()), juce::jmin (400, area.getHeight()) },
    };

    for (const auto& c : cases)
    {
        MainComponent component (projectWith ([&] (juce::ValueTree& r)
        {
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
        component.project.setProperty ("cueNote", "opened edit", &component.undoManager);
        component.project.getChildWithName (IDs::timelineNode).getChild (0).getChild (1)
                         .setProperty (IDs::name, "Strings", &component.undoManager);
        const auto mirror = mirrorAfterAutosavePasses (component);
        EXPECT_EQ (mirror[IDs::projectName], juce::var ("Gala"));
        EXPECT_EQ (mirror["cueNote"], juce::var ("opened edit"));
        EXPECT_TRUE (mirror.isEquivalentTo (component.liveTree));
        EXPECT_EQ (random_trees::streamBytes (mirror), random_trees::streamBytes (component.liveTree));
        EXPECT_NE (mirror["array"].getArray(), component.liveTree["array"].getArray()) << "the threads share no array";
    }
    {
        SCOPED_TRACE ("new");
        ScopedScriptedDialogs dialogs;
        const auto folder = testing_support::freshFolder ("newOnes").getChildFile ("Fresh");
        MainComponent component (folder.getFullPathName(), true);
        ASSERT_TRUE (component.wasCreated());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component.isInitialised(); }));

        EXPECT_EQ (component.project, component.liveTree) << "edits must go to the node the mirror follows";
        component.project.setProperty ("cueNote", "new edit", &component.undoManager);
        EXPECT_EQ (mirrorAfterAutosavePasses (component)["cueNote"], juce::var ("new edit"));
        EXPECT_TRUE (dialogs->getRequests().empty());
    }
}

TEST (MainComponent, AFailedSaveReportsErrorAndKeepsTheProjectEdited)
{
    UserFolders::createAll();
    ScopedScriptedDialogs dialogs ({ "OK" });

    // A regular file where the project folder should be: nothing can be written below it.
    const auto blocker = testing_support::freshFolder ("blocked").getChildFile ("notAFolder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    MainComponent component (projectWith(), blocker.getChildFile ("Gala.qvp").getFullPathName());
    component.documentClean = false;

    EXPECT_FALSE (component.saveProject());
    EXPECT_TRUE (component.hasUnsavedChanges());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
    EXPECT_EQ (dialogs->getRequests()[0].title, "Error");

    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

TEST (MainComponent, AProjectWithoutIdentityIsNotReportedSavedWhileItsFolderIsChosen)
{
    ScopedScriptedDialogs dialogs ({ "<dismiss>" });
    MainComponent component (projectWith ([] (juce::ValueTree& r) { r.removeProperty (IDs::guid, nullptr); }), projectPath());
    component.documentClean = false;

    EXPECT_FALSE (component.saveProject()) << "a quit must not go on as if it were saved";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
    EXPECT_EQ (dialogs->getRequests()[0].title, "Save as");
    EXPECT_TRUE (component.hasUnsavedChanges());
}

TEST (MainComponent, EditsMarkTheWindowEditedAndTheIncompatibilityWarningShowsOnce)
{
    UserFolders::createAll();
    ScopedScriptedDialogs dialogs ({ "OK", "OK" });
    MainWindow window ("Quelvo Director");
    testing_support::runMessageLoopUntil ([&] { return window.getProjectSelector() != nullptr; });

    const auto file = juce::File (projectPath());
    ASSERT_TRUE (ProjectFile::write (projectWith ([] (juce::ValueTree& r) { r.setProperty (IDs::quelvoMinVersion, "9.0.0", nullptr); }), file).wasOk());
    window.loadProject (file, false, {});

    MainComponent* component = nullptr;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        component = dynamic_cast<MainComponent*> (window.getMainComponent());
        return component != nullptr && component->isOutputEnabled();
    }));
    EXPECT_FALSE (component->hasUnsavedChanges()) << "loading is not an edit";

    component->project.setProperty ("cueNote", "edited", globalUndoManager);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->hasUnsavedChanges(); }, 3000));
    EXPECT_EQ (window.getName(), "Quelvo Director ~ Gala");

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
    ASSERT_EQ (dialogs->getRequests().size(), 1u) << "the warning is shown once";
    EXPECT_EQ (dialogs->getRequests()[0].title, "Incompatible project");

    ASSERT_TRUE (component->saveProject());
    EXPECT_FALSE (component->hasUnsavedChanges());
    EXPECT_EQ (window.getName(), "Quelvo Director - Gala");
    EXPECT_EQ (MainWindow::readProjectFile (file)["cueNote"].toString(), "edited");
}
