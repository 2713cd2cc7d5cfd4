// The show follows Art-Net timecode end to end in one process: a python3 sender on
// 127.0.0.1, the external sync settings of the project, the receive thread, the
// shell's hand-over and the transport.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "sync/ExternalSyncComponent.h"

#include "ArtNetStreamSender.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Builds a minimal project root, saves its path in a fresh folder and opens it. The folders are
// created first because the project needs them when it opens.
std::unique_ptr<MainComponent> openProject()
{
    UserFolders::createAll();
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Follow", nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    auto path = testing_support::freshFolder ("Follow").getChildFile ("Follow.qvp").getFullPathName();
    auto component = std::make_unique<MainComponent> (root, path);
    // Closed again, so that playback in the test does not depend on a sound device.
    component->deviceManager.closeAudioDevice();
    return component;
}
} // namespace

TEST (ArtNetFollow, AStreamIsLockedFollowedAndStopsAfterThePostRollOrRollsOn)
{
    // Each round opens a new project, so no sync setting carries over.
    for (const bool rollOn : { false, true })
    {
        SCOPED_TRACE (rollOn ? "infinite post-roll" : "post-roll");
        auto component = openProject();
        auto sync = component->project.getChildWithName (IDs::externalSync);
        ASSERT_TRUE (sync.isValid());
        // State 1 is stopped and 0 is playing. The state is process-wide, so it is reset before
        // waiting for 0.
        component->setTransportState (1, true);

        sync.setProperty (IDs::preRoll, 0.3, nullptr);
        sync.setProperty (IDs::afterRoll, 0.3, nullptr);
        sync.setProperty (IDs::infinityRollEnabled, rollOn, nullptr);
        sync.setProperty (IDs::ipAddress, "127.0.0.1", nullptr);
        // Enabled last, when the address and roll times are already in place.
        sync.setProperty (IDs::artnetEnabled, true, nullptr);
        // Port 6454 is Art-Net's UDP port. Datagrams sent before it is bound would be lost, so the
        // sender starts only afterwards.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return component->getExternalSyncComponent()->getReceiver().getArtNetLocalPort() == 6454;
        }));

        auto sender = app_test::startArtNetSender (1.2);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportState.load() == 0; }, 10000))
            << "the locked stream starts playback";
        EXPECT_EQ (activeTransportSource.load(), &component->getExternalSyncComponent()->getReceiver().artNet.transport);
        EXPECT_EQ (component->getExternalSyncState(), 1);
        // 3600 seconds is 1:00:00; the margin accepts 3598 to 3602, since playback moves on before
        // this read.
        EXPECT_NEAR (component->engine.masterTimeSeconds.load(), 3600.0, 2.0) << "at the stream's time";

        if (rollOn)
        {
            // Here the end of the stream shows in externalPending, because the transport never
            // stops.
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->externalPending.load(); }, 10000));
            EXPECT_EQ (transportState.load(), 0) << "playback rolls on";
            EXPECT_EQ (component->getExternalSyncState(), 4);
        }
        else
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportState.load() == 1; }, 10000))
                << "stopped after the post-roll";
            // Stopping also hands the transport back to the engine's own source.
            EXPECT_EQ (activeTransportSource.load(), &component->engine.ownTransportSource);
        }

        // The old sender must be gone before the next round, or its packets could reach the new
        // project.
        EXPECT_TRUE (sender->waitForProcessToFinish (10000));
        component->setTransportState (1, true);
    }
}
