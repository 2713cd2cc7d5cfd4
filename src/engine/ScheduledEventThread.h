#pragma once

#include "engine/RealtimePriority.h"
#include "engine/SchedulerClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

//==============================================================================
/**
    A background thread that sends timed messages when they fall due: MIDI
    timecode is queued a frame at a time, eight quarter frames with spaced due
    times, and this thread sends each one on time.

    One producer (the event thread) queues; it never waits and never allocates.
    It writes into a ring preallocated at construction and bumps a wake word,
    waking the sender only when the new event is due before the time the sender
    sleeps towards; a full ring refuses the message. The sender thread moves
    what the ring holds into its own queue, ordered by due time (equal times
    keep the order they were queued in), sends what is due (and what may go
    ahead of its due time: SendsAheadBy), and sleeps on the clock until the
    earliest of those times or the next wake. Its queue never grows
    past the room reserved for it (as many events as the ring holds): events
    beyond stay in the ring until there is room, each sent from there when it
    is due before everything in the queue. Since the producer
    never shares a lock with the sender, a send that blocks in the driver holds
    up nobody but this thread.

    An event `lateLimitMs` or more late when the thread takes it is dropped.
    `stop` ends the thread between two sends, waits for it without a time limit
    and discards whatever is still queued: nothing is sent after `stop` returns.

    Start and stop belong to one controlling thread (the message thread); `queue`
    to one producer thread. Header-only and free of JUCE so that the
    ThreadSanitizer tests build it on its own.
*/
template <typename Message>
class ScheduledEventThread
{
public:
    /** Sends a message whose due time (the clock's milliseconds) has come. */
    using SendFunction = std::function<void (const Message&, double dueMs)>;

    /** Events this much later than their due time when taken are not sent. */
    static constexpr double lateLimitMs = 200.0;

    /** The real-time priority the sender thread asks for (SCHED_FIFO), the event
        thread's: below the audio threads. Where the system refuses, it runs at
        normal priority. */
    static constexpr int realtimePriority = sendTimingPriority;

    /** Ring slots when none is given: a few hundred MIDI timecode frames. */
    static constexpr std::size_t defaultCapacity = 1024;

    /** Whether the thread watches the clock for the last stretch before this
        message's due time instead of sleeping all the way (SchedulerClock::waitUntilDue):
        sharper timing for up to a millisecond of a core per message. */
    using WatchesForDueTime = bool (*) (const Message&);

    /** How many milliseconds before its due time this message may be handed to the
        send function (0: once it is due). For a device that places each message at
        the due time it is given, a run of messages handed over in one wake costs the
        sender one wake instead of one each. */
    using SendsAheadBy = double (*) (const Message&);

    /** Makes a stopped thread. `send` is called on the sender thread only, one
        message at a time; `threadName` is cut to the 15 bytes Linux keeps. */
    ScheduledEventThread (std::string threadName,
                          SendFunction sendFunction,
                          SchedulerClock& schedulerClock,
                          std::size_t capacity = defaultCapacity,
                          WatchesForDueTime watchesForDueTime = nullptr,
                          SendsAheadBy sendsAheadBy = nullptr)
        : name (std::move (threadName)),
          send (std::move (sendFunction)),
          clock (schedulerClock),
          watchesFor (watchesForDueTime),
          aheadBy (sendsAheadBy),
          ring (std::max<std::size_t> (capacity, 1) + 1)
    {
        pending.reserve (ring.size());
    }

    ~ScheduledEventThread() { stop(); }

    ScheduledEventThread (const ScheduledEventThread&) = delete;
    ScheduledEventThread& operator= (const ScheduledEventThread&) = delete;

    //==============================================================================
    // Controlling thread

    /** Starts the sender thread; nothing happens while it runs. Events left in
        the ring by a producer that raced an earlier stop are discarded first. */
    void start()
    {
        if (thread.joinable())
            return;

        discardRing();
        running.store (true, std::memory_order_release);

        try
        {
            thread = std::thread ([this] { run(); });
        }
        catch (...)
        {
            running.store (false, std::memory_order_release);
        }
    }

    /** Ends the sender thread after its current send, waits for it without a
        time limit and discards every event still queued. */
    void stop()
    {
        running.store (false, std::memory_order_release);
        wakeSender();

        if (thread.joinable())
            thread.join();

        pending.clear();
        discardRing();
    }

    //==============================================================================
    // Producer thread

    /** True from `start` until `stop`; a producer finding it false queues nothing. */
    bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }

    /** Queues `message` to be sent at `dueMs` (the clock's milliseconds). Returns
        false, and queues nothing, when the thread is not running, the time is
        not finite or the ring is full. Never waits; allocates nothing as long
        as copying a Message allocates nothing. */
    bool queue (double dueMs, const Message& message)
    {
        return queueRun (&dueMs, &message, 1) == 1;
    }

    /** Queues `count` messages back to back, `messages[i]` due at `dueMs[i]`, and
        wakes the sender at most once, after the last: a run of MIDI timecode queued
        one by one could wake a sender that runs beside the producer for each. Stops
        at the first message refused (see queue()); returns how many were queued. */
    std::size_t queueRun (const double* dueMs, const Message* messages, std::size_t count)
    {
        if (! isRunning())
            return 0;

        auto earliest = std::numeric_limits<double>::infinity();
        std::size_t queued = 0;

        for (; queued < count; ++queued)
        {
            if (! std::isfinite (dueMs[queued]))
                break;

            const auto tail = ringTail.load (std::memory_order_relaxed);
            const auto next = tail + 1 == ring.size() ? 0 : tail + 1;

            if (next == ringHead.load (std::memory_order_acquire))
            {
                refusedFull.fetch_add (1, std::memory_order_relaxed);
                break;
            }

            ring[tail].dueMs = dueMs[queued];
            ring[tail].message = messages[queued];
            ringTail.store (next, std::memory_order_release);
            earliest = std::min (earliest, dueMs[queued] - aheadOf (messages[queued]));
        }

        if (queued == 0)
            return 0;

        // The sender needs waking only when it sleeps towards a later time: awake,
        // it reads the ring before it sleeps again (the changed wake word keeps it
        // from sleeping), and asleep until the run's earliest time or earlier, it
        // takes the run when it wakes. Both sides are sequentially consistent, so
        // either the sender's wait sees the changed word or this load sees its
        // deadline.
        wakeWord.fetch_add (1, std::memory_order_seq_cst);

        if (earliest < sleepingUntil.load (std::memory_order_seq_cst))
            clock.wake (wakeWord);

        return queued;
    }

    /** The clock's current time, the scale of every due time. */
    double nowMs() const noexcept { return clock.nowMs(); }

    //==============================================================================
    /** Events dropped for lateness since construction. Any thread. */
    std::uint64_t getNumDroppedLate() const noexcept { return droppedLate.load (std::memory_order_relaxed); }

    /** Events refused because the ring was full since construction. Any thread. */
    std::uint64_t getNumRefused() const noexcept { return refusedFull.load (std::memory_order_relaxed); }

    /** How many events the ring holds before it refuses more. */
    std::size_t getCapacity() const noexcept { return ring.size() - 1; }

    /** The scheduling policy and priority the sender thread runs at; {-1, 0} when it
        is not running. Controlling thread. */
    std::pair<int, int> getScheduling() noexcept
    {
        return thread.joinable() ? schedulingOf (thread.native_handle()) : std::pair<int, int> { -1, 0 };
    }

private:
    struct Event
    {
        double dueMs = 0.0;
        Message message {};
    };

    double aheadOf (const Message& message) const noexcept
    {
        const auto ahead = aheadBy != nullptr ? aheadBy (message) : 0.0;
        return ahead > 0.0 ? ahead : 0.0;
    }

    /** When the sender may hand `event` over: its due time, less what it may go ahead. */
    double sendsFrom (const Event& event) const noexcept { return event.dueMs - aheadOf (event.message); }

    void wakeSender() noexcept
    {
        wakeWord.fetch_add (1, std::memory_order_seq_cst);
        clock.wake (wakeWord);
    }

    /** Empties the ring as its consumer: only while the sender thread is not running. */
    void discardRing() noexcept
    {
        ringHead.store (ringTail.load (std::memory_order_acquire), std::memory_order_release);
    }

    /** Sender thread: moves the ring's events into `pending`, which is kept with
        the next event to send at the back (descending due time; of equal times
        the one queued first nearest the back). `pending` holds at most as many
        events as the ring has slots, the room reserved for it: what does not fit
        stays in the ring, and the producer finds the ring full. */
    void takeQueuedEvents()
    {
        auto head = ringHead.load (std::memory_order_relaxed);
        const auto tail = ringTail.load (std::memory_order_acquire);

        while (head != tail && pending.size() < pendingLimit())
        {
            const auto& event = ring[head];
            const auto position = std::lower_bound (pending.begin(), pending.end(), event.dueMs,
                                                    [] (const Event& e, double due) { return e.dueMs > due; });
            pending.insert (position, event);
            head = head + 1 == ring.size() ? 0 : head + 1;
        }

        ringHead.store (head, std::memory_order_release);
    }

    std::size_t pendingLimit() const noexcept { return ring.size(); }

    /** Sender thread: the oldest event left in the ring because `pending` was
        full; null when the ring is empty. */
    const Event* waitingInRing() const noexcept
    {
        const auto head = ringHead.load (std::memory_order_relaxed);
        return head != ringTail.load (std::memory_order_acquire) ? &ring[head] : nullptr;
    }

    /** Sender thread: the event to send next, the earlier of `pending`'s next and
        the ring's oldest (which `pending` had no room for); null when there is none. */
    const Event* nextEvent (bool& fromRing) const noexcept
    {
        const Event* next = pending.empty() ? nullptr : &pending.back();
        const auto* waiting = waitingInRing();
        fromRing = waiting != nullptr && (next == nullptr || waiting->dueMs < next->dueMs);
        return fromRing ? waiting : next;
    }

    void run()
    {
        ::pthread_setname_np (::pthread_self(), name.substr (0, 15).c_str());
        // The waits are what times the sends: the least timer slack, and a wake that
        // does not queue behind the threads at normal priority (a send "now" from the
        // event thread waits for this thread's wake alone).
        askForRealtimeTiming (realtimePriority);

        for (;;)
        {
            // Read the wake word before looking at the ring: an event queued after
            // this read changes the word, and the wait below then returns at once.
            const auto seen = wakeWord.load (std::memory_order_acquire);

            if (! isRunning())
                return;

            takeQueuedEvents();

            const auto now = clock.nowMs();
            bool fromRing = false;

            // In due order: a message that may go ahead waits behind one due before it
            // that may not.
            for (auto* next = nextEvent (fromRing); next != nullptr && sendsFrom (*next) <= now; next = nextEvent (fromRing))
            {
                if (! isRunning())
                    return;

                if (next->dueMs > now - lateLimitMs)
                    send (next->message, next->dueMs);
                else
                    droppedLate.fetch_add (1, std::memory_order_relaxed);

                if (fromRing)
                {
                    const auto head = ringHead.load (std::memory_order_relaxed);
                    ringHead.store (head + 1 == ring.size() ? 0 : head + 1, std::memory_order_release);
                }
                else
                {
                    pending.pop_back();
                }

                takeQueuedEvents(); // into the room just made
            }

            const auto* next = nextEvent (fromRing);
            const auto deadline = next == nullptr ? std::numeric_limits<double>::infinity() : sendsFrom (*next);
            sleepingUntil.store (deadline, std::memory_order_seq_cst);

            if (next != nullptr && watchesFor != nullptr && watchesFor (next->message))
                clock.waitUntilDue (wakeWord, seen, deadline);
            else
                clock.waitForWake (wakeWord, seen, deadline);

            sleepingUntil.store (awake, std::memory_order_seq_cst);
        }
    }

    const std::string name;
    const SendFunction send;
    SchedulerClock& clock;
    const WatchesForDueTime watchesFor;
    const SendsAheadBy aheadBy;

    // The ring: one slot stays free to tell full from empty. The producer writes
    // slots and `ringTail`, the sender thread reads them and writes `ringHead`.
    std::vector<Event> ring;
    alignas (64) std::atomic<std::size_t> ringHead { 0 };
    alignas (64) std::atomic<std::size_t> ringTail { 0 };

    // The deadline the sender thread sleeps towards, `awake` while it works.
    static constexpr double awake = -std::numeric_limits<double>::infinity();
    static_assert (std::atomic<double>::is_always_lock_free);

    alignas (64) std::atomic<std::uint32_t> wakeWord { 0 };
    std::atomic<double> sleepingUntil { awake };
    std::atomic<bool> running { false };
    std::atomic<std::uint64_t> droppedLate { 0 }, refusedFull { 0 };

    std::vector<Event> pending; // sender thread while it runs, controlling thread otherwise
    std::thread thread;
};
