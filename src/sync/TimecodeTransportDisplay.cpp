#include "sync/TimecodeTransportDisplay.h"

#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "sync/DisplayTypeface.h"
#include "sync/TransportDisplayColours.h"
#include "timeline/MasterSets.h"
#include "ui/WindowSystemFlush.h"

#include <optional>

namespace
{
/** The set slot of `index` while it is in use, else null. */
const MasterSet* setInUse (int index)
{
    if (globalMainTimeline == nullptr)
        return nullptr;

    const auto& set = globalMainTimeline->getSetList()[index];
    return set.inUse.load() ? &set : nullptr;
}

/** A set's offset from its own time to the show's timecode, or nothing while its slot
    is not in use. */
std::optional<double> setOffset (int setIndex)
{
    if (const auto* set = setInUse (setIndex))
        return set->timecodeStart.load() - set->startSeconds.load();

    return std::nullopt;
}
} // namespace

TimecodeTransportDisplay::TimecodeTransportDisplay (int modeToUse)
    : mode (static_cast<juce::uint8> (modeToUse))
{
    positionValue.referTo (positionDisplayValue);
    fpsValue.referTo (globalProjectSettings.getPropertyAsValue (IDs::fpsType, nullptr));
    positionValue.addListener (this);

    if (mode == 1)
        fpsValue.addListener (this);

    setWantsKeyboardFocus (true);
}

TimecodeTransportDisplay::~TimecodeTransportDisplay() = default;

void TimecodeTransportDisplay::valueChanged (juce::Value& value)
{
    if (! value.refersToSameSourceAs (positionValue) && ! value.refersToSameSourceAs (fpsValue))
        return;

    showPosition();
}

void TimecodeTransportDisplay::followPlayedSet()
{
    if (mode != 1)
        return;

    const int set = playedSetIndex.load();

    if (set != shownSet || setOffset (set).value_or (0.0) != shownSetOffset)
        showPosition();
}

juce::String TimecodeTransportDisplay::getRateText() const
{
    return mode == 1 ? juce::String (frameRateText (static_cast<int> (fpsValue.getValue()))) : juce::String();
}

void TimecodeTransportDisplay::showPosition()
{
    const auto position = static_cast<double> (positionValue.getValue());

    if (mode == 1)
    {
        auto t = position;
        shownSet = playedSetIndex.load();
        const auto offset = setOffset (shownSet);
        shownSetOffset = offset.value_or (0.0);

        if (offset.has_value())
            t = juce::jmax (0.0, position + *offset);

        columns = TransportDisplayText::projectTimecodeColumns (t, static_cast<int> (fpsValue.getValue()));
    }
    else
    {
        columns = TransportDisplayText::clockTimeColumns (position);
    }

    triggerAsyncUpdate();
}

double TimecodeTransportDisplay::viewedSetOffset() const
{
    return mode == 1 ? setOffset (viewedSetIndex.load()).value_or (0.0) : 0.0;
}

bool TimecodeTransportDisplay::keyPressed (const juce::KeyPress& key)
{
    if (! key.getModifiers().isCommandDown())
        return false;

    const auto code = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (key.getKeyCode()));

    if (code == 'C')
    {
        const auto playhead = globalMainTimeline != nullptr ? globalMainTimeline->positionSeconds.load() : 0.0;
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

        if (seconds && globalMainTimeline != nullptr)
            globalMainTimeline->setPlayHeadPositionS (juce::jmax (0.0, *seconds - viewedSetOffset()), true);

        return true;
    }

    return false;
}

void TimecodeTransportDisplay::paint (juce::Graphics& g)
{
    using namespace TransportDisplayColours;
    g.fillAll (panel);

    const int lastWidth = mode == 1 ? 28 : 40;
    const auto bottomRight = juce::Justification::bottomRight;
    drawDisplayText (g, mode == 1 ? columns.frames : columns.millis, 24.0f, digits, { 120, 0, lastWidth, 38 }, bottomRight);
    drawDisplayText (g, columns.seconds, 30.0f, digits, { 80, 0, 35, 40 }, bottomRight);
    drawDisplayText (g, columns.minutes, 30.0f, digits, { 40, 0, 35, 40 }, bottomRight);
    drawDisplayText (g, columns.hours, 30.0f, digits, { 0, 0, 35, 40 }, bottomRight);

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

    if (hasKeyboardFocus (true))
    {
        g.setColour (label);
        g.fillRect (0, 0, getWidth(), 1);
    }
}
