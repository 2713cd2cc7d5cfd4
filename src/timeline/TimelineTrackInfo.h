#pragma once

#include "ui/ZorPropertyPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainTimeline;
class TimelineTrack;
class ContentBase;

//==============================================================================
/**
    The inspector: the properties panel beside the timeline. It shows rows for what
    is selected on the main timeline (one item, one track, several things) or, with
    nothing selected, the viewed set and the list of sets, and throws its sections
    away and builds them again whenever the selection changes.

    Every row is bound to a property of a project node, as a rule with the project's
    undo manager, so an edit in the panel is an edit of the project. Rebuilds are
    requested with triggerAsyncUpdate() (the main timeline's refreshTrackInfo); requests
    collapse into one, and a rebuild while the same single thing stays selected is
    skipped, so an edit in progress survives it.

    Open and closed sections are remembered by title for as long as the inspector
    lives ("Sets" starts closed). Message thread only.
*/
class TimelineTrackInfo : public juce::Component,
                          public juce::ValueTree::Listener,
                          public juce::AsyncUpdater
{
public:
    /** The inspector of the open project's main timeline; its edits go through
        `undoManager`. `editorNode` is the project's `editorNode` child (normally absent:
        an invalid tree). Builds the panel once. */
    TimelineTrackInfo (MainTimeline* timeline, juce::UndoManager* undoManager, juce::ValueTree editorNode);

    ~TimelineTrackInfo() override;

    /** What the inspector was built with. */
    MainTimeline* getMainTimeline() const noexcept { return timeline; }
    juce::UndoManager* getUndoManager() const noexcept { return undoManager; }

    //==============================================================================
    /** Rebuilds the panel for the current selection; nothing without a main timeline,
        and nothing while the same single thing stays selected (unless forced). */
    void constructPanel();

    /** Adds one section of rows (taking them over), opened or closed as the last section
        of that title was; a title never seen opens. */
    void addRememberedSection (const juce::String& title, const juce::Array<juce::PropertyComponent*>& rows);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    //==============================================================================
    /** The node the panel shows; the inspector listens to it (and all below it). */
    juce::ValueTree shownNode;
    /** Remembered open state per section title: one child per title, never saved. */
    juce::ValueTree sectionStates;
    zor::ZorPropertyPanel propertyPanel;
    juce::ColourGradient backgroundGradient;
    /** The next rebuild happens even for an unchanged selection, at `savedScrollY`. */
    bool forceRebuild = false;
    int savedScrollY = 0;
    bool setsSectionOpen = false;
    /** Text of the read-only "Duration" and "Total Duration" rows. */
    juce::Value durationText;
    /** The single selected thing the panel was last built for; compared, never used. */
    const void* lastSelected = nullptr;

    /** Rebuilds that replaced the sections (tests read it). */
    int rebuildCount = 0;

    /** Marks in orange the viewed set's "Timecode Start" and the names in the set list
        of the sets that overlap another set; runs after every change of a set's start
        or timing, whatever made it (typing, pasting, remote control, undo). */
    void refreshSetOverlapMarks();

    /** The set buttons' actions, as the buttons run them. */
    void deleteShownSet();
    void clearShownSet();
    void duplicateSetAndRebuild();
    void addSetAndRebuild();

private:
    TimelineTrackInfo (MainTimeline* timeline, juce::UndoManager* undoManager);
    void start (juce::ValueTree editorNode);
    void setShownNode (juce::ValueTree node);
    juce::ValueTree sectionStateFor (const juce::String& title);
    /** A value on a node's property with the project's undo manager (or without one);
        a free value when the node is invalid, so that edits go nowhere. */
    juce::Value bound (juce::ValueTree node, const juce::Identifier& property, bool undoable = true) const;

    void buildItemSections (ContentBase& item);
    void buildTrackSections (TimelineTrack& track);
    void buildSetSections();
    void buildMultiSelectionSections();
    void addTriggerRows (juce::Array<juce::PropertyComponent*>& rows, const juce::ValueTree& triggersNode);
    void addTrackTriggerSections (juce::ValueTree trackNode);
    void addMa3Section (juce::ValueTree trackNode);
    void copyMultiSelectionEdit (const juce::Identifier& property);
    bool isOnGoTrack (const ContentBase& item) const;

    MainTimeline* timeline = nullptr;
    juce::UndoManager* undoManager = nullptr;

    /** Sets added to or removed from the project by any path (the set buttons, an
        import, undo, remote control) rebuild the set list while it is shown; a set's
        start or timing changed refreshes the overlap marks once the sets' own
        listeners have taken the change up. */
    struct SetListWatch : public juce::ValueTree::Listener,
                          private juce::AsyncUpdater
    {
        ~SetListWatch() override;
        void watch (juce::ValueTree masterSets, std::function<void()> changed, std::function<void()> timingChanged);
        void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
        void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
        void valueTreePropertyChanged (juce::ValueTree& set, const juce::Identifier& property) override;
        void handleAsyncUpdate() override;

        juce::ValueTree sets;
        std::function<void()> onSetsChanged, onTimingChanged;
    };

    juce::Component::SafePointer<juce::PropertyComponent> setStartRow;
    juce::Array<juce::Component::SafePointer<juce::PropertyComponent>> setListRows;

    SetListWatch setListWatch;
    /** Raised while a rebuild adds children to the shown node itself. */
    bool rebuilding = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineTrackInfo)
};
