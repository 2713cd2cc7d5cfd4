#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/**
    An item's start as an editable text ("HH:MM:SS.mmm" in its set's time), for the
    inspector's "Start" row of a clip. A text set on the value is read as
    "S", "M:S" or "H:M:S" (with a fraction) and moves the item there through the
    tempo map, as one undoable step; a text that is not a time, or a time outside
    the day, moves nothing and the stored start is shown again. The text follows the
    item when it moves by any other path. Message thread only.
*/
juce::Value makeItemStartValue (juce::ValueTree item, juce::UndoManager* undoManager);
