#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The built-in lists of ZorComboPropertyComponent. */
enum class ComboBoxTypes
{
    frameRate = 0,    ///< ids 1..4: "24 FPS" .. "30 FPS"; the Value holds the id
    clickSound = 1,   ///< the two built-in ticks and the user's click samples; the Value holds the text
    status = 2,       ///< ids 1..4: "To do" .. "N/A"
    trackChannel = 3, ///< ids 1, 2 and -1 ("Unused")
    rotation = 4      ///< ids 1..4: "0 degrees" .. "270 degrees CW"
};

//==============================================================================
/**
    Inspector row choosing one entry of a fixed list in a combo box, bound to a
    juce::Value: a built-in list (ComboBoxTypes) or the caller's texts.
*/
class ZorComboPropertyComponent : public juce::PropertyComponent,
                                  private juce::Value::Listener
{
public:
    ZorComboPropertyComponent (const juce::String& propertyName, juce::Value value, ComboBoxTypes type,
                               bool highlighted);

    /** The caller's texts get ids 1..n; the Value holds the selected id. */
    ZorComboPropertyComponent (const juce::String& propertyName, juce::Value value,
                               const std::vector<juce::String>& items, bool highlighted);

    ~ZorComboPropertyComponent() override;

    /** The user's click samples: "Quelvo/Samples/Click" in the documents folder. */
    static juce::File getClickSampleFolder();

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    juce::Value value;
    bool highlighted = false;
    juce::ComboBox comboBox;
    juce::Label nameLabel;

private:
    void valueChanged (juce::Value&) override;
    void addItemsOf (ComboBoxTypes type);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorComboPropertyComponent)
};
