#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>

//==============================================================================
/**
    The wire side of the Sony switcher control protocol (TCP): every message is a
    length byte n and n bytes, except the switcher's single acknowledge byte 0x84.
    Free of sockets and threads so that the client thread and the fuzz target
    call the same code.
*/
namespace SonyProtocol
{
constexpr int defaultPort = 10010;
constexpr std::uint8_t acknowledge = 0x84;

/** One outgoing message as a fixed-size record (no allocation on the way). */
struct Message
{
    std::uint8_t length = 0; // bytes used in `bytes`
    std::array<std::uint8_t, 15> bytes {};
};

Message makeMessage (std::initializer_list<std::uint8_t> bytes) noexcept;

/** The queries sent after the first acknowledge, in order. */
void forEachQuery (const std::function<void (const Message&)>& send);

/** Frame count of x: rounded half away from zero, held within 1..999. */
int frameCount (double x) noexcept;

struct Reports
{
    std::function<void()> acknowledged;
    std::function<void (int, int)> program, preview, aux;
    std::function<void (int, const juce::String&)> sourceName;
    std::function<void (int, bool)> stateA, stateB;
};

/**
    Keeps the bytes not yet parsed (bounded: at most one unfinished message) and
    turns whole messages into report calls.
*/
class StreamParser
{
public:
    /** Room for one read. */
    static constexpr int maxRead = 1024;

    /** Appends up to maxRead bytes and reports every whole message. */
    void feed (const std::uint8_t* data, int n, const Reports&);
    void clear() noexcept { used = 0; }
    int buffered() const noexcept { return used; }

private:
    void handleMessage (const std::uint8_t* m, int size, const Reports&);

    std::array<std::uint8_t, 256 + maxRead> buffer {};
    int used = 0;
};
} // namespace SonyProtocol
