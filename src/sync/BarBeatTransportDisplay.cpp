/*
 * Splits the shared position text into four columns and repaints when one of them has changed.
 * valueChanged() stores the columns and paint() draws from that copy, so painting never reads the
 * shared value.
 */
#include "sync/BarBeatTransportDisplay.h"

#include "sync/DisplayTypeface.h"
#include "sync/TransportDisplayColours.h"

BarBeatTransportDisplay::BarBeatTransportDisplay()
{
    setOpaque (true); // paint() fills every pixel
}

BarBeatTransportDisplay::~BarBeatTransportDisplay() = default;

void BarBeatTransportDisplay::valueChanged (juce::Value& value)
{
    // Compared by source, because the callback may receive a different Value object that refers to
    // the same data.
    if (! value.refersToSameSourceAs (positionText))
        return;

    // Drawn in the same turn as the change, as the position's other displays are.
    auto shown = TransportDisplayText::splitMusicalPosition (positionText.toString());

    if (shown == columns)
        return;

    columns = std::move (shown);
    repaint();
}

void BarBeatTransportDisplay::paint (juce::Graphics& g)
{
    using namespace TransportDisplayColours;
    g.fillAll (panel);

    const auto bottomRight = juce::Justification::bottomRight;
    // Each number shares its x and width with the label below, so their right edges line up at
    // 225, 185, 145 and 100; moving a column means changing both.
    drawDisplayText (g, columns.div2, 24.0f, digits, { 190, 0, 35, 38 }, bottomRight);
    drawDisplayText (g, columns.div1, 24.0f, digits, { 150, 0, 35, 38 }, bottomRight);
    drawDisplayText (g, columns.beat, 30.0f, digits, { 110, 0, 35, 40 }, bottomRight);
    drawDisplayText (g, columns.bar, 30.0f, digits, { 0, 0, 100, 40 }, bottomRight);

    const auto topRight = juce::Justification::topRight;
    drawDisplayText (g, "DIV2", 10.0f, label, { 190, 40, 35, 14 }, topRight);
    drawDisplayText (g, "DIV1", 10.0f, label, { 150, 40, 35, 14 }, topRight);
    drawDisplayText (g, "Beat", 10.0f, label, { 110, 40, 35, 14 }, topRight);
    drawDisplayText (g, "Bar", 10.0f, label, { 0, 40, 100, 14 }, topRight);
}
