/*
 * Builds a grid of buttons from the source nodes found at construction and turns a click into an
 * index written to the shot's tree. The chosen index is kept nowhere else: the click handlers
 * write it and ask for a repaint, and paint() reads it back to find the button to frame. Buttons
 * are stored under the source index cut to eight bits, so every lookup has to make the same cast.
 */
#include "switchers/VideoSwitcherSourcePicker.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "switchers/VideoSwitcherSettings.h"

#include <cmath>

juce::ValueTree findListedCameraSources()
{
    if (globalVideoSwitcherSettings == nullptr)
        return {};
    return globalVideoSwitcherSettings->node.getChildWithName (IDs::videoSwitcherConfiguration)
        .getChildWithName (IDs::videoSwitcherCameraSources);
}

juce::Colour sourceTextColour (juce::Colour c)
{
    const double r = c.getRed() / 255.0, g = c.getGreen() / 255.0, b = c.getBlue() / 255.0;
    // Green weighs most and blue least: pure green gives sqrt (0.691), about 0.83, and gets black
    // text, while pure blue gives about 0.26 and gets white.
    const double brightness = std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
    return brightness < 0.5 ? juce::Colour (0xffffffff) : juce::Colour (0xff000000);
}

bool dismissCallOutOnReturn (const juce::KeyPress& key, juce::Component* component)
{
    if (key.getKeyCode() != juce::KeyPress::returnKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (component != nullptr)
        if (auto* box = component->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();

    return true;
}

VideoSwitcherSourcePicker::VideoSwitcherSourcePicker (juce::ValueTree shotNode, juce::UndoManager* undo)
    : juce::PropertyComponent ("VideoSwitcherSourcePicker"), sourcesNode (findListedCameraSources()), shot (std::move (shotNode)),
      undoManager (undo)
{
    sourceButtons.reserve ((size_t) sourcesNode.getNumChildren());

    noneButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1e1e1e));
    noneButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    noneButton.onClick = [this] {
        shot.setProperty (IDs::videoSwitcherSourceIndex, -1, undoManager);
        repaint();
    };
    addAndMakeVisible (noneButton);

    for (const auto& source : sourcesNode)
    {
        const int index = source[IDs::videoSwitcherSourceIndex];
        const juce::Colour colour ((juce::uint32) source[IDs::color].toString().getHexValue32());
        auto button = std::make_unique<ZorTextButton> (source[IDs::name].toString());
        button->setColour (juce::TextButton::buttonColourId, colour);
        button->setColour (juce::TextButton::textColourOffId, sourceTextColour (colour));
        button->onClick = [this, index] {
            shot.setProperty (IDs::videoSwitcherSourceIndex, index, undoManager);
            repaint();
        };
        addAndMakeVisible (*button);
        sourceButtons[(juce::uint8) index] = std::move (button);
    }

    // "NONE" takes a slot too, so this rounds (sources + 1) / 5 up to whole rows: 4 sources give
    // one row and a height of 31, 5 give two rows and 61.
    setPreferredHeight (((int) sourceButtons.size() + 5) / 5 * 30 + 1);
}

bool VideoSwitcherSourcePicker::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    return dismissCallOutOnReturn (key, origin != nullptr ? origin : this);
}

void VideoSwitcherSourcePicker::resized()
{
    // At a width of 303 a column is 60 pixels: buttons start at 3, 63, 123 and so on, each 57
    // wide, which leaves a gap of 3.
    const double column = (getWidth() - 3) / 5.0;
    const auto place = [column] (juce::Component& c, int slot) {
        c.setBounds ((int) ((slot % 5) * column + 3), (slot / 5) * 30 + 1, (int) (column - 3), 26);
    };

    place (noneButton, 0);
    int slot = 1;
    for (const auto& source : sourcesNode)
    {
        auto found = sourceButtons.find ((juce::uint8) (int) source[IDs::videoSwitcherSourceIndex]);
        if (found != sourceButtons.end())
            place (*found->second, slot);
        ++slot;
    }
}

void VideoSwitcherSourcePicker::paint (juce::Graphics& g)
{
    // A shot without the property gets no frame at all, unlike one holding -1, which frames
    // "NONE".
    if (! shot.hasProperty (IDs::videoSwitcherSourceIndex))
        return;

    const int index = shot[IDs::videoSwitcherSourceIndex];
    juce::Component* chosen = &noneButton;
    if (index != -1)
    {
        auto found = sourceButtons.find ((juce::uint8) index);
        chosen = found != sourceButtons.end() ? found->second.get() : nullptr;
    }

    if (chosen != nullptr)
    {
        // A component paints before its children, so the button covers this rectangle except for
        // the one-pixel rim that shows as the frame.
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle (chosen->getBounds().expanded (1).toFloat(), 7.0f);
    }
}
