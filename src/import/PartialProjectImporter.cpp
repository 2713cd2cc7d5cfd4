/*
 * Lets the user take chosen sets from another project into the open one. Reading turns the chosen
 * file or package into a timeline tree, and the dialog shows one row per source set with a target
 * and an editable timecode start. Rows write their edits straight into the source tree; the list
 * listens to that tree and answers with a deferred round that proposes starts for the sets to be
 * inserted. The same tree is then handed to the merge with each row's target, so it carries the
 * typed or proposed starts, and whatever found no place is reported.
 */
#include "import/PartialProjectImporter.h"

#include "process/ProcessWideState.h"
#include "timeline/FreeTimecodeStart.h"
#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "model/SetMigration.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmPoint.h"
#include "tempo/TempoMapMath.h"
#include "ui/DialogService.h"
#include "ui/WarningColours.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace
{
// The same orange as a set start typed over another set.
const juce::Colour proposalColour = setStartWarningColour;

juce::Colour halfwayToPanel (const juce::ValueTree& set)
{
    return juce::Colour::fromString (set[IDs::color].toString()).interpolatedWith (juce::Colour (0xff1e1e1e), 0.5f);
}

/** How long a set runs on the show's timecode, in whole seconds rounded up: its
    ticks from `startTicks` to `startTicks` + `durationTick` through its own tempo
    points in the timeline that holds it, ordered and timed as the tempo track does
    (120 bpm without points). Missing properties read as the set list's defaults. */
int setLengthOnTimecode (const juce::ValueTree& timeline, const juce::ValueTree& set)
{
    // A set without an index counts as 0, while a content set without one reads as -1 below, so an
    // unnumbered content set is not mistaken for that of set 0.
    const int index = readStoredInt (set[IDs::setIndex], 0);
    const int start = readStoredTicks (set.getProperty (IDs::startTicks, 0));
    // The default of 576000 ticks is 1200 quarter notes, or ten minutes at 120 bpm.
    const int end = start + readStoredInt (set.getProperty (IDs::durationTick, 576000), 0, 0, maxStoredTick);

    juce::OwnedArray<BpmPoint> points;
    // A missing node gives an invalid tree whose children are simply an empty range, so a timeline
    // without a tempo track ends up with the default point below.
    const auto tempo = timeline.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);

    for (const auto& contentSet : tempo.getChildWithName (IDs::contentSets))
        if (contentSet.hasType (IDs::contentSet) && readStoredInt (contentSet[IDs::setIndex], -1) == index)
            for (const auto& point : contentSet)
                if (point.hasType (IDs::bpmPoint))
                    points.add (new BpmPoint (point, nullptr));

    if (points.isEmpty())
        points.add (new BpmPoint (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, BpmPoint::defaultTempo } }), nullptr));

    // A comparison with NaN would break the ordering that sorting relies on, so NaN counts as 0.
    // The stable sort keeps points on the same tick in their stored order.
    std::stable_sort (points.begin(), points.end(), [] (const BpmPoint* a, const BpmPoint* b)
    {
        return (std::isnan (a->startTicks) ? 0.0 : a->startTicks) < (std::isnan (b->startTicks) ? 0.0 : b->startTicks);
    });

    // Needs the order made above and has to run before ticks are converted.
    TempoMapMath::chainSortedPoints (points);

    const bool ascending = TempoMapMath::searchKeysAscending (points);
    // Both ends are measured from the beginning of the tempo map and subtracted, so tempo changes
    // inside the set count. At a steady 120 bpm, a start of 1920 and the default length give 602 -
    // 2 = 600 seconds.
    const double seconds = TempoMapMath::ticksToSeconds (points, end, ascending) - TempoMapMath::ticksToSeconds (points, start, ascending);
    // 600.2 becomes 601. The limit keeps the value within int, a negative length becomes 0, and so
    // does a result that is not finite.
    return std::isfinite (seconds) ? (int) juce::jlimit (0.0, 1.0e9, std::ceil (seconds)) : 0;
}

/** Where a set lies on the show's timecode, whole seconds. */
TimecodeSpan timecodeSpanOf (const juce::ValueTree& timeline, const juce::ValueTree& set)
{
    const int start = (int) (double) set[IDs::timecodeStart];
    // The end is summed in 64 bits and capped, because a large start plus a length of up to 1.0e9
    // can exceed an int.
    return { start, (int) juce::jmin ((juce::int64) start + setLengthOnTimecode (timeline, set), (juce::int64) INT_MAX) };
}

/** The project file a chosen item stands for: itself, or for a package folder its
    own project file, else the first ".qvp" directly inside it. */
juce::File projectFileOf (const juce::File& chosen)
{
    // Only a folder with the package extension is looked into; anything else is passed on as
    // chosen.
    if (chosen.getFileExtension() != ".qpf" || ! chosen.isDirectory())
        return chosen;

    if (const auto own = ProjectFile::projectFileInFolder (chosen); own.existsAsFile())
        return own;

    // The order in which a folder is listed depends on the file system, so the names are sorted to
    // pick the same file each time. With no match the folder itself is returned, which read() then
    // turns down because it is not a regular file.
    auto inside = chosen.findChildFiles (juce::File::findFiles, false, "*.qvp");
    inside.sort();
    return inside.isEmpty() ? chosen : inside.getFirst();
}
} // namespace

//==============================================================================
PartialProjectSource PartialProjectSource::read (const juce::File& chosen)
{
    // Every early return below hands back this still empty source, so a caller recognises a
    // failure by its invalid timeline.
    PartialProjectSource source;
    const auto file = projectFileOf (chosen);

    // Only a regular file is opened: a pipe would block the message thread.
    if (! isRegularFile (file))
        return source;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return source;

    source.root = ProjectTreeStream::readTree (stream);

    // The root may be the timeline itself or a project that contains one. Migration is considered
    // only for the second form, since the check for it needs the project root, and it changes the
    // tree in memory, not the file.
    if (source.root.hasType (IDs::timelineNode))
    {
        source.timeline = source.root;
    }
    else
    {
        source.timeline = source.root.getChildWithName (IDs::timelineNode);

        if (source.timeline.isValid() && projectNeedsSetMigration (source.root))
            migrateToSets (source.timeline);
    }

    // Taken from the resolved project file, not from the chosen item, so for a package it is the
    // Media folder inside the package. Whether that folder exists is not checked here.
    source.mediaPath = file.getParentDirectory().getChildFile ("Media").getFullPathName();
    return source;
}

//==============================================================================
PartialProjectImporterSetsRow::PartialProjectImporterSetsRow (juce::ValueTree set, juce::ValueTree masterSets,
                                                              std::vector<juce::ValueTree>& sets)
    : sourceSet (set), targetMasterSets (masterSets), targetSets (sets), setName (set[IDs::name].toString())
{
    targetBox.addItem ("Do not import", PartialImportTarget::doNotImport);
    targetBox.addItem ("Insert new set", PartialImportTarget::insertNewSet);
    targetBox.addSeparator();

    int initial = PartialImportTarget::insertNewSet;

    for (size_t k = 0; k < targetSets.size(); ++k)
    {
        const auto name = targetSets[k][IDs::name].toString();
        // Ids are the index plus one because a combo box reserves 0 for "nothing selected"; the
        // third target set has id 3. The merge receives the same ids.
        targetBox.addItem (name.isEmpty() ? juce::String (" ") : name, (int) k + 1);

        // A set of the project with the same guid is preselected as the target; without a match
        // the row proposes a new set.
        if (guidOf (targetSets[k]) == guidOf (sourceSet))
            initial = (int) k + 1;
    }

    targetBox.onChange = [this] { targetChanged(); };
    // The notification is asynchronous so that targetChanged() runs after the whole list has been
    // built. It gives the box its first colour and shows or hides the timecode, and its message
    // then reaches the list's listener.
    targetBox.setSelectedId (initial, juce::sendNotificationAsync);
    addAndMakeVisible (targetBox);

    // One click opens the editor, and losing the focus keeps the typed text.
    timecodeLabel.setEditable (true, false, false);
    timecodeLabel.onTextChange = [this] { timecodeTyped(); };
    // The label creates a new editor for each edit, so the alignment has to be set every time one
    // is shown.
    timecodeLabel.onEditorShow = [this]
    {
        if (auto* editor = timecodeLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
    showStoredStart();
    addAndMakeVisible (timecodeLabel);
}

void PartialProjectImporterSetsRow::showStoredStart()
{
    // The text always comes from the stored start, and without a notification, as that would lead
    // back into timecodeTyped().
    timecodeLabel.setText (formatTimecode ((double) sourceSet[IDs::timecodeStart], 0, false), juce::dontSendNotification);
}

void PartialProjectImporterSetsRow::targetChanged()
{
    const int id = targetBox.getSelectedId();

    if (id == PartialImportTarget::doNotImport)
    {
        targetBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3c2828));
        timecodeLabel.setVisible (false);
    }
    else if (id == PartialImportTarget::insertNewSet)
    {
        targetBox.setColour (juce::ComboBox::backgroundColourId, halfwayToPanel (sourceSet));
        timecodeLabel.setVisible (true);
    }
    else
    {
        // An id outside the list, such as 0 for no selection, leaves the colour as it was.
        if (id >= 1 && (size_t) id <= targetSets.size())
            targetBox.setColour (juce::ComboBox::backgroundColourId, halfwayToPanel (targetSets[(size_t) id - 1]));

        timecodeLabel.setVisible (false);
    }

    // Nothing in the tree changes here. The message only tells the list, which listens on the
    // parent node, that the set of rows needing a start may be different now.
    sourceSet.sendPropertyChangeMessage (IDs::importModeUpdate);
}

void PartialProjectImporterSetsRow::timecodeTyped()
{
    // A typed start is the user's own, so the colour that marks a proposal is taken away; the next
    // round puts it back if the start has to move again.
    timecodeLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    const double seconds = std::round (parseTimeText (timecodeLabel.getText()));

    // Accepts whole seconds from 00:00:00 to 23:59:59. NaN fails both comparisons, so unusable
    // text leaves the stored start alone and the line below restores the display. No undo manager
    // is involved, as this is the source tree and not the open project.
    if (seconds >= 0.0 && seconds <= 86399.0)
        sourceSet.setProperty (IDs::timecodeStart, (int) seconds, nullptr);

    showStoredStart();
}

void PartialProjectImporterSetsRow::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff232323));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    g.setColour (juce::Colour (0xff252525));

    for (const int x : { targetBox.getX() - 20, timecodeLabel.getX() - 20 })
        g.drawVerticalLine (x, 0.0f, (float) getHeight());

    const int nameWidth = (int) (getWidth() * 0.5 - 150);
    g.setColour (juce::Colours::white);

    // Normally the name has the full height; when no start could be found it moves to the upper
    // half and the notice takes the lower one.
    if (! noFreeStart)
    {
        g.drawText (setName, 10, 0, nameWidth, getHeight(), juce::Justification::centredLeft, true);
        return;
    }

    const int half = getHeight() / 2;
    g.drawText (setName, 10, 0, nameWidth, half, juce::Justification::bottomLeft, true);
    g.setColour (proposalColour);
    g.drawText (noFreeStartText, 10, half, nameWidth, getHeight() - half, juce::Justification::topLeft, true);
}

void PartialProjectImporterSetsRow::resized()
{
    targetBox.setBounds ((int) (getWidth() * 0.5 - 95), 5, 300, getHeight() - 10);
    timecodeLabel.setBounds (getWidth() - 180, 5, 230, getHeight() - 10);
}

//==============================================================================
PartialProjectImporterSets::PartialProjectImporterSets (juce::ValueTree sourceTimeline, juce::ValueTree targetTimeline)
{
    targetMasterSets = targetTimeline.getChildWithName (IDs::masterSets);

    // Filled before any row is made, because the rows build their menus from this list.
    for (const auto& set : targetMasterSets)
        targetSets.push_back (set);

    sourceMasterSets = sourceTimeline.getChildWithName (IDs::masterSets);

    for (const auto& set : sourceMasterSets)
    {
        rows.push_back (std::make_unique<PartialProjectImporterSetsRow> (set, targetMasterSets, targetSets));
        rowsContent.addAndMakeVisible (*rows.back());
    }

    // The listener sits on the parent node, which also hears property changes of the sets below
    // it.
    sourceMasterSets.addListener (this);
    rowsViewport.setViewedComponent (&rowsContent, false);
    addAndMakeVisible (rowsViewport);
    proposeTimecodeStarts();
}

PartialProjectImporterSets::~PartialProjectImporterSets()
{
    sourceMasterSets.removeListener (this);
    // The rows go while the content component and the target list they were built on still exist.
    rows.clear();
}

void PartialProjectImporterSets::proposeTimecodeStarts()
{
    // Sets are kept apart over their whole length, not only by their starts.
    std::vector<TimecodeSpan> spans;
    const auto targetTimeline = targetMasterSets.getParent();

    // Every set of the project takes up its span, including one that a row has picked as its
    // target.
    for (const auto& set : targetSets)
        spans.push_back (timecodeSpanOf (targetTimeline, set));

    // These two lists run in parallel: proposal i belongs to request i and so to newSetRows[i].
    // Adding to one without the other would give a row someone else's start.
    std::vector<PartialProjectImporterSetsRow*> newSetRows;
    std::vector<NewSetRequest> wanted;
    const auto sourceTimeline = sourceMasterSets.getParent();

    for (auto& row : rows)
    {
        // Clears the notice of the last round and repaints only the rows that were showing it.
        if (std::exchange (row->noFreeStart, false))
            row->repaint();

        // Rows that are skipped or go into an existing set ask for no start and keep no time free
        // for themselves.
        if (row->targetBox.getSelectedId() == PartialImportTarget::insertNewSet)
        {
            newSetRows.push_back (row.get());
            wanted.push_back ({ (double) row->sourceSet[IDs::timecodeStart], setLengthOnTimecode (sourceTimeline, row->sourceSet) });
        }
    }

    const auto proposals = proposeNewSetTimecodeStarts (spans, wanted, 300);

    for (size_t i = 0; i < proposals.size(); ++i)
    {
        auto* row = newSetRows[i];

        // Handled before the check for marked, so the notice appears even if the start itself is
        // left as it was.
        if (proposals[i].noFreeStart)
        {
            row->noFreeStart = true;
            row->repaint();
        }

        if (! proposals[i].marked)
            continue;

        // Storing the start in the source set is what makes it reach the merge. A changed value
        // also comes back through the listener and causes one more round.
        row->sourceSet.setProperty (IDs::timecodeStart, proposals[i].start, nullptr);
        row->timecodeLabel.setColour (juce::Label::textColourId, proposalColour);
        // The label is not bound to the tree, so its text has to be refreshed after the change.
        row->showStoredStart();
    }
}

void PartialProjectImporterSets::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::timecodeStart || property == IDs::importModeUpdate)
        triggerAsyncUpdate();
}

void PartialProjectImporterSets::handleAsyncUpdate()
{
    proposeTimecodeStarts();
}

void PartialProjectImporterSets::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour (juce::Colour (0xff969696));
    g.drawText ("Set name", 15, 20, 200, 20, juce::Justification::topLeft, true);
    g.drawText ("Set target", (int) (w * 0.5 - 100), 20, 200, 20, juce::Justification::topLeft, true);
    g.drawText ("Timecode start", w - 200, 20, 200, 20, juce::Justification::topLeft, true);
}

void PartialProjectImporterSets::resized()
{
    const int w = getWidth();

    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (10, 50 * (int) i, w - 30, 45);

    rowsViewport.setBounds (0, 50, w, getHeight() - 50);
    rowsContent.setSize (w - 20, 50 * (int) rows.size());
}

//==============================================================================
PartialProjectImporter::PartialProjectImporter (juce::ValueTree root, juce::ValueTree source,
                                                juce::ValueTree target, juce::String mediaPath,
                                                juce::UndoManager* undoManagerToUse)
    : sourceMediaPath (std::move (mediaPath)), undoManager (undoManagerToUse), sourceRoot (root), sourceTimeline (source), targetTimeline (target)
{
    importButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    importButton.onClick = [this] { runImport(); };
    addAndMakeVisible (importButton);

    copyMediaButton.setClickingTogglesState (true);
    copyMediaButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    addAndMakeVisible (copyMediaButton);

    sets = std::make_unique<PartialProjectImporterSets> (sourceTimeline, targetTimeline);
    addAndMakeVisible (*sets);
    // Triggers resized(), which uses the sets component without a check, so that component has to
    // exist by now.
    setSize (1000, 600);
}

PartialProjectImporter::~PartialProjectImporter() = default;

void PartialProjectImporter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff323232));
    g.drawLine (50.0f, (float) getHeight() - 90.0f, (float) getWidth() - 50.0f, (float) getHeight() - 90.0f);
}

void PartialProjectImporter::resized()
{
    const int w = getWidth(), h = getHeight();
    sets->setBounds (0, 0, w, h - 100);
    // The two buttons form one joined pair: at a width of 1000 this one spans 350 to 449 and the
    // import button starts at 450.
    copyMediaButton.setBounds ((int) (w * 0.5 - 150), h - 65, 99, 35);
    importButton.setBounds ((int) (w * 0.5 - 50), h - 65, 200, 35);
}

void PartialProjectImporter::runImport()
{
    PartialProjectMerge::Inputs inputs;
    inputs.sourceRoot = sourceRoot;
    inputs.sourceTimeline = sourceTimeline;
    inputs.targetTimeline = targetTimeline;
    inputs.sourceMediaPath = sourceMediaPath;
    inputs.copyMedia = copyMediaButton.getToggleState();
    // A row's id is a position in this list plus one, so the merge must get the very list the
    // menus were built from.
    inputs.targetSets = sets->targetSets;

    // A juce::File may only be built from an absolute path; otherwise the target folder keeps its
    // default.
    if (juce::File::isAbsolutePath (globalProjectFolder))
        inputs.targetProjectFolder = juce::File (globalProjectFolder);

    // The rows hand over the live source sets, including every start typed or proposed so far.
    for (const auto& row : sets->rows)
        inputs.rows.push_back ({ row->sourceSet, row->targetBox.getSelectedId() });

    const auto outcome = PartialProjectMerge::run (inputs, undoManager);
    // Kept in the dialog so that the mapping can still be read after the import.
    oscIdMap = outcome.oscIdMap;

    if (auto* window = getParentComponent())
        window->setVisible (false);

    // The two warnings are independent, so one import can raise both; they come after the window
    // has been hidden.
    if (outcome.outputsWithoutSlot > 0)
        DialogService::getInstance().showWarning ("OSC Outputs limit reached",
                                                  "Cannot import all OSC outputs. The target project has reached the maximum of 256 OSC outputs.");

    if (! outcome.unplaced.isEmpty())
        DialogService::getInstance().showWarning ("Import incomplete", "Not everything could be imported:\n" + outcome.unplaced.joinIntoString ("\n"));
}
