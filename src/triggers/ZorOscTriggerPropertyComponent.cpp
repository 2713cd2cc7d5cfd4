/*
 * Edits the `oscMessage` text of one trigger node through an address field and rows of typed
 * arguments. A row stores its input in its node of `argumentTree`; the change notification leads
 * to `composeOscMessage()`, which joins the address and the nodes into one text and writes it to
 * the trigger. The way back starts at `messageValue`: `valueChanged()` tells the editor's own
 * texts from foreign ones and lets `rebuildArgumentsFromMessage()` replace nodes and rows. Three
 * flags stop these paths from feeding each other: `rebuilding`, `normalising` and `layingOut`. The
 * output choice runs separately, between `outputChooser` and the trigger's `oscOutputId`.
 */
#include "triggers/ZorOscTriggerPropertyComponent.h"

#include "model/Identifiers.h"
#include "ui/IntegerInputFilter.h"
#include "ui/DecimalInputFilter.h"
#include "triggers/OscMessageText.h"
#include "triggers/TriggerIcons.h"
#include "triggers/TriggerTestSend.h"

// The argument rows' own tree is never part of a project, so its names live here.
namespace IDs
{
const juce::Identifier oscArguments { "oscArguments" };
const juce::Identifier oscArgument { "oscArgument" };
const juce::Identifier id { "id" };
const juce::Identifier type { "type" };
const juce::Identifier value { "value" };
} // namespace IDs

namespace
{
constexpr juce::uint32 accentColour = 0xff8b67be;

// Any letter other than "i" and "f" gives 1, so a node with an unknown type is shown as "STR".
int typeId (const juce::String& letter)
{
    return letter == "i" ? 2 : letter == "f" ? 3 : 1;
}

void setUpHeading (juce::Label& label, const juce::String& text, juce::Component& parent)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (13.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (0xff787878));
    parent.addAndMakeVisible (label);
}

void setUpEditableField (juce::Label& field)
{
    field.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    field.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    field.setJustificationType (juce::Justification::centredLeft);
    // One click opens the editor, a double click is not needed, and losing the focus commits the
    // text instead of discarding it.
    field.setEditable (true, false, false);
}
} // namespace

//==============================================================================
OscArgumentRow::OscArgumentRow (juce::ValueTree node, ZorOscTriggerPropertyComponent& o)
    : argument (node), owner (o)
{
    typeBox.addItem ("STR", 1);
    typeBox.addItem ("INT", 2);
    typeBox.addItem ("FLT", 3);
    typeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff282828));
    typeBox.onChange = [this] { typeChosen(); };
    // The notification has to be asynchronous: `typeChosen()` then runs after the constructor and
    // gives the box its colour. Run at once, it would find `valueField` still empty, and
    // `normaliseValue()` would store that over the node's value.
    typeBox.setSelectedId (typeId (typeLetter()), juce::sendNotificationAsync);
    addAndMakeVisible (typeBox);

    setUpEditableField (valueField);
    valueField.setText (argument[IDs::value].toString(), juce::dontSendNotification);
    valueField.setFont (juce::Font (12.0f));
    valueField.setMinimumHorizontalScale (1.0f);
    // A label creates a new text editor each time it is opened, so justification and filter are
    // set again on each showing.
    valueField.onEditorShow = [this]
    {
        if (auto* editor = valueField.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);

        applyInputFilter();
    };
    valueField.onTextChange = [this]
    {
        normaliseValue();
        owner.composeOscMessage();
    };
    addAndMakeVisible (valueField);

    TriggerIcons::setIcon (removeButton, TriggerIcons::deleteIcon());
    removeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    // `removeChild()` notifies the owner at once, and `valueTreeChildRemoved()` erases this row
    // while the handler is still running. Nothing of the row may be used after that call; `parent`
    // is a local for this reason.
    removeButton.onClick = [this]
    {
        auto parent = argument.getParent();

        if (parent.isValid() && owner.canWrite())
            parent.removeChild (argument, owner.getUndoManager()); // deletes this row
    };
    addAndMakeVisible (removeButton);

    // Listeners belong to the `ValueTree` object they were added to, not to the shared node, so
    // the row registers with its own member and the destructor removes itself from that same one.
    argument.addListener (this);
    applyInputFilter();
}

OscArgumentRow::~OscArgumentRow()
{
    argument.removeListener (this);
}

juce::String OscArgumentRow::typeLetter() const
{
    return argument.getProperty (IDs::type, "s").toString();
}

// Runs for a choice by the user and for the delayed notifications of `setSelectedId()`. In the
// second case the node often holds the type already, so `setProperty()` notifies nobody; filter,
// value and message are therefore brought up to date here as well.
void OscArgumentRow::typeChosen()
{
    static const char* const letters[] = { "s", "i", "f" };
    static const juce::uint32 colours[] = { 0xff800080, 0xffee82ee, 0xff8a2be2 };
    const int id = typeBox.getSelectedId();

    // The id is used as an index: "INT" is 2 and takes entry 1 of both arrays. An empty selection
    // has id 0 and would read before their start.
    if (id < 1 || id > 3)
        return;

    typeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (colours[id - 1]));

    if (owner.canWrite())
        argument.setProperty (IDs::type, letters[id - 1], owner.getUndoManager());

    applyInputFilter();
    normaliseValue();
    owner.composeOscMessage();
}

// Does nothing while no text editor is open, because the filter belongs to the editor and not to
// the label; `onEditorShow` calls it again later. The editor takes ownership of the new filter
// objects, and a string row has its filter removed.
void OscArgumentRow::applyInputFilter()
{
    auto* editor = valueField.getCurrentTextEditor();

    if (editor == nullptr)
        return;

    const auto type = typeLetter();

    if (type == "i")
        editor->setInputFilter (new IntegerInputFilter (0), true);
    else if (type == "f")
        editor->setInputFilter (new DecimalInputFilter (true, -1), true);
    else
        editor->setInputFilter (nullptr, false);
}

void OscArgumentRow::normaliseValue()
{
    const auto type = typeLetter();
    const auto text = valueField.getText();
    const auto canonical = OscMessageText::normaliseValue (type, text);

    if (! owner.canWrite())
        return;

    // If this changes the node, `valueTreePropertyChanged()` puts the canonical text into the
    // field. If the node held that text already, no notification comes and the `setText()` below
    // has to correct what was typed.
    argument.setProperty (IDs::value, canonical, owner.getUndoManager());

    // The field's second commit normalises once more but writes the field no further:
    // a float text need not read back to itself ("0.0" gives "0").
    if (type != "s" && (canonical != text || text.isEmpty()) && ! normalising)
    {
        const juce::ScopedValueSetter<bool> guard (normalising, true);
        valueField.setText (canonical, juce::sendNotification);
    }
}

void OscArgumentRow::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears of changes in nodes below its own, so other trees are filtered
    // out.
    if (tree != argument)
        return;

    if (property == IDs::type)
    {
        // Needed when the type changes without the box, as on undo. If the selection really
        // changes, `typeChosen()` follows later and sets the matching colour.
        typeBox.setSelectedId (typeId (typeLetter()), juce::sendNotificationAsync);
        applyInputFilter();
        normaliseValue();
    }
    else if (property == IDs::value)
    {
        const auto value = argument[IDs::value].toString();

        if (valueField.getText() != value)
            valueField.setText (value, juce::dontSendNotification);
    }
}

void OscArgumentRow::paint (juce::Graphics& g)
{
    const auto parent = argument.getParent();
    // Colour and shape depend on the position among the siblings, so adding or removing one row
    // can change how the others look; `layoutArgumentRows()` repaints them all for that reason.
    // The last row rounds its lower corners to close the table.
    const int index = parent.indexOf (argument);
    g.setColour (juce::Colour ((index % 2) == 0 ? 0xff191919 : 0xff1e1e1e));

    if (index == parent.getNumChildren() - 1)
    {
        juce::Path p;
        p.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 5.0f, 5.0f,
                               false, false, true, true);
        g.fillPath (p);
    }
    else
    {
        g.fillAll();
    }
}

void OscArgumentRow::resized()
{
    const int w = getWidth(), h = getHeight();
    typeBox.setBounds (5, 6, 35, h - 12);
    valueField.setBounds (50, 0, w - 80, h);
    removeButton.setBounds (w - 25, 4, 20, h - 8);
}

//==============================================================================
ZorOscTriggerPropertyComponent::ZorOscTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* um)
    : ZorTriggerPropertyComponent (singleTrigger, um, false)
{
    // Only a starting height; `layoutArgumentRows()` at the end of the constructor replaces it
    // with one that fits the rows.
    setPreferredHeight (400);
    playColour = juce::Colour (accentColour);
    createPlayButton ([this] { executeTrigger(); });

    // The search starts at the root, so the trigger has to be inside its project when the editor
    // is made. If a step finds nothing, the list is an invalid tree with no children and the
    // chooser stays empty.
    outputList = triggerNode.getRoot().getChildWithName (IDs::settingsNode)
                     .getChildWithName (IDs::oscSettings).getChildWithName (IDs::oscOutputs);

    setUpHeading (outputHeading, "OSC output", *this);
    setUpHeading (addressHeading, "OSC address", *this);

    outputChooser.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff282828));
    outputChooser.setTextWhenNothingSelected ("Select output");
    outputChooser.onChange = [this] { outputChosen(); };
    addAndMakeVisible (outputChooser);

    setUpEditableField (addressField);
    addressField.setText ("/address", juce::dontSendNotification);
    addressField.onEditorShow = [this]
    {
        if (auto* editor = addressField.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
    addressField.onTextChange = [this] { composeOscMessage(); };
    addAndMakeVisible (addressField);

    argumentTree = juce::ValueTree (IDs::oscArguments, { { IDs::nextId, 0 } });

    setUpHeading (argumentsHeading, "Arguments", *this);
    addButton.onClick = [this] { addArgument(); };
    addAndMakeVisible (addButton);

    // The `false` asks for asynchronous updates, which the bookkeeping in `ownWrites` is built
    // for. The listener is added after `referTo()`, because redirecting a value that has listeners
    // calls them.
    messageValue.referTo (triggerNode.getPropertyAsValue (IDs::oscMessage, undoManager, false));
    messageValue.addListener (this);
    updateMomentList();
    bindMoment();

    triggerNode.addListener (this);
    outputList.addListener (this);
    argumentTree.addListener (this);

    refreshOutputChooser();
    rebuildArgumentsFromMessage();
    layoutArgumentRows();
}

ZorOscTriggerPropertyComponent::~ZorOscTriggerPropertyComponent()
{
    triggerNode.removeListener (this);
    outputList.removeListener (this);
    argumentTree.removeListener (this);
    messageValue.removeListener (this);
    rows.clear();
}

// An undo manager takes no new actions while it is performing an undo or redo, and the tree
// callbacks of this editor run in the middle of one. Code reached from them asks here before it
// writes. Without an undo manager writing is always possible.
bool ZorOscTriggerPropertyComponent::canWrite() const noexcept
{
    return undoManager == nullptr || ! undoManager->isPerformingUndoRedo();
}

OscArgumentRow* ZorOscTriggerPropertyComponent::rowFor (int id) const
{
    const auto found = rows.find (id);
    return found == rows.end() ? nullptr : found->second.get();
}

//==============================================================================
// Outputs

void ZorOscTriggerPropertyComponent::refreshOutputChooser()
{
    // Asynchronous on purpose. Sent at once, `outputChosen()` would see an empty text and store -1
    // before the id is read below. Delayed, the clearing and the new selection arrive as one call
    // that sees the final text. If the selected output has left the list, that text is empty and
    // -1 is stored.
    outputChooser.clear (juce::sendNotificationAsync);

    for (int i = 0; i < outputList.getNumChildren(); ++i)
    {
        const auto name = outputList.getChild (i)[IDs::name].toString();

        // Item ids are list positions plus one, since 0 means "nothing selected" in a combo box.
        // They are not the `oscOutputId` values, and a nameless output leaves a gap in them.
        if (name.isNotEmpty())
            outputChooser.addItem (name, i + 1);
    }

    const int outputId = triggerNode.getProperty (IDs::oscOutputId, -1);

    if (outputId >= 0)
        selectOutputById (outputId);
}

void ZorOscTriggerPropertyComponent::selectOutputById (int outputId)
{
    for (const auto& output : outputList)
    {
        if ((int) output[IDs::oscOutputId] == outputId)
        {
            // Selecting by text makes the box pick the item with that name. An id that no output
            // has leaves the selection as it is.
            outputChooser.setText (output[IDs::name].toString(), juce::sendNotificationAsync);
            return;
        }
    }
}

// Finds the output by its name; if several share it, the first in the list is stored. Storing the
// id leads back through `valueTreePropertyChanged()` to `selectOutputById()`, which finds the text
// already shown, so the circle ends there. An empty choice resets the id only and leaves
// `oscOutputIndex` alone.
void ZorOscTriggerPropertyComponent::outputChosen()
{
    const auto text = outputChooser.getText();

    if (text.isEmpty())
    {
        triggerNode.setProperty (IDs::oscOutputId, -1, undoManager);
        return;
    }

    for (const auto& output : outputList)
    {
        if (output[IDs::name].toString() == text)
        {
            triggerNode.setProperty (IDs::oscOutputId, (int) output[IDs::oscOutputId], undoManager);
            triggerNode.setProperty (IDs::oscOutputIndex, (int) output[IDs::oscOutputIndex], undoManager);
            return;
        }
    }
}

//==============================================================================
// The text and the rows

void ZorOscTriggerPropertyComponent::composeOscMessage()
{
    // During a rebuild the tree holds only part of the arguments, and composing from it would
    // overwrite the message being read.
    if (rebuilding)
        return;

    const auto typed = addressField.getText();
    const auto address = OscMessageText::normaliseAddress (typed);

    if (address != typed)
        addressField.setText (address, juce::dontSendNotification);

    std::vector<OscMessageText::Argument> arguments;

    for (const auto& child : argumentTree)
        if (child.hasType (IDs::oscArgument))
            arguments.push_back ({ child.getProperty (IDs::type, "s").toString(), child[IDs::value].toString() });

    const auto text = OscMessageText::compose (address, arguments);

    // Nothing written leaves no mark, so the next outside change still rebuilds.
    if (! canWrite() || text == triggerNode[IDs::oscMessage].toString())
        return;

    // Marks the text as the editor's own, so that the delayed `valueChanged()` keeps the rows, and
    // with them an open text editor, instead of rebuilding them.
    ownWrites.add (text);
    triggerNode.setProperty (IDs::oscMessage, text, undoManager);
}

void ZorOscTriggerPropertyComponent::valueChanged (juce::Value&)
{
    // Notifications arrive asynchronously and may stand for several changes: the
    // text is this editor's own when it is the last text the editor wrote.
    const auto now = triggerNode[IDs::oscMessage].toString();
    // Suppose the editor writes "/a" and then "/b" before the notification arrives: the last mark
    // equals the node's text and the rows stay. If an undo has put "/a" back in the meantime, "/b"
    // no longer matches and the rows are rebuilt.
    const bool own = ! ownWrites.isEmpty() && ownWrites[ownWrites.size() - 1] == now;
    ownWrites.clear();

    if (! own)
        rebuildArgumentsFromMessage();
}

void ZorOscTriggerPropertyComponent::rebuildArgumentsFromMessage()
{
    const auto parsed = OscMessageText::readForEditing (triggerNode.getProperty (IDs::oscMessage, "/address").toString());

    {
        // While the flag is set, the child callbacks neither create nor erase rows, so `rows` is
        // emptied by hand. The tree is changed without the undo manager, because following the
        // message is not an edit of its own.
        const juce::ScopedValueSetter<bool> guard (rebuilding, true);

        rows.clear();
        argumentTree.removeAllChildren (nullptr);
        addressField.setText (parsed.address, juce::dontSendNotification);

        int id = 0;

        for (const auto& argument : parsed.arguments)
            argumentTree.appendChild (juce::ValueTree (IDs::oscArgument, { { IDs::id, id++ },
                                                                           { IDs::type, argument.type },
                                                                           { IDs::value, argument.value } }),
                                      nullptr);

        // Ids are given out anew from 0: three arguments get 0, 1 and 2, and the next one added
        // gets 3.
        argumentTree.setProperty (IDs::nextId, id, nullptr);
    }

    // Rows are made after the flag is down. Each later runs `typeChosen()` once, which normalises
    // its value and may write the message again.
    for (const auto& child : argumentTree)
        createRowIfMissing (child);

    layoutArgumentRows();
    resized();
    repaint();
}

void ZorOscTriggerPropertyComponent::createRowIfMissing (const juce::ValueTree& child)
{
    if (! child.hasType (IDs::oscArgument))
        return;

    const int id = child[IDs::id];

    if (rows.count (id) != 0)
        return;

    auto row = std::make_unique<OscArgumentRow> (child, *this);
    addAndMakeVisible (*row);
    // Before the editor has a size, 200 serves as width; `layoutArgumentRows()` sets the real
    // bounds.
    row->setSize (getWidth() < 1 ? 200 : getWidth() - 20, 30);
    rows[id] = std::move (row);
}

void ZorOscTriggerPropertyComponent::addArgument()
{
    if (! canWrite())
        return;

    // The counter only moves up between rebuilds, so the id of a removed row is not given to a new
    // one. Appending the node is enough here: `valueTreeChildAdded()` creates the row, composes
    // the message and lays out.
    const int id = argumentTree[IDs::nextId];
    argumentTree.setProperty (IDs::nextId, id + 1, undoManager);
    argumentTree.appendChild (juce::ValueTree (IDs::oscArgument, { { IDs::id, id }, { IDs::type, "s" }, { IDs::value, "" } }),
                              undoManager);
}

void ZorOscTriggerPropertyComponent::executeTrigger()
{
    TriggerTestSend::sendOsc (triggerNode);
}

//==============================================================================
// Tree notifications

void ZorOscTriggerPropertyComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == outputList || parent.isAChildOf (outputList))
    {
        refreshOutputChooser();
        return;
    }

    if (parent == argumentTree && ! rebuilding)
    {
        if (! child.hasType (IDs::oscArgument) || rows.count ((int) child[IDs::id]) != 0)
            return;

        // Also reached when an undo brings a removed node back. The row is then created as usual,
        // but `composeOscMessage()` writes nothing, since the undo restores the text itself.
        createRowIfMissing (child);
        composeOscMessage();
        layoutArgumentRows();
    }
}

void ZorOscTriggerPropertyComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == outputList)
    {
        refreshOutputChooser();
        return;
    }

    if (parent == argumentTree && ! rebuilding)
    {
        // The node has already left the tree, so the message composed below no longer contains it.
        rows.erase ((int) child[IDs::id]);
        layoutArgumentRows();
        composeOscMessage();
        repaint();
    }
}

void ZorOscTriggerPropertyComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.isAChildOf (outputList))
    {
        if (property == IDs::name)
            refreshOutputChooser();

        return;
    }

    if (tree == triggerNode)
    {
        if (property == IDs::oscOutputId)
        {
            const int outputId = triggerNode.getProperty (IDs::oscOutputId, -1);

            // No notification here: the node already holds the negative id, and `outputChosen()`
            // would only write it once more.
            if (outputId < 0)
                outputChooser.setSelectedId (0, juce::dontSendNotification);
            else
                selectOutputById (outputId);
        }

        return;
    }

    // The usual way from a row to the message: `normaliseValue()` and `typeChosen()` change the
    // node, and the text is composed from here.
    if (tree.isAChildOf (argumentTree) && ! rebuilding && (property == IDs::type || property == IDs::value))
        composeOscMessage();
}

//==============================================================================
// Layout and painting

void ZorOscTriggerPropertyComponent::layoutArgumentRows()
{
    const int rowWidth = getWidth() < 1 ? 200 : getWidth() - 20;
    int y = 210, count = 0;

    for (const auto& child : argumentTree)
    {
        if (auto* row = rowFor ((int) child[IDs::id]))
        {
            row->setBounds (10, y, rowWidth, 30);
            row->repaint();
            y += 30;
            ++count;
        }
    }

    // Two rows lie at y 210 and 240 and end at 270; the height becomes 290, which leaves 20 below
    // the last row. The first row starts where the heading strip drawn in `paint()` ends.
    setPreferredHeight (230 + 30 * count);

    if (layingOut)
        return;

    // The panel applies the new height and may call `resized()` on this editor, which comes back
    // here. The nested call still places the rows but returns before asking the panel again, which
    // ends the recursion.
    const juce::ScopedValueSetter<bool> guard (layingOut, true);

    if (auto* panel = findParentComponentOfClass<juce::PropertyPanel>())
        panel->resized();
}

void ZorOscTriggerPropertyComponent::resized()
{
    ZorTriggerPropertyComponent::resized();

    const int w = getWidth();
    const int half = (int) (w * 0.5);

    outputChooser.setBounds (10, 63, half - 20, 30);
    addressField.setBounds (half, 63, half - 20, 30);
    layoutMoment();
    argumentsHeading.setBounds (10, 163, 200, 20);
    addButton.setBounds (w - 37, 161, 25, 25);

    layoutArgumentRows();

    // The headings copy the bounds of their fields, moved up by 30, so they have to come after
    // them.
    outputHeading.setBounds (outputChooser.getBounds().translated (0, -30));
    addressHeading.setBounds (addressField.getBounds().translated (0, -30));
}

void ZorOscTriggerPropertyComponent::paint (juce::Graphics& g)
{
    ZorTriggerPropertyComponent::paint (g);
    paintTitle (g, "OSC", playColour);

    g.setColour (juce::Colour (0xff282828));
    g.fillRoundedRectangle (addressField.getBounds().toFloat(), 5.0f);

    const int w = getWidth();
    const float y0 = (float) argumentsHeading.getBottom() + 5.0f;
    // Without rows the strip is the whole table and rounds its lower corners too; otherwise the
    // last row does that.
    const bool noRows = rows.empty();

    juce::Path strip;
    strip.addRoundedRectangle (10.0f, y0, (float) w - 20.0f, 22.0f, 5.0f, 5.0f, true, true, noRows, noRows);
    g.setColour (juce::Colour (0xff191919));
    g.fillPath (strip);

    g.setFont (12.0f);
    g.setColour (juce::Colour (0xffc8c8c8));
    g.drawText ("Type", 18, (int) y0, 60, 20, juce::Justification::centredLeft);
    g.drawText ("Value", 67, (int) y0, 200, 20, juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawLine (10.0f, y0 + 22.0f, (float) w - 10.0f, y0 + 22.0f);
}
