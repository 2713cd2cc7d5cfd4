/*
 * Sends remote commands by address through the interpreter to a target that acts on a real
 * timeline, then checks the outcome in the value tree, the process-wide trigger modes and the play
 * position. run() is the way in for nearly all of them, and its result tells whether the command
 * was handled, so a false result is part of what is tested. The fixture builds the tree first,
 * then the timeline, the target and the interpreter, since each of the last two refers to the
 * object made before it.
 */
#include "triggers/MainTimelineRemoteTarget.h"

#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "tracks/TrackTestFixture.h"
#include "preferences/InputTriggerPreferences.h"
#include "triggers/OscCommandInterpreter.h"

//==============================================================================
/** The remote commands on a real main timeline: a group "Band" holding trigger track
    "Drums", note track "Keys", camera track "Cams", two camera sources, and the
    project's settings, external sync and TCNet nodes. */
class MainTimelineRemoteTargetTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        root.appendChild (projectSettings, nullptr);
        root.appendChild (juce::ValueTree (IDs::externalSync), nullptr);
        root.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);
        root.getChildWithName (IDs::settingsNode).appendChild (juce::ValueTree (IDs::tcNetSettings), nullptr);

        // Creates the nested nodes down to the camera list where they are missing. The order of
        // the sources matters, because commands can address a camera by its position: "Wide" is 1
        // and "Close" is 2.
        auto sources = projectSettings.getOrCreateChildWithName (IDs::videoSwitcherSettings, nullptr)
                           .getOrCreateChildWithName (IDs::videoSwitcherConfiguration, nullptr)
                           .getOrCreateChildWithName (IDs::videoSwitcherCameraSources, nullptr);
        for (auto name : { "Wide", "Close" })
            sources.appendChild (juce::ValueTree ("cameraSource", { { IDs::name, name } }), nullptr);

        // The group has to exist first, as "Drums" is placed inside it.
        group = addTrackNode (IDs::groupTrackNode, "Band");
        drums = addTrackNode (IDs::triggerTrackNode, "Drums", group);
        keys = addTrackNode (IDs::noteTrackNode, "Keys");
        cams = addTrackNode (IDs::cameraTrackNode, "Cams");
        buildTimeline();

        target = std::make_unique<MainTimelineRemoteTarget> (*timeline, nullptr);
        interpreter = std::make_unique<OscCommandInterpreter> (*target);
    }

    void TearDown() override
    {
        // Taken down in reverse order of creation: the interpreter refers to the target and the
        // target to the timeline, so both must be gone before the base class cleans up. The
        // trigger modes are process-wide and would otherwise carry over into the next test.
        interpreter = nullptr;
        target = nullptr;
        inputTriggerModes = {};
        TrackTest::TearDown();
    }

    bool run (const juce::String& address, std::vector<OscArgument> arguments = {})
    {
        // Any outcome other than handled counts as false, so the tests don't tell the reasons for
        // a refusal apart.
        return interpreter->handle ({ address, std::move (arguments) }) == OscCommandInterpreter::Outcome::handled;
    }

    // A node without the property counts as not blocked.
    static bool blocked (const juce::ValueTree& node) { return (bool) node.getProperty (IDs::triggersBlocked, false); }

    juce::ValueTree projectSettings { IDs::projectSettings };
    juce::ValueTree group, drums, keys, cams;
    std::unique_ptr<MainTimelineRemoteTarget> target;
    std::unique_ptr<OscCommandInterpreter> interpreter;
};

TEST_F (MainTimelineRemoteTargetTest, BlockingReachesTracksAndCameras)
{
    // Starts from an empty history, so that the canUndo() check at the end speaks for the remote
    // commands alone.
    undo.clearUndoHistory();
    EXPECT_TRUE (run ("/track/block/all"));
    // "All" reaches into groups, as "Drums" shows, but leaves the group node itself unblocked.
    EXPECT_TRUE (blocked (drums) && blocked (keys) && blocked (cams));
    EXPECT_FALSE (blocked (group));

    // Names match regardless of case: "band" finds "Band", and "KEYS" below finds "Keys". The
    // toggle unblocks "Keys" because the command for all tracks had blocked it.
    EXPECT_TRUE (run ("/track/block", { OscArgument::ofString ("band") }));
    EXPECT_TRUE (blocked (group));
    EXPECT_TRUE (run ("/track/toggle_block", { OscArgument::ofString ("KEYS") }));
    EXPECT_FALSE (blocked (keys));
    EXPECT_FALSE (run ("/track/block", { OscArgument::ofString ("Strings") }));

    const auto sources = projectSettings.getChildWithName (IDs::videoSwitcherSettings)
                             .getChildWithName (IDs::videoSwitcherConfiguration)
                             .getChildWithName (IDs::videoSwitcherCameraSources);
    // Camera numbers in commands count from 1, so 1 is child 0. With two sources, 3 names no
    // camera and the command is not handled.
    EXPECT_TRUE (run ("/videoswitcher/toggle_block", { OscArgument::ofInt (1) }));
    EXPECT_TRUE ((bool) sources.getChild (0)[IDs::cameraBlocked]);
    EXPECT_TRUE (run ("/videoswitcher/block", { OscArgument::ofString ("Close") }));
    EXPECT_TRUE ((bool) sources.getChild (1)[IDs::cameraBlocked]);
    EXPECT_FALSE (run ("/videoswitcher/block", { OscArgument::ofInt (3) }));

    // Remote edits are not undo steps.
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (MainTimelineRemoteTargetTest, SwitchesWriteTheirNodesAndTheInputTriggerValuesFollow)
{
    // The Input Triggers page keeps the process-wide values.
    globalProjectSettings = projectSettings;
    // The page picks up the project settings while it is being built. The global handle can be
    // cleared right afterwards, yet the page must live on through the test, since it carries later
    // node changes into inputTriggerModes.
    InputTriggerPreferences page;
    globalProjectSettings = {};

    EXPECT_TRUE (run ("/record/online/enable"));
    EXPECT_TRUE ((bool) projectSettings.getChildWithName (IDs::InputTriggerPreferences)[IDs::onlineInputTriggerEnabled]);
    EXPECT_TRUE (inputTriggerModes.onlineEnabled);
    EXPECT_TRUE (run ("/record/online/disable"));
    EXPECT_FALSE (inputTriggerModes.onlineEnabled);

    // These values are written straight into the tree without a command, and the page has to
    // follow them just the same.
    auto oscOffline = projectSettings.getChildWithName (IDs::InputTriggerPreferences)
                          .getOrCreateChildWithName (IDs::InputTriggerPreferencesOscdOffline, nullptr);
    oscOffline.setProperty (IDs::InputTriggerPreferesPhonicMode, 2, nullptr);
    oscOffline.setProperty (IDs::InputTriggerPreferesPressMode, 1, nullptr);
    EXPECT_EQ (inputTriggerModes.oscOffline.phonicMode, 2);
    EXPECT_EQ (inputTriggerModes.oscOffline.pressMode, 1);

    EXPECT_TRUE (run ("/sync/enable"));
    EXPECT_TRUE ((bool) root.getChildWithName (IDs::externalSync)[IDs::externalSyncEnabled]);

    // The command counts decks from 1 and the node from 0, so 4 is stored as 3. The direct calls
    // below skip the interpreter and use the node's counting, where 4 is already one past the last
    // deck.
    EXPECT_TRUE (run ("/deck", { OscArgument::ofInt (4) }));
    EXPECT_EQ ((int) root.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings)[IDs::selectedDeck], 3);
    // Only the four decks exist: another index leaves the selection as it is.
    for (const int outside : { -1, 4, 1000 })
        target->selectTcNetDeck (outside);
    EXPECT_EQ ((int) root.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings)[IDs::selectedDeck], 3);

    // Without their nodes the switches do nothing and say so.
    root.removeChild (root.getChildWithName (IDs::externalSync), nullptr);
    EXPECT_FALSE (run ("/sync/disable"));
    // The member still holds this node with all its settings. The command fails because the node
    // no longer hangs under root.
    root.removeChild (projectSettings, nullptr);
    EXPECT_FALSE (run ("/record/offline/enable"));
}

TEST_F (MainTimelineRemoteTargetTest, MovesAndUndoActOnTheTimeline)
{
    EXPECT_TRUE (run ("/forward", { OscArgument::ofFloat (2.5f) }));
    // The move arrives through the message loop, so the test waits for it. Comparing with == is
    // fine here because 2.5 has an exact floating-point form.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([this] { return timeline->positionSeconds.load() == 2.5; }));
    // Going back 10 seconds from 2.5 would end at -7.5, so the position stops at 0.
    EXPECT_TRUE (run ("/rewind", { OscArgument::ofInt (10) }));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([this] { return timeline->positionSeconds.load() == 0.0; }));

    // This edit goes through the undo manager, unlike the remote ones, which gives the undo and
    // redo commands a step to act on.
    drums.setProperty (IDs::name, "Percussion", &undo);
    EXPECT_TRUE (run ("/undo"));
    EXPECT_EQ (drums[IDs::name].toString(), "Drums");
    EXPECT_TRUE (run ("/redo"));
    EXPECT_EQ (drums[IDs::name].toString(), "Percussion");
}
