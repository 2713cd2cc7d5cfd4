#pragma once

#include <juce_core/juce_core.h>

#include <pthread.h>

#include <array>
#include <cstring>

/**
    A juce::Thread that tools listing threads (top, perf, /proc/<pid>/task/<tid>/comm)
    know by its name.

    Linux keeps at most 15 bytes of a thread's name and refuses a longer one whole:
    juce::Thread would leave a thread named "digital_collector" under the program's
    name. This base gives the system the name's first 15 bytes (cut between two
    characters) as the thread starts; getThreadName() keeps the whole name.

    A subclass implements runThread() where a juce::Thread implements run().
*/
class NamedThread : public juce::Thread
{
public:
    /** The longest name, in bytes, that Linux keeps for a thread. */
    static constexpr size_t maxSystemNameBytes = 15;

    /** A thread's name as the system keeps it: at most maxSystemNameBytes bytes,
        cut before a character that would not fit whole. */
    using SystemName = std::array<char, maxSystemNameBytes + 1>;

    explicit NamedThread (const juce::String& name)
        : juce::Thread (name), systemName (systemNameFor (name))
    {
    }

    /** The name the system keeps for a thread named `name`. */
    static SystemName systemNameFor (const juce::String& name) noexcept
    {
        SystemName shortName {};
        const auto* utf8 = name.toRawUTF8();
        auto length = std::strlen (utf8);

        if (length > maxSystemNameBytes)
        {
            length = maxSystemNameBytes;

            // A UTF-8 continuation byte (10xxxxxx) after the cut means its
            // character does not fit whole.
            while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
                --length;
        }

        std::memcpy (shortName.data(), utf8, length);
        return shortName;
    }

    /** Names the calling thread, for threads that juce::Thread does not start. */
    static void nameCurrentThread (const juce::String& name) noexcept
    {
        nameCurrentThread (systemNameFor (name));
    }

protected:
    /** The thread's work, as juce::Thread::run() is for a juce::Thread. */
    virtual void runThread() = 0;

private:
    static void nameCurrentThread (const SystemName& name) noexcept
    {
        ::pthread_setname_np (::pthread_self(), name.data());
    }

    void run() final
    {
        // juce::Thread has tried the whole name just before, refused when too long.
        nameCurrentThread (systemName);
        runThread();
    }

    const SystemName systemName;
};
