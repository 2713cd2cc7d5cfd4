#pragma once

#include "sync/TransportDisplayText.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The play speed in whole percent ("Speed"), from the shared play rate value (bound
    and listened to by the owner). Changes of half a percent or less are not redrawn.
    Message thread only.
*/
class ExternalSyncDisplay : public juce::Component,
                            public juce::Value::Listener
{
public:
    ExternalSyncDisplay();
    ~ExternalSyncDisplay() override;

    void paint (juce::Graphics&) override;
    void valueChanged (juce::Value&) override;

    /** Refers to the shared play rate (double, 1.0 = normal speed). */
    juce::Value speedValue;

    const juce::String& getSpeedText() const noexcept { return speedText; }

private:
    TransportDisplayText::SpeedReading reading;
    juce::String speedText { "100%" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalSyncDisplay)
};
