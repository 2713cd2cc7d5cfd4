/*
 * Builds the preferences pages around the project's settings node and the audio device manager,
 * and shows them as tabs in a window. The tab component borrows its pages and the window borrows
 * its content, so on the way down each borrower lets go before what it shows is deleted. Showing
 * the window and turning to a page are separate calls: neither implies the other.
 */
#include "preferences/Preferences.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"

// The two page references bind to objects inside memberPages, so that member has to be
// initialised, and therefore declared, before them.
Preferences::Preferences (juce::ValueTree projectRoot, juce::AudioDeviceManager& deviceManager, juce::UndoManager* undoManager)
    : memberPages (std::make_unique<MemberPages>()),
      inputTriggersPage (memberPages->inputTriggers),
      defaultValuesPage (memberPages->defaultValues)
{
    // Set before the MIDI and OSC pages are made, because each of them is given a child of this
    // node.
    settingsNode = getOrAppendChild (projectRoot, IDs::settingsNode);
    audioPage = std::make_unique<AudioSetup> (deviceManager);
    midiPage = std::make_unique<MidiPreferences> (getOrAppendChild (settingsNode, IDs::midiSettings));
    oscPage = std::make_unique<OscPreferences> (getOrAppendChild (settingsNode, IDs::oscSettings), undoManager);
    aboutPage = std::make_unique<AboutPreferences>();

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtLeft);
    tabs->setOutline (0);
    tabs->getTabbedButtonBar().setColour (juce::TabbedButtonBar::tabOutlineColourId, juce::Colour (0xff323232));
    tabs->getTabbedButtonBar().setColour (juce::TabbedButtonBar::frontOutlineColourId, juce::Colour (0xff323232));
    tabs->setColour (juce::TabbedComponent::backgroundColourId, juce::Colour (0xff232323));
    tabs->setTabBarDepth (100);
    addAndMakeVisible (*tabs);

    const juce::Colour tabColour (0xff282828);
    // The false keeps the tab component from deleting the page: the unique_ptr members and
    // memberPages own the pages, and a second owner would delete them twice.
    tabs->addTab ("Audio", tabColour, audioPage.get(), false);
    tabs->addTab ("MIDI", tabColour, midiPage.get(), false);
    tabs->addTab ("OSC", tabColour, oscPage.get(), false);
    tabs->addTab ("Input Triggers", tabColour, &inputTriggersPage, false);
    tabs->addTab ("Default values", tabColour, &defaultValuesPage, false);
    tabs->addTab ("About", tabColour, aboutPage.get(), false);

    // Comes last because a change of size calls resized(), which dereferences tabs.
    setSize (600, 400);
}

Preferences::~Preferences()
{
    // The tabs go first, while the pages they point to still exist.
    tabs = nullptr;
    aboutPage = nullptr;
    oscPage = nullptr;
    midiPage = nullptr;
    audioPage = nullptr;
    memberPages = nullptr;
}

void Preferences::resized()
{
    tabs->setBounds (0, 0, getWidth(), getHeight());
}

//==============================================================================
PreferencesWindow::PreferencesWindow (juce::ValueTree projectRoot, juce::AudioDeviceManager& deviceManager,
                                      juce::UndoManager* undoManager)
    // Made at every open and mostly never shown: its native window is made when it is
    // first shown. (Made hidden on the desktop, the window was mapped for a moment
    // each time its native window was made, and the display server's exposure then
    // painted it into a new back buffer: a stall of the loop after every open.)
    : ZorDocumentWindow ("Preferences", juce::Colour (0xff282828), juce::DocumentWindow::closeButton, false)
{
    setVisible (false);
    preferences = std::make_unique<Preferences> (std::move (projectRoot), deviceManager, undoManager);
    // The window does not own the content, and the false keeps it from taking the content's size;
    // its own size is set below.
    setContentNonOwned (preferences.get(), false);
    setResizable (false, false);
    setSize (600, 400);
}

PreferencesWindow::~PreferencesWindow()
{
    // Detaches the content before it is deleted, so that the window keeps no pointer to it.
    clearContentComponent();
    preferences = nullptr;
}

void PreferencesWindow::showAboutPage()
{
    auto& tabs = *preferences->tabs;
    // The page is looked up by the name given to addTab(), so the two strings must stay the same.
    tabs.setCurrentTabIndex (tabs.getTabNames().indexOf ("About"));
}

void PreferencesWindow::showOn (juce::Component& centreOn)
{
    // A visible window stays where the user moved it. A hidden one is centred: over a component at
    // (100, 50) of 800 by 600, its centre goes to (500, 350).
    if (! isVisible())
    {
        const auto topLeft = centreOn.getScreenPosition();
        setCentrePosition ((int) (topLeft.x + centreOn.getWidth() * 0.5), (int) (topLeft.y + centreOn.getHeight() * 0.5));
    }

    if (! isOnDesktop())
        addToDesktop();

    setVisible (true);
    toFront (true);
}
