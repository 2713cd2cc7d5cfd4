/*
 * Compares the played set with what the note last showed and asks for a repaint only when
 * something differs. The poll and a click both go through update(), which keeps text, colour and
 * index for painting and for the next click.
 */
#include "timeline/PlayedSetNote.h"

#include "engine/PlayedSet.h"
#include "timeline/MasterSets.h"

PlayedSetNote::PlayedSetNote (const MasterSets& setList, const std::atomic<int>& transportToUse)
    : sets (setList), transport (transportToUse)
{
    setVisible (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle ("Played set");
    setHelpText ("Shows the set that plays");
}

PlayedSetNote::~PlayedSetNote() = default;

bool PlayedSetNote::pollDisplay()
{
    const bool changed = update();
    // Stays true while the transport plays, even with nothing changed, which keeps the poll at its
    // faster rate.
    return changed || transport.load() == 0;
}

bool PlayedSetNote::update()
{
    const int played = playedSetIndex.load();
    const auto& set = sets[played];
    const bool shown = set.inUse.load() && played != (int) viewedSetIndex.load();
    const auto newText = shown ? "Playing: " + set.name : juce::String();
    const auto newColour = juce::Colour (set.colour.load()).withAlpha (1.0f);

    // Visibility is compared here, so setVisible must not run until after this line.
    const bool changed = newText != text || newColour != colour || played != playedSet || shown != isVisible();

    if (changed)
    {
        text = newText;
        colour = newColour;
        playedSet = played;
        setTooltip (shown ? "Click to show " + set.name : juce::String());
        repaint();
    }

    setVisible (shown);
    return changed;
}

void PlayedSetNote::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 4.0f);

    if (isMouseOverOrDragging())
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (bounds, 4.0f);
    }

    g.setColour (colour.contrasting (1.0f));
    g.setFont (13.0f);
    g.drawText (text, getLocalBounds().reduced (6, 0), juce::Justification::centredLeft, true);
}

void PlayedSetNote::mouseUp (const juce::MouseEvent& e)
{
    // A drag that ends off the note shows nothing.
    if (! getLocalBounds().toFloat().contains (e.position) || text.isEmpty())
        return;

    if (onShowPlayedSet != nullptr)
        onShowPlayedSet (playedSet);

    // If the callback made the played set the viewed one, this hides the note without waiting for
    // the next poll.
    update();
}
