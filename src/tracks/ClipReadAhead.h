#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <atomic>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The thread the clip players read ahead on. It sleeps until it is given work:
    a clip added, a read position moved by a seek, or a ring that the audio thread
    emptied far enough for another chunk. Whoever gives it work calls wake(), which
    never blocks nor allocates (a semaphore post), so the audio callback may call it.

    Each pass asks every client to fill once; it passes again at once while one
    says there is more, and otherwise sleeps. A client is removed only between its
    fills: removeClient() waits for the fill in progress.
*/
class ClipReadAhead : public juce::Thread,
                      private juce::Thread::Listener
{
public:
    struct Client
    {
        virtual ~Client() = default;
        /** Reads one piece ahead; true while there is more to read at once. Called
            on the read-ahead thread only. */
        virtual bool fillAhead() = 0;
    };

    /** Starts the thread. */
    explicit ClipReadAhead (const juce::String& threadName);
    /** Asks the thread to stop and waits for it (every fill is short). */
    ~ClipReadAhead() override;

    /** Message thread. Fills start at once. */
    void addClient (Client& client);
    /** Message thread. From its return the thread never calls `client` again. */
    void removeClient (Client& client);

    /** Any thread, including the audio callback: never blocks. */
    void wake() noexcept;

    int getNumClients() const;

private:
    void run() override;
    void exitSignalSent() override { wake(); } // any stopThread() ends the sleep

    sem_t wakeSignal;
    std::atomic<bool> wakePosted { false };

    mutable std::mutex clientsLock; // held for each fill, and to change the list
    std::vector<Client*> clients;
    bool clientsChanged = false;

    // JUCE's join polls a flag of its own: this makes everything run() did happen
    // before the destructor goes on, also for ThreadSanitizer.
    bool started = false;
    std::atomic<bool> runFinished { false };

    JUCE_DECLARE_NON_COPYABLE (ClipReadAhead)
};
