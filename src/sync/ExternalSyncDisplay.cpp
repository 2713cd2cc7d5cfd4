/*
 * Keeps a speed text in step with the play rate value: valueChanged() passes each new rate to the
 * reading, and replaces the text and asks for a repaint only if the reading takes it.
 */
#include "sync/ExternalSyncDisplay.h"

#include "sync/DisplayTypeface.h"
#include "sync/TransportDisplayColours.h"

ExternalSyncDisplay::ExternalSyncDisplay()
{
    setOpaque (true); // paint() fills every pixel
}

ExternalSyncDisplay::~ExternalSyncDisplay() = default;

void ExternalSyncDisplay::valueChanged (juce::Value&)
{
    if (! reading.takeRate (static_cast<double> (speedValue.getValue())))
        return;

    speedText = reading.text();
    repaint();
}

void ExternalSyncDisplay::paint (juce::Graphics& g)
{
    using namespace TransportDisplayColours;
    g.fillAll (panel);
    drawDisplayText (g, speedText, 24.0f, digits, { 0, 0, 52, 38 }, juce::Justification::bottomRight);
    drawDisplayText (g, "Speed", 10.0f, label, { 0, 40, 52, 14 }, juce::Justification::topRight);
}
