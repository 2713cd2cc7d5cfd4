#pragma once

#include "model/VTreeObject.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace vtree
{
//==============================================================================
/**
    A first-in first-out queue of encoded tree changes (the block format of
    juce::ValueTreeSynchroniser) that are applied to a destination object's tree
    later, on a consumer thread.

    The consumer is the owner thread when one is given: pushUpdate() wakes it with
    juce::Thread::notify() and it is expected to call doUpdate() until getCount()
    is 0. Without an owner thread the queue drains itself on the message thread.
    Either way the destination tree is touched by that one thread only.

    The mutex guards the queue and its count only; it is never held while a change
    is applied. Blocks still queued when the queue is destroyed are freed unapplied,
    and a drain already posted to the message thread then does nothing.

    Malformed blocks, and blocks whose node path does not resolve in the
    destination, are dropped and leave the destination as it was.
*/
class UpdateQueue
{
public:
    UpdateQueue (Object& destination, juce::Thread* ownerThread);
    virtual ~UpdateQueue();

    /** Appends one encoded change and wakes the consumer. Any thread. */
    void pushUpdate (juce::MemoryBlock&& block);

    /** Applies the oldest queued change to the destination; nothing when empty.
        Consumer thread only. */
    void doUpdate();

    /** Number of changes queued and not yet taken by doUpdate(). Any thread. */
    int getCount() const;

    Object& destination;
    juce::Thread* const ownerThread;

protected:
    /** Called on the consumer thread just before a block is applied. */
    virtual void beforeApply (const void* data, size_t numBytes) = 0;

    /** Called on the consumer thread just after a block was applied (or dropped). */
    virtual void afterApply() = 0;

    /** Makes drains already posted to the message thread do nothing; waits for one
        that is running. The most derived destructor calls it first, before the
        hooks above stop existing. */
    void detachPendingDrains();

private:
    /** Recursive, with priority inheritance: the owner thread may run at a raised
        priority while the thread that edits the live tree pushes. */
    class Mutex
    {
    public:
        Mutex();
        ~Mutex();
        void lock() noexcept { pthread_mutex_lock (&handle); }
        void unlock() noexcept { pthread_mutex_unlock (&handle); }

    private:
        pthread_mutex_t handle;
        JUCE_DECLARE_NON_COPYABLE (Mutex)
    };

    /** Shared with the drains posted to the message thread, which may outlive the queue. */
    struct Link
    {
        std::recursive_mutex lock;
        UpdateQueue* queue = nullptr;
        std::atomic<bool> drainPosted { false };
    };

    void postDrain();
    static void drainOnMessageThread (const std::shared_ptr<Link>& link);

    mutable Mutex mutex;
    std::deque<juce::MemoryBlock> queue;
    int count = 0;
    std::shared_ptr<Link> link;

    JUCE_DECLARE_NON_COPYABLE (UpdateQueue)
};

//==============================================================================
/** Asked before a child is added: (parent, index, child); true skips the add. */
using ChildAddFilter = std::function<bool (const juce::ValueTree& parent, int index, const juce::ValueTree& child)>;

/** Applies one encoded change (the block format above) to `destination`'s tree with
    its undo manager; a malformed block, or one whose path does not resolve there,
    changes nothing. A full-tree block replaces the object's tree. The thread that owns
    that tree. `skipChildAdd`, when given, may leave out a child add (a tree that
    follows another's changes while model objects of its own add children to it). */
void applyEncodedChange (Object& destination, const void* data, size_t numBytes, const ChildAddFilter& skipChildAdd = {});

/** Whether the encoded change writes `property` on a node of type `nodeType`, its
    path walked in `root` (the tree the change was made in, as it stands after it). */
bool isEncodedWriteOf (const juce::ValueTree& root, const void* data, size_t numBytes,
                       const juce::Identifier& nodeType, const juce::Identifier& property);

//==============================================================================
/**
    A deep copy of `tree` that shares nothing another thread could change: array
    and object values are cloned as well (juce::ValueTree::createCopy shares them
    between the copies). Strings stay shared, as they are immutable and counted
    atomically. The way to start a mirror equal to the live tree without encoding
    and decoding it; message thread, before the mirror's thread takes it.
*/
juce::ValueTree independentCopy (const juce::ValueTree& tree);

//==============================================================================
/**
    Keeps the tree of a destination object (the mirror) equal to the tree of a
    source object (the live tree) without touching the mirror on the thread that
    edits the live tree: every change of the live tree is encoded by the
    synchroniser on the editing thread and queued, and the consumer applies it.

    A full-tree block (sendFullSyncCallback()) replaces the destination object's
    tree; the object stays attached and is told through valueTreeRedirected.

    Thread rules: construct and destroy while the live tree is not being edited;
    with an owner thread, stop that thread before destroying this.
*/
class Sync : public UpdateQueue,
             public juce::ValueTreeSynchroniser
{
public:
    Sync (Object& source, Object& destination, juce::Thread* ownerThread);
    ~Sync() override;

    /** The synchroniser's callback, on the thread that changed the live tree. */
    void stateChanged (const void* encodedChange, size_t numBytes) override;

    /** Writes of `property` on nodes of type `nodeType` (a value written many times a
        second, such as a play position) are not queued as they come: the newest one
        is kept and queued just before the next change of any other kind, so the
        destination gets the value as it stood then, and nothing while only that value
        changes. Call before the live tree is edited; one property at a time. */
    void holdWritesOf (const juce::Identifier& nodeType, const juce::Identifier& property);

    /** Whether a write of the held property is waiting for the next other change.
        Thread that edits the live tree. */
    bool hasHeldWrite() const noexcept { return heldWrite.getSize() > 0; }

protected:
    void beforeApply (const void* data, size_t numBytes) override;
    void afterApply() override;

private:
    bool isHeldWrite (const void* encodedChange, size_t numBytes);

    juce::Identifier heldNodeType, heldProperty;
    juce::MemoryBlock heldWrite;

    JUCE_DECLARE_NON_COPYABLE (Sync)
};
} // namespace vtree
