/*
 * Shows the choices for a CSV import and carries them out. The constructor reads the file, fills
 * the boxes and ties the offset button's text to the timeline's position; importCsv later gathers
 * the choices and hands them with the parsed rows to importReaperCsvRows. The target box and
 * targetTracks share one numbering: id 1 is a new track, and the track at index i has id i + 2.
 * Both sides of that rule, in the constructor and in importCsv, must change together.
 */
#include "import/ReaperImporter.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "tempo/BpmTrack.h"
#include "timeline/Timeline.h"
#include "ui/DialogService.h"

namespace
{
const juce::Colour csvBoxBackground (0xff3c3c3c);
}

ReaperImporter::ReaperImporter (Timeline& t, const juce::File& file)
    : filePath (file.getFullPathName()), timeline (t)
{
    // Stays invalid when the project has no such node; the import then reports a new track as
    // unplaced.
    regularTracks = timeline.timelineNode.getChildWithName (IDs::regularTracksNode);

    importButton.onClick = [this] { importCsv(); };
    addAndMakeVisible (importButton);

    targetBox.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (targetBox);

    frameRateBox.addItem ("24 FPS", 1);
    frameRateBox.addItem ("25 FPS", 2);
    frameRateBox.addItem ("30 FPS", 4);
    const int fps = globalProjectSettings[IDs::fpsType];
    // An item's id is the project's frame rate index plus one, as a ComboBox keeps id 0 for
    // "nothing selected". A stored 3 selects id 4, "30 FPS"; a value without an item, such as 2,
    // falls back to id 1.
    frameRateBox.setSelectedId (fps == 0 || fps == 1 || fps == 3 ? fps + 1 : 1, juce::dontSendNotification);
    frameRateBox.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (frameRateBox);

    offsetButton.setClickingTogglesState (true);
    offsetButton.setToggleState (true, juce::dontSendNotification);
    offsetButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    addAndMakeVisible (offsetButton);
    offsetValue.referTo (timeline.positionValue);
    offsetValue.addListener (this);
    // The listener hears only of later changes, so this call gives the button its first text.
    valueChanged (offsetValue);

    spanButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    spanButton.setClickingTogglesState (true);
    spanButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2d5bc1));
    addAndMakeVisible (spanButton);

    // Calls resized() at once, so the child components are laid out from here on.
    setSize (650, 200);

    csvData = ReaperCsvData::read (file);

    targetBox.addItem ("Create new track", 1);
    targetBox.addSeparator();
    collectTargetTracks (timeline.timelineNode.getChildWithName (IDs::specialTracksNode));

    // A single special track gets a place of its own above the others. A ComboBox takes no empty
    // item text, so a track without a name is shown as a blank.
    if (targetTracks.size() == 1)
    {
        targetBox.addItem (targetTracks[0][IDs::name].toString().isEmpty() ? juce::String (" ") : targetTracks[0][IDs::name].toString(), 2);
        targetBox.addSeparator();
    }

    // Must be worked out before the regular tracks are collected, as they go into the same vector.
    // It is 1 when the special track is already in the box, so that the loop does not add it
    // twice.
    const auto listed = targetTracks.size() == 1 ? size_t { 1 } : size_t { 0 };
    collectTargetTracks (regularTracks);

    // Unnamed tracks are left out but keep their index, so the ids after them still fit: the track
    // at index 3 has id 5 whether or not index 2 was listed.
    for (auto i = listed; i < targetTracks.size(); ++i)
        if (const auto name = targetTracks[i][IDs::name].toString(); name.isNotEmpty())
            targetBox.addItem (name, (int) i + 2);

    targetBox.setSelectedId (1, juce::dontSendNotification);
}

ReaperImporter::~ReaperImporter()
{
    offsetValue.removeListener (this);
}

// Appends in tree order without clearing first, so the second call continues the numbering. Groups
// are searched at any depth but are no targets themselves.
void ReaperImporter::collectTargetTracks (const juce::ValueTree& node)
{
    for (const auto& child : node)
    {
        if (child.hasType (IDs::noteTrackNode) || child.hasType (IDs::regionTrackNode))
            targetTracks.push_back (child);
        else if (child.hasType (IDs::groupTrackNode))
            collectTargetTracks (child);
    }
}

void ReaperImporter::valueChanged (juce::Value& value)
{
    if (! value.refersToSameSourceAs (offsetValue))
        return;

    const auto text = formatTime ((double) offsetValue.getValue(), false) + " offset";

    // Position changes that format to the same text leave the button alone.
    if (offsetButton.getButtonText() != text)
        offsetButton.setButtonText (text);
}

void ReaperImporter::paint (juce::Graphics& g)
{
    const int n = (int) csvData.rows.size();
    g.setColour (juce::Colours::white);
    g.setFont (20.0f);
    g.drawText (juce::String (n) + " marker" + (n == 1 ? "" : "s") + " found in \"" + juce::File (filePath).getFileName() + "\"",
                0, 0, getWidth(), 100, juce::Justification::centred, true);
    // Children are painted after their parent, so these fills lie behind the two boxes.
    g.setColour (csvBoxBackground);
    g.fillRect (frameRateBox.getBounds());
    g.fillRect (targetBox.getBounds());
}

void ReaperImporter::resized()
{
    // At the width of 650 q is 150: the four controls are 164, 104, 164 and 164 wide, one pixel
    // apart, and run from 30 to 629.
    const int q = (int) ((getWidth() - 50) * 0.25);
    const int y = getHeight() - 100;
    offsetButton.setBounds (30, y, q + 14, 30);
    frameRateBox.setBounds (offsetButton.getRight() + 1, y, q - 46, 30);
    targetBox.setBounds (frameRateBox.getRight() + 1, y, q + 14, 30);
    spanButton.setBounds (targetBox.getRight() + 1, y, q + 14, 30);
    importButton.setBounds ((int) (getWidth() * 0.5 - q * 0.5), getHeight() - 50, q, 30);
}

void ReaperImporter::importCsv()
{
    ReaperCsvChoices choices;
    choices.setIndex = viewedSetIndex.load();
    choices.fpsType = juce::jmax (0, frameRateBox.getSelectedItemIndex());
    // The playhead is read at the click, in seconds, so moving it while the dialog is open changes
    // the import.
    choices.offsetSeconds = offsetButton.getToggleState() ? (double) offsetValue.getValue() : 0.0;
    choices.spanToNext = spanButton.getToggleState();
    choices.regularTracks = regularTracks;
    choices.newTrackName = juce::File (filePath).getFileNameWithoutExtension();

    // Id 1 or no selection leaves the target invalid, which asks for a new track.
    if (const int id = targetBox.getSelectedId(); id >= 2 && (size_t) (id - 2) < targetTracks.size())
        choices.target = targetTracks[(size_t) (id - 2)];

    // Through the project's own tempo map, whichever view is current (a tempo editor
    // left open shows a clip's).
    choices.secondsToTicks = [tempo = timeline.bpmTrack] (double seconds)
    {
        if (tempo == nullptr)
            return 0;

        // Beyond the tempo map's range it answers INT_MIN: no item goes before the set.
        return juce::jmax (0, tempo->secondsToTicks (-1, seconds));
    };

    juce::StringArray unplaced;
    const bool ok = importReaperCsvRows (csvData, choices, timeline.undoManager, unplaced);

    // The window is hidden whatever the result, before a warning is shown.
    if (auto* window = getParentComponent())
        window->setVisible (false);

    if (! ok)
        DialogService::getInstance().showWarning ("Import failed",
                                                  "The .csv could not be imported. Please make sure the .csv is a correctly formatted Reaper .csv.");
    else if (! unplaced.isEmpty())
        DialogService::getInstance().showWarning ("Import incomplete", "Not everything could be imported:\n" + unplaced.joinIntoString ("\n"));
}
