/*
 * Runs the export window: a list of exporter buttons beside a pane with track rows, set filters
 * and exporter settings. Choices are edited in a process-wide working tree and in per-row nodes
 * outside the project, and reach the project's `exporterDefaults` only through the storing
 * methods. ExporterWizard refills the working tree from the project first and builds the pane
 * afterwards. Choosing an exporter writes `exporterType` into that tree, and the listeners in
 * GeneralExporter and ExporterSettingsComponent then switch rows, header and bound controls to it.
 * Pressing export hands startExportRun a set of callbacks that read the window's state when called
 * and do nothing once the window is gone.
 */
#include "export/ExportWindow.h"

#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "ui/IntegerInputFilter.h"
#include "tempo/BpmTrack.h"
#include "ui/DialogService.h"

#include <limits>

namespace
{
const juce::Colour onColour (0xff2d5bc1);
const juce::Colour rowSlotColour (0xff323232), headerSlotColour (0xff3c3c3c), settingsCaptionColour (0xff787878);
// `rowStep` is the row height plus a 5 pixel gap. `rowWidth` is used for the rows and for the
// header above them, which keeps their columns in line.
constexpr int rowWidth = 490, rowHeight = 28, rowStep = 33, filterRowWidth = 240;

// Both arrays are indexed by the numeric value of ExporterType, so their order has to match the
// enum, 0 to 4.
const char* const buttonTexts[] = { "Printer/PDF", "grandMA3", "grandMA2", "Reaper*", "CSV" };
const char* const exportCaptions[] = { "Print / Export PDF", "Export for grandMA3", "Export for grandMA2", "Export for Reaper", "Export CSV" };

// Climbs to the topmost node, where this window looks for `exporterDefaults`, `projectSettings`
// and `projectName`. A node without a parent is returned as it is.
juce::ValueTree rootOf (juce::ValueTree node)
{
    while (node.getParent().isValid())
        node = node.getParent();
    return node;
}

/** The label's editor takes digits only, its text placed as `justification` says. */
void acceptDigitsOnly (juce::Label& label, juce::Justification justification)
{
    // A label creates its text editor anew for each edit, so justification and filter have to be
    // set whenever one is shown. Capturing the label by reference works because the callback is
    // stored in that same label.
    label.onEditorShow = [&label, justification]
    {
        if (auto* editor = label.getCurrentTextEditor())
        {
            editor->setJustification (justification);
            // Passing true makes the editor the owner of the filter, which is why a new one is
            // created per edit and not deleted here.
            editor->setInputFilter (new IntegerInputFilter(), true);
        }
    };
}

/** The slot a header or row control sits in: the right-hand column (the action) has
    rounded right corners. */
void fillRightRounded (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour)
{
    juce::Path p;
    const auto r = area.toFloat();
    // The four flags stand for top left, top right, bottom left and bottom right, so only the two
    // right-hand corners are curved.
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 5.0f, 5.0f, false, true, false, true);
    g.setColour (colour);
    g.fillPath (p);
}

/** The columns of a track row and of the header above it, as fractions of the width:
    the reference kind, the number, the action. */
juce::Rectangle<int> column (int width, int height, double x, double w)
{
    // The casts cut off fractions of a pixel. At a width of 490 the reference column covers 249 to
    // 322, the number 328 to 386 and the action 392 to 490. Header and rows both use these
    // functions, so a changed fraction moves both together.
    return { (int) (width * x), 0, (int) (width * w), height };
}
juce::Rectangle<int> referenceColumn (int width, int height) { return column (width, height, 0.51, 0.15); }
juce::Rectangle<int> numberColumn (int width, int height) { return column (width, height, 0.67, 0.12); }
juce::Rectangle<int> actionColumn (int width, int height) { return column (width, height, 0.8, 0.2); }

/** Rows in display order: tracks of a group at its place, depth first. */
void collectTracks (const juce::ValueTree& parent, std::vector<juce::ValueTree>& notesAndRegions, std::vector<juce::ValueTree>& triggers)
{
    // Notes and regions share one list, triggers get their own, and a group adds only its
    // contents. Other node types are skipped and so get no row.
    for (const auto& track : parent)
    {
        if (track.hasType (IDs::groupTrackNode))
            collectTracks (track, notesAndRegions, triggers);
        else if (track.hasType (IDs::noteTrackNode) || track.hasType (IDs::regionTrackNode))
            notesAndRegions.push_back (track);
        else if (track.hasType (IDs::triggerTrackNode))
            triggers.push_back (track);
    }
}

juce::String keyOf (const juce::ValueTree& track)
{
    return track[IDs::guid].toString();
}

/** Seconds of a tick position through the project's main timeline (0 without one). */
double mainTicksToSeconds (const juce::WeakReference<Timeline>& view, int ticks, int setIndex)
{
    auto* timeline = view.get();
    auto* mainTimeline = timeline != nullptr ? timeline->getMainTimeline() : nullptr;

    if (mainTimeline != nullptr && mainTimeline->bpmTrack != nullptr)
        return mainTimeline->bpmTrack->ticksToSeconds (ticks, setIndex);

    return 0.0;
}

// Clearing without notification keeps `onChange` quiet, so a refill does not write a setting. The
// selection is empty afterwards and the caller has to set it again.
void fillChoices (juce::ComboBox& box, const std::vector<ExportChoice>& choices)
{
    box.clear (juce::dontSendNotification);
    for (auto& c : choices)
    {
        if (c.id == 0)
            box.addSeparator();
        else
            box.addItem (c.text, c.id);
    }
}
} // namespace

// One tree serves the whole process and is created on first use. Constructing an ExporterWizard
// empties it and fills it from that wizard's project, so edits made here do not touch the project
// by themselves.
juce::ValueTree& workingExporterDefaults()
{
    static juce::ValueTree tree (IDs::exporterDefaults);
    return tree;
}

ExporterType exporterTypeOf (const juce::ValueTree& settings)
{
    const int value = readStoredInt (settings[IDs::exporterType], 4);
    // A value outside 0 to 4, such as 7, becomes CSV. The result can therefore be used directly as
    // an index into the five-entry caption table.
    return value >= 0 && value <= 4 ? static_cast<ExporterType> (value) : ExporterType::csv;
}

//==============================================================================
MarkerRow::MarkerRow (juce::ValueTree track, std::function<void()> toggled, juce::UndoManager* undo)
    : trackNode (std::move (track)), guid (keyOf (trackNode)), onToggled (std::move (toggled)), undoManager (undo)
{
    // The list type is spelled out because the controls have different classes, from which no
    // common pointer type would be deduced.
    for (auto* c : std::initializer_list<juce::Component*> { &exportToggle, &actionBox, &referenceBox, &numberField })
        addAndMakeVisible (c);

    exportToggle.setConnectedEdges (juce::Button::ConnectedOnRight);
    // One click opens the editor, and the last argument makes a loss of focus keep the typed text
    // instead of discarding it.
    numberField.setEditable (true, false, false);
    acceptDigitsOnly (numberField, juce::Justification::centredLeft);
    numberField.setColour (juce::Label::textColourId, juce::Colours::white);

    exportToggle.onClick = [this] { setExported (exportToggle.getToggleState()); };
    actionBox.onChange = [this]
    {
        // An id of 0 means that nothing is selected, as in a box just emptied, and must not
        // replace the stored action.
        if (actionBox.getSelectedId() > 0)
            settingsFor (type).setProperty (IDs::actionType, actionBox.getSelectedId(), undoManager);
    };
    referenceBox.onChange = [this]
    {
        if (referenceBox.getSelectedId() > 0)
            chooseReference (referenceBox.getSelectedId());
    };
    // The leading digits, none read as 0.
    numberField.onTextChange = [this]
    {
        // Everything but digits is dropped before parsing, so "12a3" reaches leadingInteger as
        // "123". The parsed number is then written back to the label, which makes the shown text
        // match the stored value.
        const int number = leadingInteger (numberField.getText().retainCharacters ("0123456789"));
        numberField.setText (juce::String (number), juce::dontSendNotification);
        settingsFor (type).setProperty (IDs::idReference, number, undoManager);
    };
}

MarkerRow::~MarkerRow()
{
    shownSettings.removeListener (this);
}

// Sets the toggle silently and then writes `enabled`. A real change also comes back through
// valueTreePropertyChanged, but writing the same value again sends no callback, so `onToggled` is
// called here in either case to keep the tab counts current.
void MarkerRow::setExported (bool on)
{
    exportToggle.setToggleState (on, juce::dontSendNotification);
    settingsFor (type).setProperty (IDs::enabled, on, undoManager);
    if (onToggled)
        onToggled();
}

// Used by the header menu, which offers one action to a whole list of rows. A row whose box is
// disabled or lacks the action keeps what it has, for instance a row showing "Track settings",
// whose box is empty.
void MarkerRow::chooseAction (int actionId)
{
    if (actionBox.isEnabled() && actionBox.indexOfItemId (actionId) >= 0)
    {
        actionBox.setSelectedId (actionId, juce::dontSendNotification);
        settingsFor (type).setProperty (IDs::actionType, actionId, undoManager);
    }
}

void MarkerRow::chooseReference (int referenceId)
{
    if (referenceBox.indexOfItemId (referenceId) < 0)
        return;

    auto& s = settingsFor (type);
    // Has to be read before the property is written, as the comparison would otherwise always find
    // the new id. A row that already referred by number keeps its number when "by number" is
    // chosen again.
    const bool changed = readStoredInt (s[IDs::referenceType], 0) != referenceId;
    s.setProperty (IDs::referenceType, referenceId, undoManager);

    // A row turned to a number takes its row number.
    if (changed && referenceId == referenceByNumber)
        s.setProperty (IDs::idReference, rowNumber, undoManager);

    // Needed besides the listener, which stays silent when the written values equal the old ones.
    showSettings();
}

// Remembers the number even while the row refers by name. If the header assigns 12 to such a row,
// the settings keep their old `idReference`, and a later switch to reference by number in
// chooseReference picks up the 12.
void MarkerRow::setNumber (int number)
{
    rowNumber = number;

    // The selected id is 0 when the current exporter has no reference list or the track uses its
    // own console settings, so nothing is written in those cases.
    if (referenceBox.getSelectedId() == referenceByNumber)
        settingsFor (type).setProperty (IDs::idReference, number, undoManager);

    showSettings();
}

// Creates the settings node for an exporter on first use and keeps it as long as the row lives.
// Switching from grandMA3 to CSV and back therefore brings back the earlier choices instead of
// seeding them again.
juce::ValueTree& MarkerRow::settingsFor (ExporterType t)
{
    auto& node = settingsPerType[(int) t];
    if (! node.isValid())
        node = makeRowSettings (trackNode, t);
    return node;
}

// Points the row at another node for the same track, for example one with the same guid that took
// the place of the old node. The row's settings survive, while the toggle's name and colour have
// to be bound again because they still refer to the old node.
void MarkerRow::followTrack (juce::ValueTree track)
{
    if (track == trackNode)
        return;

    trackNode = track;
    exportToggle.node = track;
    exportToggle.nameValue.referTo (track.getPropertyAsValue (IDs::name, nullptr));
    exportToggle.colourValue.referTo (track.getPropertyAsValue (IDs::color, nullptr));
}

void MarkerRow::showExporter (ExporterType t)
{
    type = t;
    // The listener is taken off before the node is exchanged, so the row follows just the settings
    // of the shown exporter. Changes that undo makes to another exporter's node show up when that
    // exporter is chosen again, since the controls are then filled from the node.
    shownSettings.removeListener (this);
    shownSettings = settingsFor (t);
    shownSettings.addListener (this);

    // Such a track's own console settings apply: its boxes give way to "Track settings".
    ownConsoleSettings = t == ExporterType::grandMa3 && trackNode.getChildWithName (IDs::ma3Node).isValid();
    // The conditional yields a vector by value, and the const reference keeps that temporary alive
    // to the end of the method. An empty vector hides the box it belongs to.
    const auto& actions = ownConsoleSettings ? std::vector<ExportChoice>() : exportActionChoices (t);
    const auto& references = ownConsoleSettings ? std::vector<ExportChoice>() : exportReferenceChoices (t);

    fillChoices (actionBox, actions);
    actionBox.setVisible (! actions.empty());
    fillChoices (referenceBox, references);
    referenceBox.setVisible (! references.empty());
    // Comes after the boxes are filled and their visibility is set: selecting an id needs the
    // items, and the number field's visibility depends on that of the reference box.
    showSettings();
}

// Copies the settings node into the controls. The controls are set without notification, because
// their handlers would otherwise write the values straight back into the node.
void MarkerRow::showSettings()
{
    const auto& s = settingsFor (type);
    exportToggle.setToggleState ((bool) s[IDs::enabled], juce::dontSendNotification);
    actionBox.setSelectedId (readStoredInt (s[IDs::actionType], 0), juce::dontSendNotification);
    referenceBox.setSelectedId (readStoredInt (s[IDs::referenceType], 0), juce::dontSendNotification);
    // Setting a label's text closes its editor: an edit under way is left alone.
    if (const auto number = s[IDs::idReference].toString(); number != numberField.getText())
        numberField.setText (number, juce::dontSendNotification);

    // isVisible() reports the box's own flag, not whether it is on screen, so this also works for
    // rows in a hidden tab.
    numberField.setVisible (referenceBox.isVisible() && referenceBox.getSelectedId() == referenceByNumber);
    repaint();
}

// Brings the controls up to date after changes that did not start in them, such as undo and redo.
// A change of `enabled` also has to reach the tab captions, which count the toggles.
void MarkerRow::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != shownSettings)
        return;

    showSettings();

    if (property == IDs::enabled && onToggled)
        onToggled();
}

ExportRow MarkerRow::toExportRow() const
{
    auto it = settingsPerType.find ((int) type);
    // The method is const and cannot let settingsFor create a missing node, so a row without one
    // is exported from freshly made settings that are not kept.
    return ExportRow::fromSettings (trackNode, it != settingsPerType.end() ? it->second : makeRowSettings (trackNode, type));
}

void MarkerRow::storeAsDefaults()
{
    storeRowSettings (trackNode, type, settingsFor (type));
}

void MarkerRow::resized()
{
    const int w = getWidth(), h = getHeight();
    exportToggle.setBounds (0, 0, (int) (w * 0.5), h);
    referenceBox.setBounds (referenceColumn (w, h));
    numberField.setBounds (numberColumn (w, h));
    actionBox.setBounds (actionColumn (w, h));
}

void MarkerRow::paint (juce::Graphics& g)
{
    if (ownConsoleSettings)
    {
        // The two boxes are hidden in this state but still have the bounds from resized(). The
        // panel runs from the left edge of the reference column to the right edge of the action
        // column.
        const auto area = referenceBox.getBounds().withRight (actionBox.getRight()).withY (actionBox.getY()).withHeight (actionBox.getHeight());
        fillRightRounded (g, area, juce::Colour (0xff1e1e1e));
        g.setColour (juce::Colour (0xffc8c8c8));
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.drawText ("Track settings", area, juce::Justification::centred);
        return;
    }

    g.setColour (rowSlotColour);
    g.fillRect (referenceBox.getBounds());
    g.fillRect (numberField.getBounds());
    fillRightRounded (g, actionBox.getBounds(), rowSlotColour);
}

//==============================================================================
FilterRow::FilterRow (juce::ValueTree setNode)
    : setIndex (readStoredInt (setNode[IDs::setIndex], -1)), toggle (setNode)
{
    addAndMakeVisible (toggle);
}

// Adds both buttons directly to `parent`, which has to place them in its own resized(). The two
// handlers hold their own copies of `select` and differ only in the value they pass.
SelectAllPair::SelectAllPair (juce::Component& parent, std::function<void (bool)> select)
{
    selectAllButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    deselectAllButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    selectAllButton.onClick = [select] { select (true); };
    deselectAllButton.onClick = [select] { select (false); };
    parent.addAndMakeVisible (selectAllButton);
    parent.addAndMakeVisible (deselectAllButton);
}

void FilterHeaderRow::resized()
{
    const int w = getWidth(), h = getHeight();
    // The left button is a pixel narrower to leave a gap. At a width of 245 it covers 0 to 121 and
    // the right one starts at 122.
    buttons.selectAllButton.setBounds (0, 0, (int) (w * 0.5 - 1), h);
    buttons.deselectAllButton.setBounds ((int) (w * 0.5), 0, (int) (w * 0.5), h);
}

HeaderRow::HeaderRow (std::function<void (bool)> select) : buttons (*this, std::move (select))
{
    // SelectAllPair leaves the right side of its second button free. In this header the reference
    // column follows, so that side is marked as connected too.
    buttons.deselectAllButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    referenceButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    typeButton.setConnectedEdges (juce::Button::ConnectedOnLeft);

    for (auto* b : { &referenceButton, &typeButton })
    {
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xff969696));
        addAndMakeVisible (b);
    }

    numberField.setEditable (true, false, false);
    acceptDigitsOnly (numberField, juce::Justification::centredLeft);
    addAndMakeVisible (numberField);
}

void HeaderRow::resized()
{
    const int w = getWidth(), h = getHeight();
    buttons.selectAllButton.setBounds (0, 0, (int) (w * 0.25 - 1), h);
    buttons.deselectAllButton.setBounds ((int) (w * 0.25), 0, (int) (w * 0.25), h);
    referenceButton.setBounds (referenceColumn (w, h));
    numberField.setBounds (numberColumn (w, h));
    typeButton.setBounds (actionColumn (w, h));
}

void HeaderRow::paint (juce::Graphics& g)
{
    g.setColour (headerSlotColour);
    g.fillRect (numberField.getBounds());
    g.fillRect (referenceButton.getBounds());
    fillRightRounded (g, typeButton.getBounds(), headerSlotColour);
}

//==============================================================================
ExporterSettingsComponent::ExporterSettingsComponent (juce::ValueTree root, juce::ValueTree regular, juce::Component& setList)
    : projectRoot (std::move (root)), regularTracks (std::move (regular)), workingSettings (workingExporterDefaults())
{
    for (auto* c : std::initializer_list<juce::Component*> { &timecodeReferenceBox, &createCuesBox, &filterHeaderRow, &allSetsButton,
                                                             &mergeSetsButton, &storeAsDefaultButton, &selectColumnsButton, &datapoolField,
                                                             &latencyField, &setListViewport })
        addAndMakeVisible (c);

    // The viewport shows the list without owning it. `setList` belongs to the caller, who also
    // fills it and sets its size.
    setListViewport.setViewedComponent (&setList, false);

    for (auto* box : { &timecodeReferenceBox, &createCuesBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, headerSlotColour);
        box->setJustificationType (juce::Justification::centred);
    }

    for (auto* b : { &allSetsButton, &mergeSetsButton, &storeAsDefaultButton })
    {
        b->setColour (juce::TextButton::buttonOnColourId, onColour);
        b->setClickingTogglesState (true);
    }

    allSetsButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    mergeSetsButton.setConnectedEdges (juce::Button::ConnectedOnLeft);

    for (auto* field : { &datapoolField, &latencyField })
    {
        field->setEditable (true, false, false);
        field->setJustificationType (juce::Justification::centred);
    }

    acceptDigitsOnly (latencyField, juce::Justification::centred);
    datapoolField.onEditorShow = [this]
    {
        if (auto* editor = datapoolField.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centred);
    };
    // The pool latency is 0..999 ms: leading digits, none read as 0.
    latencyField.onTextChange = [this]
    {
        const auto text = latencyField.getText();
        // " 1500 ms" is trimmed, cut to "1500" and limited to 999, while "abc" gives an empty
        // section and so 0. The label is rewritten only if its text differs, for example "007" to
        // "7".
        const int value = juce::jmin (999, text.trimStart().initialSectionContainingOnly ("0123456789").getIntValue());
        if (text != juce::String (value))
            latencyField.setText (juce::String (value), juce::dontSendNotification);
    };

    // "Project Timecode" is stored as the absence of a guid. Track i has the id i + 2, so id 4
    // reads `referenceTracks[2]`. The upper bound keeps an id beyond the current list from being
    // used as an index.
    timecodeReferenceBox.onChange = [this]
    {
        const int id = timecodeReferenceBox.getSelectedId();
        if (id == 1)
            currentExporterSettings.removeProperty (IDs::timecodeReferenceGuid, nullptr);
        else if (id >= 2 && id - 2 < (int) referenceTracks.size())
            currentExporterSettings.setProperty (IDs::timecodeReferenceGuid, referenceTracks[(size_t) id - 2][IDs::guid], nullptr);
    };

    selectColumnsButton.onClick = [this] { showColumnMenu(); };
    workingSettings.addListener (this);
    applyExporterType();
}

ExporterSettingsComponent::~ExporterSettingsComponent()
{
    workingSettings.removeListener (this);
}

// Moves the controls to the node of the chosen exporter. It runs on construction and after each
// change of `exporterType`. Missing defaults are written before the controls are bound, so that a
// control takes over a real value.
void ExporterSettingsComponent::applyExporterType()
{
    type = exporterTypeOf (workingSettings);
    const auto& id = exporterIdentifier (type);
    currentExporterSettings = workingSettings.getChildWithName (id);

    // The working tree has no node for an exporter that the project never stored or that was not
    // chosen before. One is added here and filled from the project, where an empty node is created
    // if necessary, without undo.
    if (! currentExporterSettings.isValid())
    {
        currentExporterSettings = juce::ValueTree (id);
        workingSettings.appendChild (currentExporterSettings, nullptr);
        auto stored = projectRoot.getOrCreateChildWithName (IDs::exporterDefaults, nullptr).getOrCreateChildWithName (id, nullptr);
        currentExporterSettings.copyPropertiesFrom (stored, nullptr);
    }

    if (! currentExporterSettings.hasProperty (IDs::msLatencyCompensation))
        currentExporterSettings.setProperty (IDs::msLatencyCompensation, 0, nullptr);

    // referTo() ties the control's state to the property itself, so a click or an edit writes the
    // setting without a handler. Binding again on a change of exporter leaves the previous
    // exporter's node untouched.
    allSetsButton.getToggleStateValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::filterRegions, nullptr));
    mergeSetsButton.getToggleStateValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::mergeSets, nullptr));
    latencyField.getTextValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::msLatencyCompensation, nullptr));

    const bool console = type == ExporterType::grandMa3 || type == ExporterType::grandMa2;
    datapoolField.setVisible (type == ExporterType::grandMa3);
    latencyField.setVisible (type == ExporterType::grandMa3);
    createCuesBox.setVisible (console);
    selectColumnsButton.setVisible (type == ExporterType::csv);

    if (type == ExporterType::grandMa3)
    {
        if (! currentExporterSettings.hasProperty (IDs::datapool))
            currentExporterSettings.setProperty (IDs::datapool, "Default", nullptr);
        datapoolField.getTextValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::datapool, nullptr));
    }

    // The box is refilled per exporter; its selection is bound only afterwards, so the
    // refill itself never writes `createCues`.
    createCuesBox.getSelectedIdAsValue().referTo (juce::Value());
    createCuesBox.clear (juce::dontSendNotification);

    if (console)
    {
        const bool ma3 = type == ExporterType::grandMa3;
        createCuesBox.addItem (ma3 ? "Do not create sequences" : "Do not create executors", 1);
        createCuesBox.addItem (ma3 ? "Create sequences if non existing" : "Create executors if non existing", 2);
        createCuesBox.addItem (ma3 ? "Create sequences, overwrite existing" : "Create executors, overwrite existing", 3);
        // Stored before the selection is bound, so that the box opens on its first item, which
        // creates nothing.
        if (! currentExporterSettings.hasProperty (IDs::createCues))
            currentExporterSettings.setProperty (IDs::createCues, 1, nullptr);
        createCuesBox.getSelectedIdAsValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::createCues, nullptr));
    }

    showSetList();
    refreshReferenceTracks();
    repaint();
}

void ExporterSettingsComponent::showSetList()
{
    // The property holds the state of the "all sets" button: true hides the list of single sets.
    // The list is only hidden, so its toggles keep their state and still go into the job.
    const bool allSets = currentExporterSettings[IDs::filterRegions];
    setListViewport.setVisible (! allSets);
    filterHeaderRow.setVisible (! allSets);
}

// Rebuilds the list and the box together, because the ids in the box are derived from positions in
// `referenceTracks`. The selection has to be looked up again afterwards, as the position of the
// stored track may have changed.
void ExporterSettingsComponent::refreshReferenceTracks()
{
    referenceTracks = listReferenceTracks (regularTracks);
    timecodeReferenceBox.clear (juce::dontSendNotification);
    timecodeReferenceBox.addItem ("Project Timecode", 1);

    // A track without a name is listed as "-": the box drops an item with no text.
    for (size_t i = 0; i < referenceTracks.size(); ++i)
    {
        if (i == 0)
            timecodeReferenceBox.addSeparator();

        const auto name = referenceTracks[i][IDs::name].toString();
        timecodeReferenceBox.addItem (name.isEmpty() ? juce::String ("-") : name, (int) i + 2);
    }

    selectStoredReference();
}

void ExporterSettingsComponent::selectStoredReference()
{
    // Selecting without notification leaves the stored guid as it is, whichever item ends up being
    // shown.
    timecodeReferenceBox.setSelectedId (referenceChoiceForSettings (currentExporterSettings, referenceTracks), juce::dontSendNotification);
}

void ExporterSettingsComponent::showColumnMenu()
{
    // The menu callback gets its own handle to this node and does not capture the component. It
    // can therefore run after the window has closed or another exporter was chosen. Writing
    // through the handle is why the lambda is mutable.
    auto columns = activeColumnsOf (currentExporterSettings);
    juce::PopupMenu menu;

    for (int i = 0; i < plainCsvColumnNames().size(); ++i)
        menu.addItem (i + 1, plainCsvColumnNames()[i], true, isPlainCsvColumnActive (columns, i));

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&selectColumnsButton),
                                                [columns] (int id) mutable
    {
        // Menu ids are the column index plus one, because 0 reports a menu closed without a
        // choice. Id 3 thus flips column 2, from active to 0 or from inactive to 1.
        if (id < 1 || id > plainCsvColumnNames().size())
            return;

        const int column = id - 1;
        columns.setProperty (plainCsvColumnKey (column), isPlainCsvColumnActive (columns, column) ? 0 : 1, nullptr);
    });
}

void ExporterSettingsComponent::storeAsDefaults()
{
    auto stored = projectRoot.getOrCreateChildWithName (IDs::exporterDefaults, nullptr)
                      .getOrCreateChildWithName (exporterIdentifier (type), nullptr);
    // Copying replaces the stored set of properties, so one that is missing here is removed there
    // as well. Choosing "Project Timecode", which deletes the reference guid, is carried into the
    // project in this way.
    stored.copyPropertiesFrom (currentExporterSettings, nullptr);
}

void ExporterSettingsComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The listener on the working tree also hears changes in its child nodes, so the tree has to
    // be compared as well as the property.
    if (tree == workingSettings && property == IDs::exporterType)
        applyExporterType();
    else if (tree == currentExporterSettings && property == IDs::filterRegions)
        showSetList();
}

void ExporterSettingsComponent::resized()
{
    const int h = getHeight();
    allSetsButton.setBounds (0, 20, 122, 28);
    mergeSetsButton.setBounds (123, 20, 122, 28);
    filterHeaderRow.setBounds (0, 60, 245, 28);
    // The list takes the height that is left: 540 pixels give it 300. The lower limit of 0
    // prevents a negative height in a very small window.
    setListViewport.setBounds (0, 100, 250, juce::jmax (0, h - 240));
    timecodeReferenceBox.setBounds (300, 20, 200, 30);
    latencyField.setBounds (300, 80, 60, 30);
    datapoolField.setBounds (300, 140, 200, 30);
    createCuesBox.setBounds (300, 200, 200, 30);
    // Shares its place with the sequence box. The two are never visible together, since one is for
    // the grandMA consoles and the other for CSV.
    selectColumnsButton.setBounds (300, 200, 200, 30);
    storeAsDefaultButton.setBounds (300, h - 100, 200, 30);
}

void ExporterSettingsComponent::paint (juce::Graphics& g)
{
    g.setFont (12.0f);
    g.setColour (settingsCaptionColour);
    g.drawText ("Sets to export", juce::Rectangle<int> (0, 0, 150, 15), juce::Justification::bottomLeft);
    g.drawText ("Relative to Timecode", timecodeReferenceBox.getBounds().translated (0, -35), juce::Justification::bottomLeft);

    // A caption above each visible field, and the field's rounded background.
    for (auto [field, caption] : { std::pair<juce::Label*, const char*> { &latencyField, "Pool latency compensation (ms)" },
                                   std::pair<juce::Label*, const char*> { &datapoolField, "Datapool" } })
    {
        if (! field->isVisible())
            continue;

        g.setColour (settingsCaptionColour);
        g.drawText (caption, juce::Rectangle<int> (field->getX(), field->getY() - 35, 300, 30), juce::Justification::bottomLeft);
        g.setColour (headerSlotColour);
        g.fillRoundedRectangle (field->getBounds().toFloat(), 7.0f);
    }
}

//==============================================================================
GeneralExporter::GeneralExporter (juce::ValueTree node, Timeline* mainTimeline, juce::UndoManager* undo)
    : timelineNode (std::move (node)), projectRoot (rootOf (timelineNode)),
      regularTracks (timelineNode.getChildWithName (IDs::regularTracksNode)),
      specialTracks (timelineNode.getChildWithName (IDs::specialTracksNode)), undoManager (undo),
      mainTimelineView (mainTimeline),
      working (workingExporterDefaults())
{
    addAndMakeVisible (header);
    // Must exist before the first selectTab(), which sets its visibility. It is given
    // `filterContent` to show, while the rows inside are made by syncFilterRows().
    settings = std::make_unique<ExporterSettingsComponent> (projectRoot, regularTracks, filterContent);
    settings->onSelectAllSets = [this] (bool on) { selectAllRows (on); };
    addChildComponent (*settings);

    const char* tabTexts[] = { "Notes and Regions (0)", "Triggers (0)", "Settings" };
    const int edges[] = { juce::Button::ConnectedOnRight, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight,
                          juce::Button::ConnectedOnLeft };

    for (int i = 0; i < 3; ++i)
    {
        auto& b = tabButtons[i];
        b.setButtonText (tabTexts[i]);
        b.setColour (juce::TextButton::buttonOnColourId, onColour);
        b.setConnectedEdges (edges[i]);
        b.setClickingTogglesState (false);
        // The settings tab has the number 3, not 2. The numbers 0 and 1 also serve as indices of
        // the two row lists and their viewports.
        b.onClick = [this, i] { selectTab (i == 2 ? 3 : i); };
        addAndMakeVisible (b);
    }

    for (int i = 0; i < 2; ++i)
    {
        viewports[i].setViewedComponent (&contents[i], false);
        viewports[i].setScrollBarsShown (true, false);
        addChildComponent (viewports[i]);
    }

    exportButton.onClick = [this] { exportProject(); };
    addAndMakeVisible (exportButton);

    header.referenceButton.onClick = [this] { showHeaderMenu (header.referenceButton, exportReferenceChoices (type), true); };
    header.typeButton.onClick = [this] { showHeaderMenu (header.typeButton, exportActionChoices (type), false); };
    header.numberField.onTextChange = [this]
    {
        const auto text = header.numberField.getText();
        if (text.isEmpty())
            return;

        // Every row takes its number, rows referenced by name too.
        int n = leadingInteger (text.initialSectionContainingOnly ("0123456789"));
        // Numbers count upwards from the typed value: 10 gives the rows 10, 11, 12 and so on. At
        // the largest int the count stays where it is, since going further would overflow.
        for (auto& r : currentRows())
            r->setNumber (n < std::numeric_limits<int>::max() ? n++ : n);

        header.numberField.setText ({}, juce::dontSendNotification);
    };

    syncRows();
    syncFilterRows();
    selectTab (0);
    // Called by hand because this object is not yet listening. It gives the rows created above,
    // the header and the export button the exporter that is already stored in the working tree.
    valueTreePropertyChanged (working, IDs::exporterType);

    timelineNode.addListener (this);
    working.addListener (this);
}

GeneralExporter::~GeneralExporter()
{
    working.removeListener (this);
    timelineNode.removeListener (this);
}

// Matches the rows to the current tracks without rebuilding the lists. Rows that still have a
// track are kept along with their toggles and settings for each exporter; the others are destroyed
// and new ones are made for tracks without a row.
void GeneralExporter::syncRows()
{
    std::vector<juce::ValueTree> tracks[2];
    // Special tracks are collected before regular ones, which puts them first when the rows are
    // first built.
    collectTracks (specialTracks, tracks[0], tracks[1]);
    collectTracks (regularTracks, tracks[0], tracks[1]);
    std::vector<std::unique_ptr<MarkerRow>>* lists[] = { &rowsNotesAndRegions, &rowsTriggers };

    for (int tab = 0; tab < 2; ++tab)
    {
        auto& rows = *lists[tab];
        // Rows are keyed by the track's guid; a track without one is matched by its node.
        const auto isRowOf = [] (const MarkerRow& r, const juce::ValueTree& t)
        {
            return r.guid.isNotEmpty() ? r.guid == keyOf (t) : r.trackNode == t;
        };

        // A row whose track is gone (or moved to the other tab) goes.
        rows.erase (std::remove_if (rows.begin(), rows.end(), [&] (auto& r)
                                    {
                                        return std::none_of (tracks[tab].begin(), tracks[tab].end(),
                                                             [&] (auto& t) { return isRowOf (*r, t); });
                                    }),
                    rows.end());

        for (auto& t : tracks[tab])
        {
            auto existing = std::find_if (rows.begin(), rows.end(), [&] (auto& r) { return isRowOf (*r, t); });

            if (existing != rows.end())
            {
                (*existing)->followTrack (t);
                continue;
            }

            auto row = std::make_unique<MarkerRow> (t, [this] { updateTabCaptions(); }, undoManager);
            // Fills the row's toggle from its settings, which has to happen before
            // updateTabCaptions() counts the toggles below.
            row->showExporter (type);
            contents[tab].addAndMakeVisible (*row);
            rows.push_back (std::move (row));
        }
    }

    layoutLists();
    updateTabCaptions();
}

void GeneralExporter::syncFilterRows()
{
    // The rows are thrown away and built again, so their states are saved by set index first. A
    // set that was switched on stays on, and one not seen before is on only if it is the selected
    // set.
    std::map<int, bool> previous;
    for (auto& r : filterRows)
        previous[r->setIndex] = r->toggle.getToggleState();

    filterRows.clear();
    const auto masterSets = timelineNode.getChildWithName (IDs::masterSets);
    const int selected = readStoredInt (masterSets[IDs::selectedSetIndex], 0);

    for (const auto& set : masterSets)
    {
        if (! set.hasType (IDs::masterSet))
            continue;

        auto row = std::make_unique<FilterRow> (set);
        const int index = row->setIndex;
        auto known = previous.find (index);
        // A new window starts from the set being shown.
        row->toggle.setToggleState (known != previous.end() ? known->second : index == selected, juce::dontSendNotification);
        filterContent.addAndMakeVisible (*row);
        filterRows.push_back (std::move (row));
    }

    layoutLists();
}

// Stacks the rows and gives each content component the height they need, from which its viewport
// derives the scroll range. Three rows of 33 pixels give 99, an empty list gives 0.
void GeneralExporter::layoutLists()
{
    std::vector<std::unique_ptr<MarkerRow>>* lists[] = { &rowsNotesAndRegions, &rowsTriggers };

    for (int tab = 0; tab < 2; ++tab)
    {
        int y = 0;
        for (auto& r : *lists[tab])
        {
            r->setBounds (0, y, rowWidth, rowHeight);
            y += rowStep;
        }
        contents[tab].setSize (rowWidth, y);
    }

    int y = 0;
    for (auto& r : filterRows)
    {
        r->setBounds (0, y, filterRowWidth, rowHeight);
        y += rowStep;
    }
    filterContent.setSize (filterRowWidth, y);
}

void GeneralExporter::updateTabCaptions()
{
    auto count = [] (auto& rows)
    {
        // Counts the toggles rather than the settings nodes, so a row has to update its toggle
        // before it reports a change.
        return (int) std::count_if (rows.begin(), rows.end(), [] (auto& r) { return r->exportToggle.getToggleState(); });
    };

    tabButtons[0].setButtonText ("Notes and Regions (" + juce::String (count (rowsNotesAndRegions)) + ")");
    tabButtons[1].setButtonText ("Triggers (" + juce::String (count (rowsTriggers)) + ")");
}

void GeneralExporter::selectTab (int tab)
{
    currentTab = tab;
    tabButtons[0].setToggleState (tab == 0, juce::dontSendNotification);
    tabButtons[1].setToggleState (tab == 1, juce::dontSendNotification);
    tabButtons[2].setToggleState (tab == 3, juce::dontSendNotification);
    viewports[0].setVisible (tab == 0);
    viewports[1].setVisible (tab == 1);
    settings->setVisible (tab == 3);
    header.setVisible (tab != 3);
}

void GeneralExporter::updateHeader()
{
    header.typeButton.setVisible (! exportActionChoices (type).empty());
    header.referenceButton.setVisible (! exportReferenceChoices (type).empty());
    // Follows the button's own visibility flag, which stays valid while the whole header is hidden
    // on the settings tab.
    header.numberField.setVisible (header.referenceButton.isVisible());
}

void GeneralExporter::showHeaderMenu (juce::Button& button, const std::vector<ExportChoice>& choices, bool reference)
{
    juce::PopupMenu menu;
    for (auto& c : choices)
    {
        if (c.id == 0)
            menu.addSeparator();
        else
            menu.addItem (c.id, c.text);
    }

    if (menu.getNumItems() == 0)
        return;

    // The choice arrives after this method has returned, when the window may already be closed.
    // The weak reference then reads as null and the choice is dropped.
    juce::WeakReference<GeneralExporter> self (this);
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&button), [self, reference] (int id)
    {
        if (self == nullptr || id < 1)
            return;

        // The rows are looked up when the choice arrives, not when the menu opens. A row that does
        // not offer the chosen id ignores it.
        for (auto& r : self->currentRows())
        {
            if (reference)
                r->chooseReference (id);
            else
                r->chooseAction (id);
        }
    });
}

void GeneralExporter::selectAllRows (bool on)
{
    if (currentTab == 3)
    {
        // The set toggles are switched silently, since their state is simply read when a job is
        // made. Track rows go through setExported() instead, which also writes their settings and
        // updates the captions.
        for (auto& r : filterRows)
            r->toggle.setToggleState (on, juce::dontSendNotification);
        return;
    }

    for (auto& r : currentTab == 0 ? rowsNotesAndRegions : rowsTriggers)
        r->setExported (on);
}

// Several triggers before the message loop gets here lead to a single update, so a burst of tree
// changes does not rebuild the lists each time.
void GeneralExporter::handleAsyncUpdate()
{
    syncRows();
    syncFilterRows();
    settings->refreshReferenceTracks();
}

void GeneralExporter::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // This object listens to both the project's timeline node and the working tree. The comparison
    // with `working` picks out a change of exporter.
    if (tree == working && property == IDs::exporterType)
    {
        type = exporterTypeOf (working);
        exportButton.setButtonText (exportCaptions[(int) type]);
        updateHeader();
        for (auto* rows : { &rowsNotesAndRegions, &rowsTriggers })
            for (auto& r : *rows)
                r->showExporter (type);
        updateTabCaptions();
        return;
    }

    // Rows and set toggles follow names themselves; the reference box is refilled.
    if (property == IDs::name && tree.hasType (IDs::timecodeTrackNode))
        triggerAsyncUpdate();
}

// Collects the window's current state for the run. Rows and sets are passed on whether switched on
// or not, together with their state.
ExportJob GeneralExporter::makeJob() const
{
    ExportJob job;
    for (auto& r : rowsNotesAndRegions)
        job.rowsNotesAndRegions.push_back (r->toExportRow());
    for (auto& r : rowsTriggers)
        job.rowsTriggers.push_back (r->toExportRow());

    job.settings = settings->currentExporterSettings;
    job.referenceTracks = settings->referenceTracks;
    job.timecodeReferenceChoice = settings->referenceChoice();

    for (auto& r : filterRows)
        job.filterRows.push_back ({ r->setIndex, r->toggle.getToggleState() });

    job.sets = ExportSetTable::fromMasterSetsNode (timelineNode.getChildWithName (IDs::masterSets));
    // The function captures the weak reference to the timeline, not this component, so the job can
    // outlive the window. Once the timeline is gone, the conversion returns 0.
    job.ticksToSeconds = [view = mainTimelineView] (int ticks, int setIndex) { return mainTicksToSeconds (view, ticks, setIndex); };
    return job;
}

// Fills the run context and hands it over. The run may still be going after the window has closed,
// so the callbacks hold a weak reference and test it first; makeJob then returns an empty job.
void GeneralExporter::exportProject()
{
    juce::WeakReference<GeneralExporter> self (this);

    ExportRunContext context;
    context.type = type;
    context.projectSettings = projectRoot.getChildWithName (IDs::projectSettings);
    if (! context.projectSettings.isValid())
        context.projectSettings = globalProjectSettings;
    context.projectName = globalProjectName;
    context.exportsFolder = UserFolders::exports();
    context.makeJob = [self] { return self != nullptr ? self->makeJob() : ExportJob(); };
    // Read when the run asks, so the button's state at that moment counts, not its state when the
    // export was started.
    context.storeAsDefault = [self] { return self != nullptr && self->settings->storeAsDefaultButton.getToggleState(); };
    context.storeDefaults = [self]
    {
        if (self == nullptr)
            return;
        // Stores the shared settings and the rows of both tabs, for the current exporter only.
        // What was chosen for other exporters stays in the window.
        self->settings->storeAsDefaults();
        for (auto* rows : { &self->rowsNotesAndRegions, &self->rowsTriggers })
            for (auto& r : *rows)
                r->storeAsDefaults();
    };
    context.stillOpen = [self] { return self != nullptr; };
    if (projectRoot.hasProperty (IDs::projectName))
        context.cueListTitle = projectRoot[IDs::projectName].toString();
    context.openPdf = openPdfInDesktopViewer;

    // Comes last, so that the hook sees the complete context and can replace any part of it before
    // the run starts.
    if (adjustRunContext)
        adjustRunContext (context);

    startExportRun (std::move (context));
}

void GeneralExporter::resized()
{
    const int w = getWidth(), h = getHeight();
    tabButtons[0].setBounds (50, 10, 200, 24);
    tabButtons[1].setBounds (251, 10, 199, 24);
    tabButtons[2].setBounds (451, 10, 199, 24);
    header.setBounds (100, 70, rowWidth, rowHeight);

    for (auto& v : viewports)
        v.setBounds (100, 110, 500, juce::jmax (0, h - 200));

    settings->setBounds (100, 70, 500, juce::jmax (0, h - 160));
    exportButton.setBounds ((int) (w * 0.5 - 75), h - 60, 150, 30);
}

void GeneralExporter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff5a5a5a));
    // The line runs between the lists, which end 90 pixels above the bottom edge, and the export
    // button, which starts 60 above it.
    g.drawLine (75.0f, (float) getHeight() - 85.0f, (float) getWidth() - 75.0f, (float) getHeight() - 85.0f);
}

//==============================================================================
ExporterWizard::ExporterWizard (juce::ValueTree timelineNode, Timeline* mainTimeline, juce::UndoManager* undoManager)
{
    auto root = rootOf (timelineNode);
    // Creates the node in the project if it is missing, without undo, so opening the window leaves
    // no undo step.
    auto stored = root.getOrCreateChildWithName (IDs::exporterDefaults, nullptr);
    auto& working = workingExporterDefaults();
    // The tree is emptied and refilled in place because it is shared, and handles to it have to
    // stay valid. This has to precede the construction of the pane, which reads its settings from
    // it.
    working.removeAllProperties (nullptr);
    working.removeAllChildren (nullptr);
    working.copyPropertiesAndChildrenFrom (stored.createCopy(), nullptr);

    for (int i = 0; i < 5; ++i)
    {
        auto& b = buttons[i];
        b.setButtonText (buttonTexts[i]);
        b.setColour (juce::TextButton::buttonOnColourId, onColour);
        b.onClick = [this, i] { selectExporter (i); };
        addAndMakeVisible (b);
    }

    buttons[3].setTooltip ("* The Reaper .csv can be imported to many other applications");
    // Writes the type back after the range check, so the pane built next starts from a value
    // between 0 and 4.
    selectExporter ((int) exporterTypeOf (working));

    pane = std::make_unique<GeneralExporter> (timelineNode, mainTimeline, undoManager);
    addAndMakeVisible (*pane);
    // Setting the size last lets resized() place the buttons and the finished pane in one go.
    setSize (900, 700);
}

ExporterWizard::~ExporterWizard() = default;

void ExporterWizard::selectExporter (int type)
{
    for (int i = 0; i < 5; ++i)
    {
        buttons[i].setToggleState (i == type, juce::dontSendNotification);
        // The selected button has no connected sides, which sets it apart from its neighbours in
        // the column.
        buttons[i].setConnectedEdges (i == type ? 0 : juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    }

    // This write is what switches the pane, through its listeners on the working tree. Choosing
    // the current exporter again changes no value and so triggers nothing.
    workingExporterDefaults().setProperty (IDs::exporterType, type, nullptr);
}

void ExporterWizard::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff141414));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    g.setColour (juce::Colour (0xff1e1e1e));
    g.fillRect (0, 0, 200, getHeight());
}

void ExporterWizard::resized()
{
    // CSV on top, Printer/PDF last.
    for (int i = 0; i < 5; ++i)
        buttons[i].setBounds (0, (4 - i) * 30, 200, 29);

    if (pane != nullptr)
        pane->setBounds (200, 0, getWidth() - 200, getHeight());
}
