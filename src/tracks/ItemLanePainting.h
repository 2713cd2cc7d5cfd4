#pragma once

#include "tracks/ContentItemBoxes.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

class ItemLaneTrack;
class TriggerNoteBase;

//==============================================================================
/*
    How note, trigger and video-switcher lanes draw their items: boxes with fade
    envelopes and one or two text lines, "flags" on a stem for one-tick items,
    the hover highlight, the selection outline, the recording colour and the edit
    cursor. Message thread only.
*/
namespace ItemLanePainting
{
/** Item colours (ARGB). */
constexpr juce::uint32 black = 0xff000000u, white = 0xffffffffu, darkGrey = 0xff555555u, gold = 0xffffd700u;
constexpr juce::uint32 editCursorColour = 0x66646464u;

/** Each channel moved 1/1.4 of the way towards 255 (alpha kept). */
juce::Colour brighten (juce::Colour c);
/** Each channel divided by 1.4 (alpha kept). */
juce::Colour darken (juce::Colour c);
/** Whether black text reads on c: perceived brightness sqrt(0.241 r² + 0.691 g² + 0.068 b²) >= 0.5. */
bool wantsBlackText (juce::Colour c);

/** A text line as drawn: every line break becomes five spaces. */
juce::String flattenLineBreaks (const juce::String& text);

/** The box of one item as the lane draws it. */
using ItemBox = ContentItemBox<TriggerNoteBase>;

/**
    Lays out the viewed items of a lane (sorted by live start) the way the lane draws
    them (see forEachContentItemBox), with the lane's width, the visible end tick and
    the content duration type (0 free, 1 one tick, 2 span). The boxes come in drawing
    order (last item first).
*/
std::vector<ItemBox> layoutItems (const std::vector<std::shared_ptr<TriggerNoteBase>>& itemsByStart,
                                  int laneWidth, int visibleEndTick, int contentDurationType);

/** The lane's items over its background (sorted by live start), the hover highlight
    and the edit cursor. */
void paintLane (ItemLaneTrack& lane, juce::Graphics& g);
} // namespace ItemLanePainting
