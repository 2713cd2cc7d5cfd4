/*
 * Draws the items of a lane: boxes, flags, fade envelopes, labels, the highlight and the edit
 * cursor. paintLane takes the viewed set's items, has them painted with the lane's size and
 * duration type, then paints the item under the mouse again on top and the cursor last.
 * TriggerNoteBase::drawLabel draws one item and picks its shape from the duration type and the
 * pixel width, so narrow items get simpler forms. The small helpers above them settle colour,
 * selection and text. Painting reads the lists as they stand, so ItemLaneTrack::paint sorts the
 * viewed set before it calls paintLane.
 */
#include "tracks/ItemLanePainting.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/ViewAxis.h"
#include "tracks/ContentGui.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TriggerNoteBase.h"

#include <algorithm>
#include <cmath>

namespace ItemLanePainting
{
namespace
{
constexpr int oneTickMode = ContentDuration::oneTick, spanMode = ContentDuration::span,
              freeMode = ContentDuration::freeLength;
constexpr int fadeInHandle = 4, fadeOutHandle = 5;

int tickX (int ticks)
{
    return (int) ticksToX (ticks);
}

bool isSelected (const TriggerNoteBase& item)
{
    auto* owner = item.track != nullptr ? item.track->getOwnerTimeline() : nullptr;

    if (owner == nullptr)
        return false;

    // selectedItems must be sorted by pointer value, as the binary search would otherwise miss
    // selected items. The search compares ContentBase addresses, so the item is converted to that
    // base first; the const_cast only matches the element type.
    const auto* content = static_cast<const ContentBase*> (&item);
    return std::binary_search (owner->selectedItems.begin(), owner->selectedItems.end(), const_cast<ContentBase*> (content));
}

/** The row of the lane's switcher configuration that describes a shot's source. */
juce::ValueTree cameraSourceRow (const TriggerNoteBase& shot)
{
    if (shot.track == nullptr)
        return {};

    // The first row with a matching index wins. No track or no match gives an invalid tree, which
    // callers test with isValid().
    for (const auto& source : shot.track->getVideoSwitcherSettingsNode().getChildWithName (IDs::videoSwitcherCameraSources))
        if (readStoredInt (source.getProperty (IDs::videoSwitcherSourceIndex), -1) == (int) shot.sourceIndex)
            return source;

    return {};
}

juce::Colour parsedColour (const juce::var& text)
{
    juce::uint32 argb = 0;

    // Characters that are not hex digits, such as a leading #, are skipped. Each digit pushes the
    // earlier ones up four bits, so "#ff102030" gives 0xff102030 and only the last eight digits
    // count.
    for (auto c : text.toString())
        if (const int digit = juce::CharacterFunctions::getHexDigitValue (c); digit >= 0)
            argb = (argb << 4) | (juce::uint32) digit;

    return juce::Colour (argb);
}

const juce::Font& labelFont()
{
    static const juce::Font font (16.0f);
    return font;
}

const juce::Font& secondLineFont()
{
    static const juce::Font font (15.0f);
    return font;
}

juce::Path boxPath (float x, float y, float w, float h, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
{
    juce::Path p;
    p.addRoundedRectangle (x, y, w, h, 5.0f, 5.0f, topLeft, topRight, bottomLeft, bottomRight);
    return p;
}

void outlineBox (juce::Graphics& g, int x, int width, int height, bool selected)
{
    if (selected)
    {
        // The two-pixel stroke is centred on its path, so moving the path in by one pixel keeps it
        // between x and x + width.
        g.setColour (juce::Colour (white));
        g.drawRoundedRectangle ((float) x + 1.0f, 0.0f, (float) width - 2.0f, (float) height, 5.0f, 2.0f);
    }
    else
    {
        g.setColour (juce::Colour (darkGrey));
        g.drawRoundedRectangle ((float) x, 0.0f, (float) width, (float) height, 5.0f, 1.0f);
    }
}

/** The colour an item is drawn in before highlighting. */
juce::Colour baseColour (const TriggerNoteBase& item)
{
    const int kind = item.trackType;

    // The recording colour goes before the item's or lane's own, except on camera lanes. The
    // isValid() test is needed because two invalid trees compare equal.
    if (kind != TrackType::camera)
        if (auto* input = dynamic_cast<const InputCapableTrack*> (item.track))
            if (input->recordingItem.isValid() && input->recordingItem == item.item)
                return juce::Colour (gold);

    if (kind == TrackType::trigger)
        return juce::Colour (item.track != nullptr ? item.track->colourArgb : 0u);

    if (kind == TrackType::camera)
    {
        const auto row = cameraSourceRow (item);
        return row.isValid() ? parsedColour (row.getProperty (IDs::color)) : juce::Colour();
    }

    return juce::Colour (item.colour);
}

bool viewIsActive (const TriggerNoteBase& item)
{
    auto* view = dynamic_cast<juce::Component*> (item.view);
    return view != nullptr && view->isMouseOverOrDragging();
}
} // namespace

//==============================================================================
juce::Colour brighten (juce::Colour c)
{
    // The distance to 255 is divided by 1.4, not the channel: 0 becomes 255 - 182 = 73, and 255
    // stays as it is.
    const auto up = [] (juce::uint8 v) { return (juce::uint8) (255 - (int) ((255 - v) / 1.4)); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

juce::Colour darken (juce::Colour c)
{
    const auto down = [] (juce::uint8 v) { return (juce::uint8) (int) (v / 1.4); };
    return juce::Colour (down (c.getRed()), down (c.getGreen()), down (c.getBlue()), c.getAlpha());
}

bool wantsBlackText (juce::Colour c)
{
    const double r = c.getRed() / 255.0, g = c.getGreen() / 255.0, b = c.getBlue() / 255.0;
    // Green weighs most: pure green gives about 0.83 and black text, pure blue about 0.26 and
    // white text. Alpha plays no part.
    return std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b) >= 0.5;
}

juce::String flattenLineBreaks (const juce::String& text)
{
    // The pair \r\n goes first so that it becomes five spaces, not ten; a lone \r is then turned
    // into \n and shares the last replacement.
    return text.replace ("\r\n", "     ").replaceCharacters ("\r", "\n").replace ("\n", "     ");
}

//==============================================================================
std::vector<ItemBox> layoutItems (const std::vector<std::shared_ptr<TriggerNoteBase>>& items, int laneWidth,
                                  int visibleEndTick, int mode)
{
    return layoutContentItems (items, laneWidth, visibleEndTick, mode);
}

//==============================================================================
void paintLane (ItemLaneTrack& lane, juce::Graphics& g)
{
    const auto& items = lane.getItemsByStart (viewedSetIndex.load());
    const ContentItemArea area { lane.getWidth(), lane.getHeight(), viewEndTicks, lane.contentDurationType };
    paintContentItems (g, items, area);

    // The item under the mouse (or being dragged) again, highlighted.
    if (lane.trackType == TrackType::trigger)
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (viewIsActive (*items[i]))
                paintHighlightedItem (g, items, i, area);
    }
    else if (hoveredContentGui != nullptr && hoveredContentGui->getModel() != nullptr
             && hoveredContentGui->getModel()->track == &lane)
    {
        // Runs from the latest start to the earliest. Testing before the decrement lets the
        // unsigned index reach 0 and makes an empty list skip the loop.
        for (size_t i = items.size(); i-- > 0;)
            if (viewIsActive (*items[i]))
            {
                paintHighlightedItem (g, items, i, area);
                break;
            }
    }

    if (cursorTrack.get() == &lane)
    {
        const float x = ticksToX (cursorTick);
        g.setColour (juce::Colour (editCursorColour));
        g.drawLine (x, 20.0f, x, (float) area.height);
    }
}
} // namespace ItemLanePainting

//==============================================================================
void TriggerNoteBase::drawLabel (juce::Graphics& g, int x, int width, int height, bool highlighted)
{
    using namespace ItemLanePainting;

    const juce::Colour c = baseColour (*this);
    // h serves the flag form only; the wide box keeps c and shows the highlight through the fill
    // alpha, where 0x33 is 51 / 255, a fifth of full strength.
    const juce::Colour h = highlighted ? brighten (c) : c;
    const juce::uint8 flagAlpha = highlighted ? c.getAlpha() : 0xff;
    const juce::uint8 fillAlpha = highlighted ? 0x33 : 0xff;
    const bool note = trackType == TrackType::note, shot = trackType == TrackType::camera;
    const bool twoLines = (note || shot) && width >= 41 && height >= 51;
    const bool selected = isSelected (*this);
    const int mode = track != nullptr ? track->contentDurationType : 0;
    const auto textColour = [] (juce::Colour on) { return juce::Colour (wantsBlackText (on) ? black : white); };

    if (mode == oneTickMode)
    {
        g.setColour (darken (h).withAlpha (flagAlpha));
        g.fillRect (x, 15, 3, height - 15);

        const int fh = juce::jmin (30, height);
        const auto name = item.getProperty (IDs::name).toString();
        const int textWidth = (int) std::ceil (labelFont().getStringWidthFloat (name));
        // The flag fits its text plus 15 pixels but never passes the item's width: a 60-pixel name
        // gives 75 in a 200-pixel item and 50 in a 50-pixel one.
        const int fw = width <= 15 ? width : juce::jmin (textWidth + 15, width);

        juce::Path flag;
        if (width > textWidth + 15)
            flag = boxPath ((float) x, 0.0f, (float) fw, (float) fh, false, true, false, true);
        else
            flag.addRectangle ((float) x, 0.0f, (float) fw, (float) fh);

        g.setColour (h.withAlpha (flagAlpha));
        g.fillPath (flag);
        g.setColour (juce::Colour (selected ? white : black));
        g.strokePath (flag, juce::PathStrokeType (1.0f));

        if (note && width >= 51)
        {
            g.setColour (textColour (c));
            g.setFont (labelFont());
            g.drawText (name, x + 7, 0, fw - 10, fh, juce::Justification::centredLeft, true);
        }

        // The highlight pass is a second drawing of the same item and leaves the recorded label
        // area alone.
        if (! highlighted)
        {
            labelX = x;
            labelWidth = fw;
        }

        return;
    }

    if (width <= 9)
    {
        g.setColour (c);
        g.fillRect (x, 0, width, height);

        // An item of zero width still gets an outline one pixel wide, so it does not vanish.
        if (selected)
        {
            g.setColour (juce::Colour (white));
            g.drawRect (x, 0, juce::jmax (1, width), height, 2);
        }
        else
        {
            g.setColour (juce::Colour (darkGrey));
            g.drawRect (x, 0, juce::jmax (1, width), height, 1);
        }

        return;
    }

    if (width <= 20)
    {
        g.setColour (c);
        g.fillRoundedRectangle ((float) x, 0.0f, (float) width, (float) height, 5.0f);
        outlineBox (g, x, width, height, selected);
        return;
    }

    const float fx = (float) x, fw = (float) width, fh = (float) height;
    g.setColour (c.withAlpha (fillAlpha));
    g.fillRoundedRectangle (fx, 0.0f, fw, fh, 5.0f);

    if (note && mode == freeMode)
    {
        g.setColour (c);
        g.fillPath (boxPath (fx, 0.0f, fw, 20.0f, true, true, false, false));
    }

    if (height >= 31)
    {
        const int right = x + width;
        // Both ends are held in order, fi <= fo <= right, so overlapping fades cannot make the
        // envelope cross itself. In span mode the fade-out end sits on the right edge, which
        // leaves no falling slope.
        const int fi = juce::jmin (tickX (startTicks + fadeInTicks), right);
        const int fo = mode == spanMode ? right : juce::jmin (juce::jmax (tickX (startTicks + durationTicks - fadeOutTicks), fi), right);

        if (view != nullptr && width >= 23)
        {
            const int dragKind = view->getDragKind();
            const auto handle = [&g] (int left, bool opaque)
            {
                g.setColour (juce::Colour (opaque ? white : 0x99ffffffu));
                g.fillEllipse ((float) left, 16.0f, 8.0f, 8.0f);
            };

            if (mode == spanMode)
            {
                // Centres the handle on the fade-in end but keeps all 8 pixels inside the box: for
                // a box from 100 to 150, an end at 102 puts it at 100 and an end at 150 puts it at
                // 142.
                const int left = fi - 4 < x ? x : juce::jmin (right - 8, fi - 4);
                handle (left, false);
                if (dragKind == fadeInHandle)
                    handle (left, true);
            }
            else
            {
                int a = fi, b = fo;

                if (b - a < 8)
                {
                    // Spreads the two centres to 8 pixels apart so the handles touch instead of
                    // overlapping. A gap of 5 grows by 3: a moves left by 1 and b right by 2.
                    const int grow = 8 - (b - a);
                    a -= grow / 2;
                    b += grow - grow / 2;
                }

                const int inLeft = juce::jmax (a, x + 4) - 4;
                const int outLeft = juce::jmin (b, right - 4) - 4;
                handle (inLeft, false);
                handle (outLeft, false);

                if (dragKind == fadeInHandle)
                    handle (inLeft, true);
                else if (dragKind == fadeOutHandle)
                    handle (outLeft, true);
            }
        }

        // The slopes end 5 pixels above the bottom, or 17 with a second text line: at 43 in a box
        // 60 high. The rounded strip added below fills the rest.
        const float bottom = fh - 5.0f - (twoLines ? 12.0f : 0.0f);
        juce::Path envelope;
        envelope.startNewSubPath ((float) fi, 20.0f);
        envelope.lineTo ((float) fo, 20.0f);
        envelope.lineTo ((float) right, bottom);
        envelope.lineTo (fx, bottom);
        envelope.closeSubPath();
        envelope.addPath (boxPath (fx, bottom, fw, fh - bottom, false, false, true, true));
        g.setColour (textColour (c).withAlpha ((juce::uint8) 0x20));
        g.fillPath (envelope);
    }

    juce::ValueTree sourceRow;
    if (shot)
        sourceRow = cameraSourceRow (*this);

    if ((note || shot) && width >= 41)
    {
        const auto name = item.getProperty (IDs::name).toString();
        const auto comment = item.getProperty (IDs::contentComment).toString();
        const auto colourOfText = textColour (c);

        g.setColour (colourOfText);
        g.setFont (labelFont());
        const auto firstLine = note ? name : sourceRow.isValid() ? sourceRow.getProperty (IDs::name).toString() : juce::String ("NONE");
        g.drawText (firstLine, x + 7, 2, width - 10, 20, juce::Justification::topLeft, true);

        if (twoLines)
        {
            const auto secondLine = note ? comment : comment.isNotEmpty() ? name + " | " + comment : name;
            g.setColour (colourOfText.withMultipliedAlpha (0.8f));
            g.setFont (secondLineFont());
            g.drawText (flattenLineBreaks (secondLine), x + 7, height - 18, width - 14, 15, juce::Justification::topLeft, true);
        }
    }

    if (shot && sourceRow.isValid() && (bool) sourceRow.getProperty (IDs::cameraBlocked, false))
    {
        // Comes after the text so that a blocked source dims it, and before the outline so that a
        // selection stays bright.
        g.setColour (juce::Colour (0xb2000000u));
        g.fillRoundedRectangle (fx, 0.0f, fw, fh, 5.0f);
    }

    outlineBox (g, x, width, height, selected);
}
