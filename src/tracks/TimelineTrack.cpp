/*
 * Holds what lanes of different kinds share: default properties, mute and solo, trigger blocking,
 * restriction to one set, layout, and the content sets under the node. The ValueTree node is the
 * stored state, and handleTrackPropertyChange() carries its changes into cached members and
 * atomics. That handler also writes properties back, so it can be entered again from within
 * itself. Solo arrives separately, through a Value taken from the owner, in valueChanged().
 * Visibility and blocking travel down childTracks, which collectChildTracks() has to fill first.
 * The owner may be gone, so ownerView is tested before use.
 */
#include "tracks/TimelineTrack.h"

#include "engine/PlayedSet.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tracks/ViewAxis.h"
#include "tracks/TrackStrip.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <limits>
#include <map>

namespace
{
// ARGB colours for the mute and trigger-block buttons; the neutral one serves both.
constexpr juce::uint32 neutralButtonColour = 0x803C3C3C;
constexpr juce::uint32 soloedOutColour = 0xCCFFA500;
constexpr juce::uint32 blockedByGroupColour = 0xFFFFA500;
constexpr juce::uint32 childBlockedColour = 0xFF800080;

// A lane taller than any screen: room enough, and far from overflowing the layout's sums.
constexpr int maxLaneHeight = 1 << 16;

/** The set a restricted track is shown in: -1 (or any negative value) for every set. */
int readVisibleInSet (const juce::ValueTree& trackNode)
{
    return readStoredInt (trackNode.getProperty (IDs::trackVisibleInSet, -1), -1);
}

/** `selectedSetIndex` of the set list: the viewed set, 0..255. */
int readSelectedSetIndex (const juce::ValueTree& masterSets)
{
    return readStoredInt (masterSets.getProperty (IDs::selectedSetIndex), 0, 0, TimelineTrack::numSets - 1);
}

bool isSpecialTrackType (const juce::Identifier& type)
{
    // These types get no pinToTop default in the constructor.
    return type == IDs::regionTrackNode || type == IDs::signatureTrackNode || type == IDs::tempoTrackNode;
}

bool inheritsBlocking (const juce::Identifier& type)
{
    // Only these types look through their ancestors for a block when they are built; an audio or
    // timecode lane does not.
    return type == IDs::noteTrackNode || type == IDs::triggerTrackNode || type == IDs::cameraTrackNode
        || type == IDs::groupTrackNode;
}

void setButtonColour (juce::Button* button, juce::uint32 argb)
{
    // Callers pass null when the strip or its button does not exist, so that they need no test of
    // their own.
    if (button != nullptr)
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (argb));
}

} // namespace

//==============================================================================
juce::String defaultTrackName (const juce::Identifier& type)
{
    // Only a starting name: with an owner present, the constructor passes it through
    // uniqueLaneName() first.
    if (type == IDs::noteTrackNode)      return "note track";
    if (type == IDs::timecodeTrackNode)  return "timecode track";
    if (type == IDs::cameraTrackNode)    return "video switcher track";
    if (type == IDs::triggerTrackNode)   return "trigger track";
    if (type == IDs::audioTrackNode)     return "audio track";
    if (type == IDs::clickTrackNode)     return "click track";
    if (type == IDs::groupTrackNode)     return "group";
    if (type == IDs::videoTrackNode)     return "visual media track";
    return "Untitled ";
}

// Held weakly, so once the lane is deleted this reads as null and no lane in paintLaneBackground()
// matches it.
juce::WeakReference<TimelineTrack> cursorTrack;
int cursorTick = 0;

//==============================================================================
TimelineTrack::TimelineTrack (LaneView* owner, juce::ValueTree node, juce::UndoManager* um)
    : ownerView (owner), trackNode (std::move (node)), undoManager (um)
{
    const auto type = trackNode.getType();

    // A group has lanes under it and no content of its own. Its contentSetsNode stays invalid, and
    // loops over an invalid tree simply do nothing.
    if (type != IDs::groupTrackNode)
    {
        contentSetsNode = trackNode.getChildWithName (IDs::contentSets);

        if (! contentSetsNode.isValid())
        {
            contentSetsNode = juce::ValueTree (IDs::contentSets);
            trackNode.appendChild (contentSetsNode, nullptr);
        }
    }

    // Defaults here and below are written only where missing and without undo, so a loaded lane
    // keeps its values and undo does not step through them.
    if (! trackNode.hasProperty (IDs::guid))
        trackNode.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);
    if (! trackNode.hasProperty (IDs::trackSetRestricted))
        trackNode.setProperty (IDs::trackSetRestricted, false, nullptr);
    if (! trackNode.hasProperty (IDs::trackVisibleInSet))
        trackNode.setProperty (IDs::trackVisibleInSet, -1, nullptr);

    // Has to exist before updateTriggersBlocked() and valueChanged() run below, since both colour
    // its buttons.
    strip = std::make_unique<TrackStrip> (this);

    trackNode.setProperty (IDs::track, true, nullptr);

    if (! trackNode.hasProperty (IDs::name))
        trackNode.setProperty (IDs::name, (owner != nullptr ? owner->uniqueLaneName (defaultTrackName (type), this) : defaultTrackName (type)), nullptr);

    if (! trackNode.hasProperty (IDs::color))
        trackNode.setProperty (IDs::color, "ff2d2d41", nullptr);

    if (! isSpecialTrackType (type) && ! trackNode.hasProperty (IDs::pinToTop))
        trackNode.setProperty (IDs::pinToTop, false, nullptr);

    if (owner != nullptr)
    {
        // The Value refers to the owner's solo state, so a change made there reaches this lane
        // through valueChanged().
        soloState.referTo (owner->laneSoloState());
        soloState.addListener (this);

        // A node without a parent belongs to a new lane. It joins the tree with undo after its
        // defaults were written without, so one undo step takes the whole lane away.
        if (! trackNode.getParent().isValid())
            owner->laneParentNode().appendChild (trackNode, undoManager);
    }

    if (inheritsBlocking (type))
    {
        // setBlockedByParent() reports only later changes, so a lane created inside a group that
        // is already blocked has to look upwards itself. One blocked ancestor at any depth is
        // enough.
        for (auto ancestor = trackNode.getParent(); ancestor.isValid(); ancestor = ancestor.getParent())
        {
            // The walk ends at the container of the top-level lanes, before its own properties are
            // looked at.
            if (ancestor.hasType (IDs::timelineNode) || (owner != nullptr && ancestor == owner->laneParentNode()))
                break;

            if ((bool) ancestor.getProperty (IDs::triggersBlocked))
            {
                blockedByParent = true;
                break;
            }
        }
    }

    // Follows the search above, as the effective state combines the lane's own block with
    // blockedByParent.
    updateTriggersBlocked();

    // A lane whose node never stored `soloTrack` gets no replay of it: take the
    // timeline's solo state now, or it would play while another lane is soloed.
    if (owner != nullptr && ! trackNode.hasProperty (IDs::soloTrack))
        valueChanged (soloState);
}

TimelineTrack::~TimelineTrack()
{
    // Done first, while this is still a whole object, so the owner's selection keeps no pointer to
    // a deleted lane.
    if (auto* owner = ownerView.get())
        owner->deselectLane (this);

    // An update still waiting in the message queue must not run on an object that is being taken
    // apart.
    cancelPendingUpdate();
    soloState.removeListener (this);
    // The strip was given a pointer to this lane, so it goes while the lane's members still exist.
    strip.reset();
}

//==============================================================================
TimelineTrack::ContentRange TimelineTrack::getContentRange()
{
    return {};
}

juce::UndoManager* TimelineTrack::getProjectUndoManager() const noexcept
{
    return undoManager;
}

MainTimeline* TimelineTrack::getMainTimeline() const noexcept
{
    auto* owner = ownerView.get();
    return owner != nullptr ? owner->laneMainTimeline() : nullptr;
}

const TempoMap* TimelineTrack::getMainTempoMap() const noexcept
{
    auto* owner = ownerView.get();
    return owner != nullptr ? owner->mainTempoMap() : nullptr;
}

bool TimelineTrack::isUndoingOrRedoing() const noexcept
{
    const auto* um = getProjectUndoManager();
    return um != nullptr && um->isPerformingUndoRedo();
}

void TimelineTrack::writeWithoutUndo (juce::ValueTree node, const juce::Identifier& property, const juce::var& value)
{
    // ValueTree tells its listeners only when the stored value changes.
    node.setProperty (property, value, nullptr);
}

//==============================================================================
juce::ValueTree TimelineTrack::getContentSet (bool addIfMissing, bool playedSet)
{
    // The played and the viewed set can differ, so the caller says which one it means.
    const int index = playedSet ? playedSetIndex.load() : viewedSetIndex.load();

    for (const auto& set : contentSetsNode)
        if (set.hasType (IDs::contentSet) && setIndexOf (set) == index)
            return set;

    // No such set is stored, so a new one is made. The caller always gets a valid tree, but unless
    // it was added here it hangs in no tree, and what is written to it reaches neither the lane
    // nor the project.
    juce::ValueTree set (IDs::contentSet);
    set.setProperty (IDs::setIndex, index, nullptr);

    if (addIfMissing && contentSetsNode.isValid())
        contentSetsNode.appendChild (set, getProjectUndoManager());

    return set;
}

int TimelineTrack::getDefaultContentDuration (int kind, int startTicks)
{
    const auto& defaults = kind == TrackType::trigger ? defaultTriggerDuration : defaultNoteDuration;

    // A length in seconds is laid off from the start position and turned back into ticks, since
    // the tempo there, and any change of it on the way, decides how many ticks it covers.
    if (defaults.durationType == 1)
        return currentSecondsToTicks (-1, currentTicksToSeconds (startTicks, -1) + (double) defaults.value) - startTicks;

    // Other duration types scale the value by 480, so 0.5 gives 240 ticks whatever the tempo.
    return (int) (defaults.value * 480.0f);
}

//==============================================================================
void TimelineTrack::handleTrackPropertyChange (const juce::ValueTree& tree, const juce::Identifier& property)
{
    // clearSet on the set list works as a command: its value is not read, and the set emptied is
    // the one selected there.
    if (tree.hasType (IDs::masterSets) && property == IDs::clearSet)
    {
        clearSet (readSelectedSetIndex (tree));
        return;
    }

    if (tree != trackNode)
        return;

    if (property == IDs::trackSetRestricted)
    {
        if ((bool) trackNode.getProperty (IDs::trackSetRestricted))
        {
            // The restriction was switched on without saying which set. restrictToViewedSet() then
            // finishes the job itself, possibly only after a dialog is answered, so nothing more
            // is done here.
            if (readVisibleInSet (trackNode) < 0)
            {
                restrictToViewedSet();
                return;
            }
        }
        else
        {
            // Lifting the restriction also clears the set index, or the lane would stay hidden in
            // other sets.
            writeWithoutUndo (trackNode, IDs::trackVisibleInSet, -1);
        }

        finishRestriction();
        return;
    }

    if (property == IDs::trackVisibleInSet)
    {
        restrictedSetIndex = readVisibleInSet (trackNode);
        return;
    }

    if (property == IDs::pinToTop)
    {
        pinnedToTop = (bool) trackNode.getProperty (IDs::pinToTop);
        placeInPinnedOrRegularArea();
        return;
    }

    // Stands apart from the chain below so that colourArgb is already new when the colour branch
    // notifies the items and repaints.
    if (property == IDs::color)
        colourArgb = (juce::uint32) trackNode.getProperty (IDs::color).toString().getHexValue32();

    if (property == IDs::volume)
    {
        volumeGain.store ((double) trackNode.getProperty (IDs::volume));
    }
    else if (property == IDs::pan)
    {
        updatePanGains();
    }
    else if (property == IDs::audioOutput)
    {
        // A 64-bit hash fits in an atomic, so another thread can compare outputs without touching
        // a String.
        audioOutputHash.store (trackNode.getProperty (IDs::audioOutput).toString().hashCode64());
    }
    else if (property == IDs::name)
    {
        notifyItems (IDs::parent_trackName);
    }
    else if (property == IDs::color)
    {
        colourText = trackNode.getProperty (IDs::color).toString();
        notifyItems (IDs::parent_color);
        repaint();
    }
    else if (property == IDs::height)
    {
        // layoutTrack() writes laneHeight back to this property. The value is the same by then, so
        // no second change is reported and the layout does not run in circles.
        laneHeight = readStoredInt (trackNode.getProperty (IDs::height), 100, 0, maxLaneHeight);

        if (auto* owner = ownerView.get())
            owner->relayoutLanes();
    }
    else if (property == IDs::muteTrack)
    {
        if ((bool) trackNode.getProperty (IDs::muteTrack))
        {
            // Mute and solo exclude each other. Clearing soloTrack can enter this handler again,
            // which works out soloedOut and silent. The write of muteTrack after it reports
            // nothing unless something changed the value in between.
            writeWithoutUndo (trackNode, IDs::soloTrack, false);
            writeWithoutUndo (trackNode, IDs::muteTrack, true);
            muted = true;
            silent.exchange (true);
        }
        else
        {
            muted = false;
            // Unmuting does not make the lane sound by itself: it stays silent while another
            // lane's solo shuts it out.
            silent.exchange (soloedOut);
        }

        applyVolume();
    }
    else if (property == IDs::soloTrack)
    {
        if ((bool) trackNode.getProperty (IDs::soloTrack))
        {
            // Enters the handler again if the lane was muted, which clears muted before silent is
            // worked out below.
            writeWithoutUndo (trackNode, IDs::muteTrack, false);
            setButtonColour (strip != nullptr ? strip->muteButton.get() : nullptr, neutralButtonColour);
            soloedOut = false;
        }
        else if ((bool) soloState.getValue())
        {
            setButtonColour (strip != nullptr ? strip->muteButton.get() : nullptr, soloedOutColour);
            soloedOut = true;
        }

        // The two reasons for silence are kept apart and joined only here, so ending one does not
        // lift the other.
        silent.exchange (muted || soloedOut);
        applyVolume();
    }
}

void TimelineTrack::restrictToViewedSet()
{
    // Read once and carried into the dialog's callback, so the answer applies to the set that was
    // on view when the question was asked.
    const int viewed = viewedSetIndex.load();
    bool otherSetsHaveItems = false;

    for (const auto& set : contentSetsNode)
        if (setIndexOf (set) != viewed && set.getNumChildren() > 0)
            otherSetsHaveItems = true;

    // Empty content sets do not count. With nothing to lose elsewhere, the restriction is made
    // without asking.
    if (! otherSetsHaveItems)
    {
        writeWithoutUndo (trackNode, IDs::trackVisibleInSet, viewed);
        finishRestriction();
        return;
    }

    DialogMessage question;
    question.icon = juce::MessageBoxIconType::WarningIcon;
    question.title = "Delete Content?";
    question.message = "This track contains content in other sets.\n\n"
                       "If you hide it in all other sets, that content will be permanently deleted.\n\n"
                       "Do you want to continue?";
    question.buttons = { "Continue and delete Content", "Cancel" };

    // The callback can run long after this method has returned, so it holds the lane weakly
    // instead of capturing this.
    juce::WeakReference<TimelineTrack> self (this);

    DialogService::getInstance().showMessageBox (question, [self, viewed] (int answer)
    {
        auto* track = self.get();

        if (track == nullptr)
            return;

        // The restriction may have been withdrawn (or made) while the box was open:
        // then the answer no longer applies and nothing is deleted.
        if (! (bool) track->trackNode.getProperty (IDs::trackSetRestricted)
            || readVisibleInSet (track->trackNode) >= 0)
        {
            track->finishRestriction();
            return;
        }

        // 0 is the first button, the one that deletes; every other answer counts as a refusal.
        if (answer != 0)
        {
            // Writing false runs the handler again, which leaves the track shown everywhere.
            writeWithoutUndo (track->trackNode, IDs::trackSetRestricted, false);
            track->finishRestriction();
            return;
        }

        // The operator may have switched sets while the box was open: keep the set asked about.
        for (auto set : track->contentSetsNode)
            if (setIndexOf (set) != viewed)
                for (int i = set.getNumChildren(); --i >= 0;)
                    set.removeChild (i, track->getProjectUndoManager());

        writeWithoutUndo (track->trackNode, IDs::trackVisibleInSet, viewed);
        track->finishRestriction();
    });
}

void TimelineTrack::finishRestriction()
{
    // Read back from the node, so the cached index is right whichever path wrote the property, or
    // if none did.
    restrictedSetIndex = readVisibleInSet (trackNode);
}

void TimelineTrack::placeInPinnedOrRegularArea()
{
    auto* owner = ownerView.get();

    if (owner == nullptr)
        return;

    auto& area = owner->laneArea (pinnedToTop);

    // Already in the right area, for instance when the property is replayed with the same value;
    // nothing is moved and no layout is run.
    if (getParentComponent() == &area)
        return;

    if (strip != nullptr)
    {
        strip->setVisible (true);
        owner->addLaneHeader (*strip, pinnedToTop);
    }

    // Adding a component to a new parent takes it out of the old one in JUCE, so no separate
    // removal is needed.
    area.addAndMakeVisible (this);
    // The items are components of their own and do not move with the lane, so they are brought
    // over before the layout runs.
    reparentContentComponents();
    owner->relayoutLanes();
}

void TimelineTrack::notifyItems (const juce::Identifier& message)
{
    // Nothing is stored on the items. sendPropertyChangeMessage() fires their property callback
    // with a name that stands for a change in the lane.
    for (const auto& set : contentSetsNode)
        for (auto item : set)
            item.sendPropertyChangeMessage (message);
}

void TimelineTrack::valueChanged (juce::Value& value)
{
    // Subclasses pass their own values through here as well; only the shared solo state concerns
    // this class.
    if (! value.refersToSameSourceAs (soloState))
        return;

    const bool someSoloed = (bool) soloState.getValue();
    auto* muteButton = strip != nullptr ? strip->muteButton.get() : nullptr;

    // The lane may sound if no lane is soloed or if it is soloed itself. In all other cases it is
    // shut out, and its mute button shows that without muted being set.
    if (! someSoloed || (bool) trackNode.getProperty (IDs::soloTrack))
    {
        setButtonColour (muteButton, neutralButtonColour);
        soloedOut = false;
    }
    else
    {
        setButtonColour (muteButton, soloedOutColour);
        soloedOut = true;
    }

    silent.exchange (muted || soloedOut);
    applyVolume();
}

//==============================================================================
bool TimelineTrack::updateTriggersBlocked()
{
    const bool own = (bool) trackNode.getProperty (IDs::triggersBlocked);
    // The effective state is kept apart from the stored one: a block from above does not alter the
    // lane's own triggersBlocked, which counts again once the parent's block is lifted.
    triggersBlockedEffective.exchange (own || blockedByParent);

    // With a block of its own the button's colour is left alone; the colours below are only for
    // blocks that come from elsewhere.
    if (own)
        return true;

    auto* button = strip != nullptr ? strip->triggerBlockButton.get() : nullptr;
    // A parent's block outranks blocked children, as it is the one that affects this lane.
    setButtonColour (button, blockedByParent ? blockedByGroupColour
                                             : childTriggersBlocked ? childBlockedColour : neutralButtonColour);
    return false;
}

void TimelineTrack::setBlockedByParent (bool blocked)
{
    blockedByParent = blocked;

    // A lane with its own block already blocks its children, so a change further up makes no
    // difference to them and is not passed on.
    if (! (bool) trackNode.getProperty (IDs::triggersBlocked))
        for (auto& child : childTracks)
            child->setBlockedByParent (blocked);

    updateTriggersBlocked();
}

void TimelineTrack::updateVisibility (bool parentVisible)
{
    const int viewed = viewedSetIndex.load();
    // A lane restricted to set 3 is hidden while set 5 is on view. Its children get this result as
    // their parentVisible, so a hidden group hides everything under it whatever their own
    // restriction.
    const bool visible = parentVisible && (restrictedSetIndex < 0 || restrictedSetIndex == viewed);

    setVisible (visible);

    if (strip != nullptr)
        strip->setVisible (visible);

    for (auto& child : childTracks)
        child->updateVisibility (visible);

    // Stored without undo, as it follows from the view and is not an edit.
    writeWithoutUndo (trackNode, IDs::trackVisible, visible);
}

void TimelineTrack::collectChildTracks()
{
    // Started afresh each time, so lanes that have left the group drop out, and calling it twice
    // adds no duplicates.
    childTracks.clear();
    auto* owner = ownerView.get();

    if (owner == nullptr)
        return;

    for (const auto& childNode : trackNode)
    {
        // Not every child node belongs to a lane; those for which the owner finds none are
        // skipped.
        if (auto child = owner->laneOfNode (childNode))
        {
            child->parentTrack = this;
            childTracks.push_back (child);
        }
    }

    // Only groups can hold further lanes, so the descent stops at all other types.
    for (auto& child : childTracks)
        if (child->trackType == TrackType::group)
            child->collectChildTracks();
}

int TimelineTrack::layoutTrack (int x, int y, int width, int depth)
{
    if (restrictedSetIndex >= 0 && restrictedSetIndex != (int) viewedSetIndex.load())
    {
        setVisible (false);

        if (strip != nullptr)
            strip->setVisible (false);

        // A hidden lane takes up no room: y goes back unchanged and the next lane moves up into
        // its place.
        return y;
    }

    setVisible (true);

    if (strip != nullptr)
        strip->setVisible (true);

    writeWithoutUndo (trackNode, IDs::height, laneHeight);
    setBounds (x, y, width, laneHeight);
    writeWithoutUndo (trackNode, IDs::trackEndY, y + laneHeight);
    // With y at 100 and a height of 50, trackEndY is 150 and trackMidY is 125. The caller passes
    // the returned 150 on as the next lane's y.
    writeWithoutUndo (trackNode, IDs::trackMidY, y + laneHeight * 0.5);

    if (strip != nullptr)
        strip->nestingDepth = depth;

    return y + laneHeight;
}

void TimelineTrack::setTrackY (int y)
{
    laneTop = y;
    // trackY holds the lane's middle, not its top: y at 100 and a height of 50 store 125. It uses
    // the component's height, so setBounds() must have run before.
    writeWithoutUndo (trackNode, IDs::trackY, y + getHeight() * 0.5);
}

int TimelineTrack::storeHeight()
{
    writeWithoutUndo (trackNode, IDs::height, laneHeight);
    return laneHeight;
}

//==============================================================================
void TimelineTrack::paintLaneBackground (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (juce::Colour (0x1A3C3C3Cu));

    if (auto* owner = ownerView.get(); owner != nullptr && owner->isLaneSelected (this))
        g.fillAll (juce::Colour (0x1AFFFFFFu));

    g.setColour (juce::Colour (0xCC000000u));
    g.drawLine (0.0f, h, w, h, 2.0f);

    if (rangeActive)
    {
        // The range may have been drawn from right to left, so the ends are put in order first;
        // otherwise the width would be negative.
        const auto x0 = ticksToX (juce::jmin (rangeStartTick, rangeEndTick));
        const auto x1 = ticksToX (juce::jmax (rangeStartTick, rangeEndTick));
        g.setColour (juce::Colour (0x33D3D3D3u));
        g.fillRect (x0, 0.0f, x1 - x0, h);
        // Remembered from the painted range, so it is only as current as the last paint.
        rangeBounds = { (double) x0, 0.0, (double) (x1 - x0), (double) h };

        const auto hx = ticksToX (hoverTick);
        // The hover line is light outside the range and dark inside it, so that it stands out
        // against the range's fill.
        g.setColour (juce::Colour (hx < x0 || hx > x1 ? 0xFFD3D3D3u : 0xFF555555u));
        g.drawVerticalLine ((int) hx, 0.0f, h);
    }
    else if (rangeBounds.getWidth() > 0.0 && rangeBounds.getHeight() > 0.0)
    {
        // The first paint after a range ends only clears the remembered bounds; the hover line
        // returns with the paint after that.
        rangeBounds = {};
    }
    else if (hoverActive)
    {
        g.setColour (juce::Colour (0x4CD3D3D3u));
        g.drawVerticalLine ((int) ticksToX (hoverTick), 0.0f, h);
    }

    if (cursorTrack.get() == this)
    {
        g.setColour (juce::Colour (0xFF646464u));
        g.drawVerticalLine ((int) ticksToX (cursorTick), 0.0f, h);
    }
}

//==============================================================================
void TimelineTrack::copyViewedSetContentsTo (int setIndex)
{
    if (trackNode.hasType (IDs::groupTrackNode) || ! contentSetsNode.isValid())
        return;

    // If the viewed set has no node, this yields an empty one, and the target set ends up empty
    // too.
    auto copy = getContentSet (false, false).createCopy();

    // The copies live beside their originals, so each needs a guid of its own.
    for (auto item : copy)
        item.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);

    // Must come before the copy below, which takes over the properties too and would otherwise
    // give the target the viewed set's index.
    copy.setProperty (IDs::setIndex, setIndex, nullptr);

    for (auto existing : contentSetsNode)
    {
        if (setIndexOf (existing) == setIndex)
        {
            // Replaces what the target set held; nothing is merged.
            existing.copyPropertiesAndChildrenFrom (copy, getProjectUndoManager());
            return;
        }
    }

    contentSetsNode.appendChild (copy, getProjectUndoManager());
}

void TimelineTrack::selectContents (const std::vector<ContentBase*>& contents)
{
    if (auto* owner = ownerView.get())
    {
        auto& selection = owner->selectedItemList();

        for (auto* content : contents)
        {
            // The selection is kept sorted by address, so a binary search finds the place, and an
            // item that is already selected is not added twice.
            auto pos = std::lower_bound (selection.begin(), selection.end(), content);

            if (pos == selection.end() || *pos != content)
                selection.insert (pos, content);
        }

        // Told once after all the insertions, not once per item.
        owner->itemSelectionChanged();
    }

    repaint();
}

void TimelineTrack::moveContentIntoSets (const juce::Identifier& contentType)
{
    // With no loose items of this type there is nothing to move, and no set 0 is created for
    // nothing.
    if (! trackNode.getChildWithName (contentType).isValid() || ! contentSetsNode.isValid())
        return;

    juce::ValueTree firstSet;

    for (const auto& set : contentSetsNode)
        if (setIndexOf (set) == 0)
            firstSet = set;

    if (! firstSet.isValid())
    {
        firstSet = juce::ValueTree (IDs::contentSet);
        firstSet.setProperty (IDs::setIndex, 0, nullptr);
        contentSetsNode.appendChild (firstSet, nullptr);
    }

    // Looks for the first remaining child again on each round, because removing children while
    // iterating over them would skip some.
    for (auto child = trackNode.getChildWithName (contentType); child.isValid();
         child = trackNode.getChildWithName (contentType))
    {
        // A node can have only one parent, so it leaves the track before it joins the set. Both
        // steps go without undo, as this rearranges stored data and is not an edit.
        trackNode.removeChild (child, nullptr);
        firstSet.appendChild (child, nullptr);
    }
}

//==============================================================================
void TimelineTrack::rebuildTrackTriggers()
{
    auto record = std::make_shared<TriggerInfo>();

    // For other track types the record stays empty but is still published, so a reader always
    // finds one.
    if (trackType == TrackType::note || trackType == TrackType::trigger)
        compileTriggerInfo (*record, trackNode.getChildWithName (IDs::triggersNode),
                            trackNode.getProperty (IDs::name).toString());

    // The replaced record may still be in use by a reader, so it is freed in a later async pass.
    if (publishedTrackTriggers.publish (std::move (record)))
        triggerAsyncUpdate();
}

//==============================================================================
// Content sets

int TimelineTrack::setIndexOf (const juce::ValueTree& contentSet)
{
    // The whole int range: a set index outside 0..255 stays outside and is ignored.
    return readStoredInt (contentSet.getProperty (IDs::setIndex), 0);
}

juce::ValueTree TimelineTrack::findContentSetsNode() const
{
    // Looks the child up in the node as long as the member has not been set.
    return contentSetsNode.isValid() ? contentSetsNode : trackNode.getChildWithName (IDs::contentSets);
}

juce::ValueTree TimelineTrack::findContentSet (int setIndex) const
{
    for (const auto& set : findContentSetsNode())
        if (set.hasType (IDs::contentSet) && setIndexOf (set) == setIndex)
            return set;

    // Unlike getContentSet(), this returns an invalid tree when the set is missing, so callers
    // have to test isValid().
    return {};
}

void TimelineTrack::removeContentSet (int setIndex)
{
    auto set = findContentSet (setIndex);
    if (! set.isValid())
        return;

    auto* um = getProjectUndoManager();

    // The items are taken out one by one before their set, so listeners hear of each removal and
    // undo brings each back. Going from the end keeps the remaining indices valid.
    for (int i = set.getNumChildren(); --i >= 0;)
        set.removeChild (i, um);

    set.getParent().removeChild (set, um);
}

void TimelineTrack::pruneDuplicateContentSets()
{
    auto sets = findContentSetsNode();
    if (! sets.isValid())
        return;

    std::map<int, juce::ValueTree> kept;

    for (auto child : sets)
    {
        if (! child.hasType (IDs::contentSet))
            continue;

        auto found = kept.find (setIndexOf (child));

        // The first set with an index is kept, and a later one replaces it only if it has two
        // items or more. With three sets of index 3 holding 1, 0 and 4 items, the third is kept.
        if (found == kept.end())
            kept[setIndexOf (child)] = child;
        else if (child.getNumChildren() >= 2)
            found->second = child;
    }

    // Removal is a second pass, as the choice is settled only once all sets have been seen. It
    // goes backwards so that removing one does not shift those still to be checked.
    for (int i = sets.getNumChildren(); --i >= 0;)
    {
        auto child = sets.getChild (i);
        if (! child.hasType (IDs::contentSet))
            continue;

        auto found = kept.find (setIndexOf (child));
        // ValueTree compares by identity, so two sets with the same content still count as
        // different and only the chosen node survives.
        if (found == kept.end() || found->second != child)
            sets.removeChild (i, nullptr);
    }
}
