#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ZorDrawableButton.h"

//==============================================================================
/**
    One region's block in the regions overview: its name (edited in place), its
    colour and a play button. The region lane builds one per region; the
    regions view places them. Message thread only.
*/
class RegionsViewSubRegion : public juce::Component
{
public:
    RegionsViewSubRegion (juce::ValueTree regionNode, int setIndex, juce::UndoManager* undoManager);
    ~RegionsViewSubRegion() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ValueTree regionNode;
    int setIndex;
    juce::Value colourValue;   // bound to the region's `color`
    juce::Label nameLabel;     // text bound to the region's `name`
    ZorDrawableButton playButton;

private:
    JUCE_DECLARE_NON_COPYABLE (RegionsViewSubRegion)
};
