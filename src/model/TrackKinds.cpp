/*
 * Keeps one table that ties a track node type to its code and its item node type; both public
 * lookups run the same linear search over it and turn a miss into their own "none" value.
 */
#include "model/TrackKinds.h"

#include "model/Identifiers.h"

namespace TrackKinds
{
namespace
{
struct TrackKind
{
    const juce::Identifier& trackNode;
    int trackType;
    // Callers have to test this before they dereference it.
    const juce::Identifier* itemNode; // nullptr: the kind holds no items
};

// In TrackType code order.
const TrackKind kinds[] {
    { IDs::audioTrackNode, TrackType::audio, &IDs::audioFileNode },
    { IDs::noteTrackNode, TrackType::note, &IDs::noteNode },
    { IDs::timecodeTrackNode, TrackType::timecode, &IDs::timecodeContentNode },
    { IDs::regionTrackNode, TrackType::region, &IDs::regionContentNode },
    { IDs::tempoTrackNode, TrackType::tempo, &IDs::bpmPoint },
    { IDs::groupTrackNode, TrackType::group, nullptr },
    { IDs::signatureTrackNode, TrackType::signature, &IDs::signaturePoint },
    { IDs::triggerTrackNode, TrackType::trigger, &IDs::triggerNodeType },
    { IDs::clickTrackNode, TrackType::click, &IDs::clickContentNode },
    { IDs::videoTrackNode, TrackType::video, &IDs::videoFileNodeType },
    { IDs::cameraTrackNode, TrackType::camera, &IDs::cameraNode },
};

// The result points into the static table, so it stays valid after the call; a type without a row
// gives nullptr.
const TrackKind* findKind (const juce::Identifier& trackNodeType) noexcept
{
    for (const auto& kind : kinds)
        if (kind.trackNode == trackNodeType)
            return &kind;

    return nullptr;
}
} // namespace

int trackTypeForNodeType (const juce::Identifier& trackNodeType) noexcept
{
    const auto* kind = findKind (trackNodeType);
    return kind != nullptr ? kind->trackType : -1;
}

juce::Identifier itemTypeForTrackNodeType (const juce::Identifier& trackNodeType)
{
    const auto* kind = findKind (trackNodeType);
    // Both an unknown type and a row without items, such as groupTrackNode, end in the invalid
    // Identifier.
    return kind != nullptr && kind->itemNode != nullptr ? *kind->itemNode : juce::Identifier();
}
} // namespace TrackKinds
