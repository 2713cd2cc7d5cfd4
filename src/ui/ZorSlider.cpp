/*
 * Draws a fader and a level meter in one component, in layers: optional panel, full track, value
 * track, meter, thumb dot. Painting and partial repaints share the same column count and meter
 * rectangle, so the area invalidated by a level change matches what is drawn there. The meter
 * level is independent of the slider's value.
 */
#include "ui/ZorSlider.h"

#include "ui/LevelMeterArtwork.h"

ZorSlider::ZorSlider()
    : meterImage (LevelMeterArtwork::getImage())
{
    // With skew 0.3, half of the travel goes to the lowest values: 0.1 sits at 0.1 ^ 0.3, about
    // 0.5 of the track.
    setRange (0.0, 1.0, 0.0);
    setSkewFactor (0.3, false);
}

ZorSlider::~ZorSlider() = default;

namespace
{
/** Where the meter's artwork is drawn, for a slider track of w x h. */
juce::Rectangle<float> meterAreaFor (float w, float h, int thumbRadius)
{
    // Widened by the thumb radius twice, then inset by 2 px: a 200 x 20 track with radius 10 gives
    // 216 x 16 at (2, 2).
    return { 2.0f, 2.0f, w + 2.0f * (float) thumbRadius - 4.0f, h - 4.0f };
}
} // namespace

int ZorSlider::meterColumnsAt (float level) const noexcept
{
    // The cast truncates, so a partly reached column isn't counted: with 200 columns, 0.503 gives
    // 100.6 and so 100.
    const int imageWidth = meterImage.getWidth();
    return juce::jlimit (0, imageWidth, (int) (level * (float) imageWidth));
}

juce::Rectangle<int> ZorSlider::getMeterSpan (int fromColumn, int toColumn)
{
    auto& lf = getLookAndFeel();
    const auto bounds = lf.getSliderLayout (*this).sliderBounds;
    const auto area = meterAreaFor ((float) bounds.getWidth(), (float) bounds.getHeight(), lf.getSliderThumbRadius (*this));
    // For 200 columns in a 216 px wide area the scale is 1.08, so columns 50 to 80 span x 56 to
    // 88.4, which becomes 56 to 89 and then 55 to 90.
    const auto scale = area.getWidth() / (float) juce::jmax (1, meterImage.getWidth());
    const auto left = area.getX() + scale * (float) juce::jmin (fromColumn, toColumn);
    const auto right = area.getX() + scale * (float) juce::jmax (fromColumn, toColumn);

    return juce::Rectangle<float>::leftTopRightBottom (left, area.getY(), right, area.getBottom())
               .getSmallestIntegerContainer()
               .expanded (1);
}

bool ZorSlider::showMeterLevel (float level)
{
    // Must be counted before meterLevel is overwritten. The new level is stored even when no
    // column changes, so small steps add up: with 200 columns, 0.500 to 0.503 repaints nothing,
    // and 0.506 then makes it 101.
    const int before = meterColumnsAt (meterLevel);
    const int after = meterColumnsAt (level);
    meterLevel = level;

    if (before == after || ! meterImage.isValid())
        return false;

    repaint (getMeterSpan (before, after));
    return true;
}

void ZorSlider::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    const auto bounds = lf.getSliderLayout (*this).sliderBounds;
    const auto x = (float) bounds.getX();
    const auto y = (float) bounds.getY();
    const auto w = (float) bounds.getWidth();
    const auto h = (float) bounds.getHeight();
    const auto H = (float) getHeight();

    const auto p = (float) valueToProportionOfLength (getValue());

    // A vertical track starts at its bottom, so a higher value moves the dot up.
    const juce::Point<float> start = isHorizontal() ? juce::Point<float> (x, y + h / 2.0f)
                                                    : juce::Point<float> (x + w / 2.0f, y + h);
    const juce::Point<float> end   = isHorizontal() ? juce::Point<float> (x + w, y + h / 2.0f)
                                                    : juce::Point<float> (x + w / 2.0f, y);

    if (! noBackground)
    {
        juce::Path panel;
        panel.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), H, H / 2.0f, H / 2.0f,
                                   roundTopCorners, roundTopCorners, false, false);
        g.setColour (juce::Colour (0x66202020));
        g.fillPath (panel);
    }

    const juce::PathStrokeType stroke (H, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.startNewSubPath (start);
    track.lineTo (end);
    g.setColour (juce::Colour (0xff121212));
    g.strokePath (track, stroke);

    const auto valuePoint = start + (end - start) * p;

    juce::Path valueTrack;
    valueTrack.startNewSubPath (start);
    valueTrack.lineTo (valuePoint);
    g.setColour (juce::Colour (0xff202020));
    g.strokePath (valueTrack, stroke);

    const int thumbRadius = lf.getSliderThumbRadius (*this);

    if (meterImage.isValid())
    {
        const int imageWidth = meterImage.getWidth();
        const int columns = meterColumnsAt (meterLevel);

        if (columns > 0)
        {
            // Scaled as if the whole artwork filled the meter rectangle, so the
            // visible part covers the fraction meterLevel from its left edge.
            const auto meterArea = meterAreaFor (w, h, thumbRadius);
            // The clipped image shares the artwork's pixels instead of copying them. Scaling comes
            // before the translation, so the 2 px offset isn't scaled.
            const auto part = meterImage.getClippedImage ({ 0, 0, columns, meterImage.getHeight() });
            g.drawImageTransformed (part, juce::AffineTransform::scale (meterArea.getWidth() / (float) imageWidth,
                                                                        meterArea.getHeight() / (float) meterImage.getHeight())
                                              .translated (meterArea.getX(), meterArea.getY()));
        }
    }

    const auto diameter = (float) thumbRadius;
    g.setColour (juce::Colour (0xffd3d3d3));
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (valuePoint));
}
