#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The kind code every track object carries; readers and views dispatch on it.
    Unscoped so that the code is a plain int wherever it is stored or compared.
*/
namespace TrackType
{
enum Code : int
{
    audio = 0,
    note = 1,
    timecode = 2,
    region = 3,
    tempo = 4,
    group = 5,
    signature = 6,
    trigger = 7,
    click = 8,
    video = 9,      // visual media
    camera = 10     // video switcher
};
} // namespace TrackType

//==============================================================================
/** What each track node type is and which item nodes it holds under its `contentSet`s. */
namespace TrackKinds
{
/** The TrackType code of a track node type, or -1 when the type is not a track node. */
int trackTypeForNodeType (const juce::Identifier& trackNodeType) noexcept;

/** The item node type found under the `contentSet`s of a track node type; an invalid
    Identifier for group tracks (which hold tracks, not items) and for non-track types.
*/
juce::Identifier itemTypeForTrackNodeType (const juce::Identifier& trackNodeType);
} // namespace TrackKinds
