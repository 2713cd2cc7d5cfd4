#pragma once

#include "app/TransportCommandsOf.h"
#include "tempo/TempoEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

class AudioFile;
class ClickQueueFeeder;
class MainTimeline;
class Timeline;
class ToolbarComponent;

//==============================================================================
/**
    Opens and closes the tempo editor in the main window, in place of the main
    timeline, and is the editor's owner: the transport and the tool strip slot at the
    top of the left sidebar. The editor and the strip stay in the main component's
    slots (`tempoEditor`, `toolbar`), where the layout and the transport read them.
    Message thread.
*/
class TempoEditorHost final : public TransportCommandsOf<TempoEditorOwner>
{
public:
    /** The main window's parts the editor takes the place of, or lives beside. */
    struct Window
    {
        juce::Component& component;
        std::unique_ptr<TempoEditor>& tempoEditor;
        ToolbarComponent*& toolbar;
        const std::unique_ptr<MainTimeline>& mainTimeline;
        juce::Component* const& mainViewContent;
        juce::Component* const& rightSidebarContent;
        const juce::ValueTree& project;
        juce::UndoManager& undoManager;
        juce::AudioDeviceManager& deviceManager;
        ClickQueueFeeder& clickQueue;
    };

    TempoEditorHost (Window window, AudioEngine& engine, TransportControl& transport) noexcept;

    /** "Edit tempo and signature": shows the tempo editor for `clip` in place of the
        main timeline (replacing an open one), with its toolbar in the left sidebar. */
    void openTempoEditor (AudioFile* clip);
    /** "Back": the main timeline returns with the view it had before the editor
        opened; the editor is deleted (it stores its maps in the clip). Nothing
        without an editor. */
    void closeTempoEditor();
    /** Puts a view's tool strip into the toolbar slot (null: empties it). */
    void showToolbar (ToolbarComponent* newToolbar) override;

private:
    Window window;

    /** The shared view state as it was when the tempo editor opened; "Back" restores it. */
    struct SavedView
    {
        int axis = 0, startTicks = 0, endTicks = 0, snap = 0;
        double startSeconds = 0.0, endSeconds = 0.0;
        float scale = 0.0f, pixelsPerTick = 0.0f;
    };
    SavedView viewBeforeTempoEditor;
};
