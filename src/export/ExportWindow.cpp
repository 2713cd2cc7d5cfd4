#include "export/ExportWindow.h"

#include "app/BrowserLauncher.h"
#include "app/ProcessWideState.h"
#include "app/UserFolders.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "preferences/IntegerInputFilter.h"
#include "timeline/TimelineView.h"
#include "ui/DialogService.h"

namespace
{
const juce::Colour onColour (0xff2d5bc1);
constexpr int rowWidth = 490, rowHeight = 28, rowStep = 33;

const char* const buttonTexts[] = { "Printer/PDF", "grandMA3", "grandMA2", "Reaper*", "CSV" };
const char* const exportCaptions[] = { "Print / Export PDF", "Export for grandMA3", "Export for grandMA2", "Export for Reaper", "Export CSV" };

juce::ValueTree rootOf (juce::ValueTree node)
{
    while (node.getParent().isValid())
        node = node.getParent();
    return node;
}

/** The label's editor takes digits only (and a leading minus sign when allowed). */
void acceptIntegersOnly (juce::Label& label, bool allowMinusSign)
{
    label.onEditorShow = [&label, allowMinusSign]
    {
        if (auto* editor = label.getCurrentTextEditor())
            editor->setInputFilter (new IntegerInputFilter (0, allowMinusSign), true);
    };
}

/** Rows in display order: tracks of a group at its place, depth first. */
void collectTracks (const juce::ValueTree& parent, std::vector<juce::ValueTree>& notesAndRegions, std::vector<juce::ValueTree>& triggers)
{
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

juce::ValueTree& workingExporterDefaults()
{
    static juce::ValueTree tree (IDs::exporterDefaults);
    return tree;
}

ExporterType exporterTypeOf (const juce::ValueTree& settings)
{
    const int value = readStoredInt (settings[IDs::exporterType], 4);
    return value >= 0 && value <= 4 ? static_cast<ExporterType> (value) : ExporterType::csv;
}

//==============================================================================
MarkerRow::MarkerRow (juce::ValueTree track, std::function<void()> toggled)
    : trackNode (std::move (track)), guid (keyOf (trackNode)), onToggled (std::move (toggled))
{
    for (auto* c : std::initializer_list<juce::Component*> { &exportToggle, &actionBox, &referenceBox, &numberField })
        addAndMakeVisible (c);

    numberField.setEditable (true, false, false);
    acceptIntegersOnly (numberField, false);
    numberField.setJustificationType (juce::Justification::centred);
    numberField.setColour (juce::Label::outlineColourId, juce::Colour (0xff5a5a5a));

    exportToggle.onClick = [this] { setExported (exportToggle.getToggleState()); };
    actionBox.onChange = [this]
    {
        if (actionBox.getSelectedId() > 0)
            settingsFor (type).setProperty (IDs::actionType, actionBox.getSelectedId(), nullptr);
    };
    referenceBox.onChange = [this]
    {
        if (referenceBox.getSelectedId() > 0)
            settingsFor (type).setProperty (IDs::referenceType, referenceBox.getSelectedId(), nullptr);
        numberField.setVisible (referenceBox.isVisible() && referenceBox.getSelectedId() == referenceByNumber);
    };
    numberField.onTextChange = [this]
    {
        const auto digits = numberField.getText().retainCharacters ("0123456789");
        const auto number = juce::jmax (1, digits.getIntValue());
        numberField.setText (juce::String (number), juce::dontSendNotification);
        settingsFor (type).setProperty (IDs::idReference, number, nullptr);
    };

    updateName();
}

void MarkerRow::setExported (bool on)
{
    exportToggle.setToggleState (on, juce::dontSendNotification);
    settingsFor (type).setProperty (IDs::enabled, on, nullptr);
    if (onToggled)
        onToggled();
}

void MarkerRow::chooseAction (int actionId)
{
    if (actionBox.isEnabled() && actionBox.indexOfItemId (actionId) >= 0)
    {
        actionBox.setSelectedId (actionId, juce::dontSendNotification);
        settingsFor (type).setProperty (IDs::actionType, actionId, nullptr);
    }
}

void MarkerRow::chooseReference (int referenceId)
{
    if (referenceBox.indexOfItemId (referenceId) < 0)
        return;

    referenceBox.setSelectedId (referenceId, juce::dontSendNotification);
    settingsFor (type).setProperty (IDs::referenceType, referenceId, nullptr);
    numberField.setVisible (referenceBox.isVisible() && referenceId == referenceByNumber);
}

void MarkerRow::setNumber (int number)
{
    if (referenceBox.getSelectedId() != referenceByNumber)
        return;

    numberField.setText (juce::String (number), juce::dontSendNotification);
    settingsFor (type).setProperty (IDs::idReference, number, nullptr);
}

juce::ValueTree& MarkerRow::settingsFor (ExporterType t)
{
    auto& node = settingsPerType[(int) t];
    if (! node.isValid())
        node = makeRowSettings (trackNode, t);
    return node;
}

void MarkerRow::updateName()
{
    exportToggle.setButtonText (trackNode[IDs::name].toString());
}

void MarkerRow::showExporter (ExporterType t)
{
    type = t;
    auto& s = settingsFor (t);
    exportToggle.setToggleState ((bool) s[IDs::enabled], juce::dontSendNotification);

    const bool ownConsoleSettings = t == ExporterType::grandMa3 && trackNode.getChildWithName (IDs::ma3Node).isValid();
    const auto& actions = exportActionChoices (t);
    actionBox.setVisible (! actions.empty());
    actionBox.setEnabled (! ownConsoleSettings);

    if (ownConsoleSettings)
    {
        actionBox.clear (juce::dontSendNotification);
        actionBox.addItem ("Track settings", 1);
        actionBox.setSelectedId (1, juce::dontSendNotification);
    }
    else
    {
        fillChoices (actionBox, actions);
        actionBox.setSelectedId (readStoredInt (s[IDs::actionType], 0), juce::dontSendNotification);
    }

    const auto& references = exportReferenceChoices (t);
    referenceBox.setVisible (! references.empty() && ! ownConsoleSettings);
    fillChoices (referenceBox, references);
    referenceBox.setSelectedId (readStoredInt (s[IDs::referenceType], 0), juce::dontSendNotification);
    numberField.setText (s[IDs::idReference].toString(), juce::dontSendNotification);
    numberField.setVisible (referenceBox.isVisible() && referenceBox.getSelectedId() == referenceByNumber);
}

ExportRow MarkerRow::toExportRow() const
{
    auto it = settingsPerType.find ((int) type);
    return ExportRow::fromSettings (trackNode, it != settingsPerType.end() ? it->second : makeRowSettings (trackNode, type));
}

void MarkerRow::storeAsDefaults()
{
    storeRowSettings (trackNode, type, settingsFor (type));
}

void MarkerRow::resized()
{
    exportToggle.setBounds (0, 0, 170, rowHeight);
    actionBox.setBounds (175, 2, 150, rowHeight - 4);
    referenceBox.setBounds (330, 2, 90, rowHeight - 4);
    numberField.setBounds (425, 2, 60, rowHeight - 4);
}

//==============================================================================
FilterRow::FilterRow (int index, const juce::String& name) : setIndex (index)
{
    toggle.setButtonText (name);
    addAndMakeVisible (toggle);
}

//==============================================================================
ExporterSettingsComponent::ExporterSettingsComponent (juce::ValueTree root, juce::ValueTree regular, juce::Component& setList)
    : projectRoot (std::move (root)), regularTracks (std::move (regular)), workingSettings (workingExporterDefaults())
{
    for (auto* c : std::initializer_list<juce::Component*> { &timecodeReferenceBox, &createCuesBox, &allSetsButton, &mergeSetsButton,
                                                             &storeAsDefaultButton, &selectColumnsButton, &datapoolField, &latencyField, &setListViewport })
        addAndMakeVisible (c);

    setListViewport.setViewedComponent (&setList, false);
    storeAsDefaultButton.setColour (juce::ToggleButton::tickColourId, onColour);

    for (auto* field : { &datapoolField, &latencyField })
    {
        field->setEditable (true, false, false);
        field->setJustificationType (juce::Justification::centred);
        field->setColour (juce::Label::outlineColourId, juce::Colour (0xff5a5a5a));
    }

    acceptIntegersOnly (latencyField, true);
    latencyField.onTextChange = [this]
    {
        const auto text = latencyField.getText().trim();
        const int value = juce::jlimit (-1000, 1000, text.retainCharacters ("-0123456789").getIntValue());
        if (text != juce::String (value))
            latencyField.setText (juce::String (value), juce::sendNotificationSync);
    };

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

void ExporterSettingsComponent::applyExporterType()
{
    type = exporterTypeOf (workingSettings);
    const auto& id = exporterIdentifier (type);
    currentExporterSettings = workingSettings.getChildWithName (id);

    if (! currentExporterSettings.isValid())
    {
        currentExporterSettings = juce::ValueTree (id);
        workingSettings.appendChild (currentExporterSettings, nullptr);
        auto stored = projectRoot.getOrCreateChildWithName (IDs::exporterDefaults, nullptr).getOrCreateChildWithName (id, nullptr);
        currentExporterSettings.copyPropertiesFrom (stored, nullptr);
    }

    if (! currentExporterSettings.hasProperty (IDs::msLatencyCompensation))
        currentExporterSettings.setProperty (IDs::msLatencyCompensation, 0, nullptr);

    allSetsButton.getToggleStateValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::filterRegions, nullptr));
    mergeSetsButton.getToggleStateValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::mergeSets, nullptr));
    latencyField.getTextValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::msLatencyCompensation, nullptr));

    const bool console = type == ExporterType::grandMa3 || type == ExporterType::grandMa2;
    datapoolField.setVisible (type == ExporterType::grandMa3);
    latencyField.setVisible (console);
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
        if (! currentExporterSettings.hasProperty (IDs::createCues))
            currentExporterSettings.setProperty (IDs::createCues, 1, nullptr);
        createCuesBox.getSelectedIdAsValue().referTo (currentExporterSettings.getPropertyAsValue (IDs::createCues, nullptr));
    }

    setListViewport.setVisible (! (bool) currentExporterSettings[IDs::filterRegions]);
    refreshReferenceTracks();
}

void ExporterSettingsComponent::refreshReferenceTracks()
{
    referenceTracks = listReferenceTracks (regularTracks);
    timecodeReferenceBox.clear (juce::dontSendNotification);
    timecodeReferenceBox.addItem ("Project Timecode", 1);

    for (size_t i = 0; i < referenceTracks.size(); ++i)
        timecodeReferenceBox.addItem (referenceTracks[i][IDs::name].toString(), (int) i + 2);

    selectStoredReference();
}

void ExporterSettingsComponent::selectStoredReference()
{
    timecodeReferenceBox.setSelectedId (referenceChoiceForSettings (currentExporterSettings, referenceTracks), juce::dontSendNotification);
}

void ExporterSettingsComponent::showColumnMenu()
{
    auto columns = activeColumnsOf (currentExporterSettings);
    juce::PopupMenu menu;

    for (int i = 0; i < plainCsvColumnNames().size(); ++i)
        menu.addItem (i + 1, plainCsvColumnNames()[i], true, isPlainCsvColumnActive (columns, i));

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&selectColumnsButton),
                                                [columns] (int id) mutable
    {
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
    stored.copyPropertiesFrom (currentExporterSettings, nullptr);
}

void ExporterSettingsComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == workingSettings && property == IDs::exporterType)
        applyExporterType();
    else if (tree == currentExporterSettings && property == IDs::filterRegions)
        setListViewport.setVisible (! (bool) currentExporterSettings[IDs::filterRegions]);
}

void ExporterSettingsComponent::resized()
{
    timecodeReferenceBox.setBounds (10, 10, 200, 24);
    allSetsButton.setBounds (10, 44, 200, 24);
    mergeSetsButton.setBounds (10, 74, 200, 24);
    setListViewport.setBounds (10, 110, 260, juce::jmax (0, getHeight() - 120));
    datapoolField.setBounds (300, 10, 200, 24);
    latencyField.setBounds (300, 44, 200, 24);
    createCuesBox.setBounds (300, 78, 300, 24);
    selectColumnsButton.setBounds (300, 78, 200, 30);
    storeAsDefaultButton.setBounds (300, juce::jmax (0, getHeight() - 100), 200, 30);
}

//==============================================================================
GeneralExporter::GeneralExporter (juce::ValueTree node)
    : timelineNode (std::move (node)), projectRoot (rootOf (timelineNode)),
      regularTracks (timelineNode.getChildWithName (IDs::regularTracksNode)),
      specialTracks (timelineNode.getChildWithName (IDs::specialTracksNode)), working (workingExporterDefaults())
{
    settings = std::make_unique<ExporterSettingsComponent> (projectRoot, regularTracks, filterContent);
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
        b.onClick = [this, i] { selectTab (i == 2 ? 3 : i); };
        addAndMakeVisible (b);
    }

    for (int i = 0; i < 2; ++i)
    {
        viewports[i].setViewedComponent (&contents[i], false);
        viewports[i].setScrollBarsShown (true, false);
        addChildComponent (viewports[i]);
    }

    selectAllButton.onClick = [this] { selectAllRows (true); };
    deselectAllButton.onClick = [this] { selectAllRows (false); };
    exportButton.onClick = [this] { exportProject(); };

    for (auto* b : { &selectAllButton, &deselectAllButton, &exportButton, &referenceButton, &typeButton })
        addAndMakeVisible (b);

    referenceButton.onClick = [this] { showHeaderMenu (referenceButton, exportReferenceChoices (type), true); };
    typeButton.onClick = [this] { showHeaderMenu (typeButton, exportActionChoices (type), false); };
    numberField.setEditable (true, false, false);
    acceptIntegersOnly (numberField, false);
    numberField.setColour (juce::Label::backgroundColourId, juce::Colour (0xff3c3c3c));
    numberField.onTextChange = [this]
    {
        const auto text = numberField.getText();
        if (text.isEmpty())
            return;

        int n = text.initialSectionContainingOnly ("0123456789").getIntValue();
        for (auto& r : currentRows())
            r->setNumber (n++);

        numberField.setText ({}, juce::dontSendNotification);
    };
    addAndMakeVisible (numberField);

    syncRows();
    syncFilterRows();
    selectTab (0);
    valueTreePropertyChanged (working, IDs::exporterType);

    timelineNode.addListener (this);
    working.addListener (this);
}

GeneralExporter::~GeneralExporter()
{
    working.removeListener (this);
    timelineNode.removeListener (this);
}

void GeneralExporter::syncRows()
{
    std::vector<juce::ValueTree> tracks[2];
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
                (*existing)->trackNode = t;
                continue;
            }

            auto row = std::make_unique<MarkerRow> (t, [this] { updateTabCaptions(); });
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

        const int index = readStoredInt (set[IDs::setIndex], -1);
        auto row = std::make_unique<FilterRow> (index, set[IDs::name].toString());
        auto known = previous.find (index);
        // A new window starts from the set being shown.
        row->toggle.setToggleState (known != previous.end() ? known->second : index == selected, juce::dontSendNotification);
        filterContent.addAndMakeVisible (*row);
        filterRows.push_back (std::move (row));
    }

    layoutLists();
}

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
        r->setBounds (0, y, 240, rowHeight);
        y += rowStep;
    }
    filterContent.setSize (240, y);
}

void GeneralExporter::updateTabCaptions()
{
    auto count = [] (auto& rows)
    {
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
    updateHeader();
}

void GeneralExporter::updateHeader()
{
    // "Select all" and "Deselect all" stay: on "Settings" they act on the set list.
    const bool trackTab = currentTab != 3;
    typeButton.setVisible (trackTab && ! exportActionChoices (type).empty());
    referenceButton.setVisible (trackTab && ! exportReferenceChoices (type).empty());
    numberField.setVisible (referenceButton.isVisible());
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

    juce::WeakReference<GeneralExporter> self (this);
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&button), [self, reference] (int id)
    {
        if (self == nullptr || id < 1)
            return;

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
        for (auto& r : filterRows)
            r->toggle.setToggleState (on, juce::dontSendNotification);
        return;
    }

    for (auto& r : currentTab == 0 ? rowsNotesAndRegions : rowsTriggers)
        r->setExported (on);
}

void GeneralExporter::handleAsyncUpdate()
{
    syncRows();
    syncFilterRows();
    settings->refreshReferenceTracks();
}

void GeneralExporter::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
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

    if (property == IDs::name)
    {
        for (auto* rows : { &rowsNotesAndRegions, &rowsTriggers })
            for (auto& r : *rows)
                if (r->trackNode == tree)
                    r->updateName();

        if (tree.hasType (IDs::masterSet) || tree.hasType (IDs::timecodeTrackNode))
            triggerAsyncUpdate();
    }
}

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
    job.ticksToSeconds = [] (int ticks, int setIndex) { return currentTicksToSeconds (ticks, setIndex); };
    return job;
}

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
    context.storeAsDefault = [self] { return self != nullptr && self->settings->storeAsDefaultButton.getToggleState(); };
    context.storeDefaults = [self]
    {
        if (self == nullptr)
            return;
        self->settings->storeAsDefaults();
        for (auto* rows : { &self->rowsNotesAndRegions, &self->rowsTriggers })
            for (auto& r : *rows)
                r->storeAsDefaults();
    };
    context.stillOpen = [self] { return self != nullptr; };
    if (projectRoot.hasProperty (IDs::projectName))
        context.cueListTitle = projectRoot[IDs::projectName].toString();
    context.openPdf = [] (const juce::File& pdf, std::function<void (bool)> done)
    {
        done (openWithDesktopHandler (pdf.getFullPathName()));
    };

    if (adjustRunContext)
        adjustRunContext (context);

    startExportRun (std::move (context));
}

void GeneralExporter::resized()
{
    const int w = getWidth(), h = getHeight();
    tabButtons[0].setBounds (50, 10, 200, 24);
    tabButtons[1].setBounds (250, 10, 200, 24);
    tabButtons[2].setBounds (451, 10, 199, 24);
    selectAllButton.setBounds (50, 44, 100, 24);
    deselectAllButton.setBounds (155, 44, 100, 24);
    referenceButton.setBounds (380, 44, 90, 24);
    numberField.setBounds (475, 44, 60, 24);
    typeButton.setBounds (540, 44, 110, 24);

    for (auto& v : viewports)
        v.setBounds (50, 78, rowWidth + 20, juce::jmax (0, h - 170));

    settings->setBounds (20, 78, w - 40, juce::jmax (0, h - 170));
    exportButton.setBounds ((int) (w * 0.5 - 75), h - 60, 150, 30);
}

void GeneralExporter::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff5a5a5a));
    g.drawLine (75.0f, (float) getHeight() - 85.0f, (float) getWidth() - 75.0f, (float) getHeight() - 85.0f);
}

//==============================================================================
ExporterWizard::ExporterWizard (juce::ValueTree timelineNode)
{
    auto root = rootOf (timelineNode);
    auto stored = root.getOrCreateChildWithName (IDs::exporterDefaults, nullptr);
    auto& working = workingExporterDefaults();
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
    selectExporter ((int) exporterTypeOf (working));

    pane = std::make_unique<GeneralExporter> (timelineNode);
    addAndMakeVisible (*pane);
    setSize (900, 700);
}

ExporterWizard::~ExporterWizard() = default;

void ExporterWizard::selectExporter (int type)
{
    for (int i = 0; i < 5; ++i)
    {
        buttons[i].setToggleState (i == type, juce::dontSendNotification);
        buttons[i].setConnectedEdges (i == type ? 0 : juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    }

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
