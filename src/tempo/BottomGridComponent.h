#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class Timeline;

//==============================================================================
/**
    The timecode strip below the track area of a timeline: the visible stretch of
    the time axis in the project's frame rate, with lines at frame-friendly steps,
    timecode labels and, on the main timeline, the viewed set's range. A click or
    drag in its band moves the playhead to the nearest line (to the exact pointer
    time with Command held).

    It reads the view range the grid ruler keeps and is repainted whenever the
    ruler recalculates. Message thread only.
*/
class BottomGridComponent : public juce::Component,
                            private juce::Value::Listener
{
public:
    explicit BottomGridComponent (Timeline& owner);
    ~BottomGridComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}

    /** x of a time in seconds on the strip, or NaN when the view is empty. */
    double timeToX (double seconds) const;

    /** The step tables of one frame rate: label steps and, index for index, line steps. */
    struct StepTable
    {
        std::vector<double> labelSteps, lineSteps;
    };

    /** The table a frame-rate index uses (0: 24, 1: 25, 2 and 3: 30), or null. */
    static const StepTable* stepTableFor (int fpsType);

    Timeline& owner;
    /** The project's frame-rate index (`fpsType` of `projectSettings`, 0..3). */
    juce::Value fpsValue;

    /** The lines of the last paint, index for index. */
    std::vector<double> lineX, lineSeconds;
    double labelStep = 1.0, lineStep = 1.0;
    juce::ColourGradient stripGradient;

    /** The most lines one paint lays out. */
    static constexpr int maxLines = 1000;

private:
    void valueChanged (juce::Value&) override;
    void seekAt (const juce::MouseEvent&);
    void drawLine (juce::Graphics&, double x, bool labelled, const juce::String& text);

    bool pressedInBand = false;

    JUCE_DECLARE_NON_COPYABLE (BottomGridComponent)
};
