/*
 * Runs one thread that goes round the registered clients, letting each fill once per pass, and
 * sleeps on a semaphore when none has more to read. The client list and its change flag are shared
 * under one mutex, while wakePosted keeps the semaphore to one pending post.
 */
#include "tracks/ClipReadAhead.h"

#include <algorithm>
#include <cerrno>

ClipReadAhead::ClipReadAhead (const juce::String& threadName) : juce::Thread (threadName)
{
    ::sem_init (&wakeSignal, 0, 0);
    // Must come before the start, so that a stop request reaches wake() through exitSignalSent().
    addListener (this);
    started = startThread();
}

ClipReadAhead::~ClipReadAhead()
{
    // Waits without a time limit; the listener must still be registered to end the sleep.
    stopThread (-1);

    while (started && ! runFinished.load (std::memory_order_acquire))
        juce::Thread::yield();

    removeListener (this);
    ::sem_destroy (&wakeSignal);
}

void ClipReadAhead::addClient (Client& client)
{
    {
        const std::lock_guard<std::mutex> lock (clientsLock);

        if (std::find (clients.begin(), clients.end(), &client) == clients.end())
            clients.push_back (&client);

        clientsChanged = true;
    }

    wake();
}

void ClipReadAhead::removeClient (Client& client)
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    std::erase (clients, &client);
    clientsChanged = true;
}

int ClipReadAhead::getNumClients() const
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    return (int) clients.size();
}

void ClipReadAhead::wake() noexcept
{
    // One post stands for any number of wakes until the thread takes it.
    if (! wakePosted.exchange (true, std::memory_order_acq_rel))
        ::sem_post (&wakeSignal);
}

void ClipReadAhead::run()
{
    while (! threadShouldExit())
    {
        // Taken before the pass: work given during the pass posts again.
        wakePosted.store (false, std::memory_order_seq_cst);
        bool more = false;

        for (size_t i = 0;; ++i)
        {
            // Locked anew for each client, so additions and removals can get in between two fills.
            const std::lock_guard<std::mutex> lock (clientsLock);

            if (i == 0)
                clientsChanged = false;

            if (i >= clients.size())
            {
                // A client removed during the pass moved the others down one: pass again.
                more = more || clientsChanged;
                break;
            }

            // The fill stands first, since a true `more` would otherwise skip the call.
            more = clients[i]->fillAhead() || more;
        }

        if (more || threadShouldExit())
            continue;

        while (::sem_wait (&wakeSignal) != 0 && errno == EINTR)
        {
        }
    }

    runFinished.store (true, std::memory_order_release);
}
