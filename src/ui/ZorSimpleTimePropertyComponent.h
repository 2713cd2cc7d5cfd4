#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Inspector row editing whole seconds as one "hh:mm:ss" text; typed times of the
    form hours:minutes:seconds up to 23:59:59 are accepted, anything else is replaced
    by the stored time.
*/
class ZorSimpleTimePropertyComponent : public juce::PropertyComponent,
                                       private juce::Value::Listener
{
public:
    ZorSimpleTimePropertyComponent (const juce::String& name, juce::Value seconds, bool highlighted);
    ~ZorSimpleTimePropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    /** Shows the time in the warning colour (a set start that overlaps another set)
        or in white. */
    void setMarked (bool shouldBeMarked);
    bool isMarked() const noexcept { return marked; }

    bool highlighted = false;
    juce::Value value;
    juce::Label nameLabel;
    juce::Label valueLabel;

private:
    bool marked = false;

    void valueChanged (juce::Value&) override;
    void commit();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorSimpleTimePropertyComponent)
};
