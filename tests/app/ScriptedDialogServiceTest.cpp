/*
 * Feeds ScriptedDialogService a list of answers, asks it for message boxes, a file choice and
 * popup menus, and checks what the callbacks receive. Each request takes the next answer, and its
 * result arrives through the message loop, so the tests first check that nothing came at once and
 * then run the loop. The first test also checks the recorded requests and the log file.
 */
#include "ui/ScriptedDialogService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (ScriptedDialogService, AnswersFromTheScriptLaterAndRecordsEachRequest)
{
    const auto folder = testing_support::freshFolder ("dialogs");
    const auto script = folder.getChildFile ("script.txt");
    const auto log = folder.getChildFile ("log.txt");
    const auto chosen = folder.getChildFile ("Show 1.qvp");
    // The comment and the blank line must yield no answer. The six that remain serve seven
    // requests, so the last one finds nothing left.
    script.replaceWithText ("# answers in order\n\nNo\n  Maybe  \n" + chosen.getFullPathName() + "\nRecent\n<dismiss>\nDisabled\n");

    auto service = ScriptedDialogService::fromScriptFile (script);
    service->setLogFile (log);

    DialogMessage question;
    question.title = "Save?";
    question.message = "Line one\nline two";
    question.buttons = { "Yes", "No", "Cancel" };

    juce::PopupMenu submenu;
    submenu.addItem (7, "Recent");
    juce::PopupMenu menu;
    menu.addItem (1, "Open");
    menu.addSubMenu ("More", submenu);
    menu.addItem (3, "Disabled", false);

    std::vector<int> buttons, items;
    juce::Array<juce::File> files;

    service->showMessageBox (question, [&] (int b) { buttons.push_back (b); });      // "No"
    service->showMessageBox (question, [&] (int b) { buttons.push_back (b); });      // "Maybe": not a button
    service->chooseFiles ({ "Open", {}, "*.qvp" }, [&] (const auto& f) { files = f; });
    service->showPopupMenu (menu, {}, [&] (int id) { items.push_back (id); });       // in the sub-menu
    service->showPopupMenu (menu, {}, [&] (int id) { items.push_back (id); });       // dismissed
    service->showPopupMenu (menu, {}, [&] (int id) { items.push_back (id); });       // disabled
    service->showMessageBox (question, [&] (int b) { buttons.push_back (b); });      // script used up

    EXPECT_TRUE (buttons.empty() && items.empty() && files.isEmpty()) << "answers must come through the message loop";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return buttons.size() == 3 && items.size() == 3 && ! files.isEmpty(); }));

    // "No" is index 1 of Yes, No, Cancel. "Maybe" matches no button and the seventh request has no
    // answer, so both count as dismissed.
    EXPECT_EQ (buttons, (std::vector<int> { 1, DialogService::dismissed, DialogService::dismissed })) << "no button was chosen";
    EXPECT_EQ (items, (std::vector<int> { 7, 0, 0 }));
    EXPECT_EQ (files, juce::Array<juce::File> (chosen));

    const auto& requests = service->getRequests();
    ASSERT_EQ (requests.size(), 7u);
    EXPECT_EQ (requests[0].kind, "message");
    EXPECT_EQ (requests[0].choices, question.buttons);
    EXPECT_EQ (requests[2].kind, "file");
    // The sub-menu's title is listed before its items, and a disabled item is listed although
    // choosing it gives 0.
    EXPECT_EQ (requests[3].choices, juce::StringArray ("Open", "More", "Recent", "Disabled"));
    EXPECT_EQ (requests[6].answer, ScriptedDialogService::dismissAnswer);

    juce::StringArray logLines;
    log.readLines (logLines);
    logLines.removeEmptyStrings();
    ASSERT_EQ (logLines.size(), 7);
    // Tabs part the fields and bars the choices. The line break in the message is written as a
    // backslash and an n, which keeps each request on one line and the count above at 7.
    EXPECT_EQ (logLines[0], "message\tSave?\tLine one\\nline two\tYes|No|Cancel\tNo");
}

TEST (ScriptedDialogService, ChosenMenuItemRunsItsOwnActionAsOnScreen)
{
    ScriptedDialogService service ({ "Act", "Plain", ScriptedDialogService::dismissAnswer });
    std::vector<juce::String> ran;
    std::vector<int> results;

    juce::PopupMenu menu;
    juce::PopupMenu::Item act ("Act");
    act.itemID = 20;
    act.action = [&] { ran.push_back ("Act"); };
    menu.addItem (std::move (act));
    menu.addItem (21, "Plain");

    for (int i = 0; i < 3; ++i)
        service.showPopupMenu (menu, {}, [&] (int id) { results.push_back (id); });

    EXPECT_TRUE (ran.empty()) << "the action runs later, like the result";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return results.size() == 3; }));
    // The wait above counts results, not actions, so the loop runs a little longer to let a late
    // or repeated action show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (results, (std::vector<int> { 20, 21, 0 }));
    EXPECT_EQ (ran, std::vector<juce::String> { "Act" }) << "once, and only for the item chosen";
}
