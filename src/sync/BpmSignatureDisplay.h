#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The tempo ("Bpm") and signature ("Sig") at the position, from the shared tempo
    and signature values (bound and listened to by the owner). Message thread only.
*/
class BpmSignatureDisplay : public juce::Component,
                            public juce::Value::Listener,
                            private juce::AsyncUpdater
{
public:
    BpmSignatureDisplay();
    ~BpmSignatureDisplay() override;

    void paint (juce::Graphics&) override;
    /** Either value rebuilds both texts. */
    void valueChanged (juce::Value&) override;

    /** Refer to the shared tempo (double bpm) and signature text. */
    juce::Value bpmValue, signatureValue;

    const juce::String& getBpmText() const noexcept { return bpmText; }
    const juce::String& getSignatureText() const noexcept { return signatureText; }

private:
    void handleAsyncUpdate() override { repaint(); }

    juce::String signatureText, bpmText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BpmSignatureDisplay)
};
