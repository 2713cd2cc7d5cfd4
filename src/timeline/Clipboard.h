#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/*
    What the main timeline's clipboard does with an item node when it pastes it
    onto a lane (MainTimeline::copySelection() and MainTimeline::pasteClipboard()
    are defined beside this, in Clipboard.cpp).
*/

/**
    A new unattached item node of `targetType` made from `source`, with a new `guid`:
    - the same type: a deep copy;
    - `triggerNodeType`, `noteNode`, `regionContentNode`: the properties those kinds
      share with the source (timing, fades, and for notes and regions the name and
      colour; a listed property the source lacks is written as an empty value), no
      child nodes, and `contentType` "trigger", "note" or "region";
    - any other type: an invalid tree (nothing can be pasted there).
*/
juce::ValueTree convertClipboardItem (const juce::ValueTree& source, const juce::Identifier& targetType);

/** Whether an item of a lane of `sourceTrackType` may be pasted onto a lane of
    `targetTrackType` (node types): the same kind, or both among note, trigger and
    region lanes. */
bool canPasteBetweenTracks (const juce::Identifier& sourceTrackType, const juce::Identifier& targetTrackType);

/** The item type a paste onto a lane of node type `trackType` makes: regions, notes
    or trigger items for those lanes; for any other lane, `sourceItemType`. */
juce::Identifier pastedItemType (const juce::Identifier& trackType, const juce::Identifier& sourceItemType);
