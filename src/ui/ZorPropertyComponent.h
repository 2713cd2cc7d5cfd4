#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The tint over an inspector row under the mouse. */
inline constexpr juce::uint32 propertyRowHighlightColour = 0x1a646464;

//==============================================================================
/**
    The inspector's text row: a property name at the left and a value at the right,
    read-only or edited in place, bound to a juce::Value. Other constructors give the
    read-only information row and the item's wide, centred name field, which grows
    with its text and shows a grey "Name" while empty.

    The row never writes the project itself: the owner binds the Value (as a rule a
    tree property with the undo manager, so one edit is one undoable change).
*/
class ZorPropertyComponent : public juce::PropertyComponent
{
public:
    enum InputFilterType
    {
        none = 0,
        integer = 1 ///< digits only
    };

    /** Text row. The filter type counts only when the row is editable. */
    ZorPropertyComponent (const juce::String& propertyName, juce::Value value, bool highlighted, bool editable,
                          InputFilterType filterType = none);

    /** Editable text row with the caller's filter; takes it over (the caller's pointer ends empty). */
    ZorPropertyComponent (const juce::String& propertyName, juce::Value value,
                          std::unique_ptr<juce::TextEditor::LengthAndCharacterRestriction>& filter, bool highlighted);

    /** Read-only information row: a caption and a fixed text. */
    ZorPropertyComponent (const juce::String& caption, const juce::String& text, bool highlighted);

    /** The item's name field. */
    ZorPropertyComponent (juce::Value value, bool highlighted, bool editable);

    ~ZorPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void refresh() override {}

    bool highlighted = false;
    InputFilterType inputFilterType = none;
    bool isNameField = false;
    // Declared before the labels so that it outlives the editor a label lends it to.
    std::unique_ptr<juce::TextEditor::InputFilter> inputFilter;
    juce::Label nameLabel;
    juce::Label valueLabel;

private:
    void makeTextRowEditable();
    void makeNameFieldEditable();
    void updateNameFieldHeight();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorPropertyComponent)
};
