/*
 * Splits one stored time in seconds into hours, minutes, seconds and frames fields, and puts an
 * edited field back into it. Each commit starts from the stored value, not from the other fields'
 * texts, and either writes a new total or calls showTime() to restore the display. A changed total
 * comes back through valueChanged(), which refreshes the fields without a notification, so no
 * further commit follows. The frame rate arrives through a second value.
 */
#include "ui/ZorTimePropertyComponent.h"

#include "ui/ZorPropertyComponent.h"

#include <cmath>
#include <limits>

namespace
{

/** The whole seconds of a stored time, truncated toward zero; void or text that is no number reads 0. */
int wholeSeconds (double seconds)
{
    // NaN and infinity have no int value, and the clamp below keeps large finite times within the
    // range of the cast.
    if (! std::isfinite (seconds))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                               seconds);
}

/** A field's digits as a number (the empty text is 0), kept wide so no typed length overflows. */
juce::int64 fieldNumber (const juce::Label& field)
{
    // A typed 4294967297 keeps its value and fails the range check, where a 32-bit result could
    // wrap to 1.
    return field.getText().getLargeIntValue();
}

juce::String twoDigits (int value)
{
    return juce::String::formatted ("%02d", value);
}
} // namespace

//==============================================================================
ZorTimePropertyComponent::ZorTimePropertyComponent (const juce::String& name, juce::Value seconds,
                                                    juce::Value fpsType, bool isHighlighted)
    : juce::PropertyComponent ("name", 40)
{
    nameLabel.setText (name, juce::dontSendNotification);

    // showTime() multiplies by fps, so the rate is read before the time is first shown. Both need
    // a direct call because listeners hear only later changes.
    fpsValue.referTo (fpsType);
    valueChanged (fpsValue);
    fpsValue.addListener (this);

    highlighted = isHighlighted;
    secondsValue.referTo (seconds);

    setUpField (framesLabel, [this] { commitFrames(); });

    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    initialize();

    valueChanged (secondsValue);
    secondsValue.addListener (this);
    setWantsKeyboardFocus (true);
}

// Passing true discards an open edit, so closing the editors commits nothing to the stored time.
ZorTimePropertyComponent::~ZorTimePropertyComponent()
{
    // The fields' editors borrow integerFilter; close them before anything goes.
    for (auto* field : { &hoursLabel, &minutesLabel, &secondsLabel, &framesLabel })
        field->hideEditor (true);

    secondsValue.removeListener (this);
    fpsValue.removeListener (this);
}

void ZorTimePropertyComponent::initialize()
{
    // These are added after the frames field, so the seconds field lies in front of it where the
    // two overlap.
    setUpField (hoursLabel, [this] { commitHours(); });
    setUpField (minutesLabel, [this] { commitMinutes(); });
    setUpField (secondsLabel, [this] { commitSeconds(); });
}

void ZorTimePropertyComponent::setUpField (juce::Label& field, std::function<void()> commit)
{
    // A Label creates a new editor for each edit, so the filter is set whenever one opens; false
    // leaves the filter's ownership here. The lambda keeps a reference to field, which must
    // outlive it.
    field.onEditorShow = [this, &field]
    {
        if (auto* editor = field.getCurrentTextEditor())
        {
            editor->setInputFilter (&integerFilter, false);
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
    field.setEditable (true, false, false);
    field.onTextChange = std::move (commit);
    addAndMakeVisible (field);
}

void ZorTimePropertyComponent::commitHours()
{
    const auto n = fieldNumber (hoursLabel);
    const auto t = wholeSeconds (secondsValue.getValue());

    if (n < 0 || n > 23)
        return showTime();

    // From 3725 (01:02:05), typing 5 gives 125 + 18000 = 18125, or 05:02:05.
    secondsValue = (int) (t % 3600 + n * 3600);
}

void ZorTimePropertyComponent::commitMinutes()
{
    const auto n = fieldNumber (minutesLabel);
    const auto t = wholeSeconds (secondsValue.getValue());

    if (n < 0 || n > 59)
        return showTime();

    // From 3725, typing 30 gives 3600 + 1800 + 5 = 5405, or 01:30:05.
    secondsValue = (int) ((t / 3600) * 3600 + n * 60 + (t % 3600) % 60);
}

void ZorTimePropertyComponent::commitSeconds()
{
    const auto n = fieldNumber (secondsLabel);
    const auto t = wholeSeconds (secondsValue.getValue());

    if (n < 0 || n > 59)
        return showTime();

    // From 3725, typing 40 gives 3720 + 40 = 3760, or 01:02:40.
    secondsValue = (int) ((t / 60) * 60 + n);
}

void ZorTimePropertyComponent::commitFrames()
{
    const auto n = fieldNumber (framesLabel);
    const auto t = wholeSeconds (secondsValue.getValue());

    // Frames count from 0, so at 25 fps the last one accepted is 24.
    if (n < 0 || (float) n >= fps)
        return showTime();

    // Summed in single precision, as the frame part was always computed.
    secondsValue = (double) ((float) t + (float) n / fps);
}

void ZorTimePropertyComponent::showTime()
{
    const auto x = (double) secondsValue.getValue();
    const auto s = wholeSeconds (x);
    const auto fraction = std::isfinite (x) ? (float) x - (float) s : 0.0f;

    hoursLabel.setText (twoDigits (s / 3600), juce::dontSendNotification);
    minutesLabel.setText (twoDigits ((s % 3600) / 60), juce::dontSendNotification);
    secondsLabel.setText (twoDigits (s % 60), juce::dontSendNotification);
    // Rounding makes up for float precision: 10 s and 5 frames at 25 fps is held as about
    // 10.1999998, so the product falls just below 5 and truncating would show 4.
    framesLabel.setText (twoDigits ((int) std::round (fraction * fps)), juce::dontSendNotification);
}

void ZorTimePropertyComponent::valueChanged (juce::Value& changed)
{
    if (changed.refersToSameSourceAs (secondsValue))
    {
        showTime();
    }
    else if (changed.refersToSameSourceAs (fpsValue))
    {
        // 29.97 drop-frame counts 30 frames a second here.
        const auto type = (int) fpsValue.getValue();
        fps = type == 0 ? 24.0f : (type == 1 ? 25.0f : 30.0f);
    }
}

void ZorTimePropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (propertyRowHighlightColour));

    g.setColour (juce::Colour (0xffffffff));
    // Each mark takes the first 5 px of the field to its right.
    const auto separator = [&g] (const juce::Label& field, const char* text)
    { g.drawText (text, field.getX(), field.getY(), 5, field.getHeight(), juce::Justification::centredLeft, false); };
    separator (minutesLabel, ":");
    separator (secondsLabel, ":");
    separator (framesLabel, ".");

    g.setColour (juce::Colour (0xff646464));
    g.setFont (juce::Font (10.0f, juce::Font::plain));
    g.drawText ("hh", hoursLabel.getX(), 3, hoursLabel.getWidth(), 10, juce::Justification::centred, false);
    g.drawText ("mm", minutesLabel.getX(), 3, minutesLabel.getWidth(), 10, juce::Justification::centred, false);
    g.drawText ("ss", secondsLabel.getX(), 3, secondsLabel.getWidth(), 10, juce::Justification::centred, false);
    g.drawText ("ff", framesLabel.getX() - 1, 3, framesLabel.getWidth(), 10, juce::Justification::centred, false);
}

void ZorTimePropertyComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20), h);

    // A 40 px row gets 20 px fields at y = 10; a row under 20 px gets fields of its own height at
    // y = 0.
    const auto fieldHeight = juce::jmin (h, 20);
    const auto fieldY = juce::jmax (0, (int) ((h - fieldHeight) * 0.5));

    // Neighbouring fields overlap by 4 px.
    hoursLabel.setBounds ((int) (w * 0.5 + 24), fieldY, 30, fieldHeight);
    minutesLabel.setBounds ((int) (w * 0.5 + 50), fieldY, 30, fieldHeight);
    secondsLabel.setBounds ((int) (w * 0.5 + 76), fieldY, 30, fieldHeight);
    framesLabel.setBounds ((int) (w * 0.5 + 102), fieldY, 30, fieldHeight);
}
