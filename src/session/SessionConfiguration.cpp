/*
 * Builds a two-tab component that edits the session settings and the client presets. The
 * constructor finds or creates the settings nodes and makes both pages once, each in its own
 * viewport. Switching tabs changes just visibility and toggle states, so a hidden page keeps its
 * state.
 */
#include "session/SessionConfiguration.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"

SessionConfiguration::SessionConfiguration (Timeline* mainTimeline, juce::UndoManager* undoManager)
{
    // Climbs from the global settings node to the topmost one, since the settings branch is looked
    // up from there.
    auto root = globalProjectSettings;
    while (root.getParent().isValid())
        root = root.getParent();

    // Missing nodes are bookkeeping: made without undo.
    const auto settings = getOrAppendChild (getOrAppendChild (root, IDs::settingsNode), IDs::synchronizerSettings);
    sessionPage = std::make_unique<SynchronizerPreferences> (settings, undoManager);
    presetsPage = std::make_unique<PresetsViewport> (getOrAppendChild (settings, IDs::presets), mainTimeline, undoManager);

    for (auto* tab : { &sessionTab, &presetsTab })
    {
        // A click must not flip the tab by itself: the two show methods set both states together,
        // so clicking the active tab leaves it on.
        tab->setClickingTogglesState (false);
        tab->setToggleable (true);
    }
    sessionTab.setConnectedEdges (juce::Button::ConnectedOnRight);
    presetsTab.setConnectedEdges (juce::Button::ConnectedOnLeft);
    sessionTab.setToggleState (true, juce::dontSendNotification);
    presetsTab.setToggleState (false, juce::dontSendNotification);
    sessionTab.onClick = [this] { showSessionPage(); };
    presetsTab.onClick = [this] { showPresetsPage(); };

    // False leaves ownership with the unique_ptr members; otherwise the pages would be deleted
    // twice.
    sessionViewport.setViewedComponent (sessionPage.get(), false);
    presetsViewport.setViewedComponent (presetsPage.get(), false);
    for (auto* child : std::initializer_list<juce::Component*> { &sessionViewport, &presetsViewport, &sessionTab, &presetsTab })
        addAndMakeVisible (child);
    sessionViewport.setVisible (true);
    presetsViewport.setVisible (false);
}

SessionConfiguration::~SessionConfiguration()
{
    // The viewports only show the pages: they let go before the pages are deleted.
    sessionViewport.setViewedComponent (nullptr, false);
    presetsViewport.setViewedComponent (nullptr, false);
    // Clears the global pointer only while it refers to this object, so one that already points to
    // another instance is kept.
    if (globalPresetsViewport == this)
        globalPresetsViewport = nullptr;
}

void SessionConfiguration::showSessionPage()
{
    sessionTab.setToggleState (true, juce::dontSendNotification);
    presetsTab.setToggleState (false, juce::dontSendNotification);
    sessionViewport.setVisible (true);
    presetsViewport.setVisible (false);
}

void SessionConfiguration::showPresetsPage()
{
    sessionTab.setToggleState (false, juce::dontSendNotification);
    presetsTab.setToggleState (true, juce::dontSendNotification);
    sessionViewport.setVisible (false);
    presetsViewport.setVisible (true);
}

void SessionConfiguration::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto half = w * 0.5;
    // At width 400 the first tab covers 10 to 199 and the second 200 to 390, one pixel apart.
    sessionTab.setBounds (10, 10, (int) (half - 11), 30);
    presetsTab.setBounds ((int) half, 10, (int) (half - 10), 30);
    for (auto* viewport : { &sessionViewport, &presetsViewport })
        viewport->setBounds (0, 45, w, h - 45);
    sessionPage->setSize (w, h - 45);
    presetsPage->setSize (w, h - 45);
}
