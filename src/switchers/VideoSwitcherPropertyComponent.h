#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The inspector row of a camera track: "Output" and "Input" selectors offering
    "Inactive", the M/Es and the aux outputs of the configured switcher model,
    written as destination codes (`VideoSwitcherMe`, `VideoSwitcherInputMe`)
    without undo. Follows model changes of the first switcher configuration.
*/
class VideoSwitcherPropertyComponent : public juce::PropertyComponent,
                                       private juce::ValueTree::Listener
{
public:
    explicit VideoSwitcherPropertyComponent (juce::ValueTree cameraTrackNode);
    ~VideoSwitcherPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    void fillMeCombobox (juce::uint8 meCount, juce::uint8 auxCount);

    juce::ValueTree configurationNode;
    juce::ValueTree trackNode;
    juce::ComboBox outputSelector, inputSelector;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherPropertyComponent)
};
