#pragma once

#include "ui/DialogService.h"

#include <vector>

/**
    A dialog service that answers from a script instead of the operator, and
    records what it was asked. Tests install it in place of the toolkit's
    dialogs; the application installs it at start-up when the environment
    variable QUELVO_DIALOG_SCRIPT names a script file.

    Answers are texts, used in order, one per request:
    - a message box: the text of the button to press;
    - a file chooser: the full path of the file to choose;
    - a pop-up menu: the text of the item to choose (sub-menus are searched); an
      item with an action of its own runs it after the result, as on screen.
    The answer "<dismiss>" closes any of them without a choice (a message box
    then reports `DialogService::dismissed`, as when the operator presses Escape). An answer
    that matches nothing, and a request after the last answer, are treated as
    "<dismiss>". Like the real dialogs, the answer arrives later, through the
    message loop, never inside the call that asked.
*/
class ScriptedDialogService : public DialogService
{
public:
    /** One request, as it was asked and answered. */
    struct Request
    {
        juce::String kind;           // "message", "file" or "menu"
        juce::String title;          // box title or chooser title; empty for menus
        juce::String message;        // box text, or the chooser's patterns
        juce::StringArray choices;   // box buttons or menu item texts
        juce::String answer;         // the answer used
        juce::String startFolder;    // a chooser's start location; empty when it has none
    };

    explicit ScriptedDialogService (juce::StringArray answers = {});

    /** Reads a script: one answer per line; blank lines and lines starting with '#' are skipped. */
    static std::unique_ptr<ScriptedDialogService> fromScriptFile (const juce::File& script);

    /** When QUELVO_DIALOG_SCRIPT is set, installs a service made from that file
        (and logs to QUELVO_DIALOG_LOG when that is set too); otherwise does nothing.
    */
    static void installFromEnvironment();

    void addAnswer (const juce::String& answer) { answers.add (answer); }

    /** Every request made so far, oldest first. */
    const std::vector<Request>& getRequests() const noexcept { return requests; }

    /** Appends one line per request to `file`: kind, title, message, choices and answer, tab-separated. */
    void setLogFile (const juce::File& file) { logFile = file; }

    void showMessageBox (const DialogMessage& message, std::function<void (int)> onResult) override;
    void chooseFiles (const FileChoice& choice, std::function<void (const juce::Array<juce::File>&)> onResult) override;
    void showPopupMenu (const juce::PopupMenu& menu,
                        const juce::PopupMenu::Options& options,
                        std::function<void (int)> onResult) override;

    static constexpr const char* dismissAnswer = "<dismiss>";

private:
    juce::String takeAnswer();
    void record (Request request);

    juce::StringArray answers;
    int nextAnswer = 0;
    std::vector<Request> requests;
    juce::File logFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScriptedDialogService)
};
