/*
 * Edits one shot in a call-out: a coloured band for its source, its name and a source picker. The
 * name label is bound to the shot's property, and the band is repainted when the shot's source
 * index changes. The band looks up its colour and name in the listed camera sources each time it
 * is painted.
 */
#include "switchers/VideoSwitcherSourceEditor.h"

#include "model/Identifiers.h"

VideoSwitcherSourceEditor::VideoSwitcherSourceEditor (juce::ValueTree shotNode, juce::UndoManager* undoManager)
    : shot (shotNode), picker (shotNode, undoManager), sourcesNode (findListedCameraSources())
{
    // Binding the label's value makes each committed edit a property change with undo, with no
    // callback needed.
    nameLabel.getTextValue().referTo (shot.getPropertyAsValue (IDs::name, undoManager));
    nameLabel.setEditable (true, false, false);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::Font (16.0f, juce::Font::plain));
    nameLabel.onEditorShow = [this] {
        if (auto* editor = nameLabel.getCurrentTextEditor())
        {
            editor->setInputRestrictions (200);
            editor->setMultiLine (true, true);
            nameLabel.setBorderSize ({ 0, 0, 0, 0 });
            editor->setJustification (juce::Justification::centred);
        }
    };
    addAndMakeVisible (nameLabel);

    // Shortly after it shows, the name is ready for typing.
    openNameEditor.start (20, [this] { nameLabel.showEditor(); });

    // The editor listens to its own keys, so Return can close the call-out.
    addKeyListener (this);
    addAndMakeVisible (picker);
    shot.addListener (this);
}

VideoSwitcherSourceEditor::~VideoSwitcherSourceEditor()
{
    shot.removeListener (this);
    removeKeyListener (this);
}

bool VideoSwitcherSourceEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return dismissCallOutOnReturn (key, this);
}

void VideoSwitcherSourceEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::videoSwitcherSourceIndex)
        repaint();
}

void VideoSwitcherSourceEditor::resized()
{
    nameLabel.setBounds (0, 40, getWidth(), 60);
    picker.setBounds (0, 100, getWidth(), getHeight() - 100);
}

void VideoSwitcherSourceEditor::paint (juce::Graphics& g)
{
    const juce::Rectangle<int> band (0, 0, getWidth(), 40);
    // A shot without the property counts as source 0; -1 stands for no source.
    const int index = shot.getProperty (IDs::videoSwitcherSourceIndex, 0);

    if (index == -1)
    {
        g.setColour (juce::Colour (0xff141414));
        g.fillRect (band);
        g.setColour (juce::Colour (0xffffffff));
        g.drawText ("NONE", band, juce::Justification::centred);
        return;
    }

    juce::Colour colour (0x00000000);
    juce::String name;
    // The first source with the index wins. If none has it, the band stays transparent and without
    // a name.
    for (const auto& source : sourcesNode)
        if ((int) source[IDs::videoSwitcherSourceIndex] == index)
        {
            colour = juce::Colour ((juce::uint32) source[IDs::color].toString().getHexValue32());
            name = source[IDs::name].toString();
            break;
        }

    g.setColour (colour);
    g.fillRect (band);
    g.setColour (sourceTextColour (colour));
    g.drawText (name, band, juce::Justification::centred);
}

juce::Rectangle<int> VideoSwitcherSourceEditor::calloutArea (juce::Rectangle<int> shotBounds, int clickX)
{
    if (shotBounds.getWidth() < 300)
        return shotBounds;

    // Centres 300 pixels on the click but starts no further left than the shot. For a shot from
    // 100 to 900, a click at 400 gives 250, and one at 120 gives 100.
    const int x = juce::jlimit (shotBounds.getX(), shotBounds.getRight(), clickX - 150);
    return { x, shotBounds.getY(), 300, shotBounds.getHeight() };
}

void VideoSwitcherSourceEditor::show (std::unique_ptr<VideoSwitcherSourceEditor> editor, juce::Rectangle<int> shotBounds, int clickX,
                                      int sourceCount)
{
    // Every five full sources add 30 pixels, so 12 sources give 190. The size is set before
    // launching because the call-out box fits itself to its content.
    editor->setSize (300, 130 + 30 * (sourceCount / 5));
    // The box takes ownership of the editor. Without a parent component it sits on the desktop, so
    // the area is in screen coordinates.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (editor), calloutArea (shotBounds, clickX), nullptr);
    box.setAlwaysOnTop (true);
}
