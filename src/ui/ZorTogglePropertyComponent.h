/*
 * Declares a property row that owns its label and switch and hands out references to both, so
 * callers can adjust them in place.
 */
#pragma once

#include "ui/ZorButtonSlider.h"

#include <memory>

//==============================================================================
/** A named on/off switch bound to a juce::Value. Message thread only. */
class ZorTogglePropertyComponent : public juce::PropertyComponent
{
public:
    ZorTogglePropertyComponent (juce::String name, juce::Value value, bool highlighted);
    ~ZorTogglePropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    // The constructor fills toggle and nothing replaces it, so the reference holds for the row's
    // lifetime.
    ZorButtonSlider& getSwitch() noexcept { return *toggle; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }

private:
    bool highlighted;
    std::unique_ptr<ZorButtonSlider> toggle;
    juce::Label nameLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorTogglePropertyComponent)
};
