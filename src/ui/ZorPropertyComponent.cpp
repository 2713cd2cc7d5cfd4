/*
 * Shows a value next to its name, or alone as a name field, and can let the user edit it in place.
 * Except in the information row, valueLabel is bound to the owner's Value, so a finished edit
 * reaches it without further code here. The label makes a new editor for each edit, so filter,
 * wrapping and justification are applied in the onEditorShow callback that the two make methods
 * install. The name field also keeps preferredHeight in step with its text.
 */
#include "ui/ZorPropertyComponent.h"

#include "ui/IntegerInputFilter.h"

#include <cmath>

namespace
{
// Line width assumed for the first height estimate, as the label has no size while the row is
// being constructed.
constexpr float nameFieldLineWidth = 280.0f;
constexpr int nameFieldMinimumHeight = 45;
constexpr int nameFieldMaximumLength = 200;
} // namespace

//==============================================================================
ZorPropertyComponent::ZorPropertyComponent (const juce::String& propertyName, juce::Value value,
                                            bool isHighlighted, bool editable, InputFilterType filterType)
    : juce::PropertyComponent (propertyName, 35)
{
    nameLabel.setText (propertyName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    valueLabel.getTextValue().referTo (value);
    valueLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (valueLabel);

    if (editable)
    {
        inputFilterType = filterType;

        if (filterType == integer)
            inputFilter = std::make_unique<IntegerInputFilter> (0, false);

        makeTextRowEditable();
    }

    highlighted = isHighlighted;
}

ZorPropertyComponent::ZorPropertyComponent (const juce::String& propertyName, juce::Value value,
                                            std::unique_ptr<juce::TextEditor::LengthAndCharacterRestriction>& filter,
                                            bool isHighlighted)
    : juce::PropertyComponent (propertyName, 35)
{
    inputFilter = std::move (filter);

    nameLabel.setText (propertyName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    valueLabel.getTextValue().referTo (value);
    valueLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (valueLabel);

    makeTextRowEditable();
    highlighted = isHighlighted;
}

ZorPropertyComponent::ZorPropertyComponent (const juce::String& caption, const juce::String& text, bool isHighlighted)
    : juce::PropertyComponent ("name", 35)
{
    nameLabel.setText (caption, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    valueLabel.setText (text, juce::dontSendNotification);
    valueLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (valueLabel);

    highlighted = isHighlighted;
}

ZorPropertyComponent::ZorPropertyComponent (juce::Value value, bool isHighlighted, bool editable)
    : juce::PropertyComponent ("name", nameFieldMinimumHeight)
{
    isNameField = true;

    valueLabel.getTextValue().referTo (value);
    valueLabel.setFont (juce::Font (16.0f, juce::Font::plain));
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setMinimumHorizontalScale (0.9f);
    addAndMakeVisible (valueLabel);

    const auto font = valueLabel.getFont();
    const auto width = font.getStringWidthFloat (valueLabel.getText());
    // A text 600 px wide takes ceil (600 / 280) = 3 lines: the first fits the minimum, the other
    // two add 16 px each, giving 77. An empty text would come to 29, which jmax lifts to 45.
    preferredHeight = (int) juce::jmax ((double) nameFieldMinimumHeight,
                                        (std::ceil (width / nameFieldLineWidth) - 1.0) * font.getHeight()
                                            + nameFieldMinimumHeight);

    valueLabel.onTextChange = [this] { updateNameFieldHeight(); };

    if (editable)
        makeNameFieldEditable();

    highlighted = isHighlighted;
}

// Closes without committing, so the text of an unfinished edit is dropped.
ZorPropertyComponent::~ZorPropertyComponent()
{
    // An open editor still points at the filter this row owns: close it first.
    valueLabel.hideEditor (true);
}

void ZorPropertyComponent::makeTextRowEditable()
{
    valueLabel.setEditable (true, false, false);
    valueLabel.onEditorShow = [this]
    {
        if (auto* editor = valueLabel.getCurrentTextEditor())
        {
            // false leaves the filter with the row; an editor that owned it would delete it at the
            // end of the first edit, while the row still holds it for the next.
            if (inputFilter != nullptr)
                editor->setInputFilter (inputFilter.get(), false);

            valueLabel.setBorderSize (juce::BorderSize<int> (0));
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
}

void ZorPropertyComponent::makeNameFieldEditable()
{
    valueLabel.setEditable (true, false, false);
    valueLabel.onEditorShow = [this]
    {
        if (auto* editor = valueLabel.getCurrentTextEditor())
        {
            editor->setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (nameFieldMaximumLength, {}),
                                    true);
            // Long names wrap, while Return still ends the edit: a TextEditor takes it as a new
            // line only when told to.
            editor->setMultiLine (true, true);
            valueLabel.setBorderSize (juce::BorderSize<int> (0));
            editor->setJustification (juce::Justification::centred);
        }
    };
}

void ZorPropertyComponent::updateNameFieldHeight()
{
    const auto lineWidth = (float) valueLabel.getWidth();
    auto height = nameFieldMinimumHeight;

    // A label not laid out yet has no line width to wrap at.
    if (lineWidth > 0.0f)
    {
        const auto textWidth = valueLabel.getFont().getStringWidthFloat (valueLabel.getText());
        height = juce::jmax (nameFieldMinimumHeight, 20 * (int) std::ceil (textWidth / lineWidth) + 25);
    }

    preferredHeight = height;

    // Setting preferredHeight moves nothing by itself: a juce::PropertyPanel reads it when it lays
    // out its rows.
    if (auto* panel = findParentComponentOfClass<juce::PropertyPanel>())
        panel->resized();
}

void ZorPropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (propertyRowHighlightColour));

    // The hint is only painted, never put into the Value, and goes while an editor is open over
    // it.
    if (isNameField && valueLabel.getText().isEmpty() && ! valueLabel.isBeingEdited())
    {
        g.setColour (juce::Colour (0xff808080));
        g.drawText ("Name", getLocalBounds(), juce::Justification::centred, true);
    }
}

void ZorPropertyComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (isNameField)
    {
        valueLabel.setBounds (10, 0, w - 20, h);
        return;
    }

    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20), h);

    // In a 35 px row the label is 20 px high at y 7; a row lower than 20 px gives it its full
    // height.
    const auto valueHeight = juce::jmin (h, 20);
    valueLabel.setBounds ((int) (w * 0.5 + 25), juce::jmax (0, (int) ((h - valueHeight) * 0.5)),
                          (int) (w * 0.5 - 25), valueHeight);
}
