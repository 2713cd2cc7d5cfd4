#include "app/CommandRouting.h"

#include "app/MenuBar.h"
#include "app/PreferencesFile.h"
#include "app/TransportControl.h"
#include "engine/Quantize.h"
#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "timeline/EditingCommands.h"
#include "timeline/MainTimeline.h"
#include "tracks/ViewAxis.h"
#include "ui/TextEntryFocus.h"

namespace CommandRouting
{
ApplicationCommands::State commandState (const MainTimeline* mainTimeline, bool tempoEditorOpen)
{
    ApplicationCommands::State state;
    state.hasMainTimeline = mainTimeline != nullptr;
    state.tempoEditorOpen = tempoEditorOpen;
    state.hasGridRuler = mainTimeline != nullptr && mainTimeline->grid != nullptr;
    state.hasCursorTrack = [] { return getCursorTrack() != nullptr; };
    state.gridMode = absoluteTimeMode;
    state.gridMagnetMode = snapMode;
    state.waveformZoom = globalWaveformZoom;
    state.triggerTracking = globalProjectSettings.isValid() && (bool) globalProjectSettings[IDs::triggerTracking];

    // Read without adding the setting node: describing a command changes nothing.
    if (mainTimeline != nullptr)
    {
        const auto latest = mainTimeline->timelineNode.getChildWithName (IDs::LatestQuantization);
        state.quantizeLabel = Quantize::describe ((int) latest.getProperty (IDs::quantizationType, Quantize::startAndEnd),
                                                  (float) latest.getProperty (IDs::quantizationThNote, Quantize::gridLength));
    }

    return state;
}

juce::PopupMenu menuFor (const juce::String& menuName, juce::ApplicationCommandManager& commandManager,
                         const MainTimeline* mainTimeline)
{
    MenuBar::WindowMenuSource windows;
    windows.hasMainTimeline = mainTimeline != nullptr;
    if (mainTimeline != nullptr)
        windows.visualMediaTracks = mainTimeline->visualMediaTracks;

    return MenuBar::buildMenu (menuName, commandManager, globalRecentProjects, windows);
}

bool keyPressed (juce::Component& window, juce::ApplicationCommandManager& commandManager, MainTimeline* mainTimeline,
                 TransportControl& transport, const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // A key the focused text field did not use is still typing and runs nothing, unless
    // it is a command key (the field keeps the Ctrl keys it uses itself, such as copy
    // and undo). That one ends the edit first, as Return does, so that Ctrl+S saves
    // what was typed: the field hands its text over on a message it posts when it
    // loses the focus, and the command runs on the message after it.
    if (textEntryHasKeyboardFocus())
    {
        if (! key.getModifiers().isCommandDown() || commandManager.getKeyMappings()->findCommandForKeyPress (key) == 0)
            return false;

        window.grabKeyboardFocus();
        // The command manager lives as long as the window.
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<juce::Component> (&window), &commandManager, key]
        {
            if (self != nullptr)
                commandManager.getKeyMappings()->keyPressed (key, self.getComponent());
        });
        return true;
    }

    if (commandManager.getKeyMappings()->keyPressed (key, originatingComponent))
        return true;

    if (mainTimeline != nullptr && mainTimeline->isVisible() && mainTimeline->keyPressed (key, originatingComponent))
        return true;

    const auto modifiers = key.getModifiers();

    if (key.getKeyCode() != juce::KeyPress::spaceKey
        || modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    const auto state = transportState.load();

    if (state == 0)
        transport.setTransportState (1, true);
    else if (state == 1)
        transport.setTransportState (0, true);

    return true;
}

bool keyStateChanged (juce::ApplicationCommandManager& commandManager, MainTimeline* mainTimeline,
                      bool isKeyDown, juce::Component* originatingComponent)
{
    if (textEntryHasKeyboardFocus())
        return false;

    if (commandManager.getKeyMappings()->keyStateChanged (isKeyDown, originatingComponent))
        return true;

    return mainTimeline != nullptr && mainTimeline->isVisible() && mainTimeline->keyStateChanged (isKeyDown);
}
} // namespace CommandRouting
