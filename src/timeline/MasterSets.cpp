#include "timeline/MasterSets.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

#include <algorithm>

MasterSets::MasterSets (juce::ValueTree masterSetsNode)
    : node (std::move (masterSetsNode))
{
    for (auto& slot : slots)
        slot = std::make_unique<MasterSet>();

    for (auto child : node)
        valueTreeChildAdded (node, child);

    node.addListener (this);

    // Readers see the order of the sets that are there from the start at once.
    cancelPendingUpdate();
    handleAsyncUpdate();
}

MasterSets::~MasterSets()
{
    node.removeListener (this);
    cancelPendingUpdate();

    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        it->reset();
}

//==============================================================================
bool MasterSets::findSetAtMasterTime (double masterSeconds, SetAtMasterTime& result) const noexcept
{
    SetOrder order;

    if (! readOrder (order))
        return false;

    if (order.count <= 0)
    {
        result = {};
        return true;
    }

    const auto setAt = [this, &order] (int i) -> const MasterSet& { return (*this)[order.setIndices[i]]; };

    // The first set whose timecode start is not below the time.
    int low = 0, high = order.count;

    while (low < high)
    {
        const auto mid = (low + high) / 2;

        if (setAt (mid).timecodeStart.load (std::memory_order_relaxed) < masterSeconds)
            low = mid + 1;
        else
            high = mid;
    }

    const MasterSet* chosen = nullptr;

    if (low == order.count)
    {
        chosen = &setAt (order.count - 1);
    }
    else if (low == 0)
    {
        chosen = &setAt (0);
    }
    else
    {
        const auto& previous = setAt (low - 1);
        const auto& next = setAt (low);
        chosen = &previous;

        if (masterSeconds - previous.timecodeStart.load (std::memory_order_relaxed) > previous.endSeconds.load (std::memory_order_relaxed)
            && masterSeconds - next.timecodeStart.load (std::memory_order_relaxed) + next.startSeconds.load (std::memory_order_relaxed) >= 0.0)
            chosen = &next;
    }

    result.setIndex = chosen->setIndex.load (std::memory_order_relaxed);
    result.position = masterSeconds - chosen->timecodeStart.load (std::memory_order_relaxed)
                        + chosen->startSeconds.load (std::memory_order_relaxed);
    return true;
}

//==============================================================================
void MasterSets::handleAsyncUpdate()
{
    if (needsSort)
    {
        needsSort = false;
        std::stable_sort (orderedSets.begin(), orderedSets.end(), [] (const MasterSet* a, const MasterSet* b)
        {
            return a->timecodeStart.load() < b->timecodeStart.load();
        });
    }

    publishOrder();
}

void MasterSets::publishOrder() noexcept
{
    SetOrder order;

    for (auto* set : orderedSets)
        if (set->inUse.load() && order.count < numSets)
            order.setIndices[order.count++] = static_cast<std::uint8_t> (set->setIndex.load());

    publishedOrder.store (order);
}

MasterSet* MasterSets::slotForSetNode (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    if (parent != node || ! child.hasType (IDs::masterSet))
        return nullptr;

    const auto index = readStoredInt (child[IDs::setIndex], -1);
    return index >= 0 && index < numSets ? &(*this)[index] : nullptr;
}

void MasterSets::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    auto* slotOfChild = slotForSetNode (parent, child);
    if (slotOfChild == nullptr)
        return;

    auto& slot = *slotOfChild;
    const auto wasInUse = slot.inUse.load();
    slot.attach (child);

    if (! wasInUse)
        orderedSets.push_back (&slot);

    needsSort = true;
    triggerAsyncUpdate();
}

void MasterSets::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    auto* slotOfChild = slotForSetNode (parent, child);
    if (slotOfChild == nullptr)
        return;

    auto& slot = *slotOfChild;

    // A node that no longer holds its slot (another node took the index) frees nothing.
    if (slot.setNode != child)
        return;

    slot.markUnused();

    const auto unused = std::find_if (orderedSets.begin(), orderedSets.end(), [] (const MasterSet* s) { return ! s->inUse.load(); });

    if (unused != orderedSets.end())
        orderedSets.erase (unused);

    // Taking a set out keeps the order: readers stop seeing it at once.
    publishOrder();
    triggerAsyncUpdate();
}

void MasterSets::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasType (IDs::masterSet) && tree.getParent() == node && property == IDs::timecodeStart)
        needsSort = true;

    triggerAsyncUpdate();
}
