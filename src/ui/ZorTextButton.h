#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The application's text button: a juce::TextButton with its own painting,
    optional multi-line text, an optional bodiless mode and a white "on" dot.

    Build it like a juce::TextButton, then set the public members. Message thread only.
*/
class ZorTextButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~ZorTextButton() override = default;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Font height and line pitch of multi-line text, in pixels. */
    float textLineHeight = 12.0f;
    /** Draw the text wrapped over several lines instead of through the look and feel. */
    bool multiLine = false;
    /** Draw no button body. */
    bool noBackground = false;
    /** Draw the white dot while the button is toggled on (when the text leaves room for it). */
    bool showToggleMarker = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorTextButton)
};
