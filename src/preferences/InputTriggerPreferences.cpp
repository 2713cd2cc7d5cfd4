/*
 * Shows the trigger modes of three input sources, each with a Playback and an Idle row of phonic
 * and press buttons, and keeps them in step with the project tree and the process-wide
 * `inputTriggerModes`. A click only writes a property; the tree listener then updates the record
 * and lights the matching button, so a change made elsewhere in the tree takes the same path. Node
 * numbers tie it together: source times two, plus one for Idle, indexes the tree nodes, the
 * records and the button groups alike. The buttons must exist before the stored values are copied,
 * and listening starts last.
 */
#include "preferences/InputTriggerPreferences.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"

namespace
{
// The order here must match recordOf() and the node number worked out in the constructor: MIDI 0
// and 1, keyboard 2 and 3, OSC 4 and 5, online before offline. `node` is not checked, so it must
// lie within 0..5.
const juce::Identifier& nodeType (int node)
{
    static const juce::Identifier types[] = { IDs::InputTriggerPreferencesMidiOnline, IDs::InputTriggerPreferencesMidiOffline,
                                              IDs::InputTriggerPreferencesKeyboardOnline, IDs::InputTriggerPreferencesKeyboardOffline,
                                              IDs::InputTriggerPreferencesOscOnline, IDs::InputTriggerPreferencesOscdOffline };
    return types[node];
}

InputTriggerSourceModes& recordOf (int node)
{
    auto& m = inputTriggerModes;
    InputTriggerSourceModes* fields[] = { &m.midiOnline, &m.midiOffline, &m.keyboardOnline,
                                          &m.keyboardOffline, &m.oscOnline, &m.oscOffline };
    return *fields[node];
}

/** The two state pictures: a white disc, and the same disc cut by a vertical bar. */
juce::Image stateIcon (bool idle)
{
    juce::Image image (juce::Image::ARGB, 144, 144, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillEllipse (4.0f, 4.0f, 136.0f, 136.0f);

    // clear() overwrites pixels where drawing would blend, so transparent black really cuts a 27
    // pixel wide strip out of the disc.
    if (idle)
        image.clear ({ 36, 0, 27, 144 }, juce::Colours::transparentBlack);

    return image;
}

/** A private copy of `source` at half its opacity. */
juce::Image halfOpacity (const juce::Image& source)
{
    // juce::Image is a handle to shared pixels; without the copy the caller's picture would fade
    // too.
    auto copy = source.createCopy();
    copy.multiplyAllAlphas (0.5f);
    return copy;
}
} // namespace

//==============================================================================
InputTriggerPreferences::InputTriggerPreferences()
{
    const auto setUpTab = [this] (ZorTextButton& tab, const juce::String& text, int edges, Source source)
    {
        tab.setButtonText (text);
        tab.setClickingTogglesState (true);
        tab.setRadioGroupId (900);
        tab.setConnectedEdges (edges);
        tab.onClick = [this, &tab, source]
        {
            // A radio group can also send onClick to the tab it switches off; without this test
            // that tab would bring its own panel back.
            if (! tab.getToggleState())
                return;

            midiPanel.setVisible (source == midi);
            keyboardPanel.setVisible (source == keyboard);
            oscPanel.setVisible (source == osc);
            // The headings are drawn by paint() according to the visible panel, so they have to be
            // redrawn with the switch.
            repaint();
        };
        addAndMakeVisible (tab);
    };

    setUpTab (midiTab, "MIDI", juce::Button::ConnectedOnRight, midi);
    setUpTab (keyboardTab, "Keyboard", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, keyboard);
    setUpTab (oscTab, "OSC", juce::Button::ConnectedOnLeft, osc);

    playbackIcon = halfOpacity (stateIcon (false));
    idleIcon = halfOpacity (stateIcon (true));

    // Panel by panel; per panel Playback phonic, Playback press, Idle phonic, Idle press.
    const int radioIds[] = { 1003, 1004, 1002, 1001, 1005, 1006, 1007, 1008, 1011, 1012, 1013, 1014 };

    // Group 6, for example, gives source 1 (keyboard), remainder 2 (Idle, phonic), node 3, radio
    // id 1007 and y 80, with the buttons "Off", "Poly" and "Mono" holding 0, 1 and 2.
    for (int g = 0; g < (int) groups.size(); ++g)
    {
        auto& group = groups[(size_t) g];
        const int source = g / 4;
        const bool idle = (g % 4) >= 2;
        group.node = source * 2 + (idle ? 1 : 0);
        group.press = (g % 2) == 1;
        group.radioGroupId = radioIds[g];
        group.y = idle ? 80 : 0;

        juce::StringArray texts;
        if (! group.press)
            texts = { "Off", "Poly", "Mono" };
        else if (source == keyboard)
            texts = { "Fixed", "Toggle" };
        else
            texts = { "Fixed", "Toggle", "Hold" };

        auto& panel = panelOf ((Source) source);

        for (int b = 0; b < texts.size(); ++b)
        {
            const int edges = b == 0 ? juce::Button::ConnectedOnRight
                            : b == texts.size() - 1 ? juce::Button::ConnectedOnLeft
                            : juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight;
            auto button = std::make_unique<ZorTextButton>();
            // A button's position is the number stored in the project, so reordering the texts
            // would change what saved projects mean.
            const int value = b;
            const auto property = group.press ? IDs::InputTriggerPreferesPressMode : IDs::InputTriggerPreferesPhonicMode;
            const int node = group.node;
            // The click handler looks up the node when clicked, since modeNodes is filled further
            // down; without a project the node stays invalid and the click stores nothing.
            setupToggleButtonWithStateChange (*button, texts[b], group.radioGroupId, edges, [this, node, property, value]
            {
                if (modeNodes[(size_t) node].isValid())
                    modeNodes[(size_t) node].setProperty (property, value, nullptr);
            });
            panel.addAndMakeVisible (*button);
            group.buttons.push_back (std::move (button));
            group.values.push_back (value);
        }
    }

    // No notification means the tab's onClick does not run, so the panels' first visibility is set
    // here to match.
    midiTab.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (midiPanel);
    addChildComponent (keyboardPanel);
    addChildComponent (oscPanel);

    const auto projectSettings = globalProjectSettings;

    if (! projectSettings.isValid())
        return;

    preferencesNode = projectSettings.getChildWithName (IDs::InputTriggerPreferences);

    if (! preferencesNode.isValid())
    {
        preferencesNode = juce::ValueTree (IDs::InputTriggerPreferences);
        globalProjectSettings.appendChild (preferencesNode, nullptr);
    }

    // Finds or creates the six mode nodes, so that each number has a valid tree node to write to
    // and to be compared with.
    for (int n = 0; n < numNodes; ++n)
    {
        auto child = preferencesNode.getChildWithName (nodeType (n));

        if (! child.isValid())
        {
            child = juce::ValueTree (nodeType (n));
            preferencesNode.appendChild (child, nullptr);
        }

        modeNodes[(size_t) n] = child;
    }

    // A project that lacks a switch must not keep the previous project's value.
    inputTriggerModes = {};

    // A missing mode becomes 1, which is "Poly" for phonic and "Toggle" for press. As nobody
    // listens yet, each property is passed to the handler by hand, which fills the record and
    // lights the button.
    for (auto child : preferencesNode)
    {
        child.setProperty (IDs::InputTriggerPreferesPhonicMode, child.getProperty (IDs::InputTriggerPreferesPhonicMode, 1), nullptr);
        child.setProperty (IDs::InputTriggerPreferesPressMode, child.getProperty (IDs::InputTriggerPreferesPressMode, 1), nullptr);

        for (int i = 0; i < child.getNumProperties(); ++i)
            valueTreePropertyChanged (child, child.getPropertyName (i));
    }

    for (int i = 0; i < preferencesNode.getNumProperties(); ++i)
        valueTreePropertyChanged (preferencesNode, preferencesNode.getPropertyName (i));

    preferencesNode.addListener (this);
}

InputTriggerPreferences::~InputTriggerPreferences()
{
    // Listeners belong to this ValueTree handle and not to the shared node, so removal has to go
    // through the same member that added them.
    preferencesNode.removeListener (this);
}

juce::Component& InputTriggerPreferences::panelOf (Source source)
{
    return source == midi ? midiPanel : source == keyboard ? keyboardPanel : oscPanel;
}

void InputTriggerPreferences::setupToggleButtonWithStateChange (ZorTextButton& button, const juce::String& text,
                                                                int radioGroupId, int connectedEdges,
                                                                std::function<void()> onOn)
{
    button.setButtonText (text);
    button.setRadioGroupId (radioGroupId);
    button.setConnectedEdges (connectedEdges);
    button.setClickingTogglesState (true);
    // The button switched off by its radio group may get onClick as well; only the one now on may
    // store its value, or the old choice could overwrite the new one.
    button.onClick = [&button, onOn = std::move (onOn)]
    {
        if (button.getToggleState() && onOn)
            onOn();
    };
}

// The text must match exactly. A combination that does not exist gives null, such as "Hold" for
// keyboard node 2.
ZorTextButton* InputTriggerPreferences::findButton (int node, bool press, const juce::String& text)
{
    for (auto& group : groups)
        if (group.node == node && group.press == press)
            for (auto& button : group.buttons)
                if (button->getButtonText() == text)
                    return button.get();

    return nullptr;
}

void InputTriggerPreferences::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // Comparing trees compares the shared node, so another handle to the same node matches too.
    if (node == preferencesNode)
    {
        if (property == IDs::onlineInputTriggerEnabled)
            inputTriggerModes.onlineEnabled = (bool) node[property];
        else if (property == IDs::offlineInputTriggerEnabled)
            inputTriggerModes.offlineEnabled = (bool) node[property];

        return;
    }

    const bool press = property == IDs::InputTriggerPreferesPressMode;

    if (! press && property != IDs::InputTriggerPreferesPhonicMode)
        return;

    for (int n = 0; n < numNodes; ++n)
    {
        if (modeNodes[(size_t) n] != node)
            continue;

        // The number goes into the record as stored, without a range check. One that no button
        // holds, such as a phonic mode of 5, leaves the lit button as it was.
        const int value = (int) node[property];
        (press ? recordOf (n).pressMode : recordOf (n).phonicMode) = value;

        for (auto& group : groups)
        {
            if (group.node != n || group.press != press)
                continue;

            // Nodes 2 and 3 are the keyboard's. A stored press mode of 2 lights "Fixed", but the
            // record and the tree keep the 2.
            const bool keyboardPress = press && (n == 2 || n == 3);

            for (size_t b = 0; b < group.buttons.size(); ++b)
            {
                // The keyboard has no "Hold": every number but 1 shows as "Fixed" there.
                const bool match = keyboardPress ? (group.values[b] == (value == 1 ? 1 : 0)) : group.values[b] == value;

                // Switching one button on makes the radio group switch off its siblings. No
                // notification is sent, so the button's onClick does not write the property again.
                if (match)
                    group.buttons[b]->setToggleState (true, juce::dontSendNotification);
            }
        }

        return;
    }
}

//==============================================================================
void InputTriggerPreferences::paint (juce::Graphics& g)
{
    // The panels start at y 130 and their rows at 0 and 80, which gives 130 and 210 on the page.
    // These numbers must move together with resized() and the groups' y, or the headings leave
    // their rows.
    const int x = 50, yp = 130, yi = 210;
    const juce::Component* panels[] = { &midiPanel, &keyboardPanel, &oscPanel };
    const char* names[] = { "MIDI", "Keyboard", "OSC" };

    for (int i = 0; i < 3; ++i)
    {
        if (! panels[i]->isVisible())
            continue;

        g.setColour (juce::Colour (0xffc8c8c8));
        g.drawText (juce::String (names[i]) + " - Playback", x + 20, yp - 20, 200, 20, juce::Justification::topLeft, true);
        g.drawText (juce::String (names[i]) + " - Idle", x + 20, yi - 20, 200, 20, juce::Justification::topLeft, true);
        break;
    }

    const auto drawIcon = [&g] (const juce::Image& icon, int bx, int by)
    {
        if (! icon.isValid() || icon.getWidth() < 1 || icon.getHeight() < 1)
            return;

        // The smaller ratio fits the picture into 14 by 14 without distortion; a 144 pixel square
        // comes out at exactly 14.
        const float scale = juce::jmin (14.0f / (float) icon.getWidth(), 14.0f / (float) icon.getHeight());
        const float w = (float) icon.getWidth() * scale, h = (float) icon.getHeight() * scale;
        g.drawImage (icon, juce::Rectangle<float> ((float) bx + (14.0f - w) * 0.5f, (float) by, w, h));
    };

    drawIcon (playbackIcon, x, yp - 20);
    drawIcon (idleIcon, x, yi - 20);

    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawLine (30.0f, 80.0f, (float) getWidth() - 30.0f, 80.0f, 1.0f);
}

void InputTriggerPreferences::resized()
{
    const double half = getWidth() * 0.5;
    midiTab.setBounds ((int) (half - 165), 30, 109, 30);
    keyboardTab.setBounds ((int) (half - 55), 30, 109, 30);
    oscTab.setBounds ((int) (half + 55), 30, 110, 30);

    for (auto* panel : { &midiPanel, &keyboardPanel, &oscPanel })
        panel->setBounds (0, 130, getWidth(), getHeight() - 150);

    for (auto& group : groups)
    {
        for (size_t b = 0; b < group.buttons.size(); ++b)
        {
            const auto text = group.buttons[b]->getButtonText();
            // The button's text picks its column, and a text not named here lands at 380, the
            // place of "Hold". Columns are 60 apart for phonic and 70 for press; widths of 59 and
            // 69 leave a one pixel gap.
            const int x = text == "Off" ? 50 : text == "Poly" ? 110 : text == "Mono" ? 170
                        : text == "Fixed" ? 240 : text == "Toggle" ? 310 : 380;
            group.buttons[b]->setBounds (x, group.y, group.press ? 69 : 59, 30);
        }
    }
}
