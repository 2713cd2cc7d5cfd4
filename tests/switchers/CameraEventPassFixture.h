/*
 * Prepares a project in which camera shots can be played by the event pass, for tests that derive
 * from it. The switcher settings are built first and published through a global pointer, then the
 * base fixture starts, then the lane and its shots are added and settled. Teardown runs the other
 * way round.
 */
#pragma once

#include "engine/EventPassFixture.h"
#include "switchers/CameraTrack.h"
#include "switchers/VideoSwitcherSettings.h"

//==============================================================================
/**
    The event thread on its scripted clock with a camera lane on M/E 1 of an
    "ATEM Mini" configuration: sources 1..3 on inputs 1..3, shots at 1.0 s
    (source 1), 2.0 s with a 0.5 s fade (source 2) and 3.0 s (source 3).
*/
class CameraEventPassTest : public EventPassTest
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undo);
        globalVideoSwitcherSettings = settings.get();
        auto& configuration = *settings->configurations.front();
        configuration.node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);
        // The stored destination index is one above the source index: 2, 3 and 4 for sources 1, 2
        // and 3.
        for (int index = 1; index <= 3; ++index)
            configuration.sources.node.appendChild (juce::ValueTree (IDs::videoSwitcherSource, { { IDs::videoSwitcherSourceIndex, index },
                                                                                               { IDs::videoSwitcherDestinationIndex, index + 1 } }),
                                                    nullptr);

        EventPassTest::SetUp();

        cameraTrack = addTrackNode (IDs::cameraTrackNode, "Cams");
        cameraTrack.setProperty (IDs::VideoSwitcherMe, 1, nullptr);
        cameraTrack.setProperty (IDs::contentDurationType, 1, nullptr);
        const auto shot = [this] (double start, double length, int source, double fade) {
            addItemNode (cameraTrack, IDs::cameraNode, 0, fadeTicks (start), fadeTicks (length),
                         { { IDs::videoSwitcherSourceIndex, source }, { IDs::fadeIn, fadeTicks (fade) } });
        };
        // Arguments are start, length, source and fade, the times in seconds. Each shot ends where
        // the next begins.
        shot (1.0, 1.0, 1, 0.0);
        shot (2.0, 1.0, 2, 0.5);
        shot (3.0, 1.0, 3, 0.0);
        settleAll();
    }

    void TearDown() override
    {
        // The base goes first, while the settings still exist. The global pointer is cleared
        // before they are destroyed, so it never dangles.
        EventPassTest::TearDown();
        globalVideoSwitcherSettings = nullptr;
        settings.reset();
    }

    VideoSwitcherConfiguration& configuration() { return *settings->configurations.front(); }

    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<VideoSwitcherSettings> settings;
    juce::ValueTree cameraTrack;
};
