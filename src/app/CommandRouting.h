#pragma once

#include "app/ApplicationCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainTimeline;
class TransportControl;

//==============================================================================
/**
    How the main component's commands, menus and keys reach their actions: the state
    the command table describes commands by, the menu bar's menus and recent projects,
    and the keys that reach the window (command mappings, the main timeline, the space
    bar). What a command does is `CommandActions`; the table is `ApplicationCommands`.
    Message thread only.
*/
namespace CommandRouting
{
/** The project's state as the command table reads it (names, enablement, ticks). */
ApplicationCommands::State commandState (const MainTimeline* mainTimeline, bool tempoEditorOpen);

/** The menu bar's menu titled `menuName`. */
juce::PopupMenu menuFor (const juce::String& menuName, juce::ApplicationCommandManager& commandManager,
                         const MainTimeline* mainTimeline);

/** Keys that reach the window: the command manager's key mappings first, then the
    main timeline's, then the space bar plays or stops. None of them acts while a text
    editor holds the keyboard focus, except a command key, which ends the edit first. */
bool keyPressed (juce::Component& window, juce::ApplicationCommandManager& commandManager, MainTimeline* mainTimeline,
                 TransportControl& transport, const juce::KeyPress& key, juce::Component* originatingComponent);

/** Releases reach the key mappings and the main timeline too, which ends held key
    triggers on them; not while a text editor holds the keyboard focus. */
bool keyStateChanged (juce::ApplicationCommandManager& commandManager, MainTimeline* mainTimeline,
                      bool isKeyDown, juce::Component* originatingComponent);
} // namespace CommandRouting
