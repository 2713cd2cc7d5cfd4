/*
 * Appends the shared tail of an item's context menu and later carries out the entry that was
 * chosen. The two halves meet only in the menu ids: addOptions() hands them out, and perform()
 * maps them back to timeline calls, with decodeQuantize() translating the quantize range. Both
 * test the selection through isSelectedWithOthers(), so a plural label leads to the plural action
 * as long as the selection stays the same while the menu is open.
 */
#include "tracks/ItemMenu.h"

#include "process/ProcessWideState.h"
#include "model/TrackKinds.h"
#include "timeline/Timeline.h"
#include "tracks/ContentBase.h"

#include <algorithm>
#include <cmath>

namespace ItemMenu
{
namespace
{
bool isSelectedWithOthers (Timeline* timeline, ContentBase* item)
{
    return timeline != nullptr && timeline->selectedItems.size() > 1
        && std::find (timeline->selectedItems.begin(), timeline->selectedItems.end(), item) != timeline->selectedItems.end();
}
} // namespace

void addOptions (juce::PopupMenu& menu, Timeline* timeline, ContentBase* item)
{
    juce::PopupMenu quantize, startAndEnd, startOnly;

    if (timeline != nullptr && timeline->getQuantizationDescription().isNotEmpty())
        quantize.addItem (latestQuantizeId, timeline->getQuantizationDescription());

    static const char* const values[] { "Grid length", "1/1 Note", "1/2 Note", "1/4 Note", "1/8 Note", "1/16 Note", "1/32 Note" };

    for (int k = 0; k < 7; ++k)
    {
        // The array index is one less than the id's last digit, which decodeQuantize() relies on:
        // reordering the labels would change what the entries do.
        startAndEnd.addItem (11 + k, values[k]);
        startOnly.addItem (1 + k, values[k]);
    }

    quantize.addSubMenu ("Start and End", startAndEnd);
    quantize.addSubMenu ("Start", startOnly);
    menu.addSubMenu ("Quantize", quantize);

    if (isSelectedWithOthers (timeline, item))
    {
        if (item->trackType != TrackType::region)
            menu.addItem (createRegionId, "Create regions");

        menu.addItem (deleteId, "Delete items");
    }
    else
    {
        menu.addItem (createRegionId, "Create region");
        menu.addItem (deleteId, "Delete item");
    }
}

bool decodeQuantize (int result, int& type, double& value)
{
    // The last digit picks the length and the tens digit the kind. Id 14 gives k = 4 and type 1,
    // so 0.25 * 2^2 = 1.0, a quarter note for start and end. Ids 8 to 10 lie inside the range but
    // have no valid last digit and are refused.
    const int k = result % 10;

    if (result <= 0 || result > 17 || k < 1 || k > 7)
        return false;

    type = result / 10;
    value = k == 1 ? -1.0 : 0.25 * std::pow (2.0, k - 2);
    return true;
}

bool perform (int result, Timeline* timeline, ContentBase* item)
{
    if (result <= 0 || timeline == nullptr || item == nullptr)
        return false;

    const bool withOthers = isSelectedWithOthers (timeline, item);

    if (result == createRegionId)
    {
        if (withOthers)
        {
            timeline->createRegionsFromSelection();
        }
        else
        {
            timeline->createRegionFromItem (item);
            timeline->selectedItems.clear();
        }

        return true;
    }

    if (result == deleteId)
    {
        if (withOthers)
        {
            timeline->deleteSelection();
        }
        else
        {
            // Removing the node destroys the item.
            auto node = item->item;

            // The local node handle keeps the data reachable while the item object goes. A node
            // without a parent has nothing to be removed from, yet the entry still counts as
            // handled.
            if (node.getParent().isValid())
                node.getParent().removeChild (node, item->track != nullptr ? item->track->getProjectUndoManager() : nullptr);
        }

        return true;
    }

    // Needs its own branch, since decodeQuantize() refuses 21 as above 17.
    if (result == latestQuantizeId)
    {
        timeline->quantizeWithLatestSettings();
        return true;
    }

    int type = 0;
    double value = 0.0;

    if (! decodeQuantize (result, type, value))
        return false;

    timeline->quantize (type, (float) value);
    return true;
}
} // namespace ItemMenu
