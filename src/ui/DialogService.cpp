/*
 * Puts the operator's dialogs behind one replaceable process-wide service and implements that
 * service with JUCE's alert windows, file choosers and menus. Each request returns at once; the
 * answer comes through a callback that is moved into the toolkit's own completion handler and may
 * be empty. Alert results are translated into button indices, so that a dismissal stays distinct
 * from a press.
 */
#include "ui/DialogService.h"

namespace
{
// Holds null until the first getInstance() or setInstance(); returning a reference lets both
// replace the pointer in place.
std::unique_ptr<DialogService>& installedService()
{
    static std::unique_ptr<DialogService> service;
    return service;
}

// Buttons return their index + 1 from the alert window; Escape and the window's
// close button end it with 0, which no button returns.
int buttonIndexFromAlertResult (int result, int numButtons)
{
    // With two buttons, result 2 becomes index 1, while 0 or 3 becomes `dismissed`.
    if (result <= 0 || result > numButtons)
        return DialogService::dismissed;

    return result - 1;
}
} // namespace

//==============================================================================
void DialogService::showWarning (const juce::String& title, const juce::String& message, std::function<void()> onClosed)
{
    DialogMessage box;
    box.icon = juce::MessageBoxIconType::WarningIcon;
    box.title = title;
    box.message = message;
    box.buttons = { "OK" };

    // The button index is ignored: `onClosed` runs after "OK" and after a dismissal alike.
    showMessageBox (box, [onClosed = std::move (onClosed)] (int)
    {
        if (onClosed)
            onClosed();
    });
}

DialogService& DialogService::getInstance()
{
    auto& service = installedService();

    if (service == nullptr)
        service = std::make_unique<JuceDialogService>();

    return *service;
}

// Ownership of the previous service passes to the caller, so dropping the result destroys it and
// leaves references taken from getInstance() earlier dangling.
std::unique_ptr<DialogService> DialogService::setInstance (std::unique_ptr<DialogService> service)
{
    auto previous = std::move (installedService());
    installedService() = std::move (service);
    return previous;
}

//==============================================================================
JuceDialogService::JuceDialogService() = default;
JuceDialogService::~JuceDialogService() = default;

void JuceDialogService::showMessageBox (const DialogMessage& message, std::function<void (int)> onResult)
{
    auto buttons = message.buttons;

    if (buttons.isEmpty())
        buttons.add ("OK");

    // The toolkit's alert window knows at most three buttons.
    jassert (buttons.size() <= 3);
    // Where jassert is compiled out, this drops the surplus buttons, so that the layouts below
    // meet one to three; with three or fewer the range is empty.
    buttons.removeRange (3, buttons.size());

    // Built here rather than by the look-and-feel, which puts Escape on the last
    // button and so cannot tell a dismissal from a press of that button. The keys
    // are otherwise the toolkit's: Return on the first of two buttons (or on a
    // single one), each of the first two buttons on its initial letter.
    auto* alert = new juce::AlertWindow (message.title, message.message, message.icon);
    const auto numButtons = buttons.size();

    const auto initialKey = [] (const juce::String& text)
    {
        return juce::KeyPress ((int) juce::CharacterFunctions::toLowerCase (text[0]), 0, 0);
    };

    if (numButtons == 1)
    {
        alert->addButton (buttons[0], 1, juce::KeyPress (juce::KeyPress::returnKey));
    }
    else
    {
        const auto firstKey = initialKey (buttons[0]);
        auto secondKey = initialKey (buttons[1]);

        // For "Save" and "Skip" both keys would be 's': the first button keeps it and the second
        // gets no shortcut.
        if (secondKey == firstKey)
            secondKey = juce::KeyPress();

        if (numButtons == 2)
        {
            alert->addButton (buttons[0], 1, juce::KeyPress (juce::KeyPress::returnKey), firstKey);
            alert->addButton (buttons[1], 2, secondKey);
        }
        else
        {
            alert->addButton (buttons[0], 1, firstKey);
            alert->addButton (buttons[1], 2, secondKey);
            alert->addButton (buttons[2], 3);
        }
    }

    alert->setEscapeKeyCancels (true);

    // The last argument makes JUCE delete the window once it is dismissed, which is why the raw
    // pointer is not freed here. The callback captures the button count by value because it runs
    // after this method has returned.
    alert->enterModalState (true,
                            juce::ModalCallbackFunction::create ([numButtons, onResult = std::move (onResult)] (int result)
                            {
                                if (onResult)
                                    onResult (buttonIndexFromAlertResult (result, numButtons));
                            }),
                            true);
}

void JuceDialogService::chooseFiles (const FileChoice& choice, std::function<void (const juce::Array<juce::File>&)> onResult)
{
    int flags = 0;

    // Each mode reads only its own option: `multipleFiles` counts for opening files and
    // `warnAboutOverwriting` for saving.
    switch (choice.mode)
    {
        case FileChoice::Mode::openFile:
            flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
            if (choice.multipleFiles)
                flags |= juce::FileBrowserComponent::canSelectMultipleItems;
            break;

        case FileChoice::Mode::openFolder:
            flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
            break;

        case FileChoice::Mode::saveFile:
            flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
            if (choice.warnAboutOverwriting)
                flags |= juce::FileBrowserComponent::warnAboutOverwriting;
            break;
    }

    // Kept in a member because launchAsync() returns while the chooser is still open; a local one
    // would be destroyed here.
    activeChooser = std::make_unique<juce::FileChooser> (choice.title, choice.initialLocation, choice.patterns, true);
    activeChooser->launchAsync (flags, [onResult = std::move (onResult)] (const juce::FileChooser& chooser)
    {
        if (onResult)
            onResult (chooser.getResults());
    });
}

void JuceDialogService::showPopupMenu (const juce::PopupMenu& menu,
                                       const juce::PopupMenu::Options& options,
                                       std::function<void (int)> onResult)
{
    // showMenuAsync() is not const, so a copy of the caller's menu is shown.
    auto shown = menu;
    shown.showMenuAsync (options, [onResult = std::move (onResult)] (int itemId)
    {
        if (onResult)
            onResult (itemId);
    });
}
