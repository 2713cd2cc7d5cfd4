#include "model/VTreeSync.h"

#include "model/ProjectTreeStream.h"
#include "model/SharedHelpers.h"

namespace vtree
{
namespace
{
// First byte of a juce::ValueTreeSynchroniser block. All kinds but fullTree then
// give the changed node's path from the root (a compressed level count, then one
// compressed child index per level, outermost first).
enum ChangeKind : uint8_t
{
    propertyChanged = 1,  // path, property name, value
    fullTree        = 2,  // the whole tree, no path
    childAdded      = 3,  // path, index, child tree
    childRemoved    = 4,  // path, index
    childMoved      = 5,  // path, old index, new index
    propertyRemoved = 6,  // path, property name
};

// The synchroniser's own bound on path length.
constexpr int maxPathLevels = 65536;

juce::ValueTree locateNode (ProjectTreeStream::Reader& reader, juce::ValueTree node)
{
    int numLevels = 0;

    if (! reader.readCompressedInt (numLevels) || ! juce::isPositiveAndBelow (numLevels, maxPathLevels))
        return {};

    for (int level = 0; level < numLevels && node.isValid(); ++level)
    {
        int index = 0;

        if (! reader.readCompressedInt (index) || ! juce::isPositiveAndBelow (index, node.getNumChildren()))
            return {};

        node = node.getChild (index);
    }

    return node;
}

// Replaces the array and object values of `node` and its descendants, which a
// createCopy shares with the original, by clones; keeps the order of the properties.
void cloneSharedValues (juce::ValueTree node)
{
    const auto numProperties = node.getNumProperties();
    bool sharesValues = false;

    for (int i = 0; i < numProperties && ! sharesValues; ++i)
    {
        const auto& value = node.getProperty (node.getPropertyName (i));
        sharesValues = value.isArray() || value.isObject();
    }

    if (sharesValues)
    {
        juce::NamedValueSet clones;

        for (int i = 0; i < numProperties; ++i)
        {
            const auto name = node.getPropertyName (i);
            clones.set (name, node.getProperty (name).clone());
        }

        node.removeAllProperties (nullptr);

        for (const auto& property : clones)
            node.setProperty (property.name, property.value, nullptr);
    }

    for (auto child : node)
        cloneSharedValues (child);
}

// Applies one block with the semantics of juce::ValueTreeSynchroniser::applyChange,
// but reads it with the hardened reader and applies nothing unless the whole block
// is well formed.
void applyBlock (Object& destination, const void* data, size_t numBytes, const ChildAddFilter& skipChildAdd = {})
{
    ProjectTreeStream::Reader reader (data, numBytes);
    uint8_t kind = 0;

    if (! reader.readByte (kind))
        return;

    if (kind == fullTree)
    {
        juce::ValueTree replacement;

        if (reader.readTree (replacement) && reader.isExhausted())
            destination.tree = replacement;

        return;
    }

    auto node = locateNode (reader, destination.tree);

    if (! node.isValid())
        return;

    auto* undoManager = destination.undoManager;

    switch (kind)
    {
        case propertyChanged:
        {
            juce::Identifier name;
            juce::var value;

            if (reader.readName (name) && reader.readValue (value, 1) && reader.isExhausted())
                setTreeProperty (node, name, value, undoManager);

            break;
        }

        case propertyRemoved:
        {
            juce::Identifier name;

            if (reader.readName (name) && reader.isExhausted())
                node.removeProperty (name, undoManager);

            break;
        }

        case childAdded:
        {
            int index = 0;
            juce::ValueTree child;

            // An index out of range appends, as in the synchroniser.
            if (reader.readCompressedInt (index) && reader.readTree (child) && reader.isExhausted())
            {
                if (! (skipChildAdd && skipChildAdd (node, index, child)))
                    node.addChild (child, index, undoManager);
            }

            break;
        }

        case childRemoved:
        {
            int index = 0;

            if (reader.readCompressedInt (index) && reader.isExhausted()
                 && juce::isPositiveAndBelow (index, node.getNumChildren()))
                node.removeChild (index, undoManager);

            break;
        }

        case childMoved:
        {
            int oldIndex = 0, newIndex = 0;

            if (reader.readCompressedInt (oldIndex) && reader.readCompressedInt (newIndex) && reader.isExhausted()
                 && juce::isPositiveAndBelow (oldIndex, node.getNumChildren())
                 && juce::isPositiveAndBelow (newIndex, node.getNumChildren()))
                node.moveChild (oldIndex, newIndex, undoManager);

            break;
        }

        default:
            break;
    }
}
} // namespace

//==============================================================================
void applyEncodedChange (Object& destination, const void* data, size_t numBytes, const ChildAddFilter& skipChildAdd)
{
    applyBlock (destination, data, numBytes, skipChildAdd);
}

bool isEncodedWriteOf (const juce::ValueTree& root, const void* data, size_t numBytes,
                       const juce::Identifier& nodeType, const juce::Identifier& property)
{
    ProjectTreeStream::Reader reader (data, numBytes);
    uint8_t kind = 0;

    if (! reader.readByte (kind) || kind != propertyChanged)
        return false;

    const auto node = locateNode (reader, root);
    juce::Identifier name;
    return node.hasType (nodeType) && reader.readName (name) && name == property;
}

//==============================================================================
juce::ValueTree independentCopy (const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();
    cloneSharedValues (copy);
    return copy;
}

//==============================================================================
UpdateQueue::Mutex::Mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&handle, &attributes);
    pthread_mutexattr_destroy (&attributes);
}

UpdateQueue::Mutex::~Mutex()
{
    pthread_mutex_destroy (&handle);
}

//==============================================================================
UpdateQueue::UpdateQueue (Object& destinationObject, juce::Thread* owner)
    : destination (destinationObject), ownerThread (owner), link (std::make_shared<Link>())
{
    link->queue = this;
}

UpdateQueue::~UpdateQueue()
{
    detachPendingDrains();
}

void UpdateQueue::detachPendingDrains()
{
    const std::lock_guard<std::recursive_mutex> guard (link->lock);
    link->queue = nullptr;
}

void UpdateQueue::pushUpdate (juce::MemoryBlock&& block)
{
    {
        const std::lock_guard<Mutex> guard (mutex);
        queue.push_back (std::move (block));
        ++count;
    }

    if (ownerThread != nullptr)
        ownerThread->notify();
    else
        postDrain();
}

int UpdateQueue::getCount() const
{
    const std::lock_guard<Mutex> guard (mutex);
    return count;
}

void UpdateQueue::doUpdate()
{
    juce::MemoryBlock block;

    {
        const std::lock_guard<Mutex> guard (mutex);

        if (count == 0)
            return;

        block = std::move (queue.front());
        queue.pop_front();
        --count;
    }

    beforeApply (block.getData(), block.getSize());
    applyBlock (destination, block.getData(), block.getSize());
    afterApply();
}

void UpdateQueue::postDrain()
{
    // One drain in flight is enough: it takes every block queued before it ends,
    // and a push after it has started posts the next one.
    if (link->drainPosted.exchange (true))
        return;

    if (! juce::MessageManager::callAsync ([sharedLink = link] { drainOnMessageThread (sharedLink); }))
        link->drainPosted = false;
}

void UpdateQueue::drainOnMessageThread (const std::shared_ptr<Link>& link)
{
    const std::lock_guard<std::recursive_mutex> guard (link->lock);
    link->drainPosted = false;

    while (link->queue != nullptr && link->queue->getCount() > 0)
        link->queue->doUpdate();
}

//==============================================================================
Sync::Sync (Object& source, Object& destinationObject, juce::Thread* owner)
    : UpdateQueue (destinationObject, owner), juce::ValueTreeSynchroniser (source.tree)
{
}

Sync::~Sync()
{
    detachPendingDrains();
}

void Sync::stateChanged (const void* encodedChange, size_t numBytes)
{
    if (isHeldWrite (encodedChange, numBytes))
    {
        heldWrite.replaceAll (encodedChange, numBytes);
        return;
    }

    // The held write's path is still right: only held writes came after it.
    if (heldWrite.getSize() > 0)
    {
        pushUpdate (std::move (heldWrite));
        heldWrite.reset();
    }

    pushUpdate (juce::MemoryBlock (encodedChange, numBytes));
}

void Sync::holdWritesOf (const juce::Identifier& nodeType, const juce::Identifier& property)
{
    heldNodeType = nodeType;
    heldProperty = property;
}

bool Sync::isHeldWrite (const void* encodedChange, size_t numBytes)
{
    // The path is walked in the live tree, which has just been changed on this thread.
    return heldProperty.isValid() && isEncodedWriteOf (getRoot(), encodedChange, numBytes, heldNodeType, heldProperty);
}

void Sync::beforeApply (const void*, size_t) {}
void Sync::afterApply() {}
} // namespace vtree
