/*
 * Caches one set node's timing, name and colour for other threads and draws the set's block. Node
 * changes arrive in valueTreePropertyChanged, which stores the field, recomputes what depends on
 * it and publishes a new record when timing or name is affected. attach sends a node's existing
 * properties through the same handler, so loading and editing share one path. The seconds are
 * derived from ticks, and their offset to the show's timecode is written back to the node.
 */
#include "timeline/MasterSet.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "model/SharedHelpers.h"
#include "timeline/Timeline.h"

#include <cmath>
#include <cstring>

MasterSet::MasterSet()
{
    setInterceptsMouseClicks (true, false);
}

MasterSet::~MasterSet()
{
    setNode.removeListener (this);
}

void MasterSet::attach (juce::ValueTree node)
{
    if (setNode != node)
    {
        // Taken off first: assigning to a tree that still has listeners would carry them over to
        // the new node.
        setNode.removeListener (this);
        setNode = node;
    }

    const auto writeDefault = [&node] (const juce::Identifier& property, const juce::var& fallback)
    {
        node.setProperty (property, node.getProperty (property, fallback), nullptr);
    };

    writeDefault (IDs::guid, juce::Uuid().toString());
    writeDefault (IDs::startTicks, 0);
    writeDefault (IDs::durationTick, defaultDurationTick);
    writeDefault (IDs::color, randomColourHex());
    writeDefault (IDs::timecodeStart, 0);
    writeDefault (IDs::name, "Untitled set");

    // The index first, so that seconds computed during the replay use this set's map.
    setIndex.store (readStoredInt (node[IDs::setIndex], 0));

    // setNode must already be this node, or the handler ignores the calls. The replay can itself
    // append timecodeStartOffsetInSet; the count is read again on each pass, and the handler has
    // no branch for that property.
    for (int i = 0; i < node.getNumProperties(); ++i)
        valueTreePropertyChanged (node, node.getPropertyName (i));

    setNode.addListener (this);
    // Comes last, so a thread that sees the slot newly in use finds the fields already loaded.
    inUse.store (true);
}

void MasterSet::recomputeSeconds()
{
    const auto index = setIndex.load();
    const auto start = startTicks.load();
    startSeconds.store (currentTicksToSeconds (start, index));
    endSeconds.store (currentTicksToSeconds (start + durationTick.load(), index));
    publish();
    writeOffsetInSet();
}

// Adding the offset to the set's own seconds gives show timecode: with timecodeStart 3600 and
// startSeconds 10 it is 3590. The write reaches this object's own listener, which ignores the
// property, so there is no loop.
void MasterSet::writeOffsetInSet()
{
    if (setNode.isValid())
        setNode.setProperty (IDs::timecodeStartOffsetInSet, timecodeStart.load() - startSeconds.load(), nullptr);
}

//==============================================================================
void MasterSet::copyNameCut (const juce::String& text, char (&out)[maxNameBytes + 1]) noexcept
{
    const auto* utf8 = text.toRawUTF8();
    auto length = std::strlen (utf8);

    if (length > static_cast<size_t> (maxNameBytes))
    {
        // A name of 254 ASCII letters and one "é" takes 256 bytes. The cut at 255 falls on the
        // second byte of "é", so the loop steps back to 254 and drops the whole character.
        length = static_cast<size_t> (maxNameBytes);

        // Back to the first byte of the character the cut would split: continuation
        // bytes look like 10xxxxxx.
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
            --length;
    }

    std::memcpy (out, utf8, length);
    std::memset (out + length, 0, sizeof (out) - length);
}

// Separate loads still give one consistent record, because the thread that writes these fields is
// the one that runs this.
void MasterSet::publish() noexcept
{
    Record record;
    record.timecodeStart = timecodeStart.load();
    record.startSeconds = startSeconds.load();
    record.endSeconds = endSeconds.load();
    record.startTicks = startTicks.load();
    record.durationTick = durationTick.load();
    std::memcpy (record.name, nameCut, sizeof (record.name));
    published.store (record);
}

juce::String MasterSet::getNameThreadSafe() const
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return name;

    // Not real-time: a reader may wait here for a rename halfway, never for long.
    Record record;

    while (! readRecord (record, 64))
        std::this_thread::yield();

    return juce::String::fromUTF8 (record.name);
}

//==============================================================================
void MasterSet::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (colour.load()).withAlpha (1.0f));

    if (isMouseButtonDown())
        g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
    else if (isMouseOverOrDragging()) // the pointer as last reported, not queried again
        g.fillAll (juce::Colours::white.withAlpha ((juce::uint8) 0x33));
}

void MasterSet::mouseUp (const juce::MouseEvent& e)
{
    // Done before the bounds check, so that the pressed tint goes away even when nothing is
    // selected.
    repaint();

    // A drag that ends off the block selects nothing.
    if (! getLocalBounds().toFloat().contains (e.position))
        return;

    if (onClick != nullptr)
        onClick (setIndex.load());
}

//==============================================================================
void MasterSet::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != setNode)
        return;

    // Acts as a signal: its value is not read, the seconds are just worked out again from the
    // unchanged ticks.
    if (property == IDs::tempoChange)
    {
        recomputeSeconds();
    }
    else if (property == IDs::startTicks)
    {
        startTicks.store (readStoredTicks (tree[property]));
        recomputeSeconds();
    }
    else if (property == IDs::durationTick)
    {
        durationTick.store (readStoredInt (tree[property], 0, 0, maxStoredTick));
        recomputeSeconds();
    }
    else if (property == IDs::timecodeStart)
    {
        // A damaged start (NaN, infinity) would break the ordering of the set list.
        const auto seconds = static_cast<double> (tree[property]);
        timecodeStart.store (std::isfinite (seconds) ? seconds : 0.0);
        publish();
        writeOffsetInSet();
    }
    else if (property == IDs::name)
    {
        name = tree[property].toString();
        copyNameCut (name, nameCut);
        publish();
    }
    else if (property == IDs::setIndex)
    {
        setIndex.store (readStoredInt (tree[property], 0));
    }
    else if (property == IDs::color)
    {
        colour.store (juce::Colour::fromString (tree[property].toString()).getARGB());
        repaint();
    }
}
