#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/** A message box or question: a title, a text and one to three buttons. */
struct DialogMessage
{
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
    juce::String title;
    juce::String message;
    /** Button texts, left to right; empty gives a single "OK". */
    juce::StringArray buttons;
};

/** What a file chooser asks for. */
struct FileChoice
{
    enum class Mode
    {
        openFile,
        openFolder,
        saveFile
    };

    juce::String title;
    juce::File initialLocation;
    /** File patterns separated by commas or semicolons, e.g. "*.qpf,*.qvp"; empty allows every file. */
    juce::String patterns;
    Mode mode = Mode::openFile;
    bool multipleFiles = false;
    bool warnAboutOverwriting = false;
};

//==============================================================================
/**
    The one way the program waits for the operator: every message box, question,
    file chooser and pop-up menu goes through the process-wide instance.

    Everything is asynchronous: the call returns at once and the answer arrives
    later on the message thread, through the callback. All calls are made on the
    message thread.
*/
class DialogService
{
public:
    virtual ~DialogService() = default;

    /** What a message box reports when it is closed without a choice. */
    static constexpr int dismissed = -1;

    /** Shows a message box. `onResult` receives the index of the chosen button in
        `message.buttons` (0 for the single "OK"), or `dismissed` when the box is
        closed without pressing one (Escape, the window's close button). A dismissal
        is no choice: it never stands for one of the buttons.
    */
    virtual void showMessageBox (const DialogMessage& message, std::function<void (int buttonIndex)> onResult) = 0;

    /** Opens a file chooser. `onResult` receives the chosen files, none when cancelled. */
    virtual void chooseFiles (const FileChoice& choice, std::function<void (const juce::Array<juce::File>&)> onResult) = 0;

    /** Shows a pop-up menu. `onResult` receives the chosen item's id, 0 when dismissed. */
    virtual void showPopupMenu (const juce::PopupMenu& menu,
                                const juce::PopupMenu::Options& options,
                                std::function<void (int itemId)> onResult) = 0;

    /** A warning box with an "OK" button; `onClosed` runs when it is closed. */
    void showWarning (const juce::String& title, const juce::String& message, std::function<void()> onClosed = {});

    //==============================================================================
    /** The process-wide instance; a JuceDialogService until another is installed. */
    static DialogService& getInstance();

    /** Installs `service` as the process-wide instance and returns the previous one.
        Passing null releases the current one; the next getInstance() then makes a
        new JuceDialogService.
    */
    static std::unique_ptr<DialogService> setInstance (std::unique_ptr<DialogService> service);
};

//==============================================================================
/** The dialog service that shows the toolkit's own alert windows, file choosers and menus. */
class JuceDialogService : public DialogService
{
public:
    JuceDialogService();
    ~JuceDialogService() override;

    void showMessageBox (const DialogMessage& message, std::function<void (int)> onResult) override;
    void chooseFiles (const FileChoice& choice, std::function<void (const juce::Array<juce::File>&)> onResult) override;
    void showPopupMenu (const juce::PopupMenu& menu,
                        const juce::PopupMenu::Options& options,
                        std::function<void (int)> onResult) override;

private:
    // The chooser must outlive its asynchronous callback; a new request replaces it.
    std::unique_ptr<juce::FileChooser> activeChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceDialogService)
};
