/*
 * Swaps the main timeline for a tempo editor on one clip, and back again. Opening saves the shared
 * view globals, hides the main view's parts, builds the editor and gives the engine a separate
 * reader for the clip. Closing brings the parts back and restores the saved globals after the
 * ruler refresh and the editor's end. In both directions the engine's open flag goes down before
 * its clip source is cleared and the editor destroyed.
 */
#include "app/TempoEditorHost.h"

#include "app/ClickQueueFeeder.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "timeline/ToolbarComponent.h"
#include "tracks/AudioFile.h"
#include "tracks/ViewAxis.h"

TempoEditorHost::TempoEditorHost (Window windowToUse, AudioEngine& engineToUse, TransportControl& transportToUse) noexcept
    : TransportCommandsOf (engineToUse, transportToUse), window (windowToUse)
{
}

void TempoEditorHost::showToolbar (ToolbarComponent* newToolbar)
{
    auto*& toolbar = window.toolbar;

    if (toolbar != nullptr && toolbar != newToolbar)
        window.component.removeChildComponent (toolbar);

    // The slot does not own the strip: a previous one was only detached from the component above,
    // not deleted.
    toolbar = newToolbar;

    if (toolbar != nullptr)
    {
        window.component.addChildComponent (toolbar);
        window.component.resized();
    }
}

void TempoEditorHost::openTempoEditor (AudioFile* clip)
{
    auto& tempoEditor = window.tempoEditor;
    auto& mainTimeline = window.mainTimeline;

    if (clip == nullptr || mainTimeline == nullptr)
        return;

    // A second opening replaces the editor but keeps the view saved by the first.
    if (tempoEditor == nullptr)
        viewBeforeTempoEditor = { absoluteTimeMode, viewStartTicks, viewEndTicks, snapMode,
                                  viewStartSeconds, viewEndSeconds, viewScale, viewPixelsPerTick };

    engine.tempoEditorOpen.store (false);
    engine.tempoEditorClip.clearSource();
    // Destroys an open editor before the next one is constructed; assigning the new one directly
    // would have both alive for a moment.
    tempoEditor = nullptr;

    mainTimeline->setVisible (false);
    if (window.mainViewContent != nullptr)
        window.mainViewContent->setVisible (false);
    if (window.rightSidebarContent != nullptr)
        window.rightSidebarContent->setVisible (false);

    tempoEditor = std::make_unique<TempoEditor> (static_cast<TempoEditorOwner*> (this), juce::ValueTree ("TempoEditor"),
                                                 &window.undoManager, transportState, clip);
    tempoEditor->onClipRemoved = [this] { closeTempoEditor(); };
    window.component.addAndMakeVisible (*tempoEditor);

    // The clip sounds through a reader of its own: the callback never reaches the clip.
    if (auto reader = clip->createFileReader(); reader != nullptr && globalAudioFileBufferThread != nullptr)
    {
        auto* device = window.deviceManager.getCurrentAudioDevice();
        const auto rate = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
        engine.tempoEditorClip.setSource (std::move (reader), *globalAudioFileBufferThread, rate);
    }

    // Raised only after the source is in place. Without a reader the editor opens all the same and
    // the engine's clip source stays empty.
    engine.tempoEditorOpen.store (true);
    window.component.resized();
    activeTimelineView = 1;
    tempoEditor->setPlayHeadPositionS (0.0, true);
}

void TempoEditorHost::closeTempoEditor()
{
    auto& tempoEditor = window.tempoEditor;
    auto& mainTimeline = window.mainTimeline;

    if (tempoEditor == nullptr)
        return;

    currentTimeline = mainTimeline.get();
    tempoEditor->setVisible (false);

    if (window.mainViewContent != nullptr)
        window.mainViewContent->setVisible (true);

    // Opening hid the sidebar whatever the project says, so the stored property decides here; a
    // project without it leaves the sidebar hidden.
    if ((bool) window.project.getProperty (IDs::rightSidebarVisible, false) && window.rightSidebarContent != nullptr)
        window.rightSidebarContent->setVisible (true);

    activeTimelineView = 0;

    auto& ruler = mainTimeline->getGrid();
    ruler.valueTreePropertyChanged (ruler.viewNode, IDs::visibleTimings);
    // Any stored mode but 0 gives 1, so the ruler is laid out by the main timeline's own mode. The
    // saved axis replaces this value further down.
    absoluteTimeMode = readStoredInt (mainTimeline->timelineNode.getProperty (IDs::gridMode), 0) != 0 ? 1 : 0;
    ruler.resized();

    engine.tempoEditorOpen.store (false);
    engine.tempoEditorClip.clearSource();
    tempoEditor = nullptr;

    // The main view is exactly as the editor found it.
    const auto& saved = viewBeforeTempoEditor;
    // Written after the ruler refresh and the editor's destruction, so that changes made to these
    // globals before this point do not outlast the editor.
    absoluteTimeMode = saved.axis;
    viewStartSeconds = saved.startSeconds;
    viewEndSeconds = saved.endSeconds;
    viewStartTicks = saved.startTicks;
    viewEndTicks = saved.endTicks;
    viewScale = saved.scale;
    viewPixelsPerTick = saved.pixelsPerTick;
    snapMode = saved.snap;
    currentTimeline = mainTimeline.get();

    window.component.resized();
    mainTimeline->repaint();
    window.clickQueue.refill();
}
