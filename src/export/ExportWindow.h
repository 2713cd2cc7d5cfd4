#pragma once

#include "export/ExportRun.h"
#include "ui/ValueTreeToggleButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

class Timeline;

/** The process-wide working copy of the export settings (`exporterDefaults`): the
    Export window edits it; the project holds only what "Store as default" stores. */
juce::ValueTree& workingExporterDefaults();

/** `exporterType` read as a type; anything outside 0..4 reads as CSV. */
ExporterType exporterTypeOf (const juce::ValueTree& settings);

//==============================================================================
/** One track's row: its export toggle, what its items become and how the console
    addresses it. Each exporter type keeps its own choices while the window lives;
    every edit of them is a step of `undoManager` (the project's), and the controls
    follow the settings, so an undo shows again what it restores. */
class MarkerRow : public juce::Component,
                  private juce::ValueTree::Listener
{
public:
    MarkerRow (juce::ValueTree trackNode, std::function<void()> onToggled, juce::UndoManager* undoManager = nullptr);
    ~MarkerRow() override;

    void showExporter (ExporterType);
    /** Turns the export toggle on or off, as a click would. */
    void setExported (bool on);
    /** The header's choices: an action, a reference kind, a number. A row turned to
        a reference by number takes its row number. */
    void chooseAction (int actionId);
    void chooseReference (int referenceId);
    /** The row's number; shown and stored at once only when the row refers by number. */
    void setNumber (int number);
    /** The number the header gave the row, 1 until then. */
    int rowNumber = 1;
    ExportRow toExportRow() const;
    void storeAsDefaults();
    /** The row's track, when the project holds it as another node now. */
    void followTrack (juce::ValueTree track);

    /** Under grandMA3 a track with console settings of its own shows "Track settings"
        in place of its boxes. */
    bool showsTrackSettings() const { return ownConsoleSettings; }

    juce::ValueTree trackNode;
    juce::String guid;
    ValueTreeToggleButton exportToggle { trackNode };
    juce::ComboBox actionBox, referenceBox;
    juce::Label numberField;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::ValueTree& settingsFor (ExporterType);
    /** The controls from the current exporter's settings. */
    void showSettings();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    bool ownConsoleSettings = false;

    ExporterType type = ExporterType::csv;
    std::map<int, juce::ValueTree> settingsPerType;
    /** The settings the controls show, listened to. */
    juce::ValueTree shownSettings;
    std::function<void()> onToggled;
    juce::UndoManager* undoManager = nullptr;
};

/** One set of the set filter list: a toggle in the set's name and colour. */
class FilterRow : public juce::Component
{
public:
    explicit FilterRow (juce::ValueTree setNode);
    void resized() override { toggle.setBounds (getLocalBounds()); }

    int setIndex = 0;
    ValueTreeToggleButton toggle;
};

/** A joined "Select all" / "Deselect all" pair. */
class SelectAllPair
{
public:
    SelectAllPair (juce::Component& parent, std::function<void (bool on)> select);

    ZorTextButton selectAllButton { "Select all" }, deselectAllButton { "Deselect all" };
};

/** Above the set list: selects or deselects every set. */
class FilterHeaderRow : public juce::Component
{
public:
    explicit FilterHeaderRow (std::function<void (bool on)> select) : buttons (*this, std::move (select)) {}
    void resized() override;

    SelectAllPair buttons;
};

/** Above the track rows: the export toggles of every row, their reference kind, the
    numbering field and their action; its columns line up with the rows'. */
class HeaderRow : public juce::Component
{
public:
    explicit HeaderRow (std::function<void (bool on)> select);

    SelectAllPair buttons;
    ZorTextButton referenceButton { "Reference" }, typeButton { "Type" };
    juce::Label numberField;

    void paint (juce::Graphics&) override;
    void resized() override;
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
    ZorTextButton allSetsButton { "All sets" }, mergeSetsButton { "Merge sets" }, storeAsDefaultButton { "Store as default" };
    ZorTextButton selectColumnsButton { "Select columns" };
    juce::Label datapoolField, latencyField;
    juce::Viewport setListViewport;
    /** Selects or deselects every set; given by the pane. */
    std::function<void (bool on)> onSelectAllSets;
    FilterHeaderRow filterHeaderRow { [this] (bool on) { if (onSelectAllSets) onSelectAllSets (on); } };

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void applyExporterType();
    void showSetList();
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
    /** Exports the items under `timelineNode`, placed in time through the tempo map of
        `mainTimeline` (the project's main timeline; null places every item at 0). Edits
        of the rows are steps of `undoManager` (the project's; null: without undo). */
    GeneralExporter (juce::ValueTree timelineNode, Timeline* mainTimeline, juce::UndoManager* undoManager);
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
    /** The project's undo manager, which takes the rows' edits. */
    juce::UndoManager* undoManager = nullptr;
    /** A tempo editor open beside the Export window is the current timeline then, with
        a clip's tempo: times are read through the main timeline handed in. */
    juce::WeakReference<Timeline> mainTimelineView;
    std::vector<std::unique_ptr<MarkerRow>> rowsNotesAndRegions, rowsTriggers;
    std::vector<std::unique_ptr<FilterRow>> filterRows;
    int currentTab = 0;
    ExporterType type = ExporterType::csv;

    ZorTextButton tabButtons[3], exportButton { "Export" };
    HeaderRow header { [this] (bool on) { selectAllRows (on); } };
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
    /** See GeneralExporter for `mainTimeline` and `undoManager`. */
    ExporterWizard (juce::ValueTree timelineNode, Timeline* mainTimeline, juce::UndoManager* undoManager = nullptr);
    ~ExporterWizard() override;

    void selectExporter (int type);

    std::unique_ptr<GeneralExporter> pane;
    /** Printer/PDF, grandMA3, grandMA2, Reaper, CSV: indexed by `exporterType`. */
    ZorTextButton buttons[5];

    void paint (juce::Graphics&) override;
    void resized() override;
};
