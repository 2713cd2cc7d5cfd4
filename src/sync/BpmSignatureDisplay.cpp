/*
 * Turns tempo and signature values into stored texts and draws them side by side. valueChanged()
 * refreshes the texts at once but leaves the repaint to an asynchronous update.
 */
#include "sync/BpmSignatureDisplay.h"

#include "sync/DisplayTypeface.h"
#include "sync/TransportDisplayColours.h"
#include "sync/TransportDisplayText.h"

BpmSignatureDisplay::BpmSignatureDisplay()
{
    setOpaque (true); // paint() fills every pixel
}

BpmSignatureDisplay::~BpmSignatureDisplay() = default;

void BpmSignatureDisplay::valueChanged (juce::Value& value)
{
    if (! value.refersToSameSourceAs (bpmValue) && ! value.refersToSameSourceAs (signatureValue))
        return;

    bpmText = TransportDisplayText::tempoText (static_cast<double> (bpmValue.getValue()));
    signatureText = signatureValue.toString();
    // Triggers that arrive before the pending update runs are merged, so a tempo and a signature
    // change made together lead to one repaint.
    triggerAsyncUpdate();
}

void BpmSignatureDisplay::paint (juce::Graphics& g)
{
    using namespace TransportDisplayColours;
    g.fillAll (panel);
    drawDisplayText (g, bpmText, 24.0f, digits, { 57, 0, 58, 38 }, juce::Justification::bottomRight);
    drawDisplayText (g, signatureText, 24.0f, digits, { 0, 0, 52, 38 }, juce::Justification::bottomRight);
    drawDisplayText (g, "Bpm", 10.0f, label, { 57, 40, 58, 14 }, juce::Justification::topRight);
    drawDisplayText (g, "Sig", 10.0f, label, { 0, 40, 52, 14 }, juce::Justification::topRight);
}
