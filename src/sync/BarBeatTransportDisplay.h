#pragma once

#include "sync/TransportDisplayText.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The transport bar's musical position: Bar, Beat and two subdivisions, from the
    shared musical position text (bound and listened to by the owner). Shows "1" in
    every column until the first change arrives. Message thread only.
*/
class BarBeatTransportDisplay : public juce::Component,
                                public juce::Value::Listener
{
public:
    BarBeatTransportDisplay();
    ~BarBeatTransportDisplay() override;

    void paint (juce::Graphics&) override;
    void valueChanged (juce::Value&) override;

    /** Refers to the shared musical position text. */
    juce::Value positionText;

    const TransportDisplayText::BarBeatColumns& getColumns() const noexcept { return columns; }

private:
    TransportDisplayText::BarBeatColumns columns;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarBeatTransportDisplay)
};
