// GridComponent's bar menu: inserting and removing bars in the viewed set. The
// ruler's view range, painting and pointer are in GridComponent.cpp.

#include "tempo/GridComponent.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "tempo/MasterSetsNode.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"

#include <cmath>
#include <limits>

// Counts bars as the difference of two bar indexes from the signature track, so signature changes
// inside the range are taken into account. The callers pass the smaller tick first, which keeps
// the count from going negative; without a signature track it is 0.
int GridComponent::countBars (int fromTick, int toTick) const
{
    if (owner == nullptr || owner->signatureTrack == nullptr)
        return 0;

    return owner->signatureTrack->barAtTick (toTick) - owner->signatureTrack->barAtTick (fromTick);
}

// Text 0 inserts and text 1 removes, the order showBarMenu gives to item ids 1 and 2. A count of 0
// or 1 gets the singular wording.
juce::StringArray GridComponent::barMenuTexts (int numBars)
{
    if (numBars < 2)
        return { "Insert 1 bar", "Remove 1 bar" };

    return { "Insert " + juce::String (numBars) + " bars", "Remove " + juce::String (numBars) + " bars" };
}

void GridComponent::showBarMenu (double x)
{
    // A tick of -1 marks an unset end, so a selection that was begun but not dragged opens no
    // menu.
    if (selectionStartTick < 0 || selectionEndTick < 0)
        return;

    // The drag may have run leftwards, so the two ends are put in order before the pointer is
    // tested against them.
    const int minTick = juce::jmin (selectionStartTick, selectionEndTick);
    const int maxTick = juce::jmax (selectionStartTick, selectionEndTick);
    const int t = ticksAtX (x);

    if (t < minTick || t > maxTick)
        return;

    const auto texts = barMenuTexts (countBars (minTick, maxTick));
    juce::PopupMenu menu;
    menu.addItem (1, texts[0]);
    menu.addItem (2, texts[1]);

    // The range as it was when the menu opened.
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withMousePosition(),
        [weak = juce::Component::SafePointer<GridComponent> (this), minTick, maxTick] (int choice)
        {
            // The menu answers later, when the component may already be gone; the SafePointer is
            // null then.
            if (weak == nullptr)
                return;

            if (choice == 1)
                weak->insertBars (minTick, maxTick);
            else if (choice == 2)
                weak->removeBars (minTick, maxTick);
        });
}

namespace
{
/** The viewed set's signature part nodes, ordered by their stored bar. */
std::vector<juce::ValueTree> viewedSignatureParts (const Timeline* owner)
{
    std::vector<juce::ValueTree> nodes;

    if (owner == nullptr || owner->signatureTrack == nullptr)
        return nodes;

    for (auto* part : owner->signatureTrack->partsOf (viewedSetIndex.load()))
        if (part->node.getParent().isValid())
            nodes.push_back (part->node);

    // A stable sort keeps parts with an equal stored bar in the track's order. Both edits below
    // walk this list from the back and stop early, which works only on sorted bars.
    std::stable_sort (nodes.begin(), nodes.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return readStoredInt (a.getProperty (IDs::bars), 0) < readStoredInt (b.getProperty (IDs::bars), 0);
    });

    return nodes;
}

int barsOf (const juce::ValueTree& part)
{
    return readStoredInt (part.getProperty (IDs::bars), 0);
}
} // namespace

void GridComponent::insertBars (int minTick, int maxTick)
{
    if (owner == nullptr)
        return;

    auto* um = owner->undoManager;
    const int setIndex = viewedSetIndex.load();
    const int length = clampToIntRange ((juce::int64) maxTick - minTick);

    // The count, the first bar and the part list are read before any lane moves, because the tick
    // ranges refer to the map as it is now.
    const int n = countBars (minTick, maxTick);
    const int b0 = owner->signatureTrack != nullptr ? owner->signatureTrack->barAtTick (minTick) : 0;
    const auto parts = viewedSignatureParts (owner);

    // Copies: a lane's edit may change the lists.
    for (auto list : { owner->specialTrackRows, owner->tracks })
        for (auto& track : list)
            if (track != nullptr)
                track->insertTime (setIndex, minTick, length);

    // Shifts the signature parts after the insertion bar and stops at the first that is not. With
    // b0 = 2 and n = 2, a part stored at bar 5 goes to 7 and one at bar 2 stays.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    {
        if (barsOf (*it) <= b0)
            break;

        auto part = *it;
        part.setProperty (IDs::bars, barsOf (part) + n, um);
    }

    if (auto set = findMasterSet (masterSetsNodeOf (owner), setIndex); set.isValid())
    {
        // The sums are made in 64 bits and clamped when stored, so a set near the end of the int
        // range cannot wrap round.
        const juce::int64 l = readStoredInt (set.getProperty (IDs::startTicks), 0);
        const juce::int64 duration = readStoredInt (set.getProperty (IDs::durationTick), 0);
        const juce::int64 h = l + duration;

        // An insertion inside the set or on either edge lengthens it; one before the set moves it
        // later; one past its end leaves it as it is.
        if (l <= minTick && minTick <= h)
            set.setProperty (IDs::durationTick, clampToIntRange (duration + length), um);
        else if (minTick < l)
            set.setProperty (IDs::startTicks, clampToIntRange (l + length), um);
    }

    // The old ticks no longer mark the same music, so the selection is dropped.
    selectionStartTick = selectionEndTick = -1;
    repaint();
}

void GridComponent::removeBars (int minTick, int maxTick)
{
    if (owner == nullptr)
        return;

    auto* um = owner->undoManager;
    const int setIndex = viewedSetIndex.load();

    // As in insertBars, bars and parts are taken from the map before the lanes are cut; b1 is the
    // bar at the end of the removed range.
    const int n = countBars (minTick, maxTick);
    const int b0 = owner->signatureTrack != nullptr ? owner->signatureTrack->barAtTick (minTick) : 0;
    const int b1 = b0 + n;
    const auto parts = viewedSignatureParts (owner);

    for (auto list : { owner->tracks, owner->specialTrackRows })
        for (auto& track : list)
            if (track != nullptr)
                track->removeTime (setIndex, minTick, maxTick);

    // Walks back from the last part: those past b1 move down by n, those from b0 to b1 are taken
    // out, and the first below b0 ends the walk. With b0 = 2 and n = 2, a part at bar 6 goes to 4
    // and one at bar 3 is removed.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    {
        auto part = *it;
        const int bars = barsOf (part);

        if (bars > b1)
            part.setProperty (IDs::bars, bars - n, um);
        else if (bars < b0)
            break;
        else if (auto parent = part.getParent(); parent.isValid())
            parent.removeChild (part, um);
    }

    if (auto set = findMasterSet (masterSetsNodeOf (owner), setIndex); set.isValid())
    {
        const juce::int64 l = readStoredInt (set.getProperty (IDs::startTicks), 0);
        const juce::int64 duration = readStoredInt (set.getProperty (IDs::durationTick), 0);
        const juce::int64 h = l + duration;
        const juce::int64 lo = minTick, hi = maxTick;

        // The removed range covers the set's beginning: what is left starts at the cut. For a set
        // from 3840 to 11520 and a removal from 1920 to 5760, the start becomes 1920 and the
        // duration 11520 - 5760 = 5760.
        if (lo < l && l < hi && hi < h)
        {
            set.setProperty (IDs::startTicks, minTick, um);
            set.setProperty (IDs::durationTick, clampToIntRange (h - hi), um);
        }
        else if (lo >= l && hi <= h)
        {
            // The removed range lies within the set, so the start stays and the duration shrinks
            // by the length removed.
            set.setProperty (IDs::durationTick, clampToIntRange (duration - (hi - lo)), um);
        }
        else if (hi > h && l < lo && lo < h)
        {
            // The removed range runs over the set's end, so only the stretch from its start to the
            // cut remains.
            set.setProperty (IDs::durationTick, clampToIntRange (lo - l), um);
        }
        else if (hi < l)
        {
            // The removed range ends before the set, which keeps its length and moves earlier.
            set.setProperty (IDs::startTicks, clampToIntRange (l - (hi - lo)), um);
        }
    }

    selectionStartTick = selectionEndTick = -1;
    repaint();
}
