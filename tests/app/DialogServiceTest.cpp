#include "ui/DialogService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::AlertWindow* openAlertWindow()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
            return alert;
    return nullptr;
}

juce::Button* buttonNamed (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}
} // namespace

TEST (JuceDialogService, ReportsTheIndexOfThePressedButtonAndEscapeAsTheLast)
{
    JuceDialogService dialogs;

    const juce::StringArray buttonSets[] = { {}, { "Save", "Discard" }, { "Yes", "No", "Cancel" } };

    for (const auto& buttons : buttonSets)
    {
        const auto shown = buttons.isEmpty() ? juce::StringArray ("OK") : buttons;

        // Each button in turn, then Escape (-1 here).
        for (int pressed = -1; pressed < shown.size(); ++pressed)
        {
            SCOPED_TRACE (shown.joinIntoString (",") + " pressing " + (pressed < 0 ? juce::String ("Escape") : shown[pressed]));

            DialogMessage message;
            message.title = "Title";
            message.message = "Text";
            message.buttons = buttons;

            int result = -100;
            dialogs.showMessageBox (message, [&] (int index) { result = index; });

            auto* alert = openAlertWindow();
            ASSERT_NE (alert, nullptr);

            if (pressed < 0)
            {
                static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            }
            else
            {
                auto* button = buttonNamed (*alert, shown[pressed]);
                ASSERT_NE (button, nullptr);
                button->triggerClick();
            }

            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return result != -100; }));
            EXPECT_EQ (result, pressed < 0 ? shown.size() - 1 : pressed);
            testing_support::runMessageLoopUntil ([] { return openAlertWindow() == nullptr; });
        }
    }
}
