#include "tracks/SequenceLock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace
{
/** A record of `size` bytes whose bytes all derive from one number, so a copy that
    lost or mixed words shows. */
template <size_t size>
struct Bytes
{
    std::array<unsigned char, size> b {};

    static Bytes of (unsigned n)
    {
        Bytes r;
        for (size_t i = 0; i < size; ++i)
            r.b[i] = static_cast<unsigned char> (n * 31u + i);
        return r;
    }

    bool operator== (const Bytes&) const = default;
};

template <typename Record>
void roundTrips()
{
    SequenceLock<Record> lock;
    Record out = Record::of (99);
    std::uint64_t version = 1;

    ASSERT_TRUE (lock.tryLoad (out, version));
    EXPECT_EQ (out, Record {});
    EXPECT_EQ (version, 0u);

    for (unsigned n = 1; n < 5; ++n)
    {
        lock.store (Record::of (n));
        ASSERT_TRUE (lock.tryLoad (out, version));
        EXPECT_EQ (out, Record::of (n));
        EXPECT_EQ (version, 2u * n);
    }

    lock.modify ([] (Record& r) { r.b[r.b.size() - 1] ^= 0xff; });
    auto expected = Record::of (4);
    expected.b[expected.b.size() - 1] ^= 0xff;
    EXPECT_EQ (lock.load(), expected) << "the last, partial word too";
}
} // namespace

// Records copied word by word in and out: whole words, a partial last word and a
// record narrower than one word.
TEST (SequenceLock, RecordsOfEverySizeRoundTripWhole)
{
    roundTrips<Bytes<5>>();
    roundTrips<Bytes<8>>();
    roundTrips<Bytes<13>>();
    roundTrips<Bytes<16>>();
    roundTrips<Bytes<32>>();
}

// A writer storing as fast as it can while a reader copies: ThreadSanitizer sees
// the words' hand-over, and no copy the reader keeps mixes two stores.
TEST (SequenceLock, ConcurrentCopiesAreNeverMixed)
{
    using Record = Bytes<21>;
    SequenceLock<Record> lock;
    std::atomic<bool> stop { false };
    std::atomic<long> copies { 0 }, mixed { 0 };

    std::thread reader ([&]
    {
        while (! stop.load (std::memory_order_relaxed))
        {
            Record out;

            if (! lock.tryLoad (out))
                continue;

            // 31 × 223 = 1 modulo 256: the first byte tells which store this was.
            const auto n = (out.b[0] * 223u) % 256u;

            if (! (out == Record::of (n)) && ! (out == Record {}))
                ++mixed;

            ++copies;
        }
    });

    for (unsigned n = 1; n < 200000; ++n)
        lock.store (Record::of (n % 256));

    stop = true;
    reader.join();

    EXPECT_EQ (mixed.load(), 0);
    EXPECT_GT (copies.load(), 0);
}
