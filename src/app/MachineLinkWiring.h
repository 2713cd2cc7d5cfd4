#pragma once

#include "app/LinkedShow.h"
#include "app/MachineMedia.h"
#include "link/LinkClient.h"
#include "link/LinkServer.h"
#include "link/LinkSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

//==============================================================================
/**
    Who sends: written only by TakeoverControl (message thread), read by the other
    parts of the link; the generation is read by the heartbeat thread too.
*/
struct SendingState
{
    /** The highest generation this machine knows of. */
    std::atomic<std::uint64_t> generation { 0 };
    /** This machine sends the held outputs: a main that has not stood down, or a
        backup that took over. */
    bool active = false;
};

//==============================================================================
/**
    What MachineLink hands each of its parts (MainPublisher, BackupFollower,
    TakeoverControl): the run's settings, where lines go, and the link's ends, the
    followed show and the media check, all owned by MachineLink and read through it
    as they come and go (a null server or client: that end is not running).

    The parts live inside MachineLink and never outlive it.
*/
struct MachineLinkWiring
{
    const LinkSettings& settings;
    const std::function<void (const juce::String&)>& log;
    const std::unique_ptr<LinkServer>& server;
    const std::unique_ptr<LinkClient>& client;
    LinkedShow* const& show;
    const std::unique_ptr<MachineMedia>& media;
    const SendingState& sending;
};

/** The link's timing, shared by its parts. */
namespace machineLinkTiming
{
    /** The pause between two heartbeats of a machine whose transport does not change. */
    constexpr int heartbeatMs = 100;
    /** How often the link looks at its machine's transport and its peers. */
    constexpr int pulseMs = 5;
    /** How often a backup tells its main the largest |backup - main| position it saw. */
    constexpr int syncReportMs = 1000;
}
