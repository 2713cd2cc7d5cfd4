/*
 * Declares a property row that keeps three callbacks next to the buttons that trigger them.
 */
#pragma once

#include "ui/ZorTextButton.h"

#include <functional>

//==============================================================================
/** A row of three joined buttons, each running its own action. Message thread only. */
class TwoFunctionsButtonPropertyComponent : public juce::PropertyComponent
{
public:
    // An empty function is allowed and makes its button inert. The two flags have no effect.
    TwoFunctionsButtonPropertyComponent (juce::String text1, std::function<void()> action1,
                                         juce::String text2, std::function<void()> action2,
                                         juce::String text3, std::function<void()> action3,
                                         bool unused1, bool unused2);
    ~TwoFunctionsButtonPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

private:
    std::function<void()> action1, action2, action3;

public:
    // Open to the owner for restyling; replacing a button's onClick disconnects it from its stored
    // action.
    ZorTextButton button1, button2, button3;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoFunctionsButtonPropertyComponent)
};
