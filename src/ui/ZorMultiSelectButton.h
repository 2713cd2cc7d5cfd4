#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    List-entry button: white text, a blue rounded highlight while toggled on.
    It never consumes a key, so Return does not click it. Message thread only.
*/
class ZorMultiSelectButton : public juce::TextButton
{
public:
    ZorMultiSelectButton();
    ~ZorMultiSelectButton() override;

    bool keyPressed (const juce::KeyPress&) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorMultiSelectButton)
};
