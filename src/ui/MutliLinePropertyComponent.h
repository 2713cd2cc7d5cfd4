#pragma once

#include "ui/FocusAwareTextEditor.h"

//==============================================================================
/**
    A multi-line text row (comments): the text is written to the value when the
    edit ends (focus lost, Return, Escape or a click outside). The row grows with
    its text from 66 to 250 px and lays its panel out again. Message thread only.
*/
class MutliLinePropertyComponent : public juce::PropertyComponent
{
public:
    /** `highlight` 1 (low byte) washes the row grey; the bool has no effect. */
    MutliLinePropertyComponent (juce::String name, juce::Value value, int highlight, bool unused);
    ~MutliLinePropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    static constexpr int minimumHeight = 66;
    static constexpr int maximumHeight = 250;

    /** The preferred height for a text block `textHeight` high in lines `lineHeight` high. */
    static int heightForText (int textHeight, float lineHeight);

    FocusAwareTextEditor& getEditor() noexcept { return editor; }

private:
    void updateHeight();

    juce::uint8 highlighted;
    juce::Value value;
    FocusAwareTextEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MutliLinePropertyComponent)
};
