#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A fader that also shows a level meter behind its value track.

    Range 0..1, continuous, skew 0.3: the drawn position along the track is the
    value raised to the power 0.3. The owner picks style, text box and binding
    and writes meterLevel (then repaints). Message thread only.
*/
class ZorSlider : public juce::Slider
{
public:
    ZorSlider();
    ~ZorSlider() override;

    void paint (juce::Graphics&) override;

    /** Shows `level` as the meter level, repainting only the columns of the meter
        whose drawing it changes: none when the meter covers as many columns of its
        artwork as before. Returns whether it asked for a repaint. */
    bool showMeterLevel (float level);

    /** The part of the meter between two columns of its artwork (in either order),
        in the slider's coordinates, with a pixel to spare on every side for the
        smoothing of the scaled artwork. */
    juce::Rectangle<int> getMeterSpan (int fromColumn, int toColumn);

    /** Columns of the artwork the meter covers at `level`. */
    int meterColumnsAt (float level) const noexcept;

    /** Level shown by the meter, 0..1 (values outside are clamped when drawn). */
    float meterLevel = 0.0f;
    /** The optional background panel rounds its top corners. */
    bool roundTopCorners = true;
    /** Draw no background panel. */
    bool noBackground = true;
    /** Level-meter artwork, shared through the image cache. */
    juce::Image meterImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorSlider)
};
