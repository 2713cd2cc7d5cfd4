#pragma once

#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/**
    The small window shown while a large project file is read: the logo,
    "Loading <name>" with animated dots, a progress bar and "Cancel".

    While shown, the bar follows 0.75 x tanh (2.5 x seconds / sizeInMegabytes); the
    owner stops the timer and sets fixed marks once the read is done. The window
    knows nothing about loading: Cancel raises `cancelled` and runs `onCancel`.
    Message thread only.
*/
class ZorProgressLoader : public juce::DocumentWindow,
                          private juce::Timer
{
public:
    ZorProgressLoader (const juce::String& name, float sizeInMegabytes);
    ~ZorProgressLoader() override;

    /** Sets the bar and repaints when it changed. */
    void setProgress (float newProgress);

    /** Stops the bar's animation (the dots stop with it). */
    void stopAnimation() { stopTimer(); }

    /** Runs after a click on Cancel. */
    std::function<void()> onCancel;

    /** Time constant of the bar's curve, seconds per unit of its argument. */
    const float sizeInMegabytes;

    /** Bar fill, 0..1. */
    float progress = 0.1f;

    /** Raised by Cancel. */
    bool cancelled = false;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One animation step as the 10 ms timer runs it; public for tests. */
    void timerCallback() override;

    juce::String getLoadingText() const;
    ZorTextButton* getCancelButton() noexcept { return cancelButton.get(); }

    /** Width of the bar for `progress` in a window `windowWidth` wide, pixels. */
    static float barLength (int windowWidth, float progress);

private:
    std::unique_ptr<ZorTextButton> cancelButton;
    juce::Component content;
    const juce::String name;
    const juce::uint32 startMs;
    int dotPhase = 0;
    int tickCount = 0;
    const juce::String dotTexts[3] { ".", "..", "..." };
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorProgressLoader)
};
