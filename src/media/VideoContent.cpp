#include "media/VideoContent.h"

#include "model/Identifiers.h"

VideoContent::VideoContent (TimelineTrack* owner, Timeline& view, juce::ValueTree itemNode)
    : ContentComponent (owner, view, std::move (itemNode))
{
    for (int i = 0; i < item.getNumProperties(); ++i)
        valueTreePropertyChanged (item, item.getPropertyName (i));
}

VideoContent::~VideoContent() = default;

void VideoContent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    ContentBase::valueTreePropertyChanged (tree, property);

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
    else if (property == IDs::startTicks || property == IDs::durationTick)
    {
        recomputeSeconds();
    }
    else if (property == IDs::name)
    {
        repaint();
    }
}

void VideoContent::recomputeSeconds()
{
    const double start = ticksToSecondsInSet (startTicks, setIndex);
    const double end = ticksToSecondsInSet (startTicks + durationTicks, setIndex);
    times.store (start, juce::jmax (0.0, end - start));
    storedStartSeconds = start;
    storedDurationSeconds = times.getWritten().duration;
    updateBounds();
}
