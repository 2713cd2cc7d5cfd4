#pragma once

#include "model/Identifiers.h"
#include "ui/ZorTextButton.h"

#include <functional>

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
    /** `showSet` is called with the set's index when the name is clicked (nothing
        happens without one). */
    explicit ZorSetListItemPropertyComponent (juce::ValueTree set, std::function<void (int setIndex)> showSet = {});
    ~ZorSetListItemPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    ZorTextButton nameButton;

    juce::Colour getBarColour() const noexcept { return barColor; }

    /** Shows the set's name in the warning colour (its start overlaps another set)
        or in the normal one. */
    void setMarked (bool shouldBeMarked);
    bool isMarked() const noexcept { return marked; }
    int getSetIndex() const { return (int) masterSetTree[IDs::setIndex]; }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    juce::ValueTree masterSetTree;
    juce::Colour barColor;
    bool marked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorSetListItemPropertyComponent)
};
