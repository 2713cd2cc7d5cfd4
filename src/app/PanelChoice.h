#pragma once

#include "ui/ZorDrawableButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MainTimeline;
class MarkerTableContainer;
class RegionsView;
class TempoEditor;
class TriggerLogComponentVp;

//==============================================================================
/**
    Which view the main window shows where: the main area's view (`viewMode`: the
    main timeline, or the marker table) and the right panel's choice
    (`rightSidebarType`: 1 the marker table, 2 the regions view, 3 the visual media
    sidebar, 4 the TCNet sidebar, 5 the trigger log), with the menu that chooses it.
    The choices live in the main component's slots (`mainViewContent`,
    `rightSidebarType`, `rightSidebarContent`), which its layout reads. Message thread.
*/
class PanelChoice final
{
public:
    /** The main window's slots: the choices, the views, and the buttons that show them. */
    struct Window
    {
        juce::Component& component;
        juce::ValueTree& project;
        int& rightSidebarType;
        juce::Component*& rightSidebarContent;
        juce::Component*& mainViewContent;
        /** Supplies panels in place of the views (tests); empty: the views. */
        const std::function<juce::Component* (int type)>& panelProvider;
        const std::unique_ptr<MarkerTableContainer>& markerTable;
        const std::unique_ptr<RegionsView>& regionsView;
        const std::unique_ptr<TriggerLogComponentVp>& triggerLogView;
        const std::unique_ptr<MainTimeline>& mainTimeline;
        const std::unique_ptr<TempoEditor>& tempoEditor;
        const std::unique_ptr<ZorDrawableButton>& rightSidebarMenuButton;
        const std::unique_ptr<ZorDrawableButton>& timelineViewButton;
        const std::unique_ptr<ZorDrawableButton>& notesViewButton;
        const std::unique_ptr<ZorDrawableButton>& tableViewButton;
    };

    explicit PanelChoice (Window window) noexcept;

    /** The panel of right-panel choice 1..5: the window's view, or what its
        `panelProvider` (a test) supplies in its place; null while that view does not
        exist. */
    juce::Component* panelFor (int type) const;

    /** Shows choice `type` in the right panel (while the sidebar is visible). The
        table, while it fills the main area, hands the panel to the regions view. */
    void showRightPanel (int type);

    /** The right-panel menu at its toolbar button: "Table" (not while the table fills the
        main area), "Region Player", "Visual Media", "TCNet", "OSC/MIDI Log", the current
        choice ticked. A choice is stored in `rightSidebarType` and shows the panel. */
    void showRightSidebarMenu();

    /** Shows `mode` ("timeline", "notes" or "table") in the main area and ticks its
        view button; the table leaves the right panel when it was there. */
    void showMainView (const juce::String& mode);

private:
    Window window;
};
