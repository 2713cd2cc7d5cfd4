// Arbitrary datagrams as OSC remote control input, through the real receive path:
// the OSC receiver bound to a UDP socket on 127.0.0.1, its receive thread, its
// allowed-sender check, the OSC 1.0 decoder, the address grammar acting on a
// recorded show and the trigger log. The first byte picks the prefix, the show's
// state and the allowed senders, so prefixed addresses, both transport states, the
// input-trigger gate and refused senders are all reached; the rest is sent as one
// datagram from 127.0.0.1.
//
// The receiver is used only through its public entry points: its settings node
// (`oscIp`, `oscPort`, `oscEnabled`, `oscPrefix`, `oscAllowedSenders`),
// handleAsyncUpdate() to bind, isBound(), getBoundPort() and handlePendingDatagrams().
//
// - Nothing may crash, and every datagram is handled within 5 seconds.
// - A datagram of a refused sender never acts on the show.
// - A datagram leaves at most one entry in the trigger log, and none unless it
//   decodes as a message.
//
// After the datagram, a marker message goes from 127.0.0.2 (always allowed); the
// datagram has been dealt with once the marker has reached the show.

#include "model/Identifiers.h"
#include "timeline/TriggerLog.h"
#include "triggers/OscDatagram.h"
#include "triggers/OscReceiver.h"
#include "triggers/RecordingRemoteTarget.h"
#include "ui/ScriptedDialogService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_osc_input: %s\n", what);
    std::abort();
}

const juce::String markerName ("\x7fquelvo fuzz marker");

/** The recorded show, which counts the markers instead of recording them. */
struct MarkedShow : RecordingRemoteTarget
{
    std::atomic<int> markers { 0 };

    int findSetIndexByName (const juce::String& name) override
    {
        if (name == markerName)
        {
            ++markers;
            return -1;
        }

        return RecordingRemoteTarget::findSetIndexByName (name);
    }

    void reset (std::uint8_t choice)
    {
        calls.clear();
        setOrder = { 2, 0, 1 };
        setNames = { { 0, "A" }, { 1, "b" }, { 2, "C" } };
        setStarts = { { 0, 0.0 }, { 1, 50.0 }, { 2, 90000.0 } };
        regions.clear();
        regions[0] = { { 0.0, "x" }, { 3.0, "y" } };
        regions[2] = { { -5.0, "neg" }, { 100000.0, "far" } };
        trackNames = { "t" };
        cameraNames = { "c" };
        transport = choice & 1;
        externalSyncState = 0;
        playhead = (choice & 2) != 0 ? 86400.0 : 1.0;
        playedSet = viewedSet = (choice >> 2) % 3;
        inputSettings = {};
        inputSettings.onlineEnabled = inputSettings.offlineEnabled = (choice & 16) != 0;
        inputSettings.oscOnline = inputSettings.oscOffline = { 1, 2 };
        hasProjectSettings = true;
        hasExternalSyncNode = (choice & 32) != 0;
    }
};

int freeUdpPort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

struct Rig
{
    Rig()
    {
        DialogService::setInstance (std::make_unique<ScriptedDialogService>());
        globalTriggerLog.store (&log);

        if (! sender.bindToPort (0, "127.0.0.1") || ! markerSender.bindToPort (0, "127.0.0.2"))
            fail ("the senders' sockets could not be bound");

        settings.setProperty (IDs::oscIp, "127.0.0.1", nullptr);
        settings.setProperty (IDs::oscEnabled, true, nullptr);
        receiver = std::make_unique<OscReceiver> (settings, show);

        // A port another program takes between the probe and the bind: another one.
        for (int attempt = 0; attempt < 20 && ! receiver->isBound(); ++attempt)
        {
            settings.setProperty (IDs::oscPort, freeUdpPort(), nullptr);
            receiver->handleAsyncUpdate();
        }

        if (! receiver->isBound())
            fail ("the receiver could not be bound");

        port = receiver->getBoundPort();
    }

    /** Sends the datagram from 127.0.0.1 and the marker from 127.0.0.2, and handles
        what arrives until the marker has reached the show. */
    void deliver (const std::uint8_t* data, std::size_t size, const juce::String& prefix)
    {
        if (sender.write ("127.0.0.1", port, data, (int) size) != (int) size)
            return;

        const int markersBefore = show.markers.load();
        const auto marker = encodeOscMessage ({ prefix + "/set", { OscArgument::ofString (markerName) } });

        if (markerSender.write ("127.0.0.1", port, marker.getData(), (int) marker.getSize()) != (int) marker.getSize())
            fail ("the marker could not be sent");

        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        while (show.markers.load() == markersBefore)
        {
            if (receiver->handlePendingDatagrams() == 0)
            {
                if (juce::Time::getMillisecondCounter() > deadline)
                    fail ("a datagram was not handled within 5 seconds");

                std::this_thread::yield();
            }
        }
    }

    juce::ValueTree settings { IDs::oscSettings };
    MarkedShow show;
    TriggerLog log;
    std::unique_ptr<OscReceiver> receiver;
    juce::DatagramSocket sender, markerSender;
    int port = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never shut down: JUCE's own statics may be gone by the time a static destructor
    // would run at exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* rig = new Rig();
    juce::ignoreUnused (juce);

    // The largest datagram UDP carries over IPv4.
    if (size < 1 || size - 1 > 65507)
        return 0;

    const auto choice = data[0];
    ++data;
    --size;

    const juce::String prefix ((choice & 64) != 0 ? "/show" : "");
    rig->settings.setProperty (IDs::oscPrefix, prefix, nullptr);

    // Every sender; 127.0.0.1 among others; or only others (127.0.0.1 refused).
    const bool refused = (choice & 128) != 0 && (choice & 8) == 0;
    rig->settings.setProperty (IDs::oscAllowedSenders,
                               (choice & 128) == 0 ? "" : (choice & 8) != 0 ? "127.0.0.2, 127.0.0.1" : "127.0.0.2,10.0.0.1",
                               nullptr);

    rig->show.reset (choice);
    const auto entriesBefore = rig->log.getNumWritten();
    rig->deliver (data, size, prefix);

    // The marker's own entry is the last one.
    const auto entries = rig->log.getNumWritten() - entriesBefore - 1;

    if (entries > 1)
        fail ("one datagram left more than one trigger-log entry");

    OscInputMessage message;

    if (entries == 1 && decodeOscDatagram (data, size, message) != OscDatagramKind::message)
        fail ("a datagram that is no message was logged");

    if (refused && ! rig->show.calls.isEmpty())
        fail ("a refused sender acted on the show");

    return 0;
}
