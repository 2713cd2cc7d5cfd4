#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/**
    The tempo lane's bpm scale: ticks and numbers along its left edge, shown while
    the wheel changes the lane's range and faded out a second after the last step.
    Message thread only.
*/
class BpmGrid : public juce::Component,
                private juce::Timer
{
public:
    BpmGrid();
    ~BpmGrid() override;

    /** The tempos the scale marks for a range: multiples of a step that grows with
        the range (2, 5, 10, 20 or 50 bpm), rounded to whole bpm. */
    static std::vector<int> scaleValues (double minBpm, double maxBpm);

    /** y of a tempo in a lane of height h showing minBpm..maxBpm (bottom to top). */
    static float yOf (double bpm, double minBpm, double maxBpm, float h);

    /** Shows the scale at once for a new range and restarts its one-second hold. */
    void showRange (double minBpm, double maxBpm);

    void paint (juce::Graphics&) override;
    void resized() override {}

    juce::uint32 lastShownMs = 0;
    double minBpm = 60.0, maxBpm = 200.0;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (BpmGrid)
};
