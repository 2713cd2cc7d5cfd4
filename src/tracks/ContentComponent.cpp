#include "tracks/ContentComponent.h"

#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineView.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float cornerSize = 5.0f;
constexpr int headerHeight = 20;
constexpr int minimumWidth = 10;

juce::uint32 parseColour (const juce::var& text)
{
    return (juce::uint32) text.toString().getHexValue32();
}

bool isDark (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) < 0.5f;
}
} // namespace

//==============================================================================
ContentComponent::ContentComponent (TimelineTrack* owner, Timeline& view, juce::ValueTree itemNode)
    : ContentBase (std::move (itemNode), owner),
      model (this),
      timeline (view),
      undoManager (view.undoManager)
{
    setAccessible (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);

    // Written without undo: opening a project makes no undo step.
    if (! item.hasProperty (IDs::color))
        item.setProperty (IDs::color, "ffd2d2d2", nullptr);

    if (item.getProperty (IDs::guid).toString().isEmpty())
        item.setProperty (IDs::guid, makeContentGuid(), nullptr);
}

ContentComponent::~ContentComponent()
{
    cancelPendingUpdate();
}

//==============================================================================
int ContentComponent::secondsToTicksInSet (double seconds, int set)
{
    if (globalMainTimeline == nullptr || globalMainTimeline->bpmTrack == nullptr)
        return 0;

    return globalMainTimeline->bpmTrack->secondsToTicks (set, seconds);
}

void ContentComponent::moveToTick (int deltaTicks)
{
    ContentBase::moveToTick (deltaTicks);
    updateBounds();
}

void ContentComponent::fitDurationToMedia()
{
    const int end = secondsToTicksInSet (getStartSeconds() + getContentLengthSeconds(), setIndex);
    item.setProperty (IDs::durationTick, end - startTicks, nullptr);
}

void ContentComponent::updateBounds()
{
    // Without a parent there is nothing to place it over (and JUCE would ask the
    // display for a width, which a machine without one does not have).
    if (track == nullptr || getParentComponent() == nullptr)
        return;

    if (setIndex != track->shownSetIndex || ! track->isVisible())
    {
        setVisible (false);
        return;
    }

    const float x0 = ticksToX (startTicks);
    const float x1 = ticksToX (startTicks + durationTicks);
    const auto parentWidth = (float) getParentWidth();

    setVisible (! ((x0 < 0.0f && x1 < 0.0f) || (x0 > parentWidth && x1 > parentWidth)));

    unclampedStartX = x0;
    startX = hasMedia() ? std::max (x0, 0.0f) : x0;
    endX = x1;

    const float left = std::floor (startX);
    const int width = (int) std::floor (std::max (endX, startX + (float) minimumWidth) - left);
    setBounds ((int) left, track->getY(), width, track->getHeight());
}

void ContentComponent::handleAsyncUpdate()
{
    if (boundsDirty)
    {
        boundsDirty = false;
        updateBounds();
    }

    if (repaintPending)
    {
        repaintPending = false;
        repaint();
    }
}

//==============================================================================
void ContentComponent::mouseMove (const juce::MouseEvent& e)
{
    dragKind = 0;
    const float w = endX - startX;
    const auto h = (float) edgeHandleWidth;
    const auto x = (float) e.x;

    if (w - h < x && x < w + 1.0f)
    {
        if (e.y > headerHeight || getWidth() >= 6)
        {
            dragKind = 3;
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        }
    }
    else if (x >= h || trackType == TrackType::timecode)
    {
        // Timecode items have no start trim.
        dragKind = 1;
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
    else if (e.y > headerHeight || getWidth() >= 11)
    {
        dragKind = 2;
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    }

    repaint();
}

void ContentComponent::mouseExit (const juce::MouseEvent&)
{
    dragKind = 0;
    repaint();
}

void ContentComponent::mouseDown (const juce::MouseEvent& e)
{
    if (track != nullptr)
        track->mouseDown (e.getEventRelativeTo (track));
}

void ContentComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool leftRounded = unclampedStartX >= 0.0f;
    const bool rightRounded = endX <= (float) getParentWidth();

    trackColour = parseColour (getParentTrackNode (item).getProperty (IDs::color));
    itemColour = parseColour (item.getProperty (IDs::color));
    const juce::Colour trackC (trackColour), itemC (itemColour);

    juce::Path header;
    header.addRoundedRectangle (0.0f, 0.0f, w, (float) headerHeight, cornerSize, cornerSize,
                                leftRounded, true, false, false);
    g.setColour (itemC);
    g.fillPath (header);

    juce::Path body;
    body.addRoundedRectangle (0.0f, (float) headerHeight, w, h - (float) headerHeight, cornerSize, cornerSize,
                              false, false, leftRounded, true);
    g.setGradientFill (juce::ColourGradient (trackC, 0.0f, 0.0f, trackC.interpolatedWith (juce::Colours::white, 0.3f),
                                             0.0f, h, false));
    g.setOpacity (0.3f);
    g.fillPath (body);
    g.setOpacity (1.0f);

    if (w > 50.0f)
    {
        g.setColour (isDark (itemC) ? juce::Colours::white : juce::Colours::black);
        g.setFont (14.0f);
        g.drawText (item.getProperty (IDs::name).toString(), juce::Rectangle<float> (5.0f, 0.0f, w - 10.0f, (float) headerHeight),
                    juce::Justification::centredLeft, true);
    }

    juce::Path outline;
    outline.addRoundedRectangle (0.0f, 0.0f, w, h, cornerSize, cornerSize, leftRounded, rightRounded, leftRounded, rightRounded);
    const auto edge = isDragging() ? juce::Colour (0xffffa500) : juce::Colours::white.withAlpha ((juce::uint8) 0xb2);

    if (h > (float) headerHeight)
    {
        const auto barWidth = (float) std::min (4, edgeHandleWidth);
        g.setColour (edge);

        if (dragKind == 2)
            g.fillRect (0.0f, (float) headerHeight, barWidth, h - (float) headerHeight);
        else if (dragKind == 3)
            g.fillRect (w - barWidth, (float) headerHeight, barWidth, h - (float) headerHeight);
    }

    g.setColour (edge);
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    if (dragKind >= 1 && dragKind <= 3)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillPath (outline);
    }

    const auto& selection = timeline.selectedItems;

    if (std::binary_search (selection.begin(), selection.end(), model))
    {
        g.setColour (juce::Colours::white);
        g.strokePath (outline, juce::PathStrokeType (2.0f));
    }
}
