/*
 * Lets the user pick a colour by saturation and brightness in a square and by hue in a strip. The
 * selector owns the colour and its three HSB floats, while the two views hold references to those
 * floats and read them when painting and placing markers. Mouse positions go back through setSV
 * and setHue, which clamp them, rebuild the colour and call update to refresh the views and notify
 * listeners. setCurrentColour works the other way and derives the floats from the colour. A
 * subclass that reports swatches gets a row of them below, with a menu to load or store colours.
 */
#include "ui/ZorColourSelector.h"

#include "ui/DialogService.h"

namespace zor
{
namespace
{
    juce::Colour fromHSB (float h, float s, float v, juce::uint8 alpha)
    {
        return juce::Colour (h, s, v, alpha);
    }

    // Grows with the edge but not below 14 px: an edge of 1 gives 14, an edge of 10 gives 20.
    int markerSizeFor (int edge) { return juce::jmax (14, edge * 2); }
}

//==============================================================================
ColourSelector::ColourSelector (int sectionFlags, int gap, int gapAroundColourSpace)
    : flags (sectionFlags), edgeGap (gap)
{
    updateHSV();

    // The views keep references to this object's members, so they must not outlive it. Without the
    // flag both pointers stay null.
    if ((flags & showColourSpace) != 0)
    {
        colourSpace = std::make_unique<ColourSpaceView> (*this, hue, saturation, brightness, gapAroundColourSpace);
        hueSelector = std::make_unique<HueSelectorComp> (*this, hue, gapAroundColourSpace);
        addAndMakeVisible (*colourSpace);
        addAndMakeVisible (*hueSelector);
    }

    update (juce::dontSendNotification);
}

ColourSelector::~ColourSelector()
{
    // Delivers a change message still pending to the listeners that remain, before the children
    // go. ColorPicker has already removed itself by then and hears nothing.
    dispatchPendingMessages();
    swatches.clear();
    removeAllChildren();
}

// The base class has no swatch row; a subclass overrides these three methods together to supply
// one.
int ColourSelector::getNumSwatches() const { return 0; }
juce::Colour ColourSelector::getSwatchColour (int) const { return juce::Colour (0xff000000); }
void ColourSelector::setSwatchColour (int, const juce::Colour&) {}

juce::Colour ColourSelector::getCurrentColour() const
{
    return (flags & keepAlpha) != 0 ? colour : colour.withAlpha ((juce::uint8) 0xff);
}

void ColourSelector::setCurrentColour (juce::Colour c, juce::NotificationType notification)
{
    // Without keepAlpha, passing 0x80ff0000 while 0xffff0000 is held counts as different: the
    // stored colour ends up the same, yet the views are updated and the message is sent if asked
    // for.
    if (c == colour)
        return;

    colour = (flags & keepAlpha) != 0 ? c : c.withAlpha ((juce::uint8) 0xff);
    updateHSV();
    update (notification);
}

void ColourSelector::setHue (float newHue)
{
    newHue = juce::jlimit (0.0f, 1.0f, newHue);

    if (juce::approximatelyEqual (hue, newHue))
        return;

    hue = newHue;
    // The floats are kept rather than read back from the colour, because black and greys carry no
    // hue. Reading them back would throw the hue marker to 0 whenever a drag reached the square's
    // left or bottom edge.
    colour = fromHSB (hue, saturation, brightness, colour.getAlpha());
    update (juce::sendNotification);
}

void ColourSelector::setSV (float newS, float newV)
{
    newS = juce::jlimit (0.0f, 1.0f, newS);
    newV = juce::jlimit (0.0f, 1.0f, newV);

    if (juce::approximatelyEqual (saturation, newS) && juce::approximatelyEqual (brightness, newV))
        return;

    saturation = newS;
    brightness = newV;
    colour = fromHSB (hue, saturation, brightness, colour.getAlpha());
    update (juce::sendNotification);
}

void ColourSelector::updateHSV()
{
    // A grey gives hue 0 here, so setting one through setCurrentColour moves the hue marker to the
    // top.
    colour.getHSB (hue, saturation, brightness);
}

void ColourSelector::update (juce::NotificationType notification)
{
    // The two views are created together, so one null check covers both. Calling resized on the
    // strip places its marker for the new hue without any change of size.
    if (colourSpace != nullptr)
    {
        colourSpace->updateIfNeeded();
        hueSelector->resized();
    }

    // The message is asynchronous, and several changes before its delivery merge into one
    // callback.
    if (notification != juce::dontSendNotification)
        sendChangeMessage();
}

void ColourSelector::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e1e));
}

void ColourSelector::resized()
{
    const auto numSwatches = getNumSwatches();
    // Rows of eight, rounded up, at 22 px a row: 10 swatches with an edge gap of 1 take 1 + 22 * 2
    // = 45 px.
    const auto swatchSpace = numSwatches > 0 ? edgeGap + 22 * ((numSwatches + 7) / 8) : 0;
    const auto topSpace = edgeGap;
    auto y = topSpace;

    if (colourSpace != nullptr)
    {
        // At a width of 200 and an edge gap of 1, hueWidth is 30, the square is 165 wide and ends
        // at 166, and the strip runs from 170 for 29 px.
        const auto hueWidth = juce::jmin (50, juce::roundToInt ((float) getWidth() * 0.15f));

        colourSpace->setBounds (edgeGap, y, getWidth() - hueWidth - edgeGap - 4,
                                getHeight() - topSpace - swatchSpace - edgeGap);
        hueSelector->setBounds (colourSpace->getRight() + 4, y,
                                getWidth() - edgeGap - (colourSpace->getRight() + 4), colourSpace->getHeight());
        y = getHeight() - swatchSpace - edgeGap;
    }

    if (numSwatches > 0)
    {
        // Swatch components are made during layout and rebuilt only when the reported count
        // changes. Clearing the array deletes the old ones, even if a menu of theirs is still
        // open.
        if (swatches.size() != numSwatches)
        {
            swatches.clear();

            for (int i = 0; i < numSwatches; ++i)
                addAndMakeVisible (swatches.add (new SwatchComponent (*this, i)));
        }

        auto x = 8;
        y += edgeGap;
        const auto cellWidth = (getWidth() - 16) / 8;

        for (int i = 0; i < swatches.size(); ++i)
        {
            swatches.getUnchecked (i)->setBounds (x + 2, y + 2, cellWidth - 4, 18);

            // After the eighth swatch of a row the position returns to the left and moves down one
            // row.
            if (((i + 1) % 8) == 0)
            {
                x = 8;
                y += 22;
            }
            else
            {
                x += cellWidth;
            }
        }
    }
}

//==============================================================================
ColourSelector::ColourSpaceView::ColourSpaceMarker::ColourSpaceMarker()
{
    // Lets presses on the marker reach the square underneath; otherwise a drag begun on the marker
    // would not move it.
    setInterceptsMouseClicks (false, false);
}

ColourSelector::ColourSpaceView::ColourSpaceMarker::~ColourSpaceMarker() = default;

void ColourSelector::ColourSpaceView::ColourSpaceMarker::paint (juce::Graphics& g)
{
    const auto size = (float) getWidth();
    g.setColour (juce::Colour (0xff1a1a1a));
    // A dark ring around a light one keeps the marker visible over both bright and dark parts of
    // the square.
    g.drawEllipse (1.0f, 1.0f, size - 2.0f, size - 2.0f, 1.0f);
    g.setColour (juce::Colour (0xffe6e6e6));
    g.drawEllipse (2.0f, 2.0f, size - 4.0f, size - 4.0f, 1.0f);
}

ColourSelector::ColourSpaceView::ColourSpaceView (ColourSelector& o, float& hue, float& sat, float& val, int edgeSize)
    : owner (o), h (hue), s (sat), v (val), edge (edgeSize), marker (std::make_unique<ColourSpaceMarker>())
{
    addAndMakeVisible (*marker);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

ColourSelector::ColourSpaceView::~ColourSpaceView() = default;

juce::Component& ColourSelector::ColourSpaceView::getMarker() noexcept { return *marker; }

void ColourSelector::ColourSpaceView::mouseDown (const juce::MouseEvent& e)
{
    // A press counts as the first step of a drag, so a plain click picks a colour too.
    mouseDrag (e);
}

void ColourSelector::ColourSpaceView::mouseDrag (const juce::MouseEvent& e)
{
    // Saturation grows to the right and brightness upwards. In a square 165 wide with an edge of
    // 1, x = 82 gives 81 / 163, about 0.5. Drags beyond the border give values outside 0..1, which
    // setSV clamps.
    const auto sat = (float) (e.x - edge) / (float) (getWidth() - edge * 2);
    const auto val = 1.0f - (float) (e.y - edge) / (float) (getHeight() - edge * 2);
    owner.setSV (sat, val);
}

void ColourSelector::ColourSpaceView::paint (juce::Graphics& g)
{
    // The image depends only on the hue and the size, so it is kept between paints. It is built at
    // half the view's size and stretched when drawn.
    if (colours.isNull())
    {
        const auto width = getWidth() / 2;
        const auto height = getHeight() / 2;

        if (width > 0 && height > 0)
        {
            // The image is not cleared first because the loops write all its pixels. The pixel
            // access ends with this block, before the image is drawn.
            colours = juce::Image (juce::Image::RGB, width, height, false);
            juce::Image::BitmapData pixels (colours, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
            {
                const auto val = 1.0f - (float) y / (float) height;

                for (int x = 0; x < width; ++x)
                    pixels.setPixelColour (x, y, juce::Colour (h, (float) x / (float) width, val, 1.0f));
            }
        }
    }

    // A view too small for an image leaves it null, and then nothing is drawn.
    if (colours.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageTransformed (colours,
                                juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                    .getTransformToFit (colours.getBounds().toFloat(),
                                                        getLocalBounds().reduced (edge).toFloat()),
                                false);
    }
}

void ColourSelector::ColourSpaceView::updateIfNeeded()
{
    // Saturation and brightness only move the marker, so the image is dropped for a new hue alone.
    // lastHue may start at 0 whatever the hue is, since the first paint finds no image and builds
    // one.
    if (! juce::approximatelyEqual (lastHue, h))
    {
        lastHue = h;
        colours = {};
        repaint();
    }

    updateMarker();
}

void ColourSelector::ColourSpaceView::resized()
{
    colours = {};
    updateMarker();
}

void ColourSelector::ColourSpaceView::updateMarker()
{
    const auto m = markerSizeFor (edge);
    const auto w = getWidth() - edge * 2;
    const auto hh = getHeight() - edge * 2;
    // Centres the marker on the colour's point, with brightness inverted because y runs downwards.
    // For a width of 165, an edge of 1 and saturation 0.5, x is 1 + 81 - 7 = 75.
    marker->setBounds (edge + (int) ((float) w * s) - m / 2, edge + (int) ((float) hh * (1.0f - v)) - m / 2, m, m);
}

//==============================================================================
ColourSelector::HueSelectorComp::HueSelectorMarker::HueSelectorMarker()
{
    // As in the square, presses on the marker must reach the strip beneath it.
    setInterceptsMouseClicks (false, false);
}

ColourSelector::HueSelectorComp::HueSelectorMarker::~HueSelectorMarker() = default;

void ColourSelector::HueSelectorComp::HueSelectorMarker::paint (juce::Graphics& g)
{
    const auto mw = (float) getWidth();
    const auto mh = (float) getHeight();
    g.setColour (juce::Colour (0xbfffffff));
    g.fillRoundedRectangle (0.0f, 0.1f * mh, mw, 0.8f * mh, 1.0f);
}

ColourSelector::HueSelectorComp::HueSelectorComp (ColourSelector& o, float& hue, int edgeSize)
    : owner (o), h (hue), edge (edgeSize), marker (std::make_unique<HueSelectorMarker>())
{
    addAndMakeVisible (*marker);
}

ColourSelector::HueSelectorComp::~HueSelectorComp() = default;

juce::Component& ColourSelector::HueSelectorComp::getMarker() noexcept { return *marker; }

void ColourSelector::HueSelectorComp::mouseDown (const juce::MouseEvent& e)
{
    mouseDrag (e);
}

void ColourSelector::HueSelectorComp::mouseDrag (const juce::MouseEvent& e)
{
    // Hue 0 is at the top and 1 at the bottom; setHue clamps positions beyond the ends.
    owner.setHue ((float) (e.y - edge) / (float) (getHeight() - edge * 2));
}

void ColourSelector::HueSelectorComp::paint (juce::Graphics& g)
{
    juce::ColourGradient gradient;
    gradient.isRadial = false;
    gradient.point1 = { 0.0f, (float) edge };
    gradient.point2 = { 0.0f, (float) getHeight() };

    // Full saturation and brightness are used for the stops, so the strip looks the same whatever
    // shade is chosen.
    for (float p = 0.0f; p <= 1.0f; p += 0.02f)
        gradient.addColour (p, juce::Colour (p, 1.0f, 1.0f, 1.0f));

    g.setGradientFill (gradient);
    g.fillRect (getLocalBounds().reduced (edge));
}

void ColourSelector::HueSelectorComp::resized()
{
    const auto m = markerSizeFor (edge);
    const auto w = getWidth();
    // The horizontal terms cancel out, so the marker spans the whole strip: for a width of 29 and
    // an edge of 1, x is 1 + 13 - 14 = 0. Vertically it is centred on the hue.
    marker->setBounds (edge + (int) ((float) (w - edge * 2) * 0.5f) - w / 2,
                       edge + (int) ((float) (getHeight() - edge * 2) * h) - m / 2, w, m);
}

//==============================================================================
ColourSelector::SwatchComponent::SwatchComponent (ColourSelector& o, int i) : owner (o), index (i) {}

ColourSelector::SwatchComponent::~SwatchComponent() = default;

void ColourSelector::SwatchComponent::paint (juce::Graphics& g)
{
    const auto colour = owner.getSwatchColour (index);
    // Laying the colour over both checker shades lets the pattern show through a translucent
    // swatch.
    g.fillCheckerBoard (getLocalBounds().toFloat(), 6.0f, 6.0f,
                        juce::Colour (221, 221, 221).overlaidWith (colour),
                        juce::Colour (0xffffffff).overlaidWith (colour));
}

void ColourSelector::SwatchComponent::mouseDown (const juce::MouseEvent&)
{
    juce::PopupMenu menu;
    menu.addItem (1, "Use this swatch as the current colour");
    menu.addSeparator();
    menu.addItem (2, "Set this swatch to the current colour");

    // The choice can arrive after a layout has deleted this swatch; the safe pointer then reads
    // null and the choice is dropped.
    juce::Component::SafePointer<SwatchComponent> self (this);
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (this),
                                                [self] (int itemId)
                                                {
                                                    if (self != nullptr)
                                                        self->menuItemChosen (itemId);
                                                });
}

void ColourSelector::SwatchComponent::menuItemChosen (int itemId)
{
    // Loading takes the same path as any new colour, so the markers move and listeners are told.
    // Other ids, such as the 0 JUCE uses for a dismissed menu, change nothing.
    if (itemId == 1)
    {
        owner.setCurrentColour (owner.getSwatchColour (index), juce::sendNotification);
    }
    else if (itemId == 2 && owner.getSwatchColour (index) != owner.getCurrentColour())
    {
        owner.setSwatchColour (index, owner.getCurrentColour());
        repaint();
    }
}
} // namespace zor
