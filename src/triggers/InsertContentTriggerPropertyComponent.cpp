/*
 * Edits the key and the MIDI note that trigger a track, writing straight into the children of its
 * `inputTriggers` node. The two learn modes are separate switches: keys come in through
 * keyPressed(), which needs the keyboard focus, and notes through `learnCallback`, which is lent
 * to `midiLearnCallback` while MIDI learning is on. Learning does not end with the first hit; a
 * later one overwrites it until "OK" or Return. The controls follow the tree rather than the
 * clicks, through bound values for channel and note and through listener callbacks for the key
 * text and the device list.
 */
#include "triggers/InsertContentTriggerPropertyComponent.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"

namespace
{
constexpr juce::uint32 boxColour = 0xff282828;
} // namespace

// The octave is note / 12 - 2, so 60 gives 5 - 2 = 3 and "C3", 0 gives "C-2" and 127 gives "G8".
// The note must not be negative, or the name index would be too.
juce::String InsertContentTriggerPropertyComponent::noteText (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String (note) + "     (" + names[note % 12] + juce::String (note / 12 - 2) + ")";
}

InsertContentTriggerPropertyComponent::InsertContentTriggerPropertyComponent (juce::ValueTree node,
                                                                              juce::UndoManager* um)
    : juce::PropertyComponent ("inputTrigger", 260), inputTriggers (node), undoManager (um)
{
    setWantsKeyboardFocus (true);

    // If a step of this path is missing, the result is an invalid tree without children, and the
    // device box offers just "All inputs".
    midiInputs = inputTriggers.getRoot().getChildWithName (IDs::settingsNode)
                     .getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiInputs);

    if (inputTriggers.isValid())
    {
        midiInputTrigger = inputTriggers.getOrCreateChildWithName (IDs::midiInputTrigger, nullptr);

        const std::pair<juce::Identifier, juce::var> midiDefaults[] = {
            { IDs::midiInputTriggerChannel, 1 },
            { IDs::midiInputTriggerDevice, "All inputs" },
            { IDs::midiInputTriggerNote, 1 },
        };

        // Writes back what is there, or the default where nothing is, so stored choices survive.
        // Without an undo manager, opening the editor adds no undo step.
        for (const auto& [property, value] : midiDefaults)
            midiInputTrigger.setProperty (property, midiInputTrigger.getProperty (property, value), nullptr);

        keyInputTrigger = inputTriggers.getOrCreateChildWithName (IDs::keyInputTrigger, nullptr);
        keyInputTrigger.setProperty (IDs::inputTriggerPressRelease,
                                     keyInputTrigger.getProperty (IDs::inputTriggerPressRelease, 1), nullptr);
    }

    keyLearnButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    keyClearButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    midiLearnButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    midiClearButton.setConnectedEdges (juce::Button::ConnectedOnLeft);

    for (auto* b : { &keyLearnButton, &keyClearButton, &midiLearnButton, &midiClearButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (boxColour));
        addAndMakeVisible (*b);
    }

    keyLearnButton.onClick = [this] { toggleKeyLearning(); };
    keyClearButton.onClick = [this]
    {
        // 255 stands for "no key"; showKey() turns it into an empty label.
        if (keyInputTrigger.isValid())
            keyInputTrigger.setProperty (IDs::keyTriggerNumber, 255, nullptr);
    };
    addAndMakeVisible (keyLabel);

    for (auto* box : { &deviceBox, &channelBox, &noteBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, juce::Colour (boxColour));
        addAndMakeVisible (*box);
    }

    deviceBox.setTextWhenNothingSelected ("Select input");
    deviceBox.setText (midiInputTrigger[IDs::midiInputTriggerDevice].toString(), juce::dontSendNotification);
    deviceBox.onChange = [this]
    {
        if (midiInputTrigger.isValid())
            midiInputTrigger.setProperty (IDs::midiInputTriggerDevice, deviceBox.getText(), undoManager);
    };

    // The tree stores these item ids, not channel numbers: 1 is all channels and channel c is c +
    // 1. ComboBox keeps id 0 for "nothing selected", so ids start at 1.
    channelBox.addItem ("All Channels", 1);
    for (int c = 1; c <= 16; ++c)
        channelBox.addItem ("Channel " + juce::String (c), c + 1);

    // Same scheme with an offset of two: 1 is no note and note n is n + 2, so note 60 is stored as
    // 62. learn() and the Clear button must keep to it.
    noteBox.addItem ("None", 1);
    for (int n = 0; n < 128; ++n)
        noteBox.addItem (noteText (n), n + 2);

    if (midiInputTrigger.isValid())
    {
        // Binding the selected id to the property carries changes both ways: a choice is written
        // with the undo manager, and an undo moves the box back.
        channelBox.getSelectedIdAsValue().referTo (midiInputTrigger.getPropertyAsValue (IDs::midiInputTriggerChannel, undoManager));
        noteBox.getSelectedIdAsValue().referTo (midiInputTrigger.getPropertyAsValue (IDs::midiInputTriggerNote, undoManager));
    }

    midiLearnButton.onClick = [this] { toggleMidiLearning(); };
    midiClearButton.onClick = [this]
    {
        if (midiInputTrigger.isValid())
            midiInputTrigger.setProperty (IDs::midiInputTriggerNote, 1, nullptr);
    };

    // The callback captures this component, so the member is its owner and `midiLearnCallback` is
    // handed it just for the time of learning.
    learnCallback = std::make_shared<MidiLearnCallback> ([this] (juce::MidiMessage& message, juce::String deviceName)
    {
        learn (message, deviceName);
    });

    fillDeviceBox();
    midiInputs.addListener (this);

    showKey();
    // Learning and "Clear" write to the tree alone; this listener is what brings the label up to
    // date.
    keyInputTrigger.addListener (this);
}

InsertContentTriggerPropertyComponent::~InsertContentTriggerPropertyComponent()
{
    midiInputs.removeListener (this);
    keyInputTrigger.removeListener (this);

    // Another editor may have put in its own callback since, and that one has to stay.
    if (midiLearnCallback.lock() == learnCallback)
        midiLearnCallback.reset();
}

//==============================================================================
void InsertContentTriggerPropertyComponent::toggleKeyLearning()
{
    keyLearning = ! keyLearning;
    keyLearnButton.setButtonText (keyLearning ? "OK" : "Learn");

    // keyPressed() is called just for the focused component and its parents, so without the focus
    // no key would be learnt.
    if (keyLearning)
        grabKeyboardFocus();

    repaint();
}

void InsertContentTriggerPropertyComponent::stopMidiLearning()
{
    midiLearning = false;
    midiLearnCallback.reset();
    midiLearnButton.setButtonText ("Learn");
}

void InsertContentTriggerPropertyComponent::toggleMidiLearning()
{
    if (midiLearning)
    {
        stopMidiLearning();
    }
    else
    {
        midiLearnCallback = learnCallback;
        midiLearning = true;
        midiLearnButton.setButtonText ("OK");
        grabKeyboardFocus();
    }

    repaint();
}

bool InsertContentTriggerPropertyComponent::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets JUCE offer the key to the parent components, so shortcuts keep working
    // outside learning.
    if (! keyLearning && ! midiLearning)
        return false;

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        keyLearning = false;
        keyLearnButton.setButtonText ("Learn");
        stopMidiLearning();
        repaint();
        return true;
    }

    // Digits 0..9 (main row or keypad) and ":", with the Command and Control roles.
    const int number = MainTimeline::keyTriggerNumberOf (key);

    // A negative number means the key cannot serve as a trigger; it is passed on and learning
    // continues.
    if (number < 0)
        return false;

    if (keyInputTrigger.isValid())
        keyInputTrigger.setProperty (IDs::keyTriggerNumber, number, nullptr);

    return true;
}

void InsertContentTriggerPropertyComponent::focusLost (FocusChangeType)
{
    // Focus that moves to a child, such as a button of this editor, does not end key learning.
    // MIDI learning is left running in either case.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (focused == this || isParentOf (focused))
            return;

    keyLearning = false;
    keyLearnButton.setButtonText ("Learn");
    repaint();
}

void InsertContentTriggerPropertyComponent::learn (juce::MidiMessage& message, const juce::String& deviceName)
{
    if (! midiLearning || ! midiInputTrigger.isValid())
        return;

    const auto device = midiInputTrigger[IDs::midiInputTriggerDevice].toString();

    if (device != deviceName && device != "All inputs")
        return;

    const int channelSetting = midiInputTrigger[IDs::midiInputTriggerChannel];
    const int status = message.getRawDataSize() > 0 ? message.getRawData()[0] : 0;
    // The low four bits of a channel message's status hold the channel from 0, so 0x92 is channel
    // 3. System messages, from 0xf0 up, have none and get 0, which matches no single channel.
    const int channel = status >= 0xf0 ? 0 : (status & 0x0f) + 1;

    // The setting is an item id: 4 means channel 3, and 1 lets any channel through.
    if (channelSetting != 1 && channelSetting - 1 != channel)
        return;

    const int note = message.getRawDataSize() > 1 ? message.getRawData()[1] : 0;
    midiInputTrigger.setProperty (IDs::midiInputTriggerNote, note + 2, nullptr);
}

//==============================================================================
void InsertContentTriggerPropertyComponent::fillDeviceBox()
{
    // The notice must be asynchronous. It reaches onChange after setText() below has put the
    // stored name back, so the same value is written again; a synchronous one would store an empty
    // device name first.
    deviceBox.clear (juce::sendNotificationAsync);
    deviceBox.addItem ("All inputs", 1);

    for (int i = 0; i < midiInputs.getNumChildren(); ++i)
        deviceBox.addItem (midiInputs.getChild (i)[IDs::name].toString(), i + 2);

    // Shows the stored name even when that device is not in the list, so an absent device keeps
    // its setting.
    deviceBox.setText (midiInputTrigger[IDs::midiInputTriggerDevice].toString(), juce::sendNotificationAsync);
}

void InsertContentTriggerPropertyComponent::showKey()
{
    // Values below 32 are plain keys, 32 to 63 carry Command and those from 64 Control: 3 shows
    // "3", 35 "CMD + 3" and 67 "CTRL + 3". The mask also makes a stored -1 read as 255, no key.
    const int v = (int) keyInputTrigger.getProperty (IDs::keyTriggerNumber, 255) & 0xff;
    juce::String text;

    if (v == 255)
        text = {};
    else if (v < 32)
        text = juce::String (v);
    else if (v < 64)
        text = "CMD + " + juce::String (v - 32);
    else
        text = "CTRL + " + juce::String (v - 64);

    keyLabel.setText (text, juce::dontSendNotification);
}

void InsertContentTriggerPropertyComponent::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::keyTriggerNumber)
        showKey();
}

void InsertContentTriggerPropertyComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    // Callbacks also come for deeper descendants and for `keyInputTrigger`; the list depends on
    // direct children of `midiInputs`.
    if (parent == midiInputs)
        fillDeviceBox();
}

void InsertContentTriggerPropertyComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == midiInputs)
        fillDeviceBox();
}

//==============================================================================
void InsertContentTriggerPropertyComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    g.setColour (juce::Colour (0xff3c3c3c));
    g.fillRoundedRectangle (4.0f, 0.0f, w - 7.0f, 100.0f, 7.0f);
    g.fillRoundedRectangle (4.0f, 110.0f, w - 7.0f, h - 117.0f, 7.0f);

    g.setColour (juce::Colour (0xff1e1e1e));
    g.drawLine (4.0f, 30.0f, w - 3.0f, 30.0f, 1.0f);
    g.drawLine (4.0f, 140.0f, w - 3.0f, 140.0f, 1.0f);

    g.setColour (juce::Colour (0xff2d2d2d));
    for (const float y : { 0.0f, 110.0f })
    {
        juce::Path strip;
        strip.addRoundedRectangle (4.0f, y, w - 7.0f, 30.0f, 7.0f, 7.0f, true, true, false, false);
        g.fillPath (strip);
    }

    g.setColour (juce::Colour (0xffc8c8c8));
    g.drawText ("Keyboard", 20, 0, 100, 30, juce::Justification::centredLeft);
    g.drawText ("MIDI", 20, 110, 100, 30, juce::Justification::centredLeft);

    const auto learning = juce::Colour (0xffffa500).withAlpha ((juce::uint8) 0x99);

    // The highlight reaches 2 pixels past the control and is drawn before the box fill below,
    // which leaves it visible as a frame.
    if (keyLearning)
    {
        g.setColour (learning);
        g.fillRect (keyLabel.getBounds().expanded (2));
    }

    if (midiLearning)
    {
        g.setColour (learning);
        g.fillRect (noteBox.getBounds().expanded (2));
    }

    g.setColour (juce::Colour (boxColour));
    g.fillRect (noteBox.getBounds());
    g.fillRect (keyLabel.getBounds());

    g.setFont (13.0f);
    g.setColour (juce::Colour (0xff787878));
    const std::pair<juce::Component*, const char*> captions[] = {
        { &keyLabel, "Key" }, { &noteBox, "Note" }, { &deviceBox, "MIDI input" }, { &channelBox, "Channel" }
    };

    // Captions are placed from the controls' bounds, 18 pixels above them, so they move along with
    // resized().
    for (const auto& [control, caption] : captions)
    {
        const auto b = control->getBounds();
        g.drawText (caption, b.getX() + 5, b.getY() - 18, b.getWidth(), b.getHeight(), juce::Justification::topLeft);
    }
}

void InsertContentTriggerPropertyComponent::resized()
{
    // At width 400, b is 140 and c is 200: Learn covers 110 to 249, Clear 250 to 390, and the
    // channel box ends at 390 too. The fixed heights must match the panels drawn in paint().
    const int b = (int) ((getWidth() - 120) * 0.5);
    const int c = (int) (getWidth() * 0.5);

    keyLabel.setBounds (10, 55, 90, 30);
    keyLearnButton.setBounds (110, 55, b - 1, 30);
    keyClearButton.setBounds (110 + b, 55, b, 30);
    deviceBox.setBounds (10, 165, c - 20, 30);
    channelBox.setBounds (c, 165, c - 10, 30);
    noteBox.setBounds (10, 215, 90, 30);
    midiLearnButton.setBounds (110, 215, b - 1, 30);
    midiClearButton.setBounds (110 + b, 215, b, 30);
}
