/*
 * Formats and paints a timecode item's running frame, and on each poll asks for a repaint only
 * when the stored frame or rate differs from the pair paint() last recorded.
 */
#include "tracks/TimecodeContentDisplay.h"

#include "model/FpsType.h"

TimecodeContentDisplay::TimecodeContentDisplay (const std::atomic<int>& transportToUse)
    : transport (transportToUse)
{
    // Clicks pass through to the item underneath, whose mouseDown() handles them.
    setInterceptsMouseClicks (false, false);
}

juce::String TimecodeContentDisplay::formatFrame (int frame, int rate)
{
    if (frame < 0)
        return "00:00:00.00";

    // A rate of zero or less counts as 30; frame 90 reads 00:00:03.00 at 30 and 00:00:03.15 at 25.
    const auto fields = timecodeOfLabel (frame, rate > 0 ? rate : 30);
    return juce::String::formatted ("%02d:%02d:%02d.%02d", fields.hours, fields.minutes, fields.seconds, fields.frames);
}

bool TimecodeContentDisplay::pollDisplay()
{
    if (! refreshPending.load())
        return transport.load() == 0;

    ++refreshesTaken;

    if (frameNumber.load() != paintedFrame || frameRate.load() != paintedRate)
    {
        ++repaintsAsked;
        repaint();
    }

    refreshPending.store (false);
    return true;
}

void TimecodeContentDisplay::paint (juce::Graphics& g)
{
    // Read once and kept, so the text drawn below matches what pollDisplay() compares against.
    paintedFrame = frameNumber.load();
    paintedRate = frameRate.load();

    const auto darker = [] (juce::uint8 c) { return (juce::uint8) ((float) c * 0.71428573f); };
    g.fillAll (juce::Colour (darker (backgroundColour.getRed()), darker (backgroundColour.getGreen()),
                             darker (backgroundColour.getBlue()), backgroundColour.getAlpha()));

    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    g.drawText (formatFrame (paintedFrame, paintedRate), juce::Rectangle<int> (0, 0, 100, 20),
                juce::Justification::centredLeft, false);
}
