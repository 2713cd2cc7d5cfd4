// TEST-ONLY: the test control channel's commands that tell where parts of the window
// are on the screen and what the views show (see TestControlCommands.h).
#include "app/TestControlCommands.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/ProjectSelectorWizard.h"
#include "media/VideoTrack.h"
#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "session/SessionConfiguration.h"
#include "sync/ExternalSyncComponent.h"
#include "sync/TransportComponent.h"
#include "tempo/TempoEditor.h"
#include "timeline/MainTimeline.h"
#include "timeline/MarkerTableContainer.h"
#include "timeline/RegionsView.h"
#include "timeline/ToolbarComponent.h"
#include "timeline/TriggerLog.h"
#include "timeline/TriggerLogComponentVp.h"
#include "tracks/ContentComponent.h"
#include "tracks/ViewAxis.h"
#include "ui/ZorDocumentWindow.h"

#include <functional>

// Where the start screen's parts are on the screen, for real pointer input:
// "selector-bounds open" (the "Open" button) or "selector-bounds entry <index>" (a
// recent project). It answers while no project is open too.
juce::String TestControlCommand::selectorBounds()
{
    auto* selector = window.getProjectSelector();
    if (selector == nullptr || window.getContentComponent() != selector)
        return "error no selector";

    const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
    juce::Component* target = nullptr;

    if (what == "open")
        target = &selector->openButton;
    else if (what == "entry")
        target = selector->recentButtons[rest.fromFirstOccurrenceOf (" ", false, false).getIntValue()];

    if (target == nullptr || ! target->isShowing())
        return "error not shown";

    const auto r = target->getScreenBounds();
    return boundsReply (r);
}

// Where the main timeline's parts are on the screen, so that real pointer input
// can aim at them: "bounds ruler", "bounds strip", "bounds sets", "bounds set <index>",
// "bounds headers" (the regular header column) and "bounds lane <index>" (a lane of
// `tracks`); the last two only as far as the regular viewport shows them.
juce::String TestControlCommand::bounds()
{
    auto* timeline = openMainTimeline();

    if (timeline == nullptr)
        return "error no timeline";

    const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
    juce::Component* target = nullptr;
    bool inRegularViewport = false;

    if (what == "ruler")
        target = &timeline->getGrid();
    else if (what == "strip")
        target = &timeline->bottomGrid;
    else if (what == "sets")
        target = &timeline->getSetList();
    else if (what == "set")
        target = &timeline->getSetList()[juce::jlimit (0, 255, rest.fromFirstOccurrenceOf (" ", false, false).getIntValue())];
    else if (what == "headers")
    {
        target = timeline->regularHeaderColumn.get();
        inRegularViewport = true;
    }
    else if (what == "lane")
    {
        const auto index = rest.fromFirstOccurrenceOf (" ", false, false).getIntValue();

        if (index >= 0 && index < (int) timeline->tracks.size())
            target = timeline->tracks[(size_t) index].get();

        inRegularViewport = true;
    }

    if (target == nullptr || ! target->isShowing())
        return "error not shown";

    auto r = target->getScreenBounds();

    if (inRegularViewport)
        r = r.getIntersection (timeline->regularViewport.getScreenBounds());
    return boundsReply (r);
}

// Where menus and dialog windows are on the screen: "menu-bounds bar <name>" (an
// item of the main window's menu bar), "menu-bounds popup <text>" (an item of an open
// pop-up menu, followed by 1 when it is highlighted, else 0) and "menu-bounds
// dialog-button <text>" (a button of the dialog window whose text starts with <text>).
juce::String TestControlCommand::menuBounds()
{
    const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
    const auto text = rest.fromFirstOccurrenceOf (" ", false, false);
    juce::Component* target = nullptr;

    // Menu items are found by their accessible title: the menu bar's items keep
    // their names there, and a pop-up menu's items have no other.
    std::function<juce::Component* (juce::Component&)> findItem = [&] (juce::Component& c) -> juce::Component*
    {
        if (auto* handler = c.getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text
            && handler->getRole() == juce::AccessibilityRole::menuItem && c.isShowing())
            return &c;

        for (auto* child : c.getChildren())
            if (auto* found = findItem (*child))
                return found;

        return nullptr;
    };

    if (what == "bar")
    {
        if (auto* bar = window.getMenuBarComponent())
            target = findItem (*bar);
    }
    else if (what == "popup")
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0 && target == nullptr;)
            if (auto* top = desktop.getComponent (i); top != nullptr && top != &window && top->isShowing())
                target = findItem (*top);
    }
    else if (what == "dialog-button" && project != nullptr && project->dialogWindow != nullptr)
    {
        std::function<juce::Component* (juce::Component&)> findButton = [&] (juce::Component& c) -> juce::Component*
        {
            if (auto* button = dynamic_cast<juce::Button*> (&c); button != nullptr && button->isShowing()
                && button->getButtonText().startsWith (text))
                return button;

            for (auto* child : c.getChildren())
                if (auto* found = findButton (*child))
                    return found;

            return nullptr;
        };

        target = findButton (*project->dialogWindow);
    }

    if (target == nullptr || ! target->isShowing())
        return "error not shown";

    // A pop-up menu takes the click for the item it has highlighted (which then
    // holds the accessibility focus), not for the one under the pointer: a sixth
    // field tells whether this item is the highlighted one.
    if (what == "popup")
        return boundsReply (target->getScreenBounds()) + (target->getAccessibilityHandler()->hasFocus (false) ? " 1" : " 0");

    return boundsReply (target->getScreenBounds());
}

// Where a client's row of the session options is on the screen: "session-bounds
// remember <key>" (its "S") and "session-bounds preset <key>" (its preset box).
juce::String TestControlCommand::sessionBounds()
{
    const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
    const auto key = rest.fromFirstOccurrenceOf (" ", false, false);

    if (project == nullptr || project->sessionOptions == nullptr)
        return "error no session options";

    auto& rows = project->sessionOptions->sessionPage->connectionRows;
    const auto row = rows.find (key);
    if (row == rows.end())
        return "error no row";

    juce::Component* target = what == "remember" ? static_cast<juce::Component*> (&row->second->rememberButton)
                            : what == "preset"   ? static_cast<juce::Component*> (&row->second->presetBox) : nullptr;
    if (target == nullptr || ! target->isShowing())
        return "error not shown";
    return boundsReply (target->getScreenBounds());
}

// How many items the main timeline has selected.
juce::String TestControlCommand::selection()
{
    return openMainTimeline() == nullptr ? juce::String ("error no timeline")
                                         : "ok " + juce::String ((int) openMainTimeline()->selectedItems.size());
}

// Whether lanes still have sets left for later since the open: "ok 1" or "ok 0".
juce::String TestControlCommand::deferredSets()
{
    return openMainTimeline() == nullptr ? juce::String ("error no timeline")
                                         : juce::String ("ok ") + (openMainTimeline()->hasDeferredSets() ? "1" : "0");
}

// The visible range: axis (1 seconds, 0 ticks), start and end ticks, start and end seconds.
juce::String TestControlCommand::view()
{
    return "ok " + juce::String (absoluteTimeMode) + " " + juce::String (viewStartTicks) + " "
         + juce::String (viewEndTicks) + " " + juce::String (viewStartSeconds, 6) + " "
         + juce::String (viewEndSeconds, 6);
}

// The item table's shown rows in show order: "ok <count>", then per row "|" and its
// Type, Name, Track, Status, Start and Duration cells separated by ";".
juce::String TestControlCommand::tableRows()
{
    auto* table = project->markerTable.get();

    if (table == nullptr)
        return "error no table";

    table->sortEntries();
    juce::String rows;
    int count = 0;

    for (const auto& row : table->entries)
    {
        if (! row.shown)
            continue;

        ++count;
        juce::StringArray cells;
        // Type, Name, Track, Status, Start and Duration, as a row in view shows them.
        for (const int cell : { 1, 0, 2, 3, 4, 5 })
            cells.add (MarkerTableEntry::cellText (row.item, cell));

        rows << "|" << cells.joinIntoString (";");
    }

    return "ok " + juce::String (count) + rows;
}

// Where an item of the main timeline is on the screen, found by its `guid`:
// "item-bounds <guid>", as far as the lanes' viewport shows it.
juce::String TestControlCommand::itemBounds()
{
    auto* timeline = openMainTimeline();

    if (timeline == nullptr)
        return "error no timeline";

    for (auto* area : { &timeline->pinnedTrackArea, &timeline->regularTrackArea })
    {
        for (auto* child : area->getChildren())
        {
            auto* content = dynamic_cast<ContentComponent*> (child);

            if (content == nullptr || content->item[IDs::guid].toString() != rest.trim() || ! content->isShowing())
                continue;

            const auto& viewport = area == &timeline->pinnedTrackArea ? timeline->pinnedViewport : timeline->regularViewport;
            const auto r = content->getScreenBounds().getIntersection (viewport.getScreenBounds());

            if (r.isEmpty())
                return "error not shown";

            return boundsReply (r);
        }
    }

    return "error not shown";
}

// The picture of a visual media lane, by its place among the main timeline's visual
// media lanes: "preview <index>" answers "ok <x> <y> <width> <height> <where> <counter>
// <mode> <GL>": the picture's screen bounds, 1 while it is in the lane's player window
// (else 0), the renderer's frame counter, its mode (0 black, 1 video, 2 still) and
// the GL renderer's name (empty before a context was made).
juce::String TestControlCommand::preview()
{
    const auto index = rest.trim().getIntValue();

    if (openMainTimeline() == nullptr || index < 0 || index >= (int) openMainTimeline()->visualMediaTracks.size())
        return "error no lane";

    auto* lane = dynamic_cast<VideoTrack*> (openMainTimeline()->visualMediaTracks[(size_t) index]);

    if (lane == nullptr || ! lane->renderer.isShowing())
        return "error not shown";

    return boundsReply (lane->renderer.getScreenBounds()) + (lane->videoInPlayerWindow ? " 1 " : " 0 ")
         + juce::String ((juce::int64) lane->renderer.impl->frameCounter.load()) + " "
         + juce::String (lane->renderer.impl->renderMode.load()) + " " + lane->renderer.impl->getRendererName();
}

// The transport bar: "transport" answers "ok <state> <play toggle> <sync state>
// <playhead seconds>", 1 or 0 for the toggle; "transport-bounds <part>" where a part
// is on the screen, then 1 while the program has the pointer over it, else 0:
// "bar", "play", "stop", "return", "click", "online", "offline", "sync",
// "sync-panel", "view-menu", "timecode" or "time"; or a switch of the external sync
// panel while its call-out is open: "panel-ltc", "panel-mtc", "panel-mmc",
// "panel-variable-speed" or "panel-infinite-roll".
juce::String TestControlCommand::transport()
{
    auto* bar = project->transportBar.get();

    if (bar == nullptr || openMainTimeline() == nullptr)
        return "error no transport bar";

    return "ok " + juce::String (transportState.load()) + " " + (bar->playButton->getToggleState() ? "1" : "0") + " "
         + juce::String (bar->getSyncButtonState()) + " " + juce::String (openMainTimeline()->positionSeconds.load(), 6);
}

// "pixels <x> <y> ...": the colours at screen points of the main window as it paints
// itself (a snapshot of the window), "ok <argb> ..." in hexadecimal.
juce::String TestControlCommand::pixels()
{
    juce::StringArray numbers;
    numbers.addTokens (rest, " ", "");
    numbers.removeEmptyStrings();
    const auto snapshot = window.createComponentSnapshot (window.getLocalBounds());
    juce::String reply ("ok");

    for (int i = 0; i + 1 < numbers.size(); i += 2)
    {
        const auto p = window.getLocalPoint (nullptr, juce::Point<int> (numbers[i].getIntValue(), numbers[i + 1].getIntValue()));
        reply << " " << snapshot.getPixelAt (p.x, p.y).toDisplayString (true);
    }

    return reply;
}

juce::String TestControlCommand::transportBounds()
{
    auto* bar = project->transportBar.get();

    if (bar == nullptr)
        return "error no transport bar";

    auto* panel = project->getExternalSyncComponent();
    const auto panelPart = [panel] (std::unique_ptr<ZorButtonSlider> ExternalSyncComponent::* member) -> juce::Component*
    {
        return panel != nullptr ? (panel->*member).get() : nullptr;
    };
    const std::pair<const char*, juce::Component*> parts[] = {
        { "bar", bar }, { "play", bar->playButton.get() }, { "stop", bar->stopButton.get() },
        { "return", bar->returnButton.get() }, { "click", bar->clickButton.get() },
        { "online", bar->onlineTriggerButton.get() }, { "offline", bar->offlineTriggerButton.get() },
        { "sync", bar->syncToggleButton.get() }, { "sync-panel", bar->syncPanelButton.get() },
        { "view-menu", bar->viewMenuButton.get() }, { "timecode", &bar->timecodeDisplay }, { "time", &bar->timeDisplay },
        { "panel-ltc", panelPart (&ExternalSyncComponent::ltcSwitch) }, { "panel-mtc", panelPart (&ExternalSyncComponent::mtcSwitch) },
        { "panel-mmc", panelPart (&ExternalSyncComponent::mmcSwitch) },
        { "panel-variable-speed", panelPart (&ExternalSyncComponent::variableSpeedSwitch) },
        { "panel-infinite-roll", panelPart (&ExternalSyncComponent::infiniteRollSwitch) },
    };

    for (auto& [name, part] : parts)
        if (rest == name)
            return part != nullptr && part->isShowing()
                       ? boundsReply (part->getScreenBounds()) + (part->isMouseOver (true) ? " 1" : " 0")
                       : juce::String ("error not shown");

    return "error unknown part";
}

// The tempo editor: "tempo-editor" answers "ok 1" while it is shown, "ok 0"
// otherwise; "tempo-editor-bounds <what>" gives where a part of it is on the
// screen: "editor", or "button <text>" (the main component's "Back" or a button of
// the editor's tool strip, by its text).
juce::String TestControlCommand::tempoEditor()
{
    return project->tempoEditor != nullptr && project->tempoEditor->isShowing() ? "ok 1" : "ok 0";
}

juce::String TestControlCommand::tempoEditorBounds()
{
    auto* editor = project->tempoEditor.get();

    if (editor == nullptr || ! editor->isShowing())
        return "error no tempo editor";

    const auto what = rest.upToFirstOccurrenceOf (" ", false, false);
    juce::Rectangle<int> r;

    if (what == "editor")
        r = editor->getScreenBounds();
    else if (what == "button")
    {
        const auto text = rest.fromFirstOccurrenceOf (" ", false, false);
        juce::Array<juce::Component*> candidates { project->backButton.get() };

        if (project->toolbar != nullptr)
            candidates.addArray (project->toolbar->getChildren());

        for (auto* candidate : candidates)
            if (auto* button = dynamic_cast<juce::Button*> (candidate);
                button != nullptr && button->getButtonText() == text && button->isShowing())
                r = button->getScreenBounds();
    }

    if (r.isEmpty())
        return "error not shown";

    return boundsReply (r);
}

// The settings the trigger log and the regions view run on, as the program holds
// them: "ok <osc> <midi> <in> <out>|<osc> <midi> <in> <out>|<all sets>", 1 or 0 each:
// the log's filters, its toggle buttons, and the regions view's "All Sets" button.
juce::String TestControlCommand::viewSettings()
{
    auto* log = globalTriggerLog.load();
    auto* logView = project->triggerLogView.get();
    auto* regions = project->regionsView.get();

    if (log == nullptr || logView == nullptr || regions == nullptr)
        return "error no views";

    const auto bit = [] (bool on) { return juce::String (on ? "1" : "0"); };
    const auto& ring = log->ring;

    return "ok " + bit (ring.logOsc.load()) + " " + bit (ring.logMidi.load()) + " " + bit (ring.logInput.load()) + " "
         + bit (ring.logOutput.load()) + "|" + bit (logView->oscButton.getToggleState()) + " "
         + bit (logView->midiButton.getToggleState()) + " " + bit (logView->inButton.getToggleState()) + " "
         + bit (logView->outButton.getToggleState()) + "|" + bit (regions->allSetsButton.getToggleState());
}
