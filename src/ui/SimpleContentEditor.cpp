/*
 * Builds a panel over one tree node: a name label, a colour row and, for two node types, a comment
 * box. The fields share their source with the node's properties, so a commit lands in the node
 * without a separate save step. The constructor decides whether the comment box is visible, and
 * the layout follows from that.
 */
#include "ui/SimpleContentEditor.h"

#include "model/Identifiers.h"

SimpleContentEditor::SimpleContentEditor (juce::ValueTree node, juce::UndoManager* undoManager)
    : juce::Component (juce::String()),
      itemNameLabel ({}, {}),
      colourProperty (node.getPropertyAsValue (IDs::color, undoManager), undoManager),
      item (node)
{
    itemNameLabel.getTextValue().referTo (item.getPropertyAsValue (IDs::name, undoManager));
    // The last argument makes a loss of focus commit the typed name instead of discarding it.
    itemNameLabel.setEditable (true, false, false);
    itemNameLabel.setJustificationType (juce::Justification::centred);
    itemNameLabel.setFont (juce::Font (16.0f, juce::Font::plain));
    // The label creates a new text editor each time editing starts, so these settings must be
    // applied on every showing, not once.
    itemNameLabel.onEditorShow = [this]
    {
        if (auto* editor = itemNameLabel.getCurrentTextEditor())
        {
            editor->setInputRestrictions (maximumNameLength);
            editor->setMultiLine (true, true);
            itemNameLabel.setBorderSize (juce::BorderSize<int> (0));
            editor->setJustification (juce::Justification::centred);
        }
    };
    addAndMakeVisible (itemNameLabel);

    auto height = 180;

    if (item.hasType (IDs::noteNode) || item.hasType (IDs::regionContentNode))
    {
        commentValue.referTo (item.getPropertyAsValue (IDs::contentComment, undoManager));
        commentEditor.setMultiLine (true, true);
        commentEditor.setJustification (juce::Justification::topLeft);
        commentEditor.setTextToShowWhenEmpty ("Comment", juce::Colour (0xff808080));
        // Typing alone does not touch the node; the text is written when the box loses the focus.
        commentEditor.onFocusLost = [this] { commentValue = commentEditor.getText(); };
        // Giving up the focus triggers the commit above, so Escape keeps the typed comment.
        commentEditor.onEscapeKey = [this] { giveAwayKeyboardFocus(); };
        addAndMakeVisible (commentEditor);
        commentEditor.setText (commentValue.toString());
        height = 220;
    }

    // Opened a moment later, once the call-out box has shown the editor.
    openNameEditor.start (20, [this] { itemNameLabel.showEditor(); });

    addAndMakeVisible (colourProperty);
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    // Sizing runs resized(), which needs the comment box's visibility to be settled already.
    setSize (300, height);
}

SimpleContentEditor::~SimpleContentEditor()
{
    removeKeyListener (this);
}

void SimpleContentEditor::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff0f1414));
    g.fillRect (0, 0, getWidth(), itemNameLabel.getHeight());
    g.setColour (juce::Colour (0xff18181c));
    // Without a comment box these bounds are empty, so nothing is drawn.
    g.fillRect (commentEditor.getBounds());
}

void SimpleContentEditor::resized()
{
    itemNameLabel.setBounds (0, 0, getWidth(), 40);

    if (commentEditor.isVisible())
        commentEditor.setBounds (0, 40, getWidth(), 40);

    colourProperty.setBounds (0, commentEditor.isVisible() ? 85 : 45, getWidth(), getHeight() - 50);
}

bool SimpleContentEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();

    // Return with a modifier is left unhandled, so it passes on to others.
    if (key.getKeyCode() != juce::KeyPress::returnKey || modifiers.isShiftDown() || modifiers.isCtrlDown()
        || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();

    return true;
}

void SimpleContentEditor::showInCallOut (juce::ValueTree node, juce::UndoManager* undoManager, juce::Component& target,
                                         const juce::MouseEvent& e)
{
    auto editor = std::make_unique<SimpleContentEditor> (node, undoManager);
    editor->setSize (calloutWidth, calloutHeight);

    auto area = target.getScreenBounds();

    if (area.getWidth() >= calloutWidth)
    {
        // Centres a box-wide strip on the mouse: with a target from x = 100 to 900 and the mouse
        // at 500, left is 350 and the strip spans 350 to 650. A mouse at 120 gives -30, raised to
        // 100.
        const int left = juce::jlimit (area.getX(), area.getRight(), e.getScreenX() - calloutWidth / 2);
        area = area.withX (left).withWidth (calloutWidth);
    }

    // The box takes ownership of the editor. With no parent it sits on the desktop, which is why
    // the area is in screen coordinates.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (editor), area, nullptr);
    box.setAlwaysOnTop (true);
}
