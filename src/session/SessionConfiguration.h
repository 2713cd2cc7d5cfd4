#pragma once

#include "session/PresetsViewport.h"
#include "session/SynchronizerPreferences.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    The "Session options": the session page and the presets page behind two tabs,
    shown in the main component's overlay. Built once per open project on the
    project that the process-wide `projectSettings` handle belongs to; it outlives
    its overlay and opens again on the tab it was left on. Message thread only.
*/
class SessionConfiguration : public juce::Component
{
public:
    /** The preset page lists the lanes of `mainTimeline` (see PresetsViewport); both
        pages' undoable edits go through `undoManager`. */
    SessionConfiguration (Timeline* mainTimeline, juce::UndoManager* undoManager);
    ~SessionConfiguration() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    void showSessionPage();
    void showPresetsPage();

    juce::Viewport sessionViewport, presetsViewport;
    std::unique_ptr<SynchronizerPreferences> sessionPage;
    std::unique_ptr<PresetsViewport> presetsPage;
    ZorTextButton sessionTab { "Session preferences" }, presetsTab { "Presets" };

private:
    JUCE_DECLARE_NON_COPYABLE (SessionConfiguration)
};
