/*
 * Links each number field and unit box straight to a property of the project's settings tree, so
 * an edit writes the tree without a save step. The tree listener then copies the property into the
 * process-wide record of that kind, turning box ids into unit numbers and limiting the length.
 * Building the page first fills in missing properties, then copies them all by hand, and starts
 * listening last.
 */
#include "preferences/DefaultValuesPreferences.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "ui/DecimalInputFilter.h"

namespace
{
/** Up to 6 significant digits, no trailing zeros: 1, 0.25, 100. */
juce::String lengthText (float v)
{
    auto text = juce::String::toDecimalStringWithSignificantFigures ((double) v, 6);

    // "100.000" loses its zeros and then the point, giving "100". Without the test for a point, a
    // text "100" would shrink to "1".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text;
}
} // namespace

DefaultValuesPreferences::DefaultValuesPreferences()
{
    defaultsNode = getOrAppendChild (globalProjectSettings, IDs::TrackTypeDefaults);
    setUpKind (IDs::TrackTypeDefaults_note, noteValueField, noteUnitBox);
    setUpKind (IDs::TrackTypeDefaults_trigger, triggerValueField, triggerUnitBox);

    // The listener is not registered yet, so what setUpKind wrote has reached no record; calling
    // the handler by hand for each property fills them.
    for (auto type : { IDs::TrackTypeDefaults_note, IDs::TrackTypeDefaults_trigger })
    {
        auto node = defaultsNode.getChildWithName (type);

        for (int i = 0; i < node.getNumProperties(); ++i)
            valueTreePropertyChanged (node, node.getPropertyName (i));
    }

    defaultsNode.addListener (this);
}

DefaultValuesPreferences::~DefaultValuesPreferences()
{
    defaultsNode.removeListener (this);
}

void DefaultValuesPreferences::setUpKind (const juce::Identifier& type, juce::Label& field, juce::ComboBox& box)
{
    auto node = getOrAppendChild (defaultsNode, type);

    // Writing the value back, or 1 (quarter notes) when it is missing, puts the property into the
    // tree before the box is linked to it.
    if (node.isValid())
        node.setProperty (IDs::defaultDurationType, node.getProperty (IDs::defaultDurationType, 1), nullptr);

    // The items must exist before the link below, because linking selects the stored id at once
    // and looks up its text.
    box.addItem ("quarter notes", 1);
    box.addItem ("seconds", 2);

    if (node.isValid())
        box.getSelectedIdAsValue().referTo (node.getPropertyAsValue (IDs::defaultDurationType, nullptr));

    addAndMakeVisible (box);

    if (node.isValid())
    {
        node.setProperty (IDs::defaultDurationValue, node.getProperty (IDs::defaultDurationValue, 1), nullptr);
        field.getTextValue().referTo (node.getPropertyAsValue (IDs::defaultDurationValue, nullptr));
    }

    field.setJustificationType (juce::Justification::centred);
    field.setEditable (true, false, false);
    // The label makes a new editor for each edit, so the filter is set every time; `true` makes
    // the editor its owner.
    field.onEditorShow = [&field]
    {
        if (auto* editor = field.getCurrentTextEditor())
        {
            editor->setInputFilter (new DecimalInputFilter (false, 5), true);
            editor->setJustification (juce::Justification::centred);
        }
    };
    field.onTextChange = [&field]
    {
        // Typing "250" leaves "100"; an empty field reads as 0 and becomes "0.01". The corrected
        // text still reaches the tree through the linked value, while dontSendNotification keeps
        // this handler from calling itself.
        const auto v = juce::jlimit (minimumLength, maximumLength, (float) field.getText().getDoubleValue());
        field.setText (lengthText (v), juce::dontSendNotification);
    };
    addAndMakeVisible (field);
}

void DefaultValuesPreferences::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    DurationDefault* record = node.hasType (IDs::TrackTypeDefaults_note)      ? &defaultNoteDuration
                            : node.hasType (IDs::TrackTypeDefaults_trigger) ? &defaultTriggerDuration
                                                                            : nullptr;

    // Only direct children of the defaults node count; a node of the same type elsewhere is
    // ignored.
    if (record == nullptr || node.getParent() != defaultsNode)
        return;

    // Box ids start at 1 because JUCE keeps 0 for "nothing selected"; the record counts from 0, so
    // "seconds" is 2 in the tree and 1 in the record.
    if (property == IDs::defaultDurationType)
        record->durationType = (int) node[property] - 1;
    else if (property == IDs::defaultDurationValue)
        // A hand-edited length outside the range would make empty or backwards items.
        record->value = juce::jlimit (minimumLength, maximumLength, (float) (double) node[property]);
}

void DefaultValuesPreferences::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.setColour (juce::Colour (0xff3c3c3c));
    const std::pair<juce::Label*, juce::ComboBox*> kinds[] = { { &noteValueField, &noteUnitBox },
                                                               { &triggerValueField, &triggerUnitBox } };
    // One plate runs from the field's left edge to the box's right edge, so the two controls read
    // as one.
    for (const auto& [field, box] : kinds)
    {
        const auto f = field->getBounds();
        g.fillRoundedRectangle ((float) f.getX(), (float) f.getY(), (float) (box->getRight() - f.getX()),
                                (float) f.getHeight(), 7.0f);
    }

    // Both unit boxes share the same x, so one line down to the page's bottom divides both pairs.
    g.setColour (juce::Colour (0xff282828));
    g.drawLine ((float) noteUnitBox.getX(), (float) noteUnitBox.getY(), (float) noteUnitBox.getX(), (float) h, 1.0f);

    g.setColour (juce::Colours::white);
    g.drawText ("Note tracks - new notes", noteValueField.getX(), noteValueField.getY() - 40, 300, 20,
                juce::Justification::topLeft, true);
    g.drawText ("Trigger tracks - new triggers", triggerValueField.getX(), triggerValueField.getY() - 40, 300, 20,
                juce::Justification::topLeft, true);

    g.setColour (juce::Colour (0xff646464));
    g.setFont (12.0f);
    g.drawText ("Duration", noteValueField.getX(), noteValueField.getY() - 20, 300, 20, juce::Justification::topLeft, true);
    g.drawText ("Duration", triggerValueField.getX(), triggerValueField.getY() - 20, 300, 20, juce::Justification::topLeft, true);

    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawLine (30.0f, 135.0f, (float) (w - 30), 135.0f, 1.0f);
}

void DefaultValuesPreferences::resized()
{
    const double half = getWidth() * 0.5;
    noteValueField.setBounds ((int) (half - 85), 80, 50, 30);
    noteUnitBox.setBounds ((int) (half - 35), 80, 120, 30);
    triggerValueField.setBounds ((int) (half - 85), 200, 50, 30);
    triggerUnitBox.setBounds ((int) (half - 35), 200, 120, 30);
}
