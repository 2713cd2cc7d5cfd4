/*
 * Turns a timecode item's ticks and properties into the seconds, frame rate and frame numbers that
 * its LTC and its display work from. Changes are stored in atomics for the real-time threads, and
 * a new start, rate or timecode start also raises restartRequested for the audio thread to take.
 * frameAtMilliseconds() and nextFrameMilliseconds() are a pair and must keep the same rounding.
 * The constructor replays the properties before it binds the values, because the display refresh
 * in bindValues() needs the item's times.
 */
#include "tracks/TimecodeContent.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "timeline/Timeline.h"
#include "tracks/TimelineTrack.h"

#include <cmath>
#include <limits>

namespace
{
// The box paint() draws spans x 5 to 85 and y 25 to 45; below this size neither the box nor the
// display is shown.
constexpr int displayMinWidth = 86;
constexpr int displayMinHeight = 45;
constexpr double secondsPerDay = 86400.0;
// Far beyond a day of timecode, small enough for every frame count to stay exact.
constexpr double maxMilliseconds = 1.0e12;

/** A stored number of seconds (also as text); NaN for anything that is not one. */
double readSeconds (const juce::var& v)
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return (double) v;

    if (v.isString())
    {
        const auto text = v.toString().trim();

        // Without this filter, text such as "abc" would parse as 0 and pass for a valid start; as
        // NaN it fails the range test in valueChanged().
        if (text.isNotEmpty() && text.containsOnly ("0123456789.+-eE"))
            return text.getDoubleValue();
    }

    return std::nan ("");
}
} // namespace

//==============================================================================
TimecodeContent::TimecodeContent (TimelineTrack* owner, Timeline& view, juce::ValueTree itemNode)
    : ContentComponent (owner, view, std::move (itemNode)), display (view.transport)
{
    // Added hidden; resized() shows it once the item is large enough.
    addChildComponent (display);
    addKeyListener (this);

    // The count is read again on each pass because the startTicks branch can add startSeconds to
    // the item during the loop.
    for (int i = 0; i < item.getNumProperties(); ++i)
        valueTreePropertyChanged (item, item.getPropertyName (i));

    bindValues();
}

TimecodeContent::~TimecodeContent()
{
    removeKeyListener (this);
    fpsValue.removeListener (this);
    timecodeStartValue.removeListener (this);
}

//==============================================================================
std::int64_t TimecodeContent::frameAtMilliseconds (int fps, double ms) noexcept
{
    // Converting NaN or infinity to an integer is undefined, so such times count as frame 0.
    if (! std::isfinite (ms))
        return 0;

    ms = juce::jlimit (-maxMilliseconds, maxMilliseconds, ms);

    if (isDropFrame (fps))
        return labelAtOrAfterRealFrame (fps, (std::int64_t) std::floor (ms * 0.001 * exactFramesPerSecond (fps)));

    // At 25 frames per second, 38 ms gives floor(0.975) = 0 and 39 ms gives floor(1.0) = 1.
    return (std::int64_t) std::floor ((ms + 1.0) * 0.001 * framesPerSecond (fps));
}

// Finds the frame index with the same formula as frameAtMilliseconds(), adds one and converts back
// to time. At 25 frames per second, 0 ms gives 39 and 39 ms gives 79, so the result lies past a
// boundary that `ms` is already on. A time that is not finite has no next change and gives
// infinity.
double TimecodeContent::nextFrameMilliseconds (int fps, double ms) noexcept
{
    if (! std::isfinite (ms))
        return std::numeric_limits<double>::infinity();

    if (isDropFrame (fps))
    {
        const auto exact = exactFramesPerSecond (fps);
        return (std::floor (ms * 0.001 * exact) + 1.0) * 1000.0 / exact;
    }

    const auto rate = (double) framesPerSecond (fps);
    return (std::floor ((ms + 1.0) * 0.001 * rate) + 1.0) * 1000.0 / rate - 1.0;
}

void TimecodeContent::refreshDisplayFromPosition (double playheadSeconds) noexcept
{
    const double start = timecodeStartSeconds.load();
    // With an item at 10 s lasting 5 s and a timecode start of 3600, playhead 12 gives 3602, 20 is
    // held at 3605, and 4 gives 3594, which the next line raises to 3600.
    double e = std::min (getDurationSeconds(), playheadSeconds - getStartSeconds()) + start;
    e = std::max (e, start);

    const int fps = fpsIndex.load();
    const auto frame = frameAtMilliseconds (fps, e * 1000.0);
    displayedFrame.store ((int) frame);
    display.frameNumber.store ((int) frame);
    display.frameRate.store (nominalRate (fps));
    // Raised last, so that a poll that sees the flag also sees the frame and rate stored before
    // it.
    display.refreshPending.store (true);

    // A locate while stopped: no vertical blank is watched for this display then.
    if (juce::MessageManager::existsAndIsCurrentThread())
        display.wakeRefresh();
}

// Does not wake the display: while the transport plays, its poll keeps asking for the next frames
// anyway.
void TimecodeContent::showFrame (int frame) noexcept
{
    displayedFrame.store (frame);
    display.frameNumber.store (frame);
    display.frameRate.store (nominalRate (fpsIndex.load()));
    display.refreshPending.store (true);
}

//==============================================================================
void TimecodeContent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The base goes first, as the branches below work from members such as startTicks,
    // durationTicks and colour, not from the tree.
    ContentBase::valueTreePropertyChanged (tree, property);

    // A ValueTree listener also hears of changes in child nodes.
    if (tree != item)
        return;

    if (property == IDs::contentStart)
    {
        const double seconds = item.getProperty (IDs::contentStart);
        contentStartSeconds.store (seconds);
        storedContentStartSeconds = seconds;
    }
    else if (property == IDs::contentEnd)
    {
        contentEndSeconds.store ((double) item.getProperty (IDs::contentEnd));
    }
    else if (property == IDs::startTicks)
    {
        restartRequested.store (true);
        recomputeSeconds();
        // recomputeSeconds() has already updated the bounds.
        return;
    }
    else if (property == IDs::durationTick)
    {
        updateDurationSeconds();
    }
    else if (property == IDs::color)
    {
        display.backgroundColour = juce::Colour (colour);
        display.repaint();
        repaint();
        return;
    }
    else
    {
        return;
    }

    updateBounds();
}

void TimecodeContent::updateDurationSeconds()
{
    // The timecode runs over the item's box: its length in seconds follows its ticks.
    const double start = ticksToSecondsInSet (startTicks, setIndex);
    // Taken as the difference of two converted positions, since the conversion works on a place in
    // the set, not on a bare length.
    const double duration = ticksToSecondsInSet (startTicks + durationTicks, setIndex) - start;
    times.storeDuration (duration);
    storedDurationSeconds = duration;
}

void TimecodeContent::recomputeSeconds()
{
    // Start and duration go out together, then the node hears of the start.
    const double seconds = ticksToSecondsInSet (startTicks, setIndex);
    const double duration = ticksToSecondsInSet (startTicks + durationTicks, setIndex) - seconds;
    times.store (seconds, duration);
    storedStartSeconds = seconds;
    storedDurationSeconds = duration;
    // Written without an undo manager: the value is derived from startTicks and is no edit of its
    // own.
    item.setProperty (IDs::startSeconds, seconds, nullptr);
    updateBounds();
}

void TimecodeContent::valueChanged (juce::Value& value)
{
    // Compared by source because JUCE may pass a different Value object that refers to the same
    // data.
    if (value.refersToSameSourceAs (fpsValue))
    {
        // An invalid rate leaves the previous one in force.
        if (const auto fps = fpsTypeFromPropertyIfValid (fpsValue.getValue()))
        {
            fpsIndex.store (*fps);
            dropFrame.store (isDropFrame (*fps));
        }
    }
    else if (value.refersToSameSourceAs (timecodeStartValue))
    {
        const double seconds = readSeconds (timecodeStartValue.getValue());

        // NaN fails both comparisons, so a missing or unreadable start keeps the last good one;
        // 86399.5 is taken, 86400 is not.
        if (seconds >= 0.0 && seconds < secondsPerDay)
            timecodeStartSeconds.store (seconds);
    }
    else
    {
        return;
    }

    // Raised after the stores above, so a thread that takes the request finds the new rate or
    // start.
    restartRequested.store (true);
}

void TimecodeContent::bindValues()
{
    auto trackNode = track != nullptr ? track->getTrackNode() : getParentTrackNode (item);

    // Safe to repeat: listeners come off first, so re-pointing one value cannot call
    // valueChanged() while the other still refers to the old node.
    fpsValue.removeListener (this);
    timecodeStartValue.removeListener (this);
    fpsValue.referTo (trackNode.getPropertyAsValue (IDs::fpsType, nullptr));
    timecodeStartValue.referTo (item.getPropertyAsValue (IDs::timecodeStart, nullptr));
    fpsValue.addListener (this);
    timecodeStartValue.addListener (this);

    // Adding a listener does not report the current value, so both are applied by hand.
    valueChanged (fpsValue);
    valueChanged (timecodeStartValue);

    if (auto* lanes = getLaneView())
        if (const auto position = lanes->mainPositionSeconds())
            refreshDisplayFromPosition (*position);
}

void TimecodeContent::fitDurationToMedia()
{
    // The media's end is converted as a position in the set, then the start tick is subtracted to
    // give the length.
    const int end = secondsToTicksInSet (getStartSeconds() + contentEndSeconds.load(), setIndex);
    item.setProperty (IDs::durationTick, end - startTicks, nullptr);
}

//==============================================================================
int TimecodeContent::generateLtc (double sampleRate) noexcept
{
    return ltc.generate (sampleRate, getStartSeconds(), fpsIndex.load(), timecodeStartSeconds.load());
}

int TimecodeContent::readLtcSamples (juce::AudioBuffer<float>& dest, int n) noexcept
{
    if (dest.getNumChannels() < 1)
        return 0;

    // Limited to the buffer's own length, so a larger `n` cannot write past its end.
    return ltc.readSamples (dest.getWritePointer (0), std::min (n, dest.getNumSamples()));
}

//==============================================================================
void TimecodeContent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;
        addOptionsToMenu (menu);
    }

    ContentComponent::mouseDown (e);
}

void TimecodeContent::paint (juce::Graphics& g)
{
    ContentComponent::paint (g);

    if (getWidth() >= displayMinWidth && getHeight() >= displayMinHeight)
    {
        const juce::Colour c (colour);
        // The display darkens its background by the same factor, so it blends into this box; the
        // cast truncates, so 200 becomes 142.
        const auto darker = [] (juce::uint8 v) { return (juce::uint8) ((float) v * 0.71428573f); };
        g.setColour (juce::Colour (darker (c.getRed()), darker (c.getGreen()), darker (c.getBlue()), c.getAlpha()));
        g.fillRoundedRectangle (5.0f, 25.0f, 80.0f, 20.0f, 5.0f);
    }
}

void TimecodeContent::resized()
{
    if (getWidth() < displayMinWidth || getHeight() < displayMinHeight)
    {
        display.setVisible (false);
        return;
    }

    display.setBounds (10, 25, 70, 20);
    display.setVisible (true);
}
