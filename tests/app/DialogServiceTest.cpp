/*
 * Opens real JUCE alert windows through JuceDialogService and checks which index its callback
 * receives. Each case shows a box, finds it in the modal component manager, then answers it by a
 * button click, a key press sent to the window's peer, or a close request. The answer is awaited
 * by running the message loop, so the checks come only after the callback has stored its index. A
 * case ends by waiting for its box to leave the modal list, because the next case searches that
 * same list.
 */
#include "ui/DialogService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
juce::AlertWindow* openAlertWindow()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Index 0 is the topmost modal component, so with several alerts open the most recently shown
    // one is returned.
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            return alert;
    return nullptr;
}

juce::Button* buttonNamed (juce::Component& parent, const juce::String& text)
{
    // Looks at direct children only and compares the whole text, case included; the first match
    // wins.
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}
} // namespace

TEST (JuceDialogService, ReportsThePressedButtonAndADismissalAsNoChoice)
{
    JuceDialogService dialogs;

    const juce::StringArray buttonSets[] = { {}, { "Save", "Discard" }, { "Yes", "No", "Cancel" },
                                             { "Visit quelvo.example", "Continue to Quelvo", "Don't check for updates anymore" } };

    enum class Close { button, escape, closeButton };

    for (const auto& buttons : buttonSets)
    {
        // An empty button list is expected to show a single "OK" button, whose press reports index
        // 0.
        const auto shown = buttons.isEmpty() ? juce::StringArray ("OK") : buttons;

        struct Case
        {
            Close how;
            int pressed;
        };
        // The -1 is a filler for the two dismissals, which have no button; it must not be used as
        // an index into the shown texts.
        std::vector<Case> cases { { Close::escape, -1 }, { Close::closeButton, -1 } };
        // "Save" and "Discard" thus give four cases: two dismissals, then presses 0 and 1.
        for (int i = 0; i < shown.size(); ++i)
            cases.push_back ({ Close::button, i });

        for (const auto& c : cases)
        {
            SCOPED_TRACE (shown.joinIntoString (",") + " closed by "
                          + (c.how == Close::escape ? juce::String ("Escape")
                                                    : c.how == Close::closeButton ? juce::String ("the close button") : shown[c.pressed]));

            DialogMessage message;
            message.title = "Title";
            message.message = "Text";
            message.buttons = buttons;

            // -100 marks that no answer has come yet; the wait below ends once the callback
            // overwrites it.
            int result = -100;
            dialogs.showMessageBox (message, [&] (int index) { result = index; });

            auto* alert = openAlertWindow();
            ASSERT_NE (alert, nullptr);
            auto* peer = alert->getPeer();
            ASSERT_NE (peer, nullptr) << "the box is a window of its own";

            if (c.how == Close::escape)
            {
                // The peer passes keys to the focused component, so the box takes the focus before
                // Escape is sent.
                alert->grabKeyboardFocus();
                peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
            }
            else if (c.how == Close::closeButton)
            {
                peer->handleUserClosingWindow();
            }
            else
            {
                auto* button = buttonNamed (*alert, shown[c.pressed]);
                ASSERT_NE (button, nullptr);
                // The click is posted as a message, so the callback cannot run until the message
                // loop does.
                button->triggerClick();
            }

            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return result != -100; }));
            EXPECT_EQ (result, c.how == Close::button ? c.pressed : DialogService::dismissed);
            // Without this wait the next search could find the box just answered.
            testing_support::runMessageLoopUntil ([] { return openAlertWindow() == nullptr; });
        }
    }
}

TEST (JuceDialogService, KeysPressTheFirstButtonsAsTheToolkitsBoxesDo)
{
    JuceDialogService dialogs;

    // The expected value is the button's position in its list, so 'd' on "Save", "Discard" gives
    // 1.
    const struct
    {
        juce::StringArray buttons;
        juce::KeyPress key;
        int expected;
    } cases[] = {
        { { "OK" }, juce::KeyPress (juce::KeyPress::returnKey), 0 },
        { { "Save", "Discard" }, juce::KeyPress (juce::KeyPress::returnKey), 0 },
        { { "Save", "Discard" }, juce::KeyPress ('s'), 0 },
        { { "Save", "Discard" }, juce::KeyPress ('d'), 1 },
        { { "Yes", "No", "Cancel" }, juce::KeyPress ('n'), 1 },
        // The last of three buttons has no key: Escape no longer presses it.
        { { "Yes", "No", "Cancel" }, juce::KeyPress (juce::KeyPress::escapeKey), DialogService::dismissed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.buttons.joinIntoString (",") + " key " + c.key.getTextDescription());

        DialogMessage message;
        message.buttons = c.buttons;
        int result = -100;
        dialogs.showMessageBox (message, [&] (int index) { result = index; });

        auto* alert = openAlertWindow();
        ASSERT_NE (alert, nullptr);
        alert->grabKeyboardFocus();
        ASSERT_NE (alert->getPeer(), nullptr);
        alert->getPeer()->handleKeyPress (c.key);

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return result != -100; }));
        EXPECT_EQ (result, c.expected);
        // The old box must be gone before the next key is sent, or that key could reach the wrong
        // window.
        testing_support::runMessageLoopUntil ([] { return openAlertWindow() == nullptr; });
    }
}
