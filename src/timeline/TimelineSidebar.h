#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Timeline;

//==============================================================================
/**
    The column of header strips left of a track area: each lane's strip sits
    level with its lane, indented 20 px per enclosing group. A right click on the
    column offers the entries that add tracks.

    The special column heads the tempo, signature and region lanes and the lanes
    pinned to the top; the regular column heads the scrolled lanes.
    Message thread only.
*/
class TimelineSidebar : public juce::Component
{
public:
    TimelineSidebar (Timeline& owner, int isSpecial);
    ~TimelineSidebar() override;

    /** Right button: the add-track menu for the regular tracks node, appending. */
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    /** Places every strip that lives in this column level with its lane. */
    void resized() override;

    /** Appends the add-track entries to `menu`. With `insertAfter` a chosen track goes
        into `node`'s parent right after `node`; without it, it is appended to `node`.
        Audio and visual media tracks get `trackY` = y. The group entry is left out
        where it would nest groups more than two deep. Each entry acts by itself
        when chosen (its id is only there so that it can be chosen). */
    void addOptionsToMenu (juce::PopupMenu& menu, juce::ValueTree node, int y, bool insertAfter);

    /** The id of the first add-track entry; the others follow in menu order. */
    static constexpr int firstOptionItemId = 10000;

    /** The add-track entry texts and node types, in menu order. */
    static const juce::StringArray& optionTexts();

    /** Adds a new empty `type` node (with `trackY` = y for audio and visual media
        tracks) where the menu entry says, through the owner's undo manager. Nothing
        when insertAfter is set and `node` has no parent. */
    void addTrackNode (const juce::Identifier& type, juce::ValueTree node, int y, bool insertAfter);

    Timeline* const owner;
    const int isSpecial;

private:
    JUCE_DECLARE_NON_COPYABLE (TimelineSidebar)
};
