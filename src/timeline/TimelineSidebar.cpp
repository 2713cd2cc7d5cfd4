/*
 * Lays out header strips beside their lanes and turns a menu choice into a new child node in the
 * timeline's value tree. addOptionsToMenu builds the entries, and each entry carries the arguments
 * for addTrackNode, which does the insertion. The column creates no track or strip objects itself:
 * it changes the tree and, in resized, positions strips that are already its children.
 */
#include "timeline/TimelineSidebar.h"

#include "model/Identifiers.h"
#include "timeline/Timeline.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TrackStrip.h"
#include "ui/DialogService.h"

namespace
{
/** Node types of the add-track entries, in the order of optionTexts(). */
const juce::Identifier& optionNodeType (int index)
{
    // The position in this array is the menu index, so it must keep step with optionTexts() and
    // with groupOptionIndex. The index must be 0 to 7.
    static const juce::Identifier types[] { IDs::audioTrackNode,    IDs::videoTrackNode,  IDs::noteTrackNode,
                                            IDs::triggerTrackNode,  IDs::timecodeTrackNode, IDs::cameraTrackNode,
                                            IDs::clickTrackNode,    IDs::groupTrackNode };
    return types[index];
}

constexpr int groupOptionIndex = 7;

/** Whether the menu for `node` may offer a new group: groups nest at most two deep. */
bool mayAddGroup (const juce::ValueTree& node)
{
    const auto parent = node.getParent();

    // If the grandparent is a group, `node` already sits at the second level and a group beside it
    // would open a third. A plain track directly inside a top-level group gets past both tests, so
    // a group can be added next to it as level two.
    if (parent.getParent().hasType (IDs::groupTrackNode))
        return false;

    return ! (parent.hasType (IDs::groupTrackNode) && node.hasType (IDs::groupTrackNode));
}
} // namespace

//==============================================================================
TimelineSidebar::TimelineSidebar (Timeline& timeline, int special)
    : owner (&timeline), isSpecial (special)
{
    setOpaque (true);
}

TimelineSidebar::~TimelineSidebar() = default;

const juce::StringArray& TimelineSidebar::optionTexts()
{
    static const juce::StringArray texts { "Add audio track",    "Add visual media track", "Add note track",
                                           "Add trigger track",  "Add timecode track",     "Add video switcher track",
                                           "Add click track",    "Add group " };
    return texts;
}

void TimelineSidebar::addOptionsToMenu (juce::PopupMenu& menu, juce::ValueTree node, int y, bool insertAfter)
{
    const auto& texts = optionTexts();
    const bool withGroup = mayAddGroup (node);
    // The menu entries can outlive this column, so their actions hold a SafePointer and do nothing
    // once the column is deleted.
    juce::Component::SafePointer<TimelineSidebar> self (this);

    for (int i = 0; i < texts.size(); ++i)
    {
        if (i == groupOptionIndex && ! withGroup)
            continue;

        juce::PopupMenu::Item item (texts[i]);
        item.itemID = firstOptionItemId + i;
        item.action = [self, type = optionNodeType (i), node, y, insertAfter]
        {
            if (auto* column = self.getComponent())
                column->addTrackNode (type, node, y, insertAfter);
        };
        menu.addItem (std::move (item));
    }
}

void TimelineSidebar::addTrackNode (const juce::Identifier& type, juce::ValueTree node, int y, bool insertAfter)
{
    auto parent = insertAfter ? node.getParent() : node;

    if (! parent.isValid())
        return;

    // An index of -1 makes addChild append. With insertAfter, a node at position 2 gives index 3,
    // directly behind it.
    int index = -1;

    if (insertAfter)
    {
        const int position = parent.indexOf (node);
        index = position >= 0 ? position + 1 : parent.getNumChildren();
    }

    juce::ValueTree track (type);

    // Set without the undo manager because the track is not in the tree yet: undoing the addChild
    // below takes the whole node away, this property included.
    if (type == IDs::audioTrackNode || type == IDs::videoTrackNode)
        track.setProperty (IDs::trackY, y, nullptr);

    parent.addChild (track, index, owner != nullptr ? owner->undoManager : nullptr);
}

//==============================================================================
void TimelineSidebar::mouseUp (const juce::MouseEvent& e)
{
    // In mouseUp the modifiers still hold the button that was just released, so this test does see
    // a right click.
    if (! e.mods.isRightButtonDown() || owner == nullptr)
        return;

    auto regularTracks = owner->timelineNode.getChildWithName (IDs::regularTracksNode);

    if (! regularTracks.isValid())
        regularTracks = owner->timelineNode;

    juce::PopupMenu menu;
    // The 10000 is the trackY given to new audio and visual media tracks; it only happens to equal
    // firstOptionItemId.
    addOptionsToMenu (menu, regularTracks, 10000, false);
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(), [] (int) {});
}

void TimelineSidebar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f0f0fu));
}

void TimelineSidebar::resized()
{
    if (owner == nullptr)
        return;

    const int w = getWidth();

    const auto place = [this, w] (TimelineTrack* track, bool indented)
    {
        // Both columns walk the same track list, and the parent test picks the strips that live in
        // this one. A pinned lane is therefore skipped by the regular column.
        auto* strip = track != nullptr ? track->getStrip() : nullptr;

        if (strip == nullptr || strip->getParentComponent() != this)
            return;

        // With a nesting depth of 2 and a column 200 px wide, the strip starts at x = 40 and is
        // 160 px wide, so its right edge stays at the column's edge.
        const int indent = indented ? 20 * strip->nestingDepth : 0;
        const auto lane = track->getBounds();
        strip->setBounds (indent, lane.getY(), w - indent, lane.getHeight());
    };

    if (isSpecial != 0)
        for (const auto& lane : owner->specialTrackRows)
            place (lane.get(), false);

    // Lanes pinned to the top keep their strips in the special column.
    for (const auto& track : owner->tracks)
        place (track.get(), true);
}
