/*
 * Keeps a row of four digit columns in step with the shared position. A change of position or
 * frame rate, or a poll that finds the played set moved, leads to one routine that works out the
 * column texts again and asks for a repaint of those that differ; painting then draws the stored
 * texts without reading the position. The keyboard path goes the other way, through the main
 * timeline's playhead and the clipboard. It uses the viewed set's offset, whereas the digits use
 * the played set's.
 */
#include "sync/TimecodeTransportDisplay.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "sync/DisplayTypeface.h"
#include "sync/TransportDisplayColours.h"
#include "timeline/MasterSets.h"
#include "ui/WindowSystemFlush.h"

#include <optional>
#include <utility>

namespace
{
/** The set slot of `index` on the main timeline while it is in use, else null. */
const MasterSet* setInUse (MainTimeline* mainTimeline, int index)
{
    if (mainTimeline == nullptr)
        return nullptr;

    // The result points into the timeline's own set list, so it is for immediate use and not to be
    // kept.
    const auto& set = mainTimeline->getSetList()[index];
    return set.inUse.load() ? &set : nullptr;
}

/** A set's offset from its own time to the show's timecode, or nothing while its slot
    is not in use. */
std::optional<double> setOffset (MainTimeline* mainTimeline, int setIndex)
{
    // With timecodeStart 3600 and startSeconds 100 the offset is 3500 seconds, so position 110
    // shows as 3610, which is 01:00:10.
    if (const auto* set = setInUse (mainTimeline, setIndex))
        return set->timecodeStart.load() - set->startSeconds.load();

    return std::nullopt;
}

/** Where the display's digit columns are drawn, the last being frames (mode 1) or
    milliseconds (mode 0). */
struct TimecodeColumnAreas
{
    juce::Rectangle<int> last, seconds, minutes, hours;
};

// The columns are 40 pixels apart and 35 wide; the separators painted at x 37, 77 and 117 straddle
// the gaps between them.
TimecodeColumnAreas timecodeColumnAreas (int mode)
{
    return { { 120, 0, mode == 1 ? 28 : 40, 38 }, { 80, 0, 35, 40 }, { 40, 0, 35, 40 }, { 0, 0, 35, 40 } };
}
} // namespace

TimecodeTransportDisplay::TimecodeTransportDisplay (int modeToUse)
    : mode (static_cast<juce::uint8> (modeToUse))
{
    positionValue.referTo (positionDisplayValue);
    fpsValue.referTo (globalProjectSettings.getPropertyAsValue (IDs::fpsType, nullptr));
    positionValue.addListener (this);

    // Clock time does not depend on the frame rate, so mode 0 has no need to hear of rate changes.
    if (mode == 1)
        fpsValue.addListener (this);

    setWantsKeyboardFocus (true);
    setOpaque (true);
}

TimecodeTransportDisplay::~TimecodeTransportDisplay() = default;

void TimecodeTransportDisplay::valueChanged (juce::Value& value)
{
    // JUCE hands listeners a copy of the Value, so the source is compared and not the object's
    // address.
    if (! value.refersToSameSourceAs (positionValue) && ! value.refersToSameSourceAs (fpsValue))
        return;

    // Another rate changes the rate text and may change every column.
    if (value.refersToSameSourceAs (fpsValue))
        repaint();

    showPosition();
}

void TimecodeTransportDisplay::followPlayedSet()
{
    if (mode != 1)
        return;

    const int set = playedSetIndex.load();

    // Comparing the doubles exactly is enough, since unchanged set times give the same difference
    // again. An unused slot counts as offset 0 here, as it does when stored.
    if (set != shownSet || setOffset (getMainTimeline(), set).value_or (0.0) != shownSetOffset)
        showPosition();
}

juce::String TimecodeTransportDisplay::getRateText() const
{
    return mode == 1 ? juce::String (frameRateText (static_cast<int> (fpsValue.getValue()))) : juce::String();
}

void TimecodeTransportDisplay::showPosition()
{
    const auto position = static_cast<double> (positionValue.getValue());
    // Copied before the columns are overwritten, to tell below which of them changed.
    const auto shown = columns;

    if (mode == 1)
    {
        auto t = position;
        // The index is read once and kept, so that index and offset belong together. If the played
        // set changes meanwhile, the next followPlayedSet sees the difference.
        shownSet = playedSetIndex.load();
        const auto offset = setOffset (getMainTimeline(), shownSet);
        shownSetOffset = offset.value_or (0.0);

        if (offset.has_value())
            t = juce::jmax (0.0, position + *offset);

        columns = TransportDisplayText::projectTimecodeColumns (t, static_cast<int> (fpsValue.getValue()));
    }
    else
    {
        columns = TransportDisplayText::clockTimeColumns (position);
    }

    // Only the columns whose text changed are drawn again (with a margin for the
    // glyphs' edges): while playing, mostly the last one alone.
    const auto areas = timecodeColumnAreas (mode);
    // Starts empty because a union with an empty rectangle gives the other one, so the origin is
    // not drawn in. The result is a single box: when seconds and minutes change together, the gap
    // between them is repainted too.
    juce::Rectangle<int> areaToRepaint;
    const std::pair<bool, juce::Rectangle<int>> changes[] = {
        { columns.frames != shown.frames || columns.millis != shown.millis, areas.last },
        { columns.seconds != shown.seconds, areas.seconds },
        { columns.minutes != shown.minutes, areas.minutes },
        { columns.hours != shown.hours, areas.hours },
    };

    for (const auto& [changed, area] : changes)
        if (changed)
            areaToRepaint = areaToRepaint.getUnion (area.expanded (2));

    if (! areaToRepaint.isEmpty())
        repaint (areaToRepaint);
}

double TimecodeTransportDisplay::viewedSetOffset() const
{
    return mode == 1 ? setOffset (getMainTimeline(), viewedSetIndex.load()).value_or (0.0) : 0.0;
}

void TimecodeTransportDisplay::setMainTimeline (Timeline* mainTimeline)
{
    mainTimelineView = mainTimeline;
}

MainTimeline* TimecodeTransportDisplay::getMainTimeline() const noexcept
{
    // The weak reference turns null once the timeline is deleted; the display then carries on
    // without a set offset.
    auto* view = mainTimelineView.get();
    return view != nullptr ? view->getMainTimeline() : nullptr;
}

bool TimecodeTransportDisplay::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets the key travel on to other handlers.
    if (! key.getModifiers().isCommandDown())
        return false;

    const auto code = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (key.getKeyCode()));

    if (code == 'C')
    {
        auto* mainTimeline = getMainTimeline();
        // Without a timeline both the playhead and the offset are 0, so the copy writes time zero.
        const auto playhead = mainTimeline != nullptr ? mainTimeline->positionSeconds.load() : 0.0;
        juce::SystemClipboard::copyTextToClipboard (
            formatTimecode (juce::jmax (0.0, playhead + viewedSetOffset()), globalFpsType.load(), true));
        // Other programs see the new owner of the clipboard at once, not at the next event.
        flushWindowSystemRequests();
        return true;
    }

    if (code == 'V')
    {
        const auto fps = TransportDisplayText::displayFramesPerSecond (globalFpsType.load());
        const auto seconds = TransportDisplayText::parseClipboardTime (juce::SystemClipboard::getTextFromClipboard(), fps);

        // The reverse of the copy: with an offset of 3500, a pasted 3610 puts the playhead at 110.
        // Times before the set's offset give a negative result and are held at 0.
        if (auto* mainTimeline = getMainTimeline(); seconds && mainTimeline != nullptr)
            mainTimeline->setPlayHeadPositionS (juce::jmax (0.0, *seconds - viewedSetOffset()), true);

        // The key counts as handled even when the text could not be parsed and the playhead stayed
        // put.
        return true;
    }

    return false;
}

void TimecodeTransportDisplay::paint (juce::Graphics& g)
{
    using namespace TransportDisplayColours;
    g.fillAll (panel);

    // Has to equal the width of the last area in timecodeColumnAreas, so that the label lines up
    // with its digits.
    const int lastWidth = mode == 1 ? 28 : 40;
    const auto areas = timecodeColumnAreas (mode);
    const auto bottomRight = juce::Justification::bottomRight;
    drawDisplayText (g, mode == 1 ? columns.frames : columns.millis, 24.0f, digits, areas.last, bottomRight);
    drawDisplayText (g, columns.seconds, 30.0f, digits, areas.seconds, bottomRight);
    drawDisplayText (g, columns.minutes, 30.0f, digits, areas.minutes, bottomRight);
    drawDisplayText (g, columns.hours, 30.0f, digits, areas.hours, bottomRight);

    const auto centredBottom = juce::Justification::centredBottom;
    drawDisplayText (g, mode == 1 ? ":" : ".", 30.0f, separator, { 117, 0, 7, 40 }, centredBottom);
    drawDisplayText (g, ":", 30.0f, separator, { 77, 0, 7, 40 }, centredBottom);
    drawDisplayText (g, ":", 30.0f, separator, { 37, 0, 7, 40 }, centredBottom);

    const auto topRight = juce::Justification::topRight;
    drawDisplayText (g, mode == 1 ? "Fr" : "Ms", 10.0f, label, { 120, 40, lastWidth, 14 }, topRight);
    drawDisplayText (g, "Sec", 10.0f, label, { 80, 40, 34, 14 }, topRight);
    drawDisplayText (g, "Min", 10.0f, label, { 40, 40, 34, 14 }, topRight);
    drawDisplayText (g, "Hour", 10.0f, label, { 0, 40, 34, 14 }, topRight);

    // The project's rate, which a timecode lane's own may differ from.
    if (mode == 1)
        drawDisplayText (g, getRateText(), 10.0f, label, { 80, 2, 68, 12 }, topRight);

    // Gaining or losing the focus repaints the whole component, which is what makes this line come
    // and go.
    if (hasKeyboardFocus (true))
    {
        g.setColour (label);
        g.fillRect (0, 0, getWidth(), 1);
    }
}
