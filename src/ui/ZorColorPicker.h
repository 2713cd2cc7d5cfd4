#pragma once

#include "ui/ZorColourSelector.h"

namespace zor
{
//==============================================================================
/**
    A colour square and hue strip that keep a juce::Value of colour text in step
    with the colour chosen.

    The value is read once, at construction; the picker does not follow later
    changes of it. Each change by the mouse is written on a later turn of the
    message loop (the selector's change message, then an asynchronous update), so a
    burst of drags writes the latest colour once per delivered update. Nothing is
    written after the picker is gone. Message thread only.
*/
class ColorPicker : public juce::Component,
                    public juce::ChangeListener,
                    public juce::AsyncUpdater
{
public:
    explicit ColorPicker (juce::Value value);
    ~ColorPicker() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    ColourSelector& getSelector() noexcept { return selector; }

    /** Drops any change not yet written and writes nothing from now on (used before
        the owner puts its own text back into the value). */
    void stopWriting();

private:
    juce::Value colourValue;
    ColourSelector selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorPicker)
};
} // namespace zor
