#pragma once

#include "engine/MidiOutputPort.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/** What a test sees of one in-process MIDI output: every message sent on it with
    its send time, and whether the port was closed. It outlives the port. */
class FakeMidiPortRecord
{
public:
    struct SentMessage
    {
        std::vector<juce::uint8> bytes;
        double timeMs = 0.0;
    };

    FakeMidiPortRecord (juce::String deviceName, juce::String deviceIdentifier)
        : name (std::move (deviceName)), identifier (std::move (deviceIdentifier)) {}

    const juce::String name, identifier;

    /** Called inside every send before it is recorded, on the sending thread. Set it
        before the port sends (a test holds a sender inside a send this way). */
    std::function<void (const juce::MidiMessage&)> onSend;

    /** Called when the port is closed, on the closing thread. */
    std::function<void()> onClose;

    std::vector<SentMessage> sent() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages;
    }

    std::size_t numSent() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages.size();
    }

    bool isClosed() const noexcept { return closed.load(); }

    /** Sends that began after the port was closed, or while another send was in
        progress on it: both must stay 0. */
    int numMisuses() const noexcept { return misuses.load(); }

    void recordSend (const juce::MidiMessage& message, double timeMs)
    {
        if (closed.load() || sending.exchange (true))
            ++misuses;

        if (onSend)
            onSend (message);

        {
            const std::lock_guard<std::mutex> lock (mutex);
            messages.push_back ({ { message.getRawData(), message.getRawData() + message.getRawDataSize() }, timeMs });
        }

        sending.store (false);
    }

    void markClosed()
    {
        if (sending.load())
            ++misuses;

        if (onClose)
            onClose();

        closed.store (true);
    }

private:
    mutable std::mutex mutex;
    std::vector<SentMessage> messages;
    std::atomic<bool> closed { false }, sending { false };
    std::atomic<int> misuses { 0 };
};

//==============================================================================
/** An in-process MIDI output port: records what is sent on it, with the time of
    the clock it was given. Closing it (deleting it) marks its record closed. */
class FakeMidiOutputPort final : public MidiOutputPort
{
public:
    FakeMidiOutputPort (std::shared_ptr<FakeMidiPortRecord> portRecord, std::function<double()> timeSource)
        : record (std::move (portRecord)), now (std::move (timeSource)) {}

    ~FakeMidiOutputPort() override { record->markClosed(); }

    juce::String getName() const override       { return record->name; }
    juce::String getIdentifier() const override { return record->identifier; }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        record->recordSend (message, now());
    }

private:
    std::shared_ptr<FakeMidiPortRecord> record;
    std::function<double()> now;
};
