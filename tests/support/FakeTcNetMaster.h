#pragma once

// TCNet datagrams as a master sends them, built byte by byte for tests, and a small
// fake master on 127.0.0.1 that announces itself and plays its layers.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace tcnet_test
{
using Bytes = std::vector<std::uint8_t>;

/** The management header of a message of `type`, `size` bytes long, zero beyond it. */
inline Bytes header (int type, std::size_t size)
{
    Bytes b (size, 0);
    b[2] = 3;
    b[3] = 5;
    b[4] = 'T';
    b[5] = 'C';
    b[6] = 'N';
    b[7] = static_cast<std::uint8_t> (type);
    return b;
}

inline void put32 (Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (v >> (8 * i));
}

inline void put16 (Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t> (v);
    b[at + 1] = static_cast<std::uint8_t> (v >> 8);
}

/** A time message: each layer's milliseconds and state. */
inline Bytes timeMessage (const std::array<std::uint32_t, 4>& ms, const std::array<int, 4>& states)
{
    auto b = header (254, 154);
    for (std::size_t k = 0; k < 4; ++k)
    {
        put32 (b, 24 + 4 * k, ms[k]);
        b[96 + k] = static_cast<std::uint8_t> (states[k]);
    }
    return b;
}

inline Bytes metricsMessage (int layer, std::uint32_t tempoTimes100, int speedDeviation)
{
    auto b = header (200, 122);
    b[24] = 2;
    b[25] = static_cast<std::uint8_t> (layer);
    put32 (b, 112, tempoTimes100);
    put16 (b, 116, static_cast<std::uint32_t> (static_cast<std::uint16_t> (static_cast<std::int16_t> (speedDeviation))));
    return b;
}

inline Bytes metadataMessage (int layer, const juce::String& artist, const juce::String& title)
{
    auto b = header (200, 548);
    b[24] = 4;
    b[25] = static_cast<std::uint8_t> (layer);
    const auto write = [&b] (std::size_t at, const juce::String& text)
    {
        auto p = text.toUTF16();
        for (std::size_t i = 0; i < 128 && *p != 0; ++i, ++p)
            put16 (b, at + 2 * i, static_cast<std::uint32_t> (*p));
    };
    write (29, artist);
    write (285, title);
    return b;
}

inline Bytes announcement (int nodeType, std::uint16_t id, std::uint16_t listenerPort, const char* name)
{
    auto b = header (2, 68);
    put16 (b, 0, id);
    std::memcpy (b.data() + 8, name, std::min<std::size_t> (8, std::strlen (name)));
    b[17] = static_cast<std::uint8_t> (nodeType);
    put16 (b, 26, listenerPort);
    std::memcpy (b.data() + 32, "Fake Vendor     ", 16);
    std::memcpy (b.data() + 48, "Fake Mixer      ", 16);
    return b;
}

/** A status message whose first layer reports source 1. */
inline Bytes statusMessage()
{
    auto b = header (5, 240);
    b[34] = 1;
    return b;
}

constexpr int announcementPort = 60000, timePort = 60001, dataPort = 60002;

/** A master on 127.0.0.1 ("FakeMstr"): it announces itself every second and sends
    its layers' time every 40 ms from a thread of its own, layer 1's milliseconds
    running on from `startLayer` while it plays. Nothing it sends leaves the machine. */
class FakeMaster
{
public:
    FakeMaster()
    {
        bound = socket.bindToPort (0, "127.0.0.1");
        port = socket.getBoundPort();
    }

    ~FakeMaster() { stop(); }

    bool isBound() const noexcept { return bound; }

    /** Sends `bytes` to the node's `toPort` on 127.0.0.1. */
    void send (const Bytes& bytes, int toPort)
    {
        socket.write ("127.0.0.1", toPort, bytes.data(), static_cast<int> (bytes.size()));
    }

    /** Starts announcing and sending layer 1's time at `state`, from `layerMs`. */
    void startLayer (std::uint32_t layerMs, int state)
    {
        startMs.store (layerMs);
        startedAt.store (juce::Time::getMillisecondCounter());
        layerState.store (state);

        if (thread.joinable())
            return;

        thread = std::thread ([this]
        {
            std::uint32_t lastAnnounced = 0;
            bool announced = false;

            while (! quit.load())
            {
                const auto now = juce::Time::getMillisecondCounter();

                if (! announced || now - lastAnnounced >= 1000)
                {
                    send (announcement (2, 0x2222, static_cast<std::uint16_t> (port), "FakeMstr"), announcementPort);
                    lastAnnounced = now;
                    announced = true;
                }

                send (timeMessage ({ layerMsAt (now), 0, 0, 0 }, { layerState.load(), 0, 0, 0 }), timePort);
                std::this_thread::sleep_for (std::chrono::milliseconds (40));
            }
        });
    }

    /** Layer 1's milliseconds at the counter's `now`: running while the state plays (3 or 4). */
    std::uint32_t layerMsAt (std::uint32_t now) const
    {
        const auto state = layerState.load();
        return startMs.load() + (state == 3 || state == 4 ? now - startedAt.load() : 0u);
    }

    /** Freezes layer 1 at its time with `state`. */
    void setLayerState (int state)
    {
        const auto now = juce::Time::getMillisecondCounter();
        startMs.store (layerMsAt (now));
        startedAt.store (now);
        layerState.store (state);
    }

    /** Waits up to `timeoutMs` for a datagram from the node; its bytes, or none. */
    Bytes waitForRequest (int timeoutMs)
    {
        if (socket.waitUntilReady (true, timeoutMs) != 1)
            return {};

        Bytes b (1024);
        juce::String sender;
        int senderPort = 0;
        const auto size = socket.read (b.data(), static_cast<int> (b.size()), false, sender, senderPort);
        b.resize (static_cast<std::size_t> (std::max (0, size)));
        return b;
    }

    void stop()
    {
        quit.store (true);

        if (thread.joinable())
            thread.join();
    }

    int port = 0;

private:
    juce::DatagramSocket socket { false };
    bool bound = false;
    std::atomic<std::uint32_t> startMs { 0 }, startedAt { 0 };
    std::atomic<int> layerState { 0 };
    std::atomic<bool> quit { false };
    std::thread thread;
};
} // namespace tcnet_test
