/*
 * Answers dialogs from a prepared list instead of showing them. Each request takes the next
 * answer, matches it to a button, a menu item or a path, is recorded, and posts its result as a
 * message. All kinds of dialog draw on the same list, so a script has to give its answers in the
 * order the program asks.
 */
#include "ui/ScriptedDialogService.h"

#include <cstdlib>

namespace
{
// Finds the id of the first enabled item whose text is `text`, searching sub-menus;
// 0 when none (the operator cannot pick a disabled item either).
int findMenuItemId (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();

        // Id 0 is what a dismissed menu reports, so an item carrying it cannot count as a match.
        if (item.text == text && item.itemID != 0 && item.isEnabled && item.subMenu == nullptr)
            return item.itemID;
    }

    return 0;
}

juce::StringArray menuItemTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (! it.getItem().isSeparator)
            texts.add (it.getItem().text);

    return texts;
}

juce::String singleLine (juce::String text)
{
    // Backslashes are doubled first; done later, this would also double those the other
    // replacements add. Escaped tabs and line breaks keep each log record on one line with its
    // columns intact.
    return text.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\r", "\\r").replace ("\t", "\\t");
}
} // namespace

//==============================================================================
ScriptedDialogService::ScriptedDialogService (juce::StringArray answersToUse)
    : answers (std::move (answersToUse))
{
}

std::unique_ptr<ScriptedDialogService> ScriptedDialogService::fromScriptFile (const juce::File& script)
{
    juce::StringArray lines;
    script.readLines (lines);

    juce::StringArray scripted;

    for (auto& line : lines)
    {
        const auto trimmed = line.trim();

        // Blank lines and lines starting with # use up no answer.
        if (trimmed.isNotEmpty() && ! trimmed.startsWithChar ('#'))
            scripted.add (trimmed);
    }

    return std::make_unique<ScriptedDialogService> (scripted);
}

void ScriptedDialogService::installFromEnvironment()
{
    const auto* scriptPath = std::getenv ("QUELVO_DIALOG_SCRIPT");

    // An unset or empty variable leaves the current dialog service in place.
    if (scriptPath == nullptr || *scriptPath == 0)
        return;

    auto service = fromScriptFile (juce::File (juce::String::fromUTF8 (scriptPath)));

    if (const auto* logPath = std::getenv ("QUELVO_DIALOG_LOG"); logPath != nullptr && *logPath != 0)
        service->setLogFile (juce::File (juce::String::fromUTF8 (logPath)));

    DialogService::setInstance (std::move (service));
}

juce::String ScriptedDialogService::takeAnswer()
{
    // Once the list has run out, every further request is answered as dismissed.
    if (nextAnswer < answers.size())
        return answers[nextAnswer++];

    return dismissAnswer;
}

void ScriptedDialogService::record (Request request)
{
    // The log line has five tab-separated columns; a file request's initial location is kept only
    // in the record in memory.
    if (logFile != juce::File())
    {
        logFile.appendText (request.kind + "\t" + singleLine (request.title) + "\t" + singleLine (request.message) + "\t"
                                + singleLine (request.choices.joinIntoString ("|")) + "\t" + singleLine (request.answer) + "\n",
                            false, false, "\n");
    }

    requests.push_back (std::move (request));
}

//==============================================================================
void ScriptedDialogService::showMessageBox (const DialogMessage& message, std::function<void (int)> onResult)
{
    auto buttons = message.buttons;

    // An empty button list is treated as a single OK, so the answer "OK" gives index 0.
    if (buttons.isEmpty())
        buttons.add ("OK");

    const auto answer = takeAnswer();
    auto index = buttons.indexOf (answer);

    // An answer that matches no button counts as a dismissal, while the record keeps the answer as
    // scripted.
    if (index < 0)
        index = DialogService::dismissed;

    record ({ "message", message.title, message.message, buttons, answer });

    // The result is posted, so the caller has returned before its callback runs.
    juce::MessageManager::callAsync ([index, onResult = std::move (onResult)]
    {
        if (onResult)
            onResult (index);
    });
}

void ScriptedDialogService::chooseFiles (const FileChoice& choice, std::function<void (const juce::Array<juce::File>&)> onResult)
{
    const auto answer = takeAnswer();
    juce::Array<juce::File> chosen;

    // A dismissal or a path that is not absolute yields an empty array. Whether the file exists is
    // not checked.
    if (answer != dismissAnswer && juce::File::isAbsolutePath (answer))
        chosen.add (juce::File (answer));

    record ({ "file", choice.title, choice.patterns, {}, answer, choice.initialLocation.getFullPathName() });

    juce::MessageManager::callAsync ([chosen, onResult = std::move (onResult)]
    {
        if (onResult)
            onResult (chosen);
    });
}

void ScriptedDialogService::showPopupMenu (const juce::PopupMenu& menu,
                                           const juce::PopupMenu::Options&,
                                           std::function<void (int)> onResult)
{
    const auto answer = takeAnswer();
    const auto itemId = answer == dismissAnswer ? 0 : findMenuItemId (menu, answer);

    record ({ "menu", {}, {}, menuItemTexts (menu), answer });

    // As the toolkit's menu does: a chosen item's own action runs too, after the result.
    std::function<void()> action;

    // The action is copied now because the menu is only a reference and may be gone when the
    // posted message runs. With id 0 the loop does not start and no action is posted.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); itemId != 0 && it.next();)
        if (it.getItem().itemID == itemId)
            action = it.getItem().action;

    juce::MessageManager::callAsync ([itemId, onResult = std::move (onResult)]
    {
        if (onResult)
            onResult (itemId);
    });

    // Messages run in the order they were posted, which is what puts the action after the result.
    if (action != nullptr)
        juce::MessageManager::callAsync (std::move (action));
}
