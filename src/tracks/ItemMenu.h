#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ContentBase;
class Timeline;

//==============================================================================
/**
    The entries every item's context menu ends with: "Quantize" (the latest setting,
    then "Start and End" and "Start" with the grid length and note values), "Create
    region(s)" and "Delete item(s)". The plural forms appear when the item is selected
    together with others; a region offers no "Create regions".

    Message thread.
*/
namespace ItemMenu
{
    /** Menu ids: the quantize entries are 1..7 (start) and 11..17 (start and end). */
    constexpr int latestQuantizeId = 21, createRegionId = 101, deleteId = 102;

    /** Appends the shared entries for `item` (the owner lane's timeline `timeline`). */
    void addOptions (juce::PopupMenu& menu, Timeline* timeline, ContentBase* item);

    /** Decodes a quantize entry: type 0 start, 1 start and end; value -1 the grid
        length, else the note value in quarter notes (0.25 a whole note .. 8 a 1/32).
        False for ids that are no quantize entry. */
    bool decodeQuantize (int result, int& type, double& value);

    /** Runs a chosen shared entry; false when `result` is none of them. Deleting the
        item destroys it: nothing of `item` may be used after a true return. */
    bool perform (int result, Timeline* timeline, ContentBase* item);
}
