#pragma once

#include "export/ExportRun.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

/** The process-wide working copy of the export settings (`exporterDefaults`): the
    Export window edits it; the project holds only what "Store as default" stores. */
juce::ValueTree& workingExporterDefaults();

/** `exporterType` read as a type; anything outside 0..4 reads as CSV. */
ExporterType exporterTypeOf (const juce::ValueTree& settings);

//==============================================================================
/** One track's row: its export toggle, what its items become and how the console
    addresses it. Each exporter type keeps its own choices while the window lives. */
class MarkerRow : public juce::Component
{
public:
    MarkerRow (juce::ValueTree trackNode, std::function<void()> onToggled);

    void showExporter (ExporterType);
    /** Turns the export toggle on or off, as a click would. */
    void setExported (bool on);
    /** The header's choices: an action, a reference kind, a number (stored only for
        a row referenced by number). */
    void chooseAction (int actionId);
    void chooseReference (int referenceId);
    void setNumber (int number);
    ExportRow toExportRow() const;
    void storeAsDefaults();
    void updateName();

    juce::ValueTree trackNode;
    juce::String guid;
    juce::ToggleButton exportToggle;
    juce::ComboBox actionBox, referenceBox;
    juce::Label numberField;

    void resized() override;

private:
    juce::ValueTree& settingsFor (ExporterType);

    ExporterType type = ExporterType::csv;
    std::map<int, juce::ValueTree> settingsPerType;
    std::function<void()> onToggled;
};

/** One set of the set filter list. */
class FilterRow : public juce::Component
{
public:
    FilterRow (int setIndex, const juce::String& name);
    void resized() override { toggle.setBounds (getLocalBounds()); }

    int setIndex = 0;
    juce::ToggleButton toggle;
};

//==============================================================================
/** The Settings tab: the timecode reference, "All sets" and the set list, "Merge
    sets", datapool, latency, cue creation and "Store as default", bound to the
    current exporter's child of the working settings. */
class ExporterSettingsComponent : public juce::Component,
                                  private juce::ValueTree::Listener
{
public:
    ExporterSettingsComponent (juce::ValueTree projectRoot, juce::ValueTree regularTracks, juce::Component& setList);
    ~ExporterSettingsComponent() override;

    void refreshReferenceTracks();
    void storeAsDefaults();
    /** The CSV column menu: the chosen column is switched on or off. */
    void showColumnMenu();
    int referenceChoice() const { return juce::jmax (1, timecodeReferenceBox.getSelectedId()); }

    juce::ValueTree projectRoot, regularTracks, workingSettings, currentExporterSettings;
    std::vector<juce::ValueTree> referenceTracks;
    ExporterType type = ExporterType::csv;

    juce::ComboBox timecodeReferenceBox, createCuesBox;
    juce::ToggleButton allSetsButton { "All sets" }, mergeSetsButton { "Merge sets" }, storeAsDefaultButton { "Store as default" };
    ZorTextButton selectColumnsButton { "Select columns" };
    juce::Label datapoolField, latencyField;
    juce::Viewport setListViewport;

    void resized() override;

private:
    void applyExporterType();
    void selectStoredReference();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
};

//==============================================================================
/** The export pane: the track tabs with their header, the Settings tab and the
    Export button. Rows follow the project: keyed by track `guid`, a removed track's
    row goes and a track that comes back gets one row at the end of its tab. */
class GeneralExporter : public juce::Component,
                        private juce::ValueTree::Listener,
                        private juce::AsyncUpdater
{
public:
    explicit GeneralExporter (juce::ValueTree timelineNode);
    ~GeneralExporter() override;

    void selectTab (int tab);
    void selectAllRows (bool on);
    /** The rows the header acts on: the current track tab's. */
    std::vector<std::unique_ptr<MarkerRow>>& currentRows() { return currentTab == 1 ? rowsTriggers : rowsNotesAndRegions; }
    void exportProject();
    ExportJob makeJob() const;

    /** Builds the run's context; tests replace parts of it through this hook. */
    std::function<void (ExportRunContext&)> adjustRunContext;

    juce::ValueTree timelineNode, projectRoot, regularTracks, specialTracks;
    std::vector<std::unique_ptr<MarkerRow>> rowsNotesAndRegions, rowsTriggers;
    std::vector<std::unique_ptr<FilterRow>> filterRows;
    int currentTab = 0;
    ExporterType type = ExporterType::csv;

    ZorTextButton tabButtons[3], selectAllButton { "Select all" }, deselectAllButton { "Deselect all" }, exportButton { "Export" };
    /** The header's column controls: the reference and type menus and the numbering field. */
    ZorTextButton referenceButton { "Reference" }, typeButton { "Type" };
    juce::Label numberField;
    juce::Viewport viewports[2];
    juce::Component contents[2], filterContent;
    std::unique_ptr<ExporterSettingsComponent> settings;

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void syncRows();
    void syncFilterRows();
    void updateTabCaptions();
    void updateHeader();
    void showHeaderMenu (juce::Button& button, const std::vector<ExportChoice>& choices, bool reference);
    void layoutLists();
    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { triggerAsyncUpdate(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    juce::ValueTree working;
    JUCE_DECLARE_WEAK_REFERENCEABLE (GeneralExporter)
};

//==============================================================================
/** The Export window's content: the five exporter buttons and the pane. */
class ExporterWizard : public juce::Component
{
public:
    explicit ExporterWizard (juce::ValueTree timelineNode);
    ~ExporterWizard() override;

    void selectExporter (int type);

    std::unique_ptr<GeneralExporter> pane;
    /** Printer/PDF, grandMA3, grandMA2, Reaper, CSV: indexed by `exporterType`. */
    ZorTextButton buttons[5];

    void paint (juce::Graphics&) override;
    void resized() override;
};
