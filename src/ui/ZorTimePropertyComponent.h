#pragma once

#include "ui/IntegerInputFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/**
    Inspector row editing a time in seconds as four fields: hours, minutes, seconds
    and frames. Each field is committed on its own and checked against its range; an
    accepted entry replaces only its part of the time, a rejected one writes nothing.
*/
class ZorTimePropertyComponent : public juce::PropertyComponent,
                                 private juce::Value::Listener
{
public:
    /** fpsType holds an FpsType (0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30). */
    ZorTimePropertyComponent (const juce::String& name, juce::Value seconds, juce::Value fpsType, bool highlighted);
    ~ZorTimePropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    bool highlighted = false;
    bool showFrames = true;
    // Declared before the fields: it is lent to their editors and must outlive them.
    IntegerInputFilter integerFilter;
    juce::Label hoursLabel, minutesLabel, secondsLabel, framesLabel;
    juce::Value secondsValue;
    juce::Value fpsValue;
    juce::Label nameLabel;
    float fps = 30.0f;

private:
    void valueChanged (juce::Value&) override;
    void initialize();
    void setUpField (juce::Label& field, std::function<void()> commit);
    void commitHours();
    void commitMinutes();
    void commitSeconds();
    void commitFrames();
    void showTime();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorTimePropertyComponent)
};
