#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <optional>
#include <vector>

//==============================================================================
/**
    A UDP socket bound to a free port on 127.0.0.1 (or another local address of the
    test's own network namespace) that reads OSC 1.0 messages (address, type tags
    and the arguments i, f and s) for tests.
*/
class OscTestReceiver
{
public:
    struct Message
    {
        juce::String address;
        juce::String typeTags;                 // without the leading ','
        std::vector<juce::var> arguments;      // int, double (from f) or String
    };

    explicit OscTestReceiver (const juce::String& address = "127.0.0.1") { socket.bindToPort (0, address); }

    int getPort() const { return socket.getBoundPort(); }

    /** The next message within `timeoutMs` (long: a loaded machine may hold the
        event thread back), or none; an undecodable datagram
        gives a message with the address "<undecodable>". */
    std::optional<Message> receive (int timeoutMs = 10000)
    {
        if (socket.waitUntilReady (true, timeoutMs) != 1)
            return std::nullopt;

        char buffer[65536];
        const int size = socket.read (buffer, (int) sizeof (buffer), false);

        if (size <= 0)
            return std::nullopt;

        return decode (buffer, size);
    }

    static Message decode (const char* data, int size)
    {
        Message m;
        int pos = 0;

        auto readString = [&] (juce::String& out)
        {
            const int start = pos;

            while (pos < size && data[pos] != 0)
                ++pos;

            if (pos >= size)
                return false;

            out = juce::String::fromUTF8 (data + start, pos - start);
            pos = (pos + 4) & ~3;
            return pos <= size;
        };

        auto readWord = [&] (juce::uint32& out)
        {
            if (pos + 4 > size)
                return false;

            out = (juce::uint32) (juce::uint8) data[pos] << 24 | (juce::uint32) (juce::uint8) data[pos + 1] << 16
                | (juce::uint32) (juce::uint8) data[pos + 2] << 8 | (juce::uint32) (juce::uint8) data[pos + 3];
            pos += 4;
            return true;
        };

        juce::String tags;

        if (! readString (m.address) || ! readString (tags) || ! tags.startsWithChar (','))
            return { "<undecodable>", {}, {} };

        m.typeTags = tags.substring (1);

        for (auto tag : m.typeTags)
        {
            juce::uint32 word = 0;
            juce::String text;

            if (tag == 'i' && readWord (word))
                m.arguments.emplace_back ((int) word);
            else if (tag == 'f' && readWord (word))
            {
                float f;
                std::memcpy (&f, &word, sizeof (f));
                m.arguments.emplace_back ((double) f);
            }
            else if (tag == 's' && readString (text))
                m.arguments.emplace_back (text);
            else
                return { "<undecodable>", {}, {} };
        }

        return m;
    }

private:
    juce::DatagramSocket socket { false };
};
