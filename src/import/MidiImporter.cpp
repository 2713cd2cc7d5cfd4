/*
 * Builds the dialog that shows a parsed MIDI file and collects where its notes, markers, tempo and
 * signatures go. The importer gathers the project's candidate tracks and reads the file, then
 * makes a component per MIDI track, which in turn makes a row per note number; both keep
 * references into the model, so its vectors must stay unchanged while the dialog lives. Switching
 * a track or its merge toggle changes its height and goes back through the owner's resized(),
 * which restacks the list. The timeline's position value drives the insertion bar, and the button
 * turns the state of the controls into one choices value for the conversion.
 */
#include "import/MidiImporter.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "tempo/GridSnapping.h"
#include "timeline/Timeline.h"
#include "ui/DialogService.h"

#include <algorithm>

namespace
{
const juce::Colour midiBoxBackground (0xff3c3c3c);
const juce::Colour midiToggleOn (0xff2d5bc1);

// After the three fixed choices, an existing track gets the id firstExisting plus its index in
// targetNames, so the third name is firstExisting + 2. The caller must keep targetNames in the
// order of the track list that the id is later looked up in.
void fillCueTargets (juce::ComboBox& box, const juce::StringArray& targetNames)
{
    box.addItem ("Add new trigger track", MidiCueTarget::newTriggerTrack);
    box.addItem ("Add new note track", MidiCueTarget::newNoteTrack);
    box.addItem ("Do not import", MidiCueTarget::doNotImport);
    box.addSeparator();

    // An empty name still takes its id, so ids keep pointing at the right track.
    for (int i = 0; i < targetNames.size(); ++i)
        box.addItem (targetNames[i].isEmpty() ? juce::String (" ") : targetNames[i], MidiCueTarget::firstExisting + i);

    box.setColour (juce::ComboBox::backgroundColourId, midiBoxBackground);
    box.setSelectedId (MidiCueTarget::newTriggerTrack, juce::dontSendNotification);
}

void makeToggle (juce::Button& button)
{
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::buttonOnColourId, midiToggleOn);
}

/** The bar (from 0) holding a time of a set, by the timeline's tempo and signature maps. */
int barAt (Timeline& timeline, int set, double seconds)
{
    // Without both maps there are no bars to count, so the position falls into bar 0.
    if (timeline.bpmTrack == nullptr || timeline.signatureTrack == nullptr)
        return 0;

    const int ticks = timeline.bpmTrack->secondsToTicks (set, seconds);
    // Bars before the start are clamped to 0, which also covers a negative tick count.
    return juce::jmax (0, SignatureMap::barAtTick (timeline.signatureTrack->partsOf (set), ticks));
}

/** The start of the bar holding a time of a set, in seconds, by the timeline's own
    tempo and signature maps both ways (not through the view that happens to be
    current, such as an open tempo editor's). */
double barStartSeconds (Timeline& timeline, int set, double seconds)
{
    if (timeline.bpmTrack == nullptr)
        return 0.0;

    // 480 ticks make a quarter note, so 960 ticks give 2.0; dividing by a double keeps the
    // fraction that the snapping needs.
    const double quarters = timeline.bpmTrack->secondsToTicks (set, seconds) / 480.0;
    // An OwnedArray can't be copied, so the reference below needs a lasting empty list to bind to
    // when there is no signature track.
    static const juce::OwnedArray<SignaturePoint> noParts;
    const auto& parts = timeline.signatureTrack != nullptr ? timeline.signatureTrack->partsOf (set) : noParts;
    const auto at = SignatureMap::atQuarters (parts, quarters);
    // The offset from the signature's own start is snapped, not the absolute position, because
    // bars are counted from the signature change. With 3/4 starting at quarter 8, position 12.5
    // lies 4.5 quarters in; its bar starts at 3, giving quarter 11 or tick 5280.
    const double snapped = snapPositionToGrid (false, true, quarters - at.startBeat,
                                               (float) at.numerator, (float) at.denominator, 1.0f);
    // Ticks come first and the set second here, the reverse of secondsToTicks.
    return timeline.bpmTrack->ticksToSeconds (truncateToIntRange ((at.startBeat + snapped) * 480.0, 0), set);
}

juce::String counted (int n, const juce::String& singular)
{
    // Only exactly one stays singular: "0 tracks", "1 track", "2 tracks".
    return juce::String (n) + " " + singular + (n == 1 ? "" : "s");
}
} // namespace

//==============================================================================
MidiTrackImportRow::MidiTrackImportRow (const MidiNoteCues& n, const juce::StringArray& targetNames)
    : note (n), noteName (midiNoteName (n.noteNumber))
{
    fillCueTargets (targetBox, targetNames);
    addAndMakeVisible (targetBox);
}

void MidiTrackImportRow::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.drawText (noteName, 20, 0, 100, getHeight(), juce::Justification::centredLeft);
    g.drawText (juce::String ((int) note.cues.size()), 200, 0, 100, getHeight(), juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xff323232));
    g.drawLine (50.0f, 0.0f, (float) getWidth() - 50.0f, 0.0f);
}

void MidiTrackImportRow::resized()
{
    targetBox.setBounds (getWidth() - 150, 1, 130, getHeight() - 2);
}

//==============================================================================
MidiTrackImportComponent::MidiTrackImportComponent (const MidiTrackCues& t, const juce::StringArray& targetNames, MidiImporter& o)
    : track (t), owner (o)
{
    fillCueTargets (targetBox, targetNames);
    mergeToggle.setButtonText ("Merge all notes");
    makeToggle (mergeToggle);
    // Merging is the starting state, set before the callback is attached so that no layout runs
    // yet.
    mergeToggle.setToggleState (true, juce::dontSendNotification);
    // Buttons report hovering and pressing through onStateChange too, so updateVisibility() must
    // bear repeated calls in which the toggle itself did not change.
    mergeToggle.onStateChange = [this] { updateVisibility(); };
    addAndMakeVisible (notesContainer);
    addAndMakeVisible (mergeToggle);
    addAndMakeVisible (targetBox);

    for (const auto& note : track.notes)
        notesContainer.addAndMakeVisible (rows.add (new MidiTrackImportRow (note, targetNames)));

    // The height starts at 120, the header plus the line of column captions, and grows by 32 per
    // row although rows are placed 30 apart. Five rows give 280, and the last one ends at 145 of
    // the container's 160.
    expandedHeight += 32 * rows.size();
    importValue.addListener (this);
    // Adding a listener does not call it, so the first visibility is set by hand. This already
    // reaches owner.resized() while the importer is still being constructed and before this
    // component is in its list, so that layout must cope with a partly filled list.
    valueChanged (importValue);
}

MidiTrackChoice MidiTrackImportComponent::choice() const
{
    // Hidden controls are recorded as well: the track's target and the note targets both go out,
    // and importTrack and mergeAllNotes tell which of them were in effect.
    MidiTrackChoice c;
    c.importTrack = importTrack;
    c.mergeAllNotes = mergeToggle.getToggleState();
    c.targetId = targetBox.getSelectedId();

    // The ids line up index by index with track.notes, since rows were created in that order.
    for (auto* row : rows)
        c.noteTargetIds.push_back (row->targetBox.getSelectedId());

    return c;
}

void MidiTrackImportComponent::mouseUp (const juce::MouseEvent& e)
{
    // Only a click without a drag counts, and only at the left edge, where paint() draws the strip
    // from x 10 to 50. The new state goes through importValue, so the display is updated in
    // valueChanged() and not here.
    if (! e.mouseWasDraggedSinceMouseDown() && e.x <= 49)
        importValue = ! (bool) importValue.getValue();
}

void MidiTrackImportComponent::valueChanged (juce::Value&)
{
    // A plain copy of the value, which paint() and choice() read.
    importTrack = importValue.getValue();
    mergeToggle.setVisible (importTrack);
    updateVisibility();
    repaint();
}

void MidiTrackImportComponent::updateVisibility()
{
    const bool merge = mergeToggle.getToggleState();
    // At most one of the container and the track's target box is visible, and none when the track
    // is off. The container's visibility also decides heightInList() and the collapsed look, so it
    // has to be set before the owner lays out the list again.
    notesContainer.setVisible (importTrack && ! merge);
    targetBox.setVisible (importTrack && merge);
    owner.resized();
}

void MidiTrackImportComponent::paint (juce::Graphics& g)
{
    const bool collapsed = ! notesContainer.isVisible();
    const auto panel = juce::Rectangle<float> (10.0f, 5.0f, (float) getWidth() - 20.0f, (float) getHeight() - 10.0f);

    if (collapsed)
    {
        g.setColour (juce::Colour (0xff343434));
        g.fillRoundedRectangle (panel, 5.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff2d2d2d));
        g.fillRoundedRectangle (panel, 5.0f);
        juce::Path header;
        // The header is a lighter block over the top 90 pixels of the panel; only its upper
        // corners are rounded because the panel continues beneath it.
        header.addRoundedRectangle (10.0f, 5.0f, (float) getWidth() - 20.0f, 90.0f, 5.0f, 5.0f, true, true, false, false);
        g.setColour (juce::Colour (0xff343434));
        g.fillPath (header);
        g.setColour (juce::Colour (0xff969696));
        g.drawText ("Note name", 70, 100, 100, 20, juce::Justification::centredLeft);
        g.drawText ("Number of cues", 250, 100, 100, 20, juce::Justification::centredLeft);
    }

    g.setColour (juce::Colours::white);
    g.setFont (24.0f);
    g.drawText (track.trackName, 60, 20, 300, 30, juce::Justification::centredLeft, true);
    g.setFont (16.0f);
    g.drawText (juce::String ((int) track.notes.size()) + " distinct notes, " + juce::String (track.totalCues) + " total cues",
                60, 50, 300, 30, juce::Justification::centredLeft, true);

    if (importTrack)
    {
        juce::Path strip;
        // The lower left corner is rounded only when collapsed, where the strip ends with the
        // panel; expanded, it ends with the square bottom of the header.
        strip.addRoundedRectangle (10.0f, 5.0f, 40.0f, 90.0f, 5.0f, 5.0f, true, false, collapsed, false);
        g.setColour (juce::Colour (0xff2dc15b));
        g.fillPath (strip);
    }
}

void MidiTrackImportComponent::resized()
{
    targetBox.setBounds (getWidth() - 155, 38, 130, 24);
    mergeToggle.setBounds (getWidth() - 300, 38, 130, 24);
    notesContainer.setBounds (0, 120, getWidth(), expandedHeight - 120);

    // Rows are laid out in ascending note number.
    std::vector<MidiTrackImportRow*> sorted (rows.begin(), rows.end());
    // Only this temporary list of pointers is sorted. Sorting rows itself would break the match
    // between choice() and track.notes.
    std::sort (sorted.begin(), sorted.end(), [] (auto* a, auto* b) { return a->note.noteNumber < b->note.noteNumber; });

    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i]->setBounds (50, 30 * (int) i, getWidth() - 100, 25);
}

//==============================================================================
MidiImporter::MidiImporter (Timeline& t, const juce::File& f)
    : timeline (t), timelineTree (t.timelineNode), file (f)
{
    targets = MidiImportTargets::collect (timelineTree);

    // Names are gathered in the order of cueTargetTracks, without skipping empty ones, so an index
    // in the combo box is also an index into that list. This must happen before the track
    // components are made, as they fill their boxes from it.
    for (const auto& track : targets.cueTargetTracks)
        cueTargetNames.add (track[IDs::name].toString());

    model = MidiImportModel::read (file);

    // The holder is a member, so the viewport is told not to delete it.
    viewport.setViewedComponent (&trackHolder, false);
    addAndMakeVisible (viewport);
    importButton.onClick = [this] { importIntoProject(); };
    addAndMakeVisible (importButton);

    for (const auto& track : model.tracks)
        trackHolder.addAndMakeVisible (trackComponents.add (new MidiTrackImportComponent (track, cueTargetNames, *this)));

    for (auto* toggle : { &spanToNextToggle, &importBpmToggle, &importSignaturesToggle })
    {
        makeToggle (*toggle);
        // Added hidden; each toggle is shown further down only if the file contains something it
        // applies to.
        addChildComponent (*toggle);
    }

    importBpmToggle.setVisible (! model.tempoPoints.empty());
    importSignaturesToggle.setVisible (! model.timeSignatures.empty());

    // Without markers the box stays empty and gets no bounds, which paint() and
    // importIntoProject() see as a width of 0 and a selected id of 0.
    if (! model.markers.empty())
    {
        markerTargetBox.addItem ("Add new track", MidiMarkerTarget::newTrack);
        markerTargetBox.addItem ("Do not import", MidiMarkerTarget::doNotImport);
        markerTargetBox.addSeparator();
        markerTargetBox.addItem (targets.markerTargetTracks[0][IDs::name].toString().isEmpty()
                                     ? juce::String (" ") : targets.markerTargetTracks[0][IDs::name].toString(),
                                 MidiMarkerTarget::regionTrack);
        markerTargetBox.addSeparator();

        // The id follows the index in markerTargetTracks, not the place in the menu, so leaving
        // out nameless tracks shifts nothing: if entry 1 has no name, entry 2 still gets
        // regionTrack + 2. Entry 0 was added above in a section of its own.
        for (size_t k = 1; k < targets.markerTargetTracks.size(); ++k)
            if (const auto name = targets.markerTargetTracks[k][IDs::name].toString(); name.isNotEmpty())
                markerTargetBox.addItem (name, MidiMarkerTarget::regionTrack + (int) k);

        markerTargetBox.setJustificationType (juce::Justification::centred);
        markerTargetBox.setColour (juce::ComboBox::backgroundColourId, midiBoxBackground);
        markerTargetBox.setSelectedId (MidiMarkerTarget::newTrack, juce::dontSendNotification);
        addAndMakeVisible (markerTargetBox);

        spanToNextToggle.setToggleState (true, juce::dontSendNotification);
        spanToNextToggle.setConnectedEdges (juce::Button::ConnectedOnTop);
        spanToNextToggle.setVisible (true);
    }

    // Sharing the timeline's value source makes valueChanged() run whenever the position changes.
    // The first caption needs the direct call below, since attaching the listener does not deliver
    // the current value.
    insertPositionValue.referTo (timeline.positionValue);
    insertPositionValue.addListener (this);
    updateInsertPosition();

    // Comes last because it triggers resized(), which lays out everything added above; the earlier
    // calls from the track components ran while the dialog had no size.
    setSize (1000, 600);
}

MidiImporter::~MidiImporter()
{
    insertPositionValue.removeListener (this);
}

void MidiImporter::valueChanged (juce::Value&)
{
    updateInsertPosition();
}

void MidiImporter::updateInsertPosition()
{
    const double seconds = insertPositionValue.getValue();
    // Read once, so that both conversions below use the same set even if the viewed set changes in
    // between.
    const int set = viewedSetIndex.load();
    insertSeconds = barStartSeconds (timeline, set, seconds);
    // The bar is taken from the snapped time, so the caption names the bar the import will use.
    // Bars count from 0 inside and from 1 on screen: bar 4 reads "Import at bar 5".
    const int bar = barAt (timeline, set, insertSeconds);
    const auto text = "Import at bar " + juce::String (bar + 1);

    if (importButton.getButtonText() != text)
        importButton.setButtonText (text);
}

void MidiImporter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.setFont (24.0f);
    g.drawText (file.getFileName(), 615, 30, 300, 30, juce::Justification::centredLeft, true);
    g.setFont (16.0f);
    g.drawText (counted (trackComponents.size(), "track"), 615, 60, 150, 30, juce::Justification::centredLeft);
    g.drawText (counted ((int) model.markers.size(), "marker"), 615, 100, 150, 30, juce::Justification::centredLeft);
    // Two points describe one segment of constant tempo, so 6 points are shown as 3 tempo markers.
    g.drawText (counted ((int) model.tempoPoints.size() / 2, "tempo marker"), 615, 180, 150, 30, juce::Justification::centredLeft);
    g.drawText (counted ((int) model.timeSignatures.size(), "signature marker"), 615, 210, 150, 30, juce::Justification::centredLeft);

    // The width is 0 when the file has no markers. The fill lies behind the lower part of the box,
    // down to the edge where the toggle joins it.
    if (markerTargetBox.getWidth() > 0)
    {
        g.setColour (midiBoxBackground);
        g.fillRect (markerTargetBox.getBounds().withTrimmedTop (10));
    }
}

void MidiImporter::resized()
{
    viewport.setBounds (0, 0, 600, getHeight());
    int y = 0;

    // Also runs when a track expands or collapses, so heights are asked for anew each time. A
    // collapsed track (100) followed by one with five rows (280) is placed at 0 and 105, and the
    // holder becomes 390 high.
    for (auto* track : trackComponents)
    {
        const int h = track->heightInList();
        track->setBounds (0, y, viewport.getWidth(), h);
        y += h + 5;
    }

    // Ten pixels narrower than the viewport, which leaves space for the vertical scroll bar.
    trackHolder.setSize (590, y);
    importButton.setBounds (700, getHeight() - 100, 200, 26);
    if (! model.markers.empty())
    {
        markerTargetBox.setBounds (770, 102, 200, 26);
        spanToNextToggle.setBounds (770, 129, 200, 26);
    }

    importBpmToggle.setBounds (770, 182, 200, 26);
    importSignaturesToggle.setBounds (770, 212, 200, 26);
}

void MidiImporter::importIntoProject()
{
    MidiImportChoices choices;
    choices.importBpm = importBpmToggle.getToggleState();
    choices.importSignatures = importSignaturesToggle.getToggleState();
    choices.spanToNext = spanToNextToggle.getToggleState();
    choices.markerTargetId = markerTargetBox.getSelectedId();
    // The selected ids only have meaning as positions in these two lists, so the lists travel with
    // them.
    choices.cueTargetTracks = targets.cueTargetTracks;
    choices.markerTargetTracks = targets.markerTargetTracks;
    choices.timelineTree = timelineTree;
    choices.fileName = file.getFileName();
    choices.setIndex = viewedSetIndex.load();

    for (auto* track : trackComponents)
        choices.tracks.push_back (track->choice());

    // insertSeconds is already the start of a bar, so the bar and the ticks below describe the
    // same point in the set.
    insertBar = barAt (timeline, choices.setIndex, insertSeconds);
    // A position the tempo map cannot convert (INT_MIN) counts as the set's start.
    insertTicks = timeline.bpmTrack != nullptr ? (double) juce::jmax (0, timeline.bpmTrack->secondsToTicks (choices.setIndex, insertSeconds)) : 0.0;
    choices.insertBar = insertBar;
    choices.insertTicks = insertTicks;

    const auto unplaced = importMidiIntoProject (model, choices, timeline.undoManager);

    // The window is only hidden, not deleted, so this object can still be used for the warning
    // that follows.
    if (auto* window = getParentComponent())
        window->setVisible (false);

    if (! unplaced.isEmpty())
        DialogService::getInstance().showWarning ("Import incomplete", "Not everything could be imported:\n" + unplaced.joinIntoString ("\n"));
}
