/*
 * Copies, cuts and pastes timeline items. copySelection() puts the selected items' own nodes on
 * the clipboard, so a cut leaves them on their lanes until pasteClipboard() moves or replaces
 * them, or until the next copy or cut removes those not selected again. A paste shifts the group
 * so that its earliest entry lands on the edit position, then either moves the nodes in place or
 * appends converted copies with new guids. clipboardIsCut carries the choice between moving and
 * copying from one call to the next, and the front entry stands for the group when sets are
 * compared.
 */
#include "timeline/Clipboard.h"

#include "timeline/EditingCommands.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmPoint.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>

//==============================================================================
juce::ValueTree convertClipboardItem (const juce::ValueTree& source, const juce::Identifier& targetType)
{
    if (source.hasType (targetType))
    {
        auto copy = source.createCopy();
        // The deep copy brings the source's guid along, and live items are looked up by guid, so
        // the two nodes must not share one.
        copy.setProperty (IDs::guid, makeContentGuid(), nullptr);
        return copy;
    }

    static const juce::Identifier triggerProperties[] { IDs::startTicks, IDs::durationTick, IDs::guid,
                                                        IDs::startSeconds, IDs::durationSeconds, IDs::contentType,
                                                        IDs::fadeInS, IDs::fadeOutS };
    // Regions take no fades, and triggers neither name nor colour: a note pasted onto a trigger
    // lane and from there onto a note lane comes back with both empty.
    static const juce::Identifier regionProperties[] { IDs::startTicks, IDs::durationTick, IDs::guid, IDs::color,
                                                       IDs::name, IDs::startSeconds, IDs::durationSeconds,
                                                       IDs::contentType };
    static const juce::Identifier noteProperties[] { IDs::startTicks, IDs::durationTick, IDs::guid, IDs::color,
                                                     IDs::name, IDs::startSeconds, IDs::durationSeconds,
                                                     IDs::contentType, IDs::fadeInS, IDs::fadeOutS };

    const auto make = [&source, &targetType] (const auto& properties, const char* contentType)
    {
        juce::ValueTree item (targetType);

        for (const auto& property : properties)
            item.setProperty (property, source.getProperty (property), nullptr);

        // Has to follow the loop, which has just copied the source's own guid and contentType.
        item.setProperty (IDs::guid, makeContentGuid(), nullptr);
        item.setProperty (IDs::contentType, contentType, nullptr);
        return item;
    };

    if (targetType == IDs::triggerNodeType)
        return make (triggerProperties, "trigger");

    if (targetType == IDs::regionContentNode)
        return make (regionProperties, "region");

    if (targetType == IDs::noteNode)
        return make (noteProperties, "note");

    return {};
}

bool canPasteBetweenTracks (const juce::Identifier& sourceTrackType, const juce::Identifier& targetTrackType)
{
    const auto isItemLane = [] (const juce::Identifier& type)
    {
        return type == IDs::noteTrackNode || type == IDs::triggerTrackNode || type == IDs::regionTrackNode;
    };

    return sourceTrackType == targetTrackType || (isItemLane (sourceTrackType) && isItemLane (targetTrackType));
}

juce::Identifier pastedItemType (const juce::Identifier& trackType, const juce::Identifier& sourceItemType)
{
    if (trackType == IDs::regionTrackNode)
        return IDs::regionContentNode;

    if (trackType == IDs::noteTrackNode)
        return IDs::noteNode;

    if (trackType == IDs::triggerTrackNode)
        return IDs::triggerNodeType;

    // Other lanes accept only their own kind, so keeping the type sends convertClipboardItem()
    // down its deep copy path.
    return sourceItemType;
}

//==============================================================================
// MainTimeline's copy, cut and paste

namespace
{
/** An item's `startTicks` as a whole tick (cut toward zero; 0 for a value that is
    not a number). */
juce::int64 wholeStartTicks (const juce::ValueTree& item)
{
    const double start = item.getProperty (IDs::startTicks, 0);
    // Limited before the cast, because converting a double beyond the integer's range is
    // undefined; 1e300 becomes INT_MAX.
    return std::isfinite (start) ? (juce::int64) juce::jlimit ((double) INT_MIN, (double) INT_MAX, std::trunc (start)) : 0;
}

/** The `contentSet` of `setIndex` under a track node, appended with undo when missing. */
juce::ValueTree contentSetForPaste (juce::ValueTree trackNode, int setIndex, juce::UndoManager* um)
{
    auto sets = trackNode.getChildWithName (IDs::contentSets);

    if (! sets.isValid())
    {
        sets = juce::ValueTree (IDs::contentSets);
        trackNode.appendChild (sets, um);
    }

    for (auto set : sets)
        if (set.hasType (IDs::contentSet) && readStoredInt (set[IDs::setIndex], -1) == setIndex)
            return set;

    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, setIndex } });
    // Undoable like the container above, so undoing a paste also takes away the set it had to
    // create.
    sets.appendChild (set, um);
    return set;
}

void removeFromParent (juce::ValueTree item, juce::UndoManager* um)
{
    // Removal only detaches the node; a clipboard entry that refers to it keeps it alive.
    if (auto parent = item.getParent(); parent.isValid())
        parent.removeChild (item, um);
}
} // namespace

void MainTimeline::copySelection (bool cut)
{
    if (clipboardIsCut)
    {
        // An earlier cut completes for the items not taken again.
        std::unordered_set<juce::String> selectedGuids;

        for (auto* item : selectedItems)
            selectedGuids.insert (item->item.getProperty (IDs::guid).toString());

        // Entries already detached, and the copies of tempo points, have no parent and are passed
        // over.
        for (auto& entry : clipboardItems)
            if (entry.getParent().isValid() && selectedGuids.count (entry.getProperty (IDs::guid).toString()) == 0)
                removeFromParent (entry, undoManager);
    }

    // Emptied before the selection is checked, so copying with nothing selected leaves an empty
    // clipboard.
    clipboardItems.clear();

    if (selectedItems.empty() && selectedTempoPoints.empty())
        return;

    clipboardIsCut = cut;
    clipboardItems.reserve (selectedItems.size() + selectedTempoPoints.size());

    // Runs backwards, so the last element of selectedItems becomes the front entry that
    // pasteClipboard() compares sets and lanes with. The nodes are shared, not copied: a change
    // made to an item before the paste shows up in what is pasted.
    for (auto it = selectedItems.rbegin(); it != selectedItems.rend(); ++it)
        clipboardItems.push_back ((*it)->item);

    // Tempo points are copied, never removed: no paste can place them again, so a cut
    // that took them out would only lose them.
    for (auto it = selectedTempoPoints.rbegin(); it != selectedTempoPoints.rend(); ++it)
        clipboardItems.push_back ((*it)->node.createCopy());

    if (cut)
        selectedTempoPoints.clear();
}

void MainTimeline::pasteClipboard()
{
    if (clipboardItems.empty())
        return;

    clearSelection();

    const auto earliest = std::min_element (clipboardItems.begin(), clipboardItems.end(),
                                            [] (const juce::ValueTree& a, const juce::ValueTree& b)
                                            {
                                                return (double) a.getProperty (IDs::startTicks, 0)
                                                     < (double) b.getProperty (IDs::startTicks, 0);
                                            });
    // Fixed before any entry is written, since in-place moves change the startTicks it comes from.
    // With the edit position at 1920 and items at 480 and 960 the offset is 1440, which gives 1920
    // and 2400. The difference of two ints can exceed an int, hence 64 bits.
    const juce::int64 offset = (juce::int64) getEditPosition() - wholeStartTicks (*earliest);

    const auto newStartOf = [offset] (const juce::ValueTree& entry)
    {
        const double start = entry.getProperty (IDs::startTicks, 0);
        // A start that is not finite lands on 0. Results are held within 0 and INT_MAX, so at
        // either limit the items of a group can move closer together.
        const double moved = std::isfinite (start) ? std::trunc (start + (double) offset) : 0.0;
        return moved > 0.0 ? (int) juce::jmin (moved, (double) INT_MAX) : 0;
    };

    const auto& first = clipboardItems.front();
    const int firstSet = getContentSetIndex (first);
    const int viewed = viewedSetIndex.load();
    auto* um = undoManager;

    if (auto* cursorLane = getCursorTrack())
    {
        const auto sourceTrack = getParentTrackNode (first);
        const auto targetTrack = cursorLane->getTrackNode();

        // A group gathered from several lanes is not pasted onto the cursor lane at all.
        const bool allFromOneTrack = std::all_of (clipboardItems.begin(), clipboardItems.end(),
                                                  [&sourceTrack] (const juce::ValueTree& entry)
                                                  {
                                                      return sourceTrack.isValid() && getParentTrackNode (entry) == sourceTrack;
                                                  });

        if (sourceTrack.isValid() && canPasteBetweenTracks (sourceTrack.getType(), targetTrack.getType()) && allFromOneTrack)
        {
            // Cut and pasted within one lane and set, the nodes stay attached and only their start
            // changes, so guid and child nodes survive.
            if (sourceTrack.getType() == targetTrack.getType() && clipboardIsCut && firstSet == viewed
                && sourceTrack == targetTrack)
            {
                for (auto& entry : clipboardItems)
                    entry.setProperty (IDs::startTicks, newStartOf (entry), um);
            }
            else
            {
                // The front entry's type decides for the whole group; an entry that cannot become
                // that type converts to an invalid tree and is skipped below.
                const auto itemType = pastedItemType (targetTrack.getType(), first.getType());
                auto target = cursorLane->getContentSet (true, false);

                for (auto& entry : clipboardItems)
                {
                    if (! entry.getParent().isValid())
                        continue;

                    auto item = convertClipboardItem (entry, itemType);

                    if (! item.isValid())
                        continue;

                    // Written without undo while the item is still unattached; undoing the append
                    // takes the whole item away.
                    item.setProperty (IDs::startTicks, newStartOf (entry), nullptr);
                    target.appendChild (item, um);

                    // The source goes only after its replacement is in place, so an entry skipped
                    // above keeps its node on the lane.
                    if (clipboardIsCut)
                        removeFromParent (entry, um);
                }
            }
        }
    }
    else
    {
        for (auto& entry : clipboardItems)
        {
            if (! entry.getParent().isValid())
                continue; // a tempo point's copy, or an item gone meanwhile

            // With no cursor lane each item stays on its own lane, so a cut within the viewed set
            // needs nothing but a new start.
            if (firstSet == viewed && clipboardIsCut)
            {
                entry.setProperty (IDs::startTicks, newStartOf (entry), um);
                continue;
            }

            auto trackNode = getParentTrackNode (entry);
            const int visibleIn = readStoredInt (trackNode.getProperty (IDs::trackVisibleInSet), 0);

            // A lane limited to another set takes no copy, and then keeps its source.
            if (visibleIn >= 0 && visibleIn != viewed)
                continue;

            auto item = convertClipboardItem (entry, entry.getType());
            item.setProperty (IDs::startTicks, newStartOf (entry), nullptr);

            // In the same set the copy joins its source's parent; for another set it goes under
            // the same lane's content set for the viewed index, created if need be.
            if (firstSet == viewed)
                entry.getParent().appendChild (item, um);
            else
                contentSetForPaste (trackNode, viewed, um).appendChild (item, um);

            if (clipboardIsCut)
                removeFromParent (entry, um);
        }
    }

    // The next paste copies: nodes moved in place are still attached and can serve as sources
    // again, while those removed above have no parent and are skipped unless an undo puts them
    // back.
    clipboardIsCut = false;
}
