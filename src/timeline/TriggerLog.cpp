#include "timeline/TriggerLog.h"

#include <algorithm>
#include <cstring>

std::atomic<TriggerLog*> globalTriggerLog { nullptr };

namespace
{
void copyText (char (&target)[64], const juce::String& text) noexcept
{
    // Copies UTF-8 bytes without building a temporary; cut at a character boundary.
    auto source = text.getCharPointer();
    size_t used = 0;

    while (! source.isEmpty())
    {
        const auto c = source.getAndAdvance();
        const auto bytes = juce::CharPointer_UTF8::getBytesRequiredFor (c);

        if (used + bytes >= sizeof (target))
            break;

        juce::CharPointer_UTF8 out (target + used);
        out.write (c);
        used += bytes;
    }

    target[used] = 0;
}
} // namespace

void TriggerLog::append (Entry& entry) noexcept
{
    entry.serial = nextSerial.fetch_add (1);
    slots[(size_t) ((entry.serial - 1) % capacity)].store (entry);
}

void TriggerLog::logMidiMessage (bool isInput, bool handled, std::int64_t timeMs,
                                 const juce::String& portName, const juce::MidiMessage& message) noexcept
{
    Entry entry;
    entry.kind = Kind::midi;
    entry.isInput = isInput;
    entry.handled = handled;
    entry.timeMs = timeMs;
    entry.dataSize = (std::uint8_t) std::min ((int) sizeof (entry.data), std::max (0, message.getRawDataSize()));
    std::memcpy (entry.data, message.getRawData(), entry.dataSize);
    copyText (entry.text, portName);
    append (entry);
}

void TriggerLog::logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                                const juce::OSCMessage& message, std::uint32_t ipv4, int port) noexcept
{
    logOscMessage (isInput, handled, timeMs, message.getAddressPattern().toString(), ipv4, port);
}

void TriggerLog::logOscMessage (bool isInput, bool handled, std::int64_t timeMs,
                                const juce::String& address, std::uint32_t ipv4, int port) noexcept
{
    Entry entry;
    entry.kind = Kind::osc;
    entry.isInput = isInput;
    entry.handled = handled;
    entry.timeMs = timeMs;
    entry.ipv4 = ipv4;
    entry.port = port;
    copyText (entry.text, address);
    append (entry);
}

std::vector<TriggerLog::Entry> TriggerLog::copyEntries() const
{
    std::vector<Entry> out;
    out.reserve (capacity);

    for (const auto& slot : slots)
    {
        Entry e;

        if (slot.tryLoad (e) && e.serial != 0)
            out.push_back (e);
    }

    std::sort (out.begin(), out.end(), [] (const Entry& a, const Entry& b) { return a.serial < b.serial; });
    return out;
}
