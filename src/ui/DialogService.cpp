#include "ui/DialogService.h"

namespace
{
std::unique_ptr<DialogService>& installedService()
{
    static std::unique_ptr<DialogService> service;
    return service;
}

// The toolkit's alert window returns 0 for the last button (and for Escape or the
// close button) and 1, 2 for the others; one-button boxes always return 0.
int buttonIndexFromAlertResult (int result, int numButtons)
{
    if (numButtons <= 1)
        return 0;

    if (result <= 0 || result > numButtons)
        return numButtons - 1;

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
    buttons.removeRange (3, buttons.size());

    auto options = juce::MessageBoxOptions()
                       .withIconType (message.icon)
                       .withTitle (message.title)
                       .withMessage (message.message);

    for (auto& text : buttons)
        options = options.withButton (text);

    const auto numButtons = buttons.size();

    juce::AlertWindow::showAsync (options, [numButtons, onResult = std::move (onResult)] (int result)
    {
        if (onResult)
            onResult (buttonIndexFromAlertResult (result, numButtons));
    });
}

void JuceDialogService::chooseFiles (const FileChoice& choice, std::function<void (const juce::Array<juce::File>&)> onResult)
{
    int flags = 0;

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
    auto shown = menu;
    shown.showMenuAsync (options, [onResult = std::move (onResult)] (int itemId)
    {
        if (onResult)
            onResult (itemId);
    });
}
