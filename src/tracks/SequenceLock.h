#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

//==============================================================================
/**
    One record wider than a machine word, handed between threads without a
    lock a reader could wait for: a sequence lock.

    The writer makes the sequence odd, stores the record's words and makes the
    sequence even again; a reader copies the words between two reads of the
    sequence and keeps the copy only when both reads saw the same even value.
    Writers serialise among themselves (they spin against each other, never
    against a reader); readers never block a writer.

    The words are relaxed atomics, stored with release and loaded with
    acquire: the record is never read as plain memory while it is written, so
    the hand-over is free of data races in the language's sense and
    ThreadSanitizer sees it as such.

    A real-time reader uses tryLoad(), which gives up after a few attempts
    instead of spinning behind a writer that was preempted halfway.

    Header-only and free of JUCE so that the ThreadSanitizer tests build it
    on its own.
*/
template <typename Record>
class SequenceLock
{
public:
    static_assert (std::is_trivially_copyable_v<Record>);
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

    SequenceLock() noexcept : SequenceLock (Record {}) {}

    explicit SequenceLock (const Record& initial) noexcept
    {
        Words buffer {};
        std::memcpy (buffer.data(), &initial, sizeof (Record));

        for (size_t i = 0; i < numWords; ++i)
            words[i].store (buffer[i], std::memory_order_relaxed);
    }

    SequenceLock (const SequenceLock&) = delete;
    SequenceLock& operator= (const SequenceLock&) = delete;

    //==============================================================================
    /** Replaces the record. */
    void store (const Record& value) noexcept
    {
        const auto start = beginWrite();
        writeWords (value);
        endWrite (start);
    }

    /** Replaces the record with `change` applied to its current value, with no
        other writer in between (a speed change that keeps the rest, say). */
    template <typename Change>
    void modify (Change&& change) noexcept
    {
        const auto start = beginWrite();
        auto value = toRecord (readWords());
        change (value);
        writeWords (value);
        endWrite (start);
    }

    //==============================================================================
    /** Copies the record into `out`; false (and `out` unchanged) when a writer
        was busy during every one of `attempts` tries. Never waits. */
    bool tryLoad (Record& out, int attempts = 16) const noexcept
    {
        std::uint64_t version = 0;
        return tryLoad (out, version, attempts);
    }

    /** As tryLoad(), also giving the copy's version: it changes with every store
        (and modify), so a reader can tell a record stored again with the same
        value from no store at all. The initial record has version 0. */
    bool tryLoad (Record& out, std::uint64_t& version, int attempts = 16) const noexcept
    {
        for (int i = 0; i < attempts; ++i)
        {
            const auto before = sequence.load (std::memory_order_acquire);

            if ((before & 1u) != 0)
                continue;

            const auto copy = readWords();

            if (sequence.load (std::memory_order_relaxed) == before)
            {
                copyInto (out, copy);
                version = before;
                return true;
            }
        }

        return false;
    }

    /** Copies the record, retrying until no writer interferes. Not for
        real-time threads: it spins while a writer is halfway. */
    Record load() const noexcept
    {
        Record out {};

        while (! tryLoad (out, 64))
            std::this_thread::yield();

        return out;
    }

private:
    static constexpr size_t wordSize = sizeof (std::uint64_t);
    static constexpr size_t numWords = (sizeof (Record) + wordSize - 1) / wordSize;
    using Words = std::array<std::uint64_t, numWords>;

    std::uint64_t beginWrite() noexcept
    {
        auto current = sequence.load (std::memory_order_relaxed);

        for (;;)
        {
            if ((current & 1u) == 0
                && sequence.compare_exchange_weak (current, current + 1,
                                                   std::memory_order_acquire, std::memory_order_relaxed))
                return current;

            current = sequence.load (std::memory_order_relaxed);
        }
    }

    void endWrite (std::uint64_t start) noexcept
    {
        sequence.store (start + 2, std::memory_order_release);
    }

    void writeWords (const Record& value) noexcept
    {
        Words buffer {};
        std::memcpy (buffer.data(), &value, sizeof (Record));

        // Release: a reader that sees any new word also sees the odd sequence
        // stored before it, and so drops its copy.
        for (size_t i = 0; i < numWords; ++i)
            words[i].store (buffer[i], std::memory_order_release);
    }

    // Acquire: the second read of the sequence cannot move before these. Spelt out
    // word by word so that the copy can stay in registers.
    Words readWords() const noexcept
    {
        return readWords (std::make_index_sequence<numWords>());
    }

    template <size_t... index>
    Words readWords (std::index_sequence<index...>) const noexcept
    {
        return { words[index].load (std::memory_order_acquire)... };
    }

    // Word by word as well, written straight into the record: a record stored in
    // words and read back at once in wider pieces (a whole-record memcpy or
    // assignment) stalls on store forwarding, which doubled the cost of copying the
    // timing slots.
    static void copyInto (Record& out, const Words& buffer) noexcept
    {
        copyInto (out, buffer, std::make_index_sequence<numWords>());
    }

    template <size_t... index>
    static void copyInto (Record& out, const Words& buffer, std::index_sequence<index...>) noexcept
    {
        auto* bytes = reinterpret_cast<unsigned char*> (&out);
        (std::memcpy (bytes + index * wordSize, &buffer[index], std::min (wordSize, sizeof (Record) - index * wordSize)), ...);
    }

    static Record toRecord (const Words& buffer) noexcept
    {
        Record value;
        copyInto (value, buffer);
        return value;
    }

    std::atomic<std::uint64_t> sequence { 0 };
    std::array<std::atomic<std::uint64_t>, numWords> words;
};
