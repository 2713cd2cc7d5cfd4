/*
 * Builds the start screen, lists the recent projects and hands the chosen file to the owning
 * window. Choosing an entry stores its path in `selectedPath`; both the painted details and
 * `openSelected` resolve that path through `getSelectedFile`, so a file that has vanished is
 * neither shown nor opened. Double-clicks and keys run the same button handlers as a click, but
 * through posted messages, so a selection must be posted before the open that relies on it. The
 * update check is also started by a posted message, is cancelled when the screen is hidden, and
 * its answer is dropped unless the screen is still open.
 */
#include "app/ProjectSelectorWizard.h"

#include "ui/ApplicationLogo.h"
#include "ui/BrowserLauncher.h"
#include "app/MachineLinkPreferences.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "ui/DialogService.h"
#include "ui/ZorDocumentWindow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

namespace
{
const juce::Colour lightText { 0xffc8c8c8 };
const juce::Colour brightText { 0xfff0f0f0 };

// Empty when the call fails, for instance on a missing path, and also when the call succeeds but
// the file system reports no birth time. The returned mask has to be tested for that second case,
// or a zero time would pass as a real one.
std::optional<juce::Time> birthTime (const juce::File& file)
{
    // The `struct` keyword is needed because the function `statx` has the same name as the type.
    struct statx info {};
    if (::statx (AT_FDCWD, file.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &info) != 0
        || (info.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;

    // Seconds and nanoseconds are joined into JUCE's milliseconds: 10 s and 250000000 ns give
    // 10250.
    return juce::Time ((juce::int64) info.stx_btime.tv_sec * 1000 + (juce::int64) info.stx_btime.tv_nsec / 1000000);
}

/** "Don't check for updates anymore": `checkVersion` goes into the application's
    preferences tree, which is written as a whole, so that recent projects added
    since a selector read the file are kept. */
void stopCheckingForUpdates()
{
    // Set before the save, which writes this tree; the null undo manager keeps the change out of
    // any undo history.
    globalSettings.setProperty (IDs::checkVersion, false, nullptr);

    if (! savePreferences())
        DialogService::getInstance().showWarning ("Error",
                                                  "The preferences could not be saved to \"" + getPreferencesFile().getFullPathName()
                                                      + "\". Update checks stay on.");
}

/** Clicks `button` from a message of its own: its action runs without the
    toolkit's flash of the button, whose release waits for the button's next paint.
    A start screen that a project replaces at once never paints again, and the
    release timer would wake the program ten times a second for as long as it runs. */
void postClick (juce::Button& button)
{
    // The button may be deleted before the message is delivered, so the lambda holds a safe
    // pointer and tests it, together with the handler, at delivery.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Button> (&button)]
    {
        if (safe != nullptr && safe->onClick != nullptr)
            safe->onClick();
    });
}
} // namespace

ProjectSelectorWizard::ProjectSelectorWizard (MainWindow* ownerWindow)
    : owner (ownerWindow), logoImage (ApplicationLogo::banner())
{
    openButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    openFileButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    createButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    openButton.onClick = [this] { openSelected(); };
    openFileButton.onClick = [this]
    {
        if (owner != nullptr)
            owner->openProject();
    };
    createButton.onClick = [this]
    {
        if (owner != nullptr)
            owner->createNewProject();
    };

    machineLinkButton.onClick = [this] { showMachineLinkSettings(); };

    addAndMakeVisible (openButton);
    addAndMakeVisible (openFileButton);
    addAndMakeVisible (createButton);
    addAndMakeVisible (machineLinkButton);

    // Stays an empty tree when no preferences can be read, so that each later lookup falls back to
    // its default.
    settings = juce::ValueTree ("Settings");
    if (auto xml = readPreferencesXml())
        settings = juce::ValueTree::fromXml (*xml);

    // A missing property counts as true: the check runs until it has been turned off.
    if (static_cast<bool> (settings.getProperty (IDs::checkVersion, true)))
    {
        // Posted because `startUpdateCheck` gives up unless the screen is open, and a component is
        // not yet visible while its constructor runs.
        juce::MessageManager::callAsync ([safe = SafePointer<ProjectSelectorWizard> (this)]
        {
            if (safe != nullptr)
                safe->startUpdateCheck();
        });
    }

    const auto numListed = juce::jmin (maxListed, globalRecentProjects.getNumFiles());

    for (int i = 0; i < numListed; ++i)
    {
        auto* entry = recentButtons.add (new ZorMultiSelectButton());
        entry->setWantsKeyboardFocus (true);

        const auto file = globalRecentProjects.getFile (i);
        entry->setButtonText (file.getFileNameWithoutExtension());
        // The handler keeps its own copy of `file`, since the recent list may change later. The
        // raw `entry` pointer is sound because the button owns the handler that holds it.
        entry->onClick = [this, entry, file] { select (entry, file); };
        addAndMakeVisible (entry);
    }

    // The first entry starts out selected by way of its own click handler, so the toggle state and
    // `selectedPath` are set together, once the constructor has returned.
    if (! recentButtons.isEmpty())
        postClick (*recentButtons.getFirst());

    addKeyListener (this);
    setWantsKeyboardFocus (true);
    // With `true` the events of nested children arrive as well; without it a double-click on an
    // entry would not reach `mouseDoubleClick`.
    addMouseListener (this, true);
}

ProjectSelectorWizard::~ProjectSelectorWizard()
{
    machineLinkWindow = nullptr;
    removeMouseListener (this);
    removeKeyListener (this);
}

void ProjectSelectorWizard::showMachineLinkSettings()
{
    // The machine's settings, saved at once; the link takes them at the next start.
    if (machineLinkWindow == nullptr)
    {
        machineLinkWindow = std::make_unique<ZorDocumentWindow> ("Main and backup", juce::Colour (0xff282828),
                                                                 juce::DocumentWindow::closeButton);
        // The final `true` sizes the window to its content, which is why it is centred only
        // afterwards.
        machineLinkWindow->setContentOwned (new MachineLinkPreferences (globalSettings, [] { return savePreferences(); }), true);
        machineLinkWindow->setResizable (false, false);
        machineLinkWindow->setCentrePosition (getScreenBounds().getCentre());
    }

    machineLinkWindow->setVisible (true);
    machineLinkWindow->toFront (true);

    // Comes last because a component can take the keyboard focus only once it is showing.
    if (auto* content = dynamic_cast<MachineLinkPreferences*> (machineLinkWindow->getContentComponent()))
        content->roleBox.grabKeyboardFocus();
}

juce::File ProjectSelectorWizard::getSelectedFile() const
{
    // `juce::File` expects an absolute path, so an empty or relative one is turned away before a
    // file is made from it.
    if (selectedPath.isEmpty() || ! juce::File::isAbsolutePath (selectedPath))
        return {};

    const juce::File file (selectedPath);
    // The disk is asked at each call, not once at selection: a project deleted meanwhile empties
    // the details at the next paint, and "Open" then does nothing.
    return file.existsAsFile() ? file : juce::File();
}

void ProjectSelectorWizard::select (ZorMultiSelectButton* entry, const juce::File& file)
{
    // Exactly the chosen entry ends up on. No notification is sent, so changing the toggles does
    // not run the entries' click handlers again.
    for (auto* other : recentButtons)
        other->setToggleState (other == entry, juce::dontSendNotification);

    selectedPath = file.getFullPathName();
    repaint();
}

void ProjectSelectorWizard::openSelected()
{
    const auto file = getSelectedFile();
    if (file == juce::File() || owner == nullptr)
        return;

    // Hiding comes first, as it cancels a running update check through `visibilityChanged`.
    // Loading may replace this screen, so it is the last step and works from the local `file`.
    setVisible (false);
    owner->loadProject (file, false, {});
}

//==============================================================================
bool ProjectSelectorWizard::isOpen() const
{
    if (! isVisible())
        return false;

    // Being visible itself is not enough: the window may be hidden or may show other content.
    // Without an owner, the whole parent chain is asked instead.
    if (owner != nullptr)
        return owner->isVisible() && owner->getContentComponent() == this;

    return isShowing();
}

void ProjectSelectorWizard::visibilityChanged()
{
    // Hidden while a project loads: the check's answer would come too late.
    if (! isVisible())
        updateCheck.cancel();
}

void ProjectSelectorWizard::startUpdateCheck()
{
    // The user may have opened a project between the posting of this call and its delivery.
    if (! isOpen())
        return;

    const auto endpoint = UpdateCheck::endpointFrom (settings);

    if (! endpoint.has_value())
        return;

    // The answer comes later, when the selector may be deleted or hidden, so both are tested again
    // before anything is offered.
    updateCheck.start (*endpoint, [safe = SafePointer<ProjectSelectorWizard> (this)] (const juce::String& version)
    {
        if (safe != nullptr && safe->isOpen())
            safe->offerNewVersion (version);
    });
}

void ProjectSelectorWizard::offerNewVersion (const juce::String& version)
{
    const juce::String siteName (UpdateCheck::productSiteName);

    DialogMessage box;
    box.icon = juce::MessageBoxIconType::InfoIcon;
    box.title = "New version available";
    box.message = "Version " + version + " is available now at " + siteName + ".";
    box.buttons = { "Visit " + siteName, "Continue to Quelvo", "Don't check for updates anymore" };

    // The button number follows the order of `box.buttons`: 0 visits the site, 2 turns the checks
    // off, and anything else just closes the box. The product page is worked out now and kept by
    // the handler, so that visiting still works after the selector has gone.
    DialogService::getInstance().showMessageBox (box, [safe = SafePointer<ProjectSelectorWizard> (this),
                                                       productPage = UpdateCheck::productPageFrom (settings)] (int button)
    {
        if (button == 0)
        {
            launchInDefaultBrowserAsync (productPage, [] (bool launched)
            {
                if (! launched)
                    DialogService::getInstance().showWarning ("The browser could not be opened", {});
            });
        }
        else if (button == 2)
        {
            // Only this selector's own copy of the settings, and only while it exists; the lasting
            // change is made below in either case.
            if (safe != nullptr)
                safe->settings.setProperty (IDs::checkVersion, false, nullptr);

            stopCheckingForUpdates();
        }
    });
}

//==============================================================================
void ProjectSelectorWizard::mouseDoubleClick (const juce::MouseEvent& event)
{
    for (auto* entry : recentButtons)
    {
        if (event.eventComponent == entry)
        {
            // Messages are delivered in the order they were posted, so the entry is selected
            // before "Open" reads the selection.
            postClick (*entry);
            postClick (openButton);
            return;
        }
    }
}

bool ProjectSelectorWizard::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto code = key.getKeyCode();

    // A key the start screen has no use for goes on to the window: Ctrl+Q quits there.
    if (key == juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0))
        return false;

    if (key == juce::KeyPress ('b', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0))
    {
        showMachineLinkSettings();
    }
    else if (code == juce::KeyPress::returnKey)
    {
        postClick (openButton);
    }
    else if (code == juce::KeyPress::downKey && recentButtons.size() >= 2)
    {
        // Ending one short of the size keeps `i + 1` valid and means that Down on the last entry
        // does nothing: the selection does not wrap round.
        for (int i = 0; i < recentButtons.size() - 1; ++i)
        {
            if (recentButtons[i]->getToggleState())
            {
                postClick (*recentButtons[i + 1]);
                break;
            }
        }
    }
    else if (code == juce::KeyPress::upKey && recentButtons.size() >= 2)
    {
        // Looks for the selected entry at `i + 1` and clicks the one above it. With entry 2
        // selected, `i` = 1 matches and entry 1 is clicked; with entry 0 selected nothing matches.
        for (int i = 0; i < recentButtons.size() - 1; ++i)
        {
            if (recentButtons[i + 1]->getToggleState())
            {
                postClick (*recentButtons[i]);
                break;
            }
        }
    }

    return true;
}

//==============================================================================
juce::String ProjectSelectorWizard::formatTime (juce::Time time)
{
    const auto language = juce::SystemStats::getUserLanguage();
    const bool twelveHour = language == "eng" || language == "en";

    // Date and time without seconds; the last argument asks for the 24-hour clock, which every
    // language but English gets.
    return time.toString (true, true, false, ! twelveHour);
}

void ProjectSelectorWizard::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The 231 start and 30 pixel pitch must match the stripes drawn in `paint`. Entry 10, the last
    // possible one, covers 531 to 561.
    for (int i = 0; i < recentButtons.size(); ++i)
        recentButtons[i]->setBounds (0, 231 + 30 * i, (int) (0.5 * w), 30);

    // Half, a quarter and a quarter of the width, with a pixel left free between neighbours: at a
    // width of 1000 the buttons span 0 to 499, 500 to 749 and 750 to 1000.
    openButton.setBounds (0, h - 35, (int) (0.5 * w - 1), 35);
    openFileButton.setBounds ((int) (0.5 * w), h - 35, (int) (0.25 * w - 1), 35);
    createButton.setBounds ((int) (0.75 * w), h - 35, (int) (0.25 * w), 35);
    machineLinkButton.setBounds (10, 10, 130, 24);
    machineBanner.setBounds (0, 162, w, machineBanner.getWantedHeight());
}

void ProjectSelectorWizard::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (juce::Colour (0xff282828));
    g.setColour (juce::Colour (0xff1a1919));
    g.fillRect (0, 0, w, 200);

    if (logoImage.isValid())
        g.drawImage (logoImage, juce::Rectangle<float> ((float) (int) (0.2 * w), 34.0f, (float) (int) (0.6 * w), 120.0f),
                     juce::RectanglePlacement::stretchToFit);

    g.setColour (lightText);
    g.setFont (juce::Font (12.0f));
    g.drawText ("Version 1.5.1", juce::Rectangle<int> (w - 100, 10, 90, 20), juce::Justification::topRight, true);

    g.setFont (juce::Font (17.0f));
    g.drawText ("Recent Projects", juce::Rectangle<int> (10, 200, 200, 30), juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0xff787878));
    g.drawLine (0.0f, 230.0f, 0.5f * (float) w, 230.0f);

    // 261 is the bottom of the first row (231 + 30), so a lower window gets no stripes.
    if (h > 261)
    {
        bool odd = true;
        for (int y = 231; y < h - 30; y += 30)
        {
            g.setColour (juce::Colour (odd ? 0xff323232 : 0xff282828));
            g.fillRect (0, y, (int) (0.5 * w), 30);
            odd = ! odd;
        }
    }

    // Drawn after the stripes, since the last one can reach below this line: at a height of 600 it
    // covers 561 to 591, while the line lies at 564.
    g.setColour (lightText);
    g.drawLine (0.0f, (float) (h - 36), (float) w, (float) (h - 36));

    const auto file = getSelectedFile();
    if (file == juce::File())
        return;

    // The details fill the right half with a 20 pixel margin on both sides: a width of 1000 gives
    // `x0` = 520 and `w0` = 460.
    const auto x0 = (int) (0.5 * w + 20);
    const auto w0 = (int) (0.5 * w - 40);

    g.setColour (lightText);
    g.setFont (juce::Font (12.0f));
    g.drawText ("Path", juce::Rectangle<int> (x0, 220, w0, 20), juce::Justification::centredLeft, false);
    g.drawText ("Created at", juce::Rectangle<int> (x0, 270, w0, 20), juce::Justification::centredLeft, false);
    g.drawText ("Last modified at", juce::Rectangle<int> (x0, 320, w0, 20), juce::Justification::centredLeft, false);

    g.setColour (brightText);
    g.drawFittedText (file.getFullPathName(), juce::Rectangle<int> (x0, 240, w0, 30), juce::Justification::centredLeft, 2);

    g.setFont (juce::Font (14.0f));
    g.drawText (formatTime (projectCreationTime (file)), juce::Rectangle<int> (x0, 290, w0, 30), juce::Justification::centredLeft, true);
    g.drawText (formatTime (file.getLastModificationTime()), juce::Rectangle<int> (x0, 340, w0, 30), juce::Justification::centredLeft, true);

    const auto snapshotFile = file.getParentDirectory().getChildFile ("Metadata").getChildFile ("snapshot.png");
    if (! isRegularFile (snapshotFile))
        return;

    const auto snapshot = juce::ImageFileFormat::loadFrom (snapshotFile);
    // Also keeps the divisions below from dividing by zero.
    if (! snapshot.isValid() || snapshot.getWidth() < 1 || snapshot.getHeight() < 1)
        return;

    // The smaller ratio makes the whole picture fit a 330 by 150 box undistorted, and the
    // remaining space is split evenly. A 1920 by 1080 snapshot gets about 0.139 from its height,
    // becomes about 267 by 150 and moves right by about 32.
    const auto s = juce::jmin (330.0f / (float) snapshot.getWidth(), 150.0f / (float) snapshot.getHeight());
    const auto sw = (float) snapshot.getWidth() * s;
    const auto sh = (float) snapshot.getHeight() * s;
    g.drawImage (snapshot, juce::Rectangle<float> ((float) x0 + (330.0f - sw) * 0.5f, 380.0f + (150.0f - sh) * 0.5f, sw, sh));
}

juce::Time ProjectSelectorWizard::projectCreationTime (const juce::File& projectFile)
{
    // A source that cannot be read falls through to the next in the same way as one that has no
    // birth time.
    if (auto folderBirth = birthTime (projectFile.getParentDirectory()))
        return *folderBirth;

    if (auto fileBirth = birthTime (projectFile))
        return *fileBirth;

    return projectFile.getCreationTime();
}
