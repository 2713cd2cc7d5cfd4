/*
 * Rebuilds a property panel from the current selection and keeps it in step with the project tree.
 * constructPanel saves which sections are open, clears the panel and calls one builder, chosen by
 * the number of selected tracks plus items. The set and multi-selection builders point shownNode
 * at the node behind their rows, and changes to it come back through the value tree callbacks,
 * which refresh the duration text, copy an edit to the selection or queue a rebuild. SetListWatch
 * follows the list of sets separately, whatever node is shown.
 */
#include "timeline/TimelineTrackInfo.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "model/TrackKinds.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"
#include "ui/ZorPropertyComponent.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/MutliLinePropertyComponent.h"
#include "ui/ZorSimpleTimePropertyComponent.h"
#include "timeline/ZorSetListItemPropertyComponent.h"
#include "ui/TwoFunctionsButtonPropertyComponent.h"
#include "timeline/InspectorEditorRows.h"
#include "timeline/MasterSets.h"

#include <algorithm>
#include <cmath>

namespace
{
// The `contentDurationType` value that keeps a track's items out of the total duration of a
// multi-selection.
constexpr int contentDurationGo = 2;
const juce::String setsTitle ("Sets");
} // namespace

//==============================================================================
TimelineTrackInfo::TimelineTrackInfo (MainTimeline* mainTimeline, juce::UndoManager* um, juce::ValueTree editorNode)
    : TimelineTrackInfo (mainTimeline, um)
{
    start (editorNode);
}

TimelineTrackInfo::TimelineTrackInfo (MainTimeline* mainTimeline, juce::UndoManager* um)
    : shownNode (IDs::editorNode),
      sectionStates (IDs::editorNode),
      backgroundGradient (juce::Colour (0xff14141a), 0.0f, 0.0f, juce::Colour (0xff1d1e2a), 300.0f, 1000.0f, false),
      timeline (mainTimeline),
      undoManager (um)
{
    propertyPanel.messageWhenEmpty = "(nothing selected)";
    addAndMakeVisible (propertyPanel);

    // The callbacks may capture `this` because the watch is a member: its destructor unregisters
    // it and cancels its pending update before the inspector is gone.
    if (timeline != nullptr)
        setListWatch.watch (timeline->masterSets, [this]
        {
            // With something selected the list is not shown; it is built when the
            // selection empties.
            if (timeline->selectedTracks.empty() && timeline->selectedItems.empty())
                triggerAsyncUpdate();
        },
        [this] { refreshSetOverlapMarks(); });
}

TimelineTrackInfo::SetListWatch::~SetListWatch()
{
    cancelPendingUpdate();
    sets.removeListener (this);
}

void TimelineTrackInfo::SetListWatch::watch (juce::ValueTree masterSets, std::function<void()> changed,
                                             std::function<void()> timingChanged)
{
    // Listeners belong to the ValueTree object, not to the node it refers to. Leaving the old list
    // before the assignment and joining the new one after it keeps exactly one registration, on
    // the current list.
    sets.removeListener (this);
    sets = masterSets;
    onSetsChanged = std::move (changed);
    onTimingChanged = std::move (timingChanged);
    sets.addListener (this);
}

void TimelineTrackInfo::SetListWatch::valueTreePropertyChanged (juce::ValueTree& set, const juce::Identifier& property)
{
    // The listener also hears changes deeper in the tree, so only direct set children count.
    // Several timing properties changed in one go lead to a single refresh, as the update is
    // asynchronous.
    if (set.getParent() == sets && set.hasType (IDs::masterSet)
        && (property == IDs::timecodeStart || property == IDs::timecodeStartOffsetInSet || property == IDs::startTicks
            || property == IDs::durationTick || property == IDs::tempoChange))
        triggerAsyncUpdate();
}

void TimelineTrackInfo::SetListWatch::handleAsyncUpdate()
{
    if (onTimingChanged != nullptr)
        onTimingChanged();
}

void TimelineTrackInfo::SetListWatch::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == sets && child.hasType (IDs::masterSet))
    {
        // The inspector's callback only queues a rebuild, so no row is deleted while the tree is
        // still notifying its listeners.
        if (onSetsChanged != nullptr)
            onSetsChanged();

        // A set added or taken away changes whether the others overlap.
        triggerAsyncUpdate();
    }
}

void TimelineTrackInfo::SetListWatch::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // Removal needs the same two reactions, and the added handler looks only at the parent and the
    // child's type, which still hold for a removed child.
    valueTreeChildAdded (parent, child);
}

void TimelineTrackInfo::start (juce::ValueTree editorNode)
{
    shownNode.addListener (this);
    setShownNode (editorNode);
    constructPanel();
}

TimelineTrackInfo::~TimelineTrackInfo()
{
    // A queued rebuild must not run on a half-destroyed inspector, and clearing the panel here
    // deletes the rows while the members they are bound to still exist.
    cancelPendingUpdate();
    shownNode.removeListener (this);
    propertyPanel.clear();
}

//==============================================================================
void TimelineTrackInfo::setShownNode (juce::ValueTree node)
{
    // The registration sits on the member `shownNode` itself, so it is taken off before the member
    // is pointed at another node and put back afterwards.
    shownNode.removeListener (this);
    shownNode = node;
    shownNode.addListener (this);
}

juce::ValueTree TimelineTrackInfo::sectionStateFor (const juce::String& title)
{
    // The title becomes the child's type name, so it must not be empty; constructPanel skips
    // untitled sections for that reason. No undo manager is passed, which keeps opening and
    // closing sections out of the undo history.
    return sectionStates.getOrCreateChildWithName (juce::Identifier (title), nullptr);
}

juce::Value TimelineTrackInfo::bound (juce::ValueTree node, const juce::Identifier& property, bool undoable) const
{
    if (! node.isValid())
        return {};

    return node.getPropertyAsValue (property, undoable ? undoManager : nullptr);
}

bool TimelineTrackInfo::isOnGoTrack (const ContentBase& item) const
{
    // An item without a track counts as not being on such a track, so its duration is included in
    // totals.
    return item.track != nullptr
        && readStoredInt (item.track->trackNode.getProperty (IDs::contentDurationType), 1) == contentDurationGo;
}

//==============================================================================
void TimelineTrackInfo::constructPanel()
{
    if (timeline == nullptr)
        return;

    // A rebuild asked for meanwhile (a set the buttons just added) is this one.
    cancelPendingUpdate();

    // The open states have to be read before propertyPanel.clear() below, which discards the
    // sections holding them. "Sets" also has its own flag, because addRememberedSection would open
    // a title it has not seen, while this section starts closed.
    auto& sections = propertyPanel.propertyHolderComponent->sections;

    for (auto* section : sections)
        if (section->getName() == setsTitle)
            setsSectionOpen = section->isOpen;

    for (auto* section : sections)
        if (section->getName().isNotEmpty())
            sectionStateFor (section->getName()).setProperty (IDs::sectionOpen, section->isOpen, nullptr);

    const auto& tracks = timeline->selectedTracks;
    const auto& items = timeline->selectedItems;
    const auto n = tracks.size() + items.size();

    TimelineTrack* selectedTrack = nullptr;
    ContentBase* selectedItem = nullptr;

    // Only a single selection can be skipped as unchanged. With nothing or with two or more things
    // selected, each call rebuilds, and lastSelected is reset so that returning to the earlier
    // single thing builds its rows again.
    if (n == 1)
    {
        selectedTrack = tracks.size() == 1 ? tracks.front() : nullptr;
        selectedItem = selectedTrack == nullptr ? items.front() : nullptr;
        const void* obj = selectedTrack != nullptr ? static_cast<const void*> (selectedTrack)
                                                   : static_cast<const void*> (selectedItem);
        // This is compared with shownNode below, so the skip takes effect only when shownNode is
        // the selected object's own node.
        const auto node = selectedTrack != nullptr ? selectedTrack->trackNode : selectedItem->item;

        // An object at the address of one destroyed since would not be the same thing:
        // the node must match too.
        if (obj == lastSelected && node == shownNode && ! forceRebuild)
            return;

        lastSelected = obj;
    }
    else
    {
        lastSelected = nullptr;
    }

    // Stays raised until the function returns, by whatever path. Without it, child nodes added by
    // a builder would reach valueTreeChildAdded and queue a further rebuild.
    const juce::ScopedValueSetter<bool> building (rebuilding, true);
    ++rebuildCount;

    // Emptied first so that a selection whose rows set no duration does not inherit the text of
    // the previous one.
    durationText = juce::String();
    propertyPanel.clear();
    propertyPanel.updatePropHolderLayout();

    if (n >= 2)
        buildMultiSelectionSections();
    else if (n == 0)
        buildSetSections();
    else if (selectedTrack != nullptr)
        buildTrackSections (*selectedTrack);
    else
        buildItemSections (*selectedItem);

    resized();

    // The scroll position is restored only after the new rows are laid out, since a viewport
    // limits its position to the size of its content. The flag is lowered last because the early
    // return above depends on it.
    if (forceRebuild)
    {
        propertyPanel.viewport.setViewPosition (0, savedScrollY);
        forceRebuild = false;
    }
}

void TimelineTrackInfo::addRememberedSection (const juce::String& title, const juce::Array<juce::PropertyComponent*>& rows)
{
    auto& sections = propertyPanel.propertyHolderComponent->sections;

    if (sections.isEmpty())
        propertyPanel.propertyHolderComponent->setSize (propertyPanel.getWidth(), 1);

    // The section is added open and then fetched with getLast(), which relies on addSection
    // putting it at the end. If the remembered state is closed, `open` is false while isOpen is
    // true, and setOpen(false) folds it.
    propertyPanel.addSection (title, rows, true);
    auto* section = sections.getLast();
    section->lookAndFeelChanged();

    const bool open = (bool) sectionStateFor (title).getProperty (IDs::sectionOpen, true);

    if (open != section->isOpen)
        section->setOpen (open); // shows or hides the rows and lays the panel out again
}

//==============================================================================
void TimelineTrackInfo::handleAsyncUpdate()
{
    constructPanel();
}

void TimelineTrackInfo::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes in nodes below the shown one also arrive here and are ignored; only the shown node's
    // own properties matter.
    if (tree != shownNode || ! shownNode.isValid() || timeline == nullptr)
        return;

    if (shownNode.hasType (IDs::multiSelection))
    {
        copyMultiSelectionEdit (property);
        return;
    }

    // The duration row shares this Value, so assigning to it updates the text in place. No rebuild
    // is needed, and a field being edited keeps its state.
    if (timeline->selectedItems.size() == 1 && timeline->selectedTracks.empty()
        && (property == IDs::durationTick || property == IDs::startTicks || property == IDs::durationSeconds))
        durationText = formatDuration (timeline->selectedItems.front()->getDurationSeconds(), false);
}

void TimelineTrackInfo::copyMultiSelectionEdit (const juce::Identifier& property)
{
    // Undoing a multi-selection edit reverts the copies itself; nothing is copied then.
    if (undoManager != nullptr && undoManager->isPerformingUndoRedo())
        return;

    // The edit has landed in the temporary multi-selection node; from here it is written to the
    // real nodes. With two tracks and three items selected, a colour is written five times, a name
    // or comment three times to the items alone, and a switcher source only to items of type
    // cameraNode. Other properties are not copied.
    const auto value = shownNode.getProperty (property);

    if (property == IDs::color)
    {
        for (auto* track : timeline->selectedTracks)
            track->trackNode.setProperty (property, value, undoManager);

        for (auto* item : timeline->selectedItems)
            item->item.setProperty (property, value, undoManager);
    }
    else if (property == IDs::videoSwitcherSourceIndex)
    {
        for (auto* item : timeline->selectedItems)
            if (item->item.hasType (IDs::cameraNode))
                item->item.setProperty (property, value, undoManager);
    }
    else if (property == IDs::name || property == IDs::contentComment)
    {
        for (auto* item : timeline->selectedItems)
            item->item.setProperty (property, value, undoManager);
    }
}

void TimelineTrackInfo::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // Children the rebuild adds itself (an empty `triggersNode`, `ma3Node` or
    // `inputTriggers`) are already shown.
    if (rebuilding || shownNode.hasType (IDs::cameraTrackNode))
        return;

    // The selected object is still the same, so constructPanel would skip the rebuild; the flag
    // forces it. The scroll position is noted now, before the rows are thrown away. Other child
    // types only queue an ordinary request, which a single unchanged selection ignores.
    if (child.hasType (IDs::singleTrigger) || child.hasType (IDs::ma3Node))
    {
        forceRebuild = true;
        savedScrollY = propertyPanel.viewport.getViewPositionY();
    }

    triggerAsyncUpdate();
}

void TimelineTrackInfo::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    valueTreeChildAdded (parent, child);
}

//==============================================================================
void TimelineTrackInfo::resized()
{
    // The extra width makes room for the scroll bar inside the right margin. At a width of 300
    // with a bar of 8 the panel is 288 wide and ends at 298, leaving 280 for the rows beside the
    // bar.
    propertyPanel.setBounds (10, 10, getWidth() - 20 + propertyPanel.viewport.getScrollBarThickness(), getHeight() - 20);
}

void TimelineTrackInfo::paint (juce::Graphics& g)
{
    // The gradient has fixed end points, (0, 0) and (300, 1000), so it does not stretch with the
    // component; beyond the end its last colour continues.
    g.setGradientFill (backgroundGradient);
    g.fillAll();
}

//==============================================================================
// Set view and multi-selection

void TimelineTrackInfo::buildSetSections()
{
    // Read once, so that the whole search compares against the same index even if the viewed set
    // changes meanwhile.
    const int viewed = viewedSetIndex.load();
    juce::ValueTree shownSet;

    for (const auto& set : timeline->masterSets)
        if (set.hasType (IDs::masterSet) && readStoredInt (set.getProperty (IDs::setIndex), -1) == viewed)
            shownSet = set;

    // If no set matches, this is an invalid tree: the rows below then get free values, and the
    // delete action finds no set to act on. The buttons and the overlap marks read the set from
    // shownNode when they run.
    setShownNode (shownSet);

    auto* startRow = new ZorSimpleTimePropertyComponent ("Timecode Start", bound (shownSet, IDs::timecodeStart), true);
    // The panel takes the row over, so only a SafePointer is kept; it turns null when the next
    // rebuild deletes the row. The entries of setListRows work the same way.
    setStartRow = startRow;
    addRememberedSection ("Set properties",
                          { new ZorPropertyComponent (bound (shownSet, IDs::name), false, true),
                            new ZorColorPropertyComponent (bound (shownSet, IDs::color), undoManager), startRow });

    // Sorting happens on this copy, so the order of the sets in the project stays as it is.
    std::vector<juce::ValueTree> sets;

    for (const auto& set : timeline->masterSets)
        if (set.hasType (IDs::masterSet))
            sets.push_back (set);

    const auto startOf = [] (const juce::ValueTree& set)
    {
        const auto seconds = static_cast<double> (set.getProperty (IDs::timecodeStart, 0.0));
        // A NaN would break the ordering that the sort requires, so a start that is not finite
        // counts as 0. Starts of 3600, NaN and 10 are listed as NaN, 10, 3600; sets with equal
        // starts keep their project order.
        return std::isfinite (seconds) ? seconds : 0.0;
    };

    std::stable_sort (sets.begin(), sets.end(), [&startOf] (const auto& a, const auto& b) { return startOf (a) < startOf (b); });

    juce::Array<juce::PropertyComponent*> rows;
    setListRows.clear();

    for (const auto& set : sets)
    {
        // The row holds the timeline weakly, so a click after the timeline has been deleted does
        // nothing.
        rows.add (new ZorSetListItemPropertyComponent (set, [shown = juce::WeakReference<Timeline> (timeline)] (int setIndex)
        {
            if (auto* view = shown.get())
                if (auto* mainTimeline = view->getMainTimeline())
                    mainTimeline->setViewedSet (setIndex);
        }));
        setListRows.add (rows.getLast());
    }

    // "Delete" and "Clear" act on the set node they were built for; "Duplicate" and
    // "Add" rebuild the panel, which deletes this row while its click runs: their
    // actions call one member of the inspector and touch nothing of the row after.
    const bool severalSets = shownSet.getParent().getNumChildren() > 1;
    auto* self = this;

    // Deleting is offered only when the list has more than one child, so the last set can only be
    // cleared. Without a shown set the parent is invalid and has no children, which also leads to
    // "Clear".
    if (severalSets)
        rows.add (new TwoFunctionsButtonPropertyComponent ("Delete", [self] { self->deleteShownSet(); },
                                                           "Duplicate", [self] { self->duplicateSetAndRebuild(); },
                                                           "Add", [self] { self->addSetAndRebuild(); }, false, false));
    else
        rows.add (new TwoFunctionsButtonPropertyComponent ("Clear", [self] { self->clearShownSet(); },
                                                           "Duplicate", [self] { self->duplicateSetAndRebuild(); },
                                                           "Add", [self] { self->addSetAndRebuild(); }, false, false));

    addRememberedSection (setsTitle, rows);

    auto& sections = propertyPanel.propertyHolderComponent->sections;

    // Overrides the state addRememberedSection has just applied: on the first build that call
    // opens the section and this one closes it, as setsSectionOpen starts false.
    for (auto* section : sections)
        if (section->getName() == setsTitle)
            section->setOpen (setsSectionOpen);

    // Has to come last, because it reaches the rows through setStartRow and setListRows, and
    // freshly built rows have not been marked yet.
    refreshSetOverlapMarks();
}

void TimelineTrackInfo::refreshSetOverlapMarks()
{
    if (timeline == nullptr)
        return;

    const auto& setList = timeline->getSetList();

    // A row that a rebuild has deleted reads as null here and is skipped. The refresh can
    // therefore arrive while a track or item is shown and leave those rows alone.
    if (auto* row = dynamic_cast<ZorSimpleTimePropertyComponent*> (setStartRow.getComponent()))
        row->setMarked (setList.overlapsAnotherSet (readStoredInt (shownNode.getProperty (IDs::setIndex), -1)));

    for (const auto& entry : setListRows)
        if (auto* row = dynamic_cast<ZorSetListItemPropertyComponent*> (entry.getComponent()))
            row->setMarked (setList.overlapsAnotherSet (row->getSetIndex()));
}

void TimelineTrackInfo::deleteShownSet()
{
    // A local copy keeps hold of the set's node even if shownNode is pointed elsewhere while the
    // lanes are being cleared.
    auto set = shownNode;

    if (! set.hasType (IDs::masterSet) || timeline == nullptr)
        return;

    const int setIndex = readStoredInt (set.getProperty (IDs::setIndex), 0, 0, 255);

    // Clearing items may delete item objects, which empties the selection lists; the
    // lanes themselves stay.
    for (auto& track : timeline->tracks)
        track->clearSet (setIndex);

    if (timeline->regionTrack != nullptr)
        timeline->regionTrack->clearSet (setIndex);
    if (timeline->bpmTrack != nullptr)
        timeline->bpmTrack->clearSet (setIndex);
    if (timeline->signatureTrack != nullptr)
        timeline->signatureTrack->clearSet (setIndex);

    auto parent = set.getParent();

    // The contents go first and the node last. Removing the node notifies SetListWatch, which
    // queues the rebuild of the list, so this action does not call constructPanel itself.
    if (parent.isValid())
        parent.removeChild (set, undoManager);
}

void TimelineTrackInfo::clearShownSet()
{
    if (timeline == nullptr)
        return;

    // The lanes answer with clearing the viewed set (`selectedSetIndex`). Without a
    // node for the viewed set the set list's node is told directly.
    auto sets = shownNode.getParent();

    // A message sent through an invalid tree would reach nobody. The call below notifies listeners
    // as if the property had changed, without storing a value.
    if (! sets.isValid())
        sets = timeline->masterSets;

    sets.sendPropertyChangeMessage (IDs::clearSet);
}

void TimelineTrackInfo::duplicateSetAndRebuild()
{
    if (timeline == nullptr)
        return;

    // Adding the set makes SetListWatch queue a rebuild; the direct call that follows cancels it,
    // so the new list appears at once and is built only one time. addSetAndRebuild works the same
    // way.
    timeline->duplicateViewedSet();
    constructPanel();
}

void TimelineTrackInfo::addSetAndRebuild()
{
    if (timeline == nullptr)
        return;

    timeline->addNewSet ({});
    constructPanel();
}

void TimelineTrackInfo::buildMultiSelectionSections()
{
    // A fresh node outside the project serves as the common target of the rows. It must be the
    // shown node, because edits reach the selected things only through valueTreePropertyChanged
    // and copyMultiSelectionEdit.
    juce::ValueTree multi (IDs::multiSelection);
    setShownNode (multi);

    double totalSeconds = 0.0;
    bool anyShot = false;

    for (auto* item : timeline->selectedItems)
    {
        // Items of 4 s and 6 s plus one of 10 s on a track with contentDurationGo give a total of
        // 10 s. If the sum stays at zero, as with tracks alone, the row is left out.
        if (! isOnGoTrack (*item))
            totalSeconds += item->getDurationSeconds();

        anyShot = anyShot || item->trackType == TrackType::camera;
    }

    const bool withTotal = totalSeconds > 0.0;
    juce::Array<juce::PropertyComponent*> rows;

    rows.add (new ZorPropertyComponent ("Tracks", juce::String ((int) timeline->selectedTracks.size()), false));
    rows.add (new ZorPropertyComponent ("Items", juce::String ((int) timeline->selectedItems.size()), true));

    if (withTotal)
    {
        durationText = formatDuration (totalSeconds, false);
        rows.add (new ZorPropertyComponent ("Total Duration", durationText, false, false));
    }

    rows.add (new ZorPropertyComponent (bound (multi, IDs::name), withTotal, true));
    rows.add (new MutliLinePropertyComponent ("Comment", bound (multi, IDs::contentComment), withTotal ? 0 : 1, false));
    rows.add (new ZorColorPropertyComponent (bound (multi, IDs::color), undoManager));

    addRememberedSection ("Multiselection", rows);

    // One camera item is enough to show the picker. It is bound to the temporary node too, so the
    // choice is copied to the cameraNode items and leaves the rest of the selection unchanged.
    if (anyShot)
        addRememberedSection ("Video switcher shots", { InspectorEditorRows::makeSourcePicker (multi, undoManager) });
}
