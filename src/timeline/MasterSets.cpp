/*
 * Keeps 256 fixed slots in step with the children of a ValueTree node and works out which of them
 * a timecode falls in. Tree callbacks update the slots and `orderedSets`, then trigger an async
 * update that sorts if needed, publishes a copy of the set indices and lays out the blocks.
 * Lookups from other threads combine that copy with the slots' own records, so a moved set reaches
 * them in its new place only once the update has run.
 */
#include "timeline/MasterSets.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

#include <algorithm>
#include <utility>

MasterSets::MasterSets (juce::ValueTree masterSetsNode)
    : node (std::move (masterSetsNode))
{
    // The slots must exist before the node's children are taken up, because attaching a child
    // indexes straight into this array.
    for (auto& slot : slots)
    {
        slot = std::make_unique<MasterSet>();
        // Going through setClicked means `onSetClicked` is looked up at the click and can be
        // assigned after construction.
        slot->onClick = [this] (int setIndex) { setClicked (setIndex); };
    }

    // A listener hears only of later changes, so the children already there are passed to the
    // callback by hand.
    for (auto child : node)
        valueTreeChildAdded (node, child);

    node.addListener (this);

    // Readers see the order of the sets that are there from the start at once.
    cancelPendingUpdate();
    handleAsyncUpdate();
}

MasterSets::~MasterSets()
{
    // Listener and pending update go before the slots: either could otherwise reach `orderedSets`,
    // whose pointers dangle once the slots are deleted.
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

    // Each set's timing as one record: a retime in between never mixes two of them.
    MasterSet::Record record;
    const auto timingAt = [this, &order, &record] (int i) -> const MasterSet::Record*
    {
        return (*this)[order.setIndices[i]].readRecord (record) ? &record : nullptr;
    };

    // The first set whose timecode start is not below the time.
    int low = 0, high = order.count;

    // Everything below `low` starts before the time, everything from `high` on does not. With
    // starts 100, 200 and 300, time 200 ends at index 1 and time 250 at index 2.
    while (low < high)
    {
        const auto mid = (low + high) / 2;
        const auto* timing = timingAt (mid);

        if (timing == nullptr)
            return false;

        if (timing->timecodeStart < masterSeconds)
            low = mid + 1;
        else
            high = mid;
    }

    int chosen = low;

    if (low == order.count)
    {
        // There is no later set to move on to, so the last one stays chosen however far past its
        // end the time is.
        chosen = order.count - 1;
    }
    else if (low > 0)
    {
        const auto* next = timingAt (low);

        if (next == nullptr)
            return false;

        // Must be worked out before the previous set is read: both reads fill the same `record`,
        // so `next` would then show the previous set's timing.
        const auto nextReached = masterSeconds - next->timecodeStart + next->startSeconds >= 0.0;
        const auto* previous = timingAt (low - 1);

        if (previous == nullptr)
            return false;

        // Example: the previous set starts at 100 with end position 60, the next at 300 with start
        // position 10. Time 170 is past the end (70 > 60), but the next set is not reached (-120),
        // so the previous one stays. At 295 the next set is reached and gets position 5.
        chosen = masterSeconds - previous->timecodeStart > previous->endSeconds && nextReached ? low : low - 1;
    }

    // Sets that overlap: the one that started first plays while it runs, whatever
    // played before. Every set before `chosen` started before the time.
    for (int i = 0; i < chosen; ++i)
    {
        const auto& earlier = (*this)[order.setIndices[i]];

        if (masterSeconds - earlier.timecodeStart.load() <= earlier.endSeconds.load())
        {
            chosen = i;
            break;
        }
    }

    // Read again because `record` may hold a neighbour's timing by now. `result` is written only
    // after this read succeeds, so a failure leaves it untouched.
    const auto* timing = timingAt (chosen);

    if (timing == nullptr)
        return false;

    result.setIndex = order.setIndices[chosen];
    result.position = masterSeconds - timing->timecodeStart + timing->startSeconds;
    return true;
}

// Walks the slots by index, not by timecode, so of two sets with the same name the one with the
// lower index is found.
int MasterSets::findSetIndexByName (const juce::String& name, bool matchCase) const
{
    for (int i = 0; i < numSets; ++i)
    {
        if (! (*this)[i].inUse.load())
            continue;

        const auto setName = (*this)[i].getNameThreadSafe();

        if (matchCase ? setName == name : setName.equalsIgnoreCase (name))
            return i;
    }

    return -1;
}

bool MasterSets::overlapsAnotherSet (int setIndex) const noexcept
{
    // The range test has to come first, since operator[] does not check its index.
    if (setIndex < 0 || setIndex >= numSets || ! (*this)[setIndex].inUse.load())
        return false;

    const auto spanOf = [this] (int i)
    {
        const auto& set = (*this)[i];
        const auto start = set.timecodeStart.load();
        // A set whose end lies before its start counts as having no length instead of a negative
        // one.
        return std::pair { start, start + juce::jmax (0.0, set.endSeconds.load() - set.startSeconds.load()) };
    };

    const auto [start, end] = spanOf (setIndex);

    for (int i = 0; i < numSets; ++i)
    {
        if (i == setIndex || ! (*this)[i].inUse.load())
            continue;

        const auto [otherStart, otherEnd] = spanOf (i);

        // Spans are half-open: 0 to 60 and 60 to 120 do not overlap. The test for equal starts is
        // needed for sets without length, which would fail both comparisons.
        if (otherStart == start || (otherStart < end && start < otherEnd))
            return true;
    }

    return false;
}

double MasterSets::setStartSeconds (int setIndex) const noexcept
{
    if (setIndex < 0 || setIndex >= numSets || ! (*this)[setIndex].inUse.load())
        return 0.0;

    return (*this)[setIndex].startSeconds.load();
}

// Looks in `orderedSets` as it stands, so between a change of start and the pending update the
// answer follows the former order.
int MasterSets::nextSetIndex (int setIndex) const noexcept
{
    if (orderedSets.size() < 2)
        return -1;

    for (size_t i = 0; i + 1 < orderedSets.size(); ++i)
        if (orderedSets[i]->setIndex.load() == setIndex)
            return orderedSets[i + 1]->setIndex.load();

    return -1;
}

int MasterSets::previousSetIndex (int setIndex) const noexcept
{
    if (orderedSets.size() < 2)
        return -1;

    for (size_t i = 1; i < orderedSets.size(); ++i)
        if (orderedSets[i]->setIndex.load() == setIndex)
            return orderedSets[i - 1]->setIndex.load();

    return -1;
}

void MasterSets::setClicked (int setIndex)
{
    if (onSetClicked != nullptr)
        onSetClicked (setIndex);
    else
        node.setProperty (IDs::selectedSetIndex, setIndex, nullptr);
}

//==============================================================================
void MasterSets::handleAsyncUpdate()
{
    if (needsSort)
    {
        needsSort = false;
        // The stable sort leaves sets with the same start in the order they already had, so they
        // do not swap places from one update to the next.
        std::stable_sort (orderedSets.begin(), orderedSets.end(), [] (const MasterSet* a, const MasterSet* b)
        {
            return a->timecodeStart.load() < b->timecodeStart.load();
        });
    }

    // Runs without a sort as well, because every property change in the tree triggers this update,
    // not just a new start.
    publishOrder();
    resized();
}

//==============================================================================
void MasterSets::paint (juce::Graphics& g)
{
    const auto middle = (float) getHeight() / 2.0f;
    const float dashes[] = { 4.0f, 4.0f };
    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawDashedLine ({ 0.0f, middle, (float) getWidth(), middle }, dashes, 2, 10.0f);
}

void MasterSets::resized()
{
    constexpr double secondsPerDay = 86400.0;
    const int viewed = viewedSetIndex.load();

    for (size_t i = 0; i < orderedSets.size(); ++i)
    {
        auto* set = orderedSets[i];
        const auto start = set->timecodeStart.load();
        // Widths are fractions of a day. In an 800 px row, a set at 21600 s followed by one at
        // 43200 s gets x = 200 and a width of 200 px.
        const auto width = i + 1 < orderedSets.size() ? (orderedSets[i + 1]->timecodeStart.load() - start) / secondsPerDay
                                                      : secondsPerDay;
        const bool isViewed = set->setIndex.load() == viewed;

        // The last block reaches far past the right edge: its width in pixels is
        // limited so that it stays a valid int.
        const auto x = (double) getWidth() * start / secondsPerDay;
        // In a 1200 px row the last block would come to 103,680,000 px, which the cap cuts to
        // 100,000,000.
        const auto w = juce::jmin ((double) getWidth() * width, 1.0e8);
        const auto y = (double) getHeight() * (isViewed ? 0.2 : 0.3);
        const auto h = (double) getHeight() * (isViewed ? 0.6 : 0.4);
        // A resize can arrive before a pending sort; the next start may then be the smaller one,
        // and the negative width becomes 0.
        set->setBounds (juce::roundToInt (juce::jlimit (-1.0e8, 1.0e8, x)), juce::roundToInt (y),
                        juce::roundToInt (juce::jmax (0.0, w)), juce::roundToInt (h));
    }
}

void MasterSets::publishOrder() noexcept
{
    // Built locally and stored in one go, so readers get either the former order or the new one.
    // The count check keeps writes inside the array, and indices 0..255 fit a byte.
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
    // Read before attaching, which can change it. A second node with the same index takes over the
    // slot without giving it a second entry in `orderedSets`.
    const auto wasInUse = slot.inUse.load();
    slot.attach (child);

    if (! wasInUse)
    {
        orderedSets.push_back (&slot);
        addAndMakeVisible (slot);
    }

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

    // Has to precede the search below, which recognises the entry by its cleared `inUse`. The slot
    // itself is kept for a later node with this index.
    slot.markUnused();
    removeChildComponent (&slot);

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
