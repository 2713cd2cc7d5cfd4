#pragma once

#include "ui/ZorTextButton.h"

//==============================================================================
/**
    One set of the set list: a bar in the set's colour and a button with its name
    that makes the set the viewed set. Follows the set node's `name` and `color`.
    Clicked with no main timeline (no project open) it does nothing.
    Message thread only.
*/
class ZorSetListItemPropertyComponent : public juce::PropertyComponent,
                                        private juce::ValueTree::Listener
{
public:
    explicit ZorSetListItemPropertyComponent (juce::ValueTree set);
    ~ZorSetListItemPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    ZorTextButton nameButton;

    juce::Colour getBarColour() const noexcept { return barColor; }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    juce::ValueTree masterSetTree;
    juce::Colour barColor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorSetListItemPropertyComponent)
};
