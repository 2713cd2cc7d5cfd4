/*
 * Switches the views of the main area and the right panel by writing the window's slots, setting
 * visibility and asking the component for a new layout. The slots are references, so an assignment
 * here is what the window's own code reads next. The menu shows nothing itself: it stores the
 * choice in the project tree, and the panel follows from whatever reacts to those properties. Both
 * show methods get their views from panelFor() and keep the marker table from being in both places
 * at once.
 */
#include "app/PanelChoice.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "sync/TcNetSidebar.h"
#include "tempo/TempoEditor.h"
#include "timeline/MainTimeline.h"
#include "timeline/MarkerTableContainer.h"
#include "timeline/RegionsView.h"
#include "timeline/TriggerLogComponentVp.h"

PanelChoice::PanelChoice (Window windowToUse) noexcept
    : window (windowToUse)
{
}

juce::Component* PanelChoice::panelFor (int type) const
{
    // Checked before the provider is asked, so a provider too only ever sees 1 to 5.
    if (type < 1 || type > 5)
        return nullptr;

    if (window.panelProvider)
        return window.panelProvider (type);

    switch (type)
    {
        case 1: return window.markerTable.get();
        case 2: return static_cast<juce::Component*> (window.regionsView.get());
        // The sidebar is a member of the timeline, so its address may be taken only while the
        // timeline exists.
        case 3: return window.mainTimeline != nullptr ? &window.mainTimeline->videoSidebar : nullptr;
        case 4: return window.mainTimeline != nullptr ? window.mainTimeline->tcNetSidebar.get() : nullptr;
        case 5: return static_cast<juce::Component*> (window.triggerLogView.get());
        default: return nullptr;
    }
}

void PanelChoice::showRightPanel (int type)
{
    auto& rightSidebarContent = window.rightSidebarContent;

    if (rightSidebarContent != nullptr)
        rightSidebarContent->setVisible (false);

    auto* markerTable = panelFor (1);

    if (type == 1 && markerTable != nullptr && window.mainViewContent == markerTable)
    {
        // The table is the main area: the regions view takes the panel, through the
        // property's own notification.
        window.project.setProperty (IDs::rightSidebarType, 2, nullptr);
        return;
    }

    if (type >= 1 && type <= 5)
    {
        // A type outside 1..5 skips this: the slot keeps its panel, which was hidden above and can
        // be shown again below.
        window.rightSidebarType = type;
        rightSidebarContent = panelFor (type);
    }

    if (rightSidebarContent != nullptr && (bool) window.project.getProperty (IDs::rightSidebarVisible, false))
    {
        if (rightSidebarContent->getParentComponent() != &window.component)
            window.component.addChildComponent (rightSidebarContent);

        // While a tempo editor exists the panel is chosen and parented but stays hidden.
        rightSidebarContent->setVisible (window.tempoEditor == nullptr);
    }

    window.component.resized();
}

void PanelChoice::showRightSidebarMenu()
{
    // A project without a stored choice reads as 0, which ticks no item.
    const int current = readStoredInt (window.project[IDs::rightSidebarType], 0);
    juce::PopupMenu menu;

    // The table is not offered while it fills the main area.
    if (auto* table = panelFor (1); table == nullptr || window.mainViewContent != table)
        menu.addItem (1, "Table", true, current == 1);

    menu.addItem (2, "Region Player", true, current == 2);
    menu.addItem (3, "Visual Media", true, current == 3);
    menu.addItem (4, "TCNet", true, current == 4);
    menu.addItem (5, "OSC/MIDI Log", true, current == 5);

    // The menu answers later, so the callback holds no `this`: it tests the component through a
    // safe pointer and keeps its own handle to the same project node.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (window.rightSidebarMenuButton.get()),
                        [safe = juce::Component::SafePointer<juce::Component> (&window.component), project = window.project] (int chosen) mutable
    {
        // Dismissing the menu changes nothing.
        if (safe == nullptr || chosen <= 0)
            return;

        // The type is stored before the visibility, so whatever reacts to the sidebar opening
        // already finds the new choice.
        project.setProperty (IDs::rightSidebarType, chosen, nullptr);
        project.setProperty (IDs::rightSidebarVisible, true, nullptr);
    });
}

void PanelChoice::showMainView (const juce::String& mode)
{
    auto& mainViewContent = window.mainViewContent;
    auto* markerTable = panelFor (1);
    // Without a marker table the table view keeps the main area it had.
    const bool knownMode = mode == "timeline" || mode == "notes" || (mode == "table" && markerTable != nullptr);

    // "notes" only changes the buttons, so the view in the main area is not hidden for it.
    if (mainViewContent != nullptr && knownMode && mode != "notes")
        mainViewContent->setVisible (false);

    // The three buttons must exist together: the test of the first one stands for all. The states
    // are set without notification, so ticking a button does not act as a click.
    const auto setToggles = [this] (bool timeline, bool notes, bool table)
    {
        if (window.timelineViewButton == nullptr)
            return;

        window.timelineViewButton->setToggleState (timeline, juce::dontSendNotification);
        window.notesViewButton->setToggleState (notes, juce::dontSendNotification);
        window.tableViewButton->setToggleState (table, juce::dontSendNotification);
    };

    if (mode == "timeline")
    {
        mainViewContent = window.mainTimeline.get();
        setToggles (true, false, false);
    }
    else if (mode == "notes")
    {
        setToggles (false, true, false);
    }
    else if (mode == "table" && markerTable != nullptr)
    {
        // One component cannot fill both places: the panel's slot is emptied before the table
        // becomes the main view.
        if (window.rightSidebarContent == markerTable)
        {
            window.project.setProperty (IDs::rightSidebarVisible, false, nullptr);
            markerTable->setVisible (false);
            window.rightSidebarContent = nullptr;
        }

        mainViewContent = markerTable;

        if (markerTable->getParentComponent() != &window.component)
            window.component.addChildComponent (markerTable);

        setToggles (false, false, true);
    }

    if (mainViewContent != nullptr)
        mainViewContent->setVisible (window.tempoEditor == nullptr);

    window.component.resized();
}
