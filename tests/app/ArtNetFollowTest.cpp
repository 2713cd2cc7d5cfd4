// The show follows Art-Net timecode end to end in one process: a python3 sender on
// 127.0.0.1, the external sync settings of the project, the receive thread, the
// shell's hand-over and the transport.

#include "app/MainComponent.h"
#include "app/ProcessWideState.h"
#include "app/UserFolders.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "sync/ExternalSyncComponent.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** ArtTimeCode at 25 fps from 01:00:00:00 to 127.0.0.1:6454 for `seconds`. */
constexpr const char* senderScript = R"PY(
import socket, struct, sys, time
seconds = float(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
i = 0
while time.monotonic() - start < seconds:
    due = start + i / 25.0
    while time.monotonic() < due:
        time.sleep(0.0005)
    frame = 25 * 3600 + i
    sec, ff = divmod(frame, 25)
    mins, ss = divmod(sec, 60)
    hh, mm = divmod(mins, 60)
    s.sendto(b'Art-Net\x00' + struct.pack('<HBBBBBBBBB', 0x9700, 0, 14, 0, 0, ff, ss, mm, hh, 1), ('127.0.0.1', 6454))
    i += 1
)PY";

std::unique_ptr<juce::ChildProcess> startSender (double seconds)
{
    const auto script = testing_support::freshFolder ("artnet_follow").getChildFile ("send.py");
    script.replaceWithText (senderScript);
    auto process = std::make_unique<juce::ChildProcess>();
    EXPECT_TRUE (process->start (juce::StringArray { "python3", script.getFullPathName(), juce::String (seconds) }));
    return process;
}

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
    component->deviceManager.closeAudioDevice();
    return component;
}
} // namespace

TEST (ArtNetFollow, AStreamIsLockedFollowedAndStopsAfterThePostRollOrRollsOn)
{
    for (const bool rollOn : { false, true })
    {
        SCOPED_TRACE (rollOn ? "infinite post-roll" : "post-roll");
        auto component = openProject();
        auto sync = component->project.getChildWithName (IDs::externalSync);
        ASSERT_TRUE (sync.isValid());
        component->setTransportState (1, true);

        sync.setProperty (IDs::preRoll, 0.3, nullptr);
        sync.setProperty (IDs::afterRoll, 0.3, nullptr);
        sync.setProperty (IDs::infinityRollEnabled, rollOn, nullptr);
        sync.setProperty (IDs::ipAddress, "127.0.0.1", nullptr);
        sync.setProperty (IDs::artnetEnabled, true, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return component->getExternalSyncComponent()->getReceiver().getArtNetLocalPort() == 6454;
        }));

        auto sender = startSender (1.2);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportState.load() == 0; }, 10000))
            << "the locked stream starts playback";
        EXPECT_EQ (activeTransportSource.load(), &component->getExternalSyncComponent()->getReceiver().artNet.transport);
        EXPECT_EQ (component->getExternalSyncState(), 1);
        EXPECT_NEAR (component->engine.masterTimeSeconds.load(), 3600.0, 2.0) << "at the stream's time";

        if (rollOn)
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component->externalPending.load(); }, 10000));
            EXPECT_EQ (transportState.load(), 0) << "playback rolls on";
            EXPECT_EQ (component->getExternalSyncState(), 4);
        }
        else
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportState.load() == 1; }, 10000))
                << "stopped after the post-roll";
            EXPECT_EQ (activeTransportSource.load(), &component->engine.ownTransportSource);
        }

        EXPECT_TRUE (sender->waitForProcessToFinish (10000));
        component->setTransportState (1, true);
    }
}
