/*
 * Edits a project's OSC settings in place: every control reads and writes a ValueTree, and the
 * list of outputs is passed on to the sending side as a published table. A change to an output
 * first lands in the tree, whether by typing, a click, undo or redo. The tree's callbacks then
 * create or delete rows at once, mark what is stale in two flags and trigger one asynchronous
 * update, which lays out the rows and publishes the table. Rows are kept by output id, while the
 * table is ordered by output index, so an index can change without losing its row. The
 * constructor's order matters: defaults first, then the migration of old triggers, then the rows,
 * the publisher and last the listener.
 */
#include "preferences/OscPreferences.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "ui/IntegerInputFilter.h"
#include "ui/DialogService.h"

namespace
{
// Each output index is a slot number of the published table, so valid indices run from 0 to 255
// and the limit must follow the table's size.
constexpr int maxOutputs = OscOutputTable::numSlots;

// The three flags mean: edit on a single click, not on a double click, and keep the typed text
// when the focus is lost.
void setUpEditableLabel (juce::Label& label)
{
    label.setEditable (true, false, false);
    label.setJustificationType (juce::Justification::centredLeft);
}

/** The shared remove icon: a cross in a circle, drawn once per process. */
std::unique_ptr<juce::Drawable> makeRemoveIcon()
{
    // Drawn on the first call only. A juce::Image is a counted handle, so the drawables made
    // afterwards share these pixels.
    static const juce::Image image = []
    {
        juce::Image img (juce::Image::ARGB, 71, 71, true);
        juce::Graphics g (img);
        g.setColour (juce::Colour (0xffc8c8c8));
        g.drawEllipse (4.0f, 4.0f, 63.0f, 63.0f, 5.0f);
        g.drawLine (24.0f, 24.0f, 47.0f, 47.0f, 6.0f);
        g.drawLine (47.0f, 24.0f, 24.0f, 47.0f, 6.0f);
        return img;
    }();

    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (image);
    return drawable;
}

// A missing property would read as 0, which is a valid slot. It is reported as -1, so that such an
// output takes no index.
int readIndex (const juce::ValueTree& output)
{
    return output.hasProperty (IDs::oscOutputIndex) ? (int) output[IDs::oscOutputIndex] : -1;
}

/** Every OSC trigger below `node` that names `outputId` gets `index`. */
void retargetTriggers (juce::ValueTree node, int outputId, int index)
{
    // The property check comes first because a missing `oscOutputId` would read as 0 and could
    // match an output with id 0. The match is by id and not by index, so triggers of another
    // output on the same index keep theirs.
    if (node.hasType (IDs::singleTrigger) && (int) node[IDs::triggerType] == 2
        && node.hasProperty (IDs::oscOutputId) && (int) node[IDs::oscOutputId] == outputId)
        node.setProperty (IDs::oscOutputIndex, index, nullptr);

    for (auto child : node)
        retargetTriggers (child, outputId, index);
}

/** The machine's IPv4 addresses as dotted texts, in the system's order, without repeats. */
juce::StringArray machineAddresses()
{
    juce::StringArray texts;

    // The false leaves out the IPv6 addresses.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        texts.addIfNotAlreadyThere (address.toString());

    return texts;
}
} // namespace

//==============================================================================
OscOutputRow::OscOutputRow (juce::ValueTree node, OscPreferences& o)
    : outputNode (std::move (node)), owner (o),
      removeButton()
{
    for (auto* label : { &nameLabel, &ipLabel, &portLabel, &prefixLabel })
    {
        setUpEditableLabel (*label);
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
        // A label makes a new text editor each time editing starts, so the justification has to be
        // set on each one as it appears.
        label->onEditorShow = [label]
        {
            if (auto* editor = label->getCurrentTextEditor())
                editor->setJustification (juce::Justification::centredLeft);
        };
        addAndMakeVisible (*label);
    }

    nameLabel.getTextValue().referTo (outputNode.getPropertyAsValue (IDs::name, owner.getUndoManager()));
    // A label calls onEditorHide before it commits the typed text, so the checks
    // below run on the committed text, through onTextChange.
    nameLabel.onTextChange = [this]
    {
        // This row's own node is left out of the search, otherwise every name would clash with
        // itself. A correction is written without the undo manager, so it is no undo step of its
        // own.
        const auto unique = owner.makeUniqueOutputName (nameLabel.getText(), outputNode);

        if (unique != nameLabel.getText())
            outputNode.setProperty (IDs::name, unique, nullptr);
    };

    // The address is stored only when it is one: a typed text never reaches the tree unchecked.
    ipLabel.setText (outputNode[IDs::oscIp].toString(), juce::dontSendNotification);
    // The label is not bound to the property as the other three are. An invalid text is replaced
    // by the stored address, without a notification, so this function is not entered again.
    ipLabel.onTextChange = [this]
    {
        if (isValidIPv4Address (ipLabel.getText()))
            outputNode.setProperty (IDs::oscIp, ipLabel.getText(), owner.getUndoManager());
        else
            ipLabel.setText (outputNode[IDs::oscIp].toString(), juce::dontSendNotification);
    };

    portLabel.getTextValue().referTo (outputNode.getPropertyAsValue (IDs::oscPort, owner.getUndoManager()));
    portLabel.onEditorShow = [this]
    {
        if (auto* editor = portLabel.getCurrentTextEditor())
        {
            editor->setJustification (juce::Justification::centredLeft);
            editor->setInputFilter (new IntegerInputFilter (0, false), true);
        }
    };
    // Ports are kept within 1024 to 65535. Typing 80 reads as 80, is clamped to 1024 and set with
    // a notification; that calls this function again, where 1024 equals its clamped value and the
    // recursion ends. An empty text reads as 0 and also becomes 1024.
    portLabel.onTextChange = [this]
    {
        const int read = portLabel.getText().getIntValue();
        const int clamped = juce::jlimit (1024, 65535, read);

        if (clamped != read)
            portLabel.setText (juce::String (clamped), juce::sendNotification);
    };

    prefixLabel.getTextValue().referTo (outputNode.getPropertyAsValue (IDs::oscPrefix, owner.getUndoManager()));

    blockButton.setButtonText ("B");
    blockButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    blockButton.showToggleMarker = false;
    blockButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x803c3c3c));
    blockButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffff0000).withAlpha ((juce::uint8) 0xcc));
    blockButton.setClickingTogglesState (true);
    // Bound without the undo manager, so blocking an output takes effect at once and undo does not
    // reverse it.
    blockButton.getToggleStateValue().referTo (outputNode.getPropertyAsValue (IDs::oscOutputBlocked, nullptr));
    addAndMakeVisible (blockButton);

    maButton.setButtonText ("MA");
    maButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    maButton.showToggleMarker = false;
    maButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x803c3c3c));
    maButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff800080).withAlpha ((juce::uint8) 0xcc));
    // The click handler sets the state itself; if the button toggled too, the handler would read a
    // state already flipped.
    maButton.setClickingTogglesState (false);
    maButton.onClick = [this]
    {
        const bool on = ! maButton.getToggleState();
        maButton.setToggleState (on, juce::dontSendNotification);
        auto parent = outputNode.getParent();

        // One property on the parent holds the id of the chosen output, so at most one id is
        // chosen at a time. With 256 chosen, a click in the row of 257 writes 257, and the page
        // then refreshes all rows, which turns the switch of 256 off. Switching off writes -1 only
        // while the property still names this output, so another row's choice is not cleared.
        if (on)
            parent.setProperty (IDs::oscUsedForMa, outputNode[IDs::oscOutputId], nullptr);
        else if ((int) parent[IDs::oscUsedForMa] == (int) outputNode[IDs::oscOutputId])
            parent.setProperty (IDs::oscUsedForMa, -1, nullptr);
    };
    addAndMakeVisible (maButton);

    const auto icon = makeRemoveIcon();
    removeButton.setImages (icon.get());
    removeButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    removeButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    removeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    removeButton.onClick = [this]
    {
        // The page deletes this row, and with it this function, while the node
        // goes: only copies on the stack are used from here on.
        auto node = outputNode;
        auto parent = node.getParent();

        // The parent is invalid when the node has already left the tree. The undo manager is
        // fetched before removeChild runs, while `this` still exists; the removal calls the page's
        // listener synchronously, and that erases the row.
        if (parent.isValid())
            parent.removeChild (node, owner.getUndoManager());
    };
    addAndMakeVisible (removeButton);

    // Listeners belong to this ValueTree object and not to the shared node behind it, so the
    // destructor must remove the listener through the same `outputNode`.
    outputNode.addListener (this);
}

OscOutputRow::~OscOutputRow()
{
    outputNode.removeListener (this);
}

void OscOutputRow::refreshMaToggle()
{
    // Without the property check, a missing `oscUsedForMa` would read as 0 and light the switch of
    // an output with id 0.
    const auto parent = outputNode.getParent();
    const bool on = parent.hasProperty (IDs::oscUsedForMa)
                    && (int) parent[IDs::oscUsedForMa] == (int) outputNode[IDs::oscOutputId];
    maButton.setToggleState (on, juce::dontSendNotification);
}

void OscOutputRow::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // Brings undo, redo and other writes of the address into the label, which is not bound to the
    // property. The comparison skips the update when the label already shows the text, as after
    // the row's own edit.
    if (node == outputNode && property == IDs::oscIp && ipLabel.getText() != node[IDs::oscIp].toString())
        ipLabel.setText (node[IDs::oscIp].toString(), juce::dontSendNotification);
}

void OscOutputRow::paint (juce::Graphics& g)
{
    // The position in the parent decides the stripe colour and the corners: the first row rounds
    // its top corners, the last its bottom ones, and a single row all four. A node without a
    // parent gets -1 and square corners.
    const auto parent = outputNode.getParent();
    const int n = parent.isValid() ? parent.indexOf (outputNode) : -1;
    const bool last = parent.isValid() && n == parent.getNumChildren() - 1;

    g.setColour (juce::Colour ((n % 2 != 0 || n < 0) ? 0xff1e1e1e : 0xff191919));
    juce::Path path;
    path.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 5.0f, 5.0f,
                              n == 0, n == 0, last, last);
    g.fillPath (path);
}

// The columns have fixed places from the left and only the remove button follows the right edge.
// The prefix ends at x = 443 and the button starts at w - 30, so they stay apart from a width of
// 473 up. The headings drawn by the page rely on these offsets.
void OscOutputRow::resized()
{
    const int w = getWidth(), h = getHeight();
    blockButton.setBounds (5, 4, 28, h - 8);
    maButton.setBounds (35, 4, 38, h - 8);
    nameLabel.setBounds (75, 0, 100, h);
    ipLabel.setBounds (178, 0, 110, h);
    portLabel.setBounds (288, 0, 55, h);
    prefixLabel.setBounds (343, 0, 100, h);
    removeButton.setBounds (w - 30, 4, 25, h - 8);
}

//==============================================================================
OscPreferences::OscPreferences (juce::ValueTree oscSettingsNode, juce::UndoManager* undo, OscOutputTable& t)
    : settings (std::move (oscSettingsNode)), table (t), undoManager (undo)
{
    // Values written when missing; present ones stay as they are.
    if (! settings.hasProperty (IDs::oscEnabled)) settings.setProperty (IDs::oscEnabled, false, nullptr);
    // Must be filled in before fillAdapterBox reads it: an empty text is not among the known
    // addresses and would bring up the adapter warning in a new project.
    if (! settings.hasProperty (IDs::oscIp)) settings.setProperty (IDs::oscIp, "127.0.0.1", nullptr);
    if (! settings.hasProperty (IDs::oscPort)) settings.setProperty (IDs::oscPort, 9003, nullptr);
    if (! settings.hasProperty (IDs::oscPrefix)) settings.setProperty (IDs::oscPrefix, "/quelvo", nullptr);

    fillAdapterBox();
    addAndMakeVisible (adapterBox);

    enabledValue.referTo (settings.getPropertyAsValue (IDs::oscEnabled, nullptr));
    enableSwitch = std::make_unique<ZorButtonSlider> (enabledValue);
    addAndMakeVisible (*enableSwitch);

    portValue.referTo (settings.getPropertyAsValue (IDs::oscPort, nullptr));
    inputPortLabel.getTextValue().referTo (portValue);
    setUpEditableLabel (inputPortLabel);
    inputPortLabel.onEditorShow = [this]
    {
        if (auto* editor = inputPortLabel.getCurrentTextEditor())
        {
            editor->setInputFilter (new IntegerInputFilter (0, false), true);
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
    addAndMakeVisible (inputPortLabel);

    prefixValue.referTo (settings.getPropertyAsValue (IDs::oscPrefix, nullptr));
    inputPrefixLabel.setMinimumHorizontalScale (1.0f);
    inputPrefixLabel.getTextValue().referTo (prefixValue);
    setUpEditableLabel (inputPrefixLabel);
    inputPrefixLabel.onEditorShow = [this]
    {
        if (auto* editor = inputPrefixLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
    addAndMakeVisible (inputPrefixLabel);

    // Senders the input accepts: IPv4 addresses separated by ","; empty means any.
    allowedSendersValue.referTo (settings.getPropertyAsValue (IDs::oscAllowedSenders, nullptr));
    allowedSendersLabel.getTextValue().referTo (allowedSendersValue);
    setUpEditableLabel (allowedSendersLabel);
    allowedSendersLabel.setMinimumHorizontalScale (1.0f);
    allowedSendersLabel.onEditorShow = [this]
    {
        if (auto* editor = allowedSendersLabel.getCurrentTextEditor())
        {
            editor->setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (-1, "0123456789., "), true);
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
    addAndMakeVisible (allowedSendersLabel);

    outputs = getOrAppendChild (settings, IDs::oscOutputs);

    // Ids come from a counter stored with the outputs, which addOutput only raises. A removed
    // output's id is therefore not given out again, and undo can bring that output back under its
    // old id.
    if (! outputs.hasProperty (IDs::nextId))
        outputs.setProperty (IDs::nextId, 256, nullptr);

    // The false leaves ownership with the page: `rowContainer` is a member, so the viewport must
    // not delete it.
    outputViewport.setViewedComponent (&rowContainer, false);
    outputViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (outputViewport);

    // Runs before the page listens to the outputs, so those it appends do not make rows through
    // valueTreeChildAdded. The loop below makes one row for each output, whether stored or just
    // migrated.
    migrateTriggerOutputs (settings.getRoot());

    addButton.onClick = [this] { addOutput ("127.0.0.1", 9000, true); };
    addAndMakeVisible (addButton);

    for (const auto& output : outputs)
        if (output.hasType (IDs::oscOutput))
            makeRow (output);

    // Sets every row's grandMA switch and computes the table's grandMA pair; the
    // publisher made below publishes once with it.
    for (auto& [id, row] : rows)
        row->refreshMaToggle();

    publisher = std::make_unique<OscOutputPublisher> (outputs, table);
    outputs.addListener (this);
    // The page has no size yet, so this settles only the order, the vertical places and the
    // container's height. The widths come with resized().
    layoutRows();
}

// The update is cancelled after the listener is removed, so no late change can trigger a new one,
// and handleAsyncUpdate cannot run on a destroyed page.
OscPreferences::~OscPreferences()
{
    outputs.removeListener (this);
    cancelPendingUpdate();
}

void OscPreferences::fillAdapterBox()
{
    adapterBox.clear (juce::dontSendNotification);
    // A ComboBox uses id 0 for "nothing selected", so the ids start at 1 here and the addresses
    // follow from 2. With two machine addresses and the loopback address added, they get 2, 3 and
    // 4.
    adapterBox.addItem (allAdapters, 1);

    auto addresses = machineAddresses();
    addresses.addIfNotAlreadyThere ("127.0.0.1");
    int id = 2;

    for (const auto& address : addresses)
        adapterBox.addItem (address, id++);

    adapterBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3c3c3c));
    adapterBox.setTextWhenNothingSelected ("Select network adapter");
    adapterBox.setTextWhenNoChoicesAvailable ("No network adapters available");

    const auto stored = settings[IDs::oscIp].toString();

    // A stored address that is not this machine's would open the input to every
    // network if it became "All adapters": it falls back to this machine alone,
    // and the operator hears about it. "All adapters" is only ever the operator's choice.
    if (stored == allAdapters || addresses.contains (stored))
    {
        // Looked up by text because the ids depend on which addresses the machine has at the
        // moment and so cannot be stored.
        for (int i = 0; i < adapterBox.getNumItems(); ++i)
            if (adapterBox.getItemText (i) == stored)
                adapterBox.setSelectedItemIndex (i, juce::dontSendNotification);
    }
    else
    {
        settings.setProperty (IDs::oscIp, "127.0.0.1", nullptr);

        for (int i = 0; i < adapterBox.getNumItems(); ++i)
            if (adapterBox.getItemText (i) == "127.0.0.1")
                adapterBox.setSelectedItemIndex (i, juce::dontSendNotification);

        // `stored` is a copy taken before the setting was overwritten, so the message can still
        // name the old address.
        DialogService::getInstance().showWarning (
            "OSC input adapter not found",
            "The network adapter " + (stored.isEmpty() ? juce::String ("(none)") : stored)
                + " stored in this project is not an address of this computer. OSC input now listens on "
                  "127.0.0.1 (this computer only). Choose another adapter on the OSC page of the preferences.");
    }

    adapterBox.onChange = [this]
    {
        // An id of 0 means no item is selected; the stored address is then left as it is.
        if (adapterBox.getSelectedId() > 0)
            settings.setProperty (IDs::oscIp, adapterBox.getText(), nullptr);
    };
}

// The row gets no bounds here, so a call must be followed by layoutRows(). Ids have to be unique:
// a second output with the same id would replace the row of the first.
void OscPreferences::makeRow (const juce::ValueTree& output)
{
    const int id = (int) output[IDs::oscOutputId];
    auto row = std::make_unique<OscOutputRow> (output, *this);
    rowContainer.addAndMakeVisible (*row);
    rows[id] = std::move (row);
}

OscOutputRow* OscPreferences::findRow (int outputId) const
{
    const auto found = rows.find (outputId);
    return found != rows.end() ? found->second.get() : nullptr;
}

// Marks the indices in use and returns the first gap: with 0, 1 and 3 taken it gives 2. Indices
// outside 0 to 255 occupy no slot and are ignored. An invalid `leaveOut` leaves out nothing, since
// no child equals it. The result is -1 when all slots are taken, and callers must check for it.
int OscPreferences::lowestFreeIndex (const juce::ValueTree& leaveOut) const
{
    std::array<bool, maxOutputs> taken {};

    for (const auto& output : outputs)
    {
        const int index = readIndex (output);

        if (output.hasType (IDs::oscOutput) && output != leaveOut && index >= 0 && index < maxOutputs)
            taken[(size_t) index] = true;
    }

    for (int i = 0; i < maxOutputs; ++i)
        if (! taken[(size_t) i])
            return i;

    return -1;
}

bool OscPreferences::addOutput (const juce::String& ip, const juce::var& port, bool warnWhenFull, juce::ValueTree* made)
{
    // The index is found before an id is drawn, so a failed call changes nothing in the tree.
    const int index = lowestFreeIndex ({});

    if (index < 0)
    {
        if (warnWhenFull)
            DialogService::getInstance().showWarning (
                "OSC Outputs limit reached",
                "At most 256 OSC outputs can be created. Remove another output before creating a new one.");
        return false;
    }

    const int id = (int) outputs[IDs::nextId];
    outputs.setProperty (IDs::nextId, id + 1, nullptr);

    juce::ValueTree output (IDs::oscOutput);
    // Every property is set before the node is appended. appendChild calls the page's listener
    // synchronously, and that already reads the id and the index to make the row.
    output.setProperty (IDs::oscOutputId, id, nullptr);
    output.setProperty (IDs::oscOutputIndex, index, nullptr);
    output.setProperty (IDs::name, makeUniqueOutputName ("New Output", {}), nullptr);
    output.setProperty (IDs::oscIp, ip, nullptr);
    output.setProperty (IDs::oscPort, port, nullptr);
    output.setProperty (IDs::oscPrefix, juce::String(), nullptr);
    output.setProperty (IDs::oscOutputBlocked, false, nullptr);
    outputs.appendChild (output, nullptr);

    // A ValueTree is a handle, so the caller gets the very node now in the list and not a copy of
    // its values.
    if (made != nullptr)
        *made = output;

    return true;
}

juce::String OscPreferences::makeUniqueOutputName (const juce::String& wanted, const juce::ValueTree& leaveOut) const
{
    const auto taken = [this, &leaveOut] (const juce::String& name)
    {
        for (const auto& output : outputs)
            if (output.hasType (IDs::oscOutput) && output != leaveOut && output[IDs::name].toString() == name)
                return true;

        return false;
    };

    // A free name is kept as it is, even with digits at its end; the number is stripped only when
    // there is a clash.
    if (! taken (wanted))
        return wanted;

    auto base = wanted;

    while (base.isNotEmpty() && juce::CharacterFunctions::isDigit (base.getLastCharacter()))
        base = base.dropLastCharacters (1);

    base = base.trimEnd();

    // Counts from 2 and not from the number stripped off. If "Desk 7" is taken, the base is "Desk"
    // and "Desk 2" is tried first, then "Desk 3". The loop ends because the outputs are finite and
    // each can block only one candidate.
    for (int k = 2;; ++k)
    {
        const auto candidate = base + " " + juce::String (k);

        if (! taken (candidate))
            return candidate;
    }
}

void OscPreferences::layoutRows()
{
    int y = 0;

    for (const auto& output : outputs)
    {
        if (! output.hasType (IDs::oscOutput))
            continue;

        // Follows the order of the children in the tree, not the map's order by id. An output
        // without a row takes no space, so no gap appears.
        if (auto* row = findRow ((int) output[IDs::oscOutputId]))
        {
            row->setBounds (0, y, rowContainer.getWidth(), 30);
            y += 30;
        }
    }

    rowContainer.setSize (rowContainer.getWidth(), y);
}

void OscPreferences::publishOutputTable()
{
    if (publisher != nullptr)
        publisher->publishOutputTable();
}

// Runs once for any number of changes since the last update, so removing several outputs in a row
// costs one layout and one publication.
void OscPreferences::handleAsyncUpdate()
{
    if (rowsFlag)
        layoutRows();

    if (tableFlag)
        publishOutputTable();

    rowsFlag = tableFlag = false;
    // Called on each update, even when no new table was published: a replaced table that the
    // sender was still reading earlier can be freed once the sender has moved on.
    table.releaseRetired();
}

void OscPreferences::moveOffTakenIndex (juce::ValueTree& output)
{
    const int index = readIndex (output);

    // An index outside the table occupies no slot, so it cannot clash.
    if (index < 0 || index >= maxOutputs)
        return;

    bool clash = false;

    for (const auto& other : outputs)
        if (other != output && other.hasType (IDs::oscOutput) && readIndex (other) == index)
            clash = true;

    if (! clash)
        return;

    // An output brought back (undo, redo) onto an index another output took meanwhile:
    // it moves to the lowest free index and its triggers follow, outside the undo history.
    const int free = lowestFreeIndex (output);

    if (free < 0)
        return;

    // For example, the output on index 3 is removed, a new one takes 3, and undo brings the first
    // one back: with 0 to 3 taken it moves to 4. Its triggers name it by id and get 4 as well,
    // while those of the newer output stay on 3.
    output.setProperty (IDs::oscOutputIndex, free, nullptr);
    retargetTriggers (output.getRoot(), (int) output[IDs::oscOutputId], free);
}

void OscPreferences::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The listener also hears changes deeper in the tree, so only outputs placed directly in the
    // list pass.
    if (parent != outputs || ! child.hasType (IDs::oscOutput))
        return;

    // Adding, undo and redo all come through here. The index is settled first, and the row must
    // exist before its switch can be refreshed: `oscUsedForMa` may already name an output that
    // comes back.
    moveOffTakenIndex (child);
    makeRow (child);
    rows[(int) child[IDs::oscOutputId]]->refreshMaToggle();
    rowsFlag = tableFlag = true;
    triggerAsyncUpdate();
}

void OscPreferences::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent != outputs)
        return;

    // The child has left its parent but keeps its properties, so its id can still be read. Erasing
    // the entry deletes the row, possibly while that row's own remove click is still running.
    rows.erase ((int) child[IDs::oscOutputId]);
    rowsFlag = tableFlag = true;
    triggerAsyncUpdate();
}

void OscPreferences::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    if (node == outputs)
    {
        if (property == IDs::oscUsedForMa)
        {
            for (auto& [id, row] : rows)
                row->refreshMaToggle();

            // The publisher recomputes the grandMA pair from its own listener.
            tableFlag = true;
            triggerAsyncUpdate();
        }

        // Other properties of the list itself, such as the id counter raised by each addOutput,
        // change neither the rows nor the table.
        return;
    }

    if (! node.isAChildOf (outputs))
        return;

    // These are the properties a table slot is built from. The name is not part of a slot, so
    // renaming an output publishes nothing.
    if (property == IDs::oscIp || property == IDs::oscPort || property == IDs::oscPrefix
        || property == IDs::oscOutputIndex || property == IDs::oscOutputId || property == IDs::oscOutputBlocked)
    {
        tableFlag = true;
        triggerAsyncUpdate();
    }
}

//==============================================================================
void OscPreferences::migrateTriggerOutputs (const juce::ValueTree& root)
{
    const auto version = root.getProperty (IDs::quelvoVersion, "0.0.0").toString();

    if (compareVersions (version, "1.4.3") <= 0)
        return;

    const auto tracks = root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);

    if (! tracks.isValid())
        return;

    // A std::function, because a lambda needs a name it can call to visit the children in turn.
    std::function<void (juce::ValueTree)> visit = [&] (juce::ValueTree node)
    {
        if (node.hasType (IDs::singleTrigger))
        {
            if ((int) node[IDs::triggerType] != 2)
                return;

            // The search includes outputs made for earlier triggers, so triggers with the same
            // address and port share one. Three triggers, two to port 8000 and one to port 8001 on
            // the same address, lead to two outputs.
            for (const auto& output : outputs)
            {
                if (output.hasType (IDs::oscOutput) && output[IDs::oscIp] == node[IDs::oscIpAddress]
                    && output[IDs::oscPort] == node[IDs::oscPort])
                {
                    node.setProperty (IDs::oscOutputId, output[IDs::oscOutputId], nullptr);
                    node.setProperty (IDs::oscOutputIndex, output[IDs::oscOutputIndex], nullptr);
                    return;
                }
            }

            juce::ValueTree made;

            // The warning is off, since a full list would otherwise open a dialog for each trigger
            // left. When no index is free the trigger keeps its own address and port, because
            // these are removed only after the output exists.
            if (! addOutput (node[IDs::oscIpAddress].toString(), node[IDs::oscPort], false, &made))
                return;

            node.removeProperty (IDs::oscIpAddress, nullptr);
            node.removeProperty (IDs::oscPort, nullptr);
            node.setProperty (IDs::oscOutputId, made[IDs::oscOutputId], nullptr);
            node.setProperty (IDs::oscOutputIndex, made[IDs::oscOutputIndex], nullptr);
            return;
        }

        static const juce::Identifier walked[] = { IDs::timelineNode, IDs::regularTracksNode, IDs::groupTrackNode,
                                                   IDs::noteTrackNode, IDs::triggerTrackNode, IDs::contentSets,
                                                   IDs::contentSet, IDs::noteNode, IDs::triggersNode };

        // The walk goes down only through the node types listed; a trigger below another type of
        // node is not reached.
        if (std::find (std::begin (walked), std::end (walked), node.getType()) == std::end (walked))
            return;

        for (auto child : node)
            visit (child);
    };

    visit (tracks);
}

//==============================================================================
void OscPreferences::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const auto text = [&g] (const juce::String& s, juce::Colour colour, float height, juce::Rectangle<int> area,
                            juce::Justification just)
    {
        g.setColour (colour);
        g.setFont (juce::Font (height));
        g.drawText (s, area, just, true);
    };

    // The captions are placed relative to their controls and follow them when resized() changes;
    // the outputs' title and headings below have fixed places.
    const auto sw = enableSwitch->getBounds();
    text ("Receive OSC", juce::Colours::white, 16.0f, { sw.getX() - 200, sw.getY(), 195, sw.getHeight() },
          juce::Justification::right);

    const juce::Colour caption (0xff646464);
    text ("Network adapter", caption, 12.0f, { adapterBox.getX(), adapterBox.getY() - 20, 100, 15 },
          juce::Justification::centredLeft);
    text ("UDP Port", caption, 12.0f, { inputPortLabel.getX(), inputPortLabel.getY() - 20, 100, 15 },
          juce::Justification::centredLeft);
    text ("OSC Prefix", caption, 12.0f, { inputPrefixLabel.getX(), inputPrefixLabel.getY() - 20, 100, 15 },
          juce::Justification::centredLeft);
    text ("Allowed senders (IPv4 addresses separated by commas; empty: any sender)", caption, 12.0f,
          { allowedSendersLabel.getX(), allowedSendersLabel.getY() - 17, allowedSendersLabel.getWidth(), 15 },
          juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xff3c3c3c));
    // A component paints before its children, so these fields lie behind the labels' text.
    for (auto* label : { &inputPortLabel, &inputPrefixLabel, &allowedSendersLabel })
        g.fillRoundedRectangle (label->getBounds().toFloat(), 5.0f);

    text ("OSC Outputs", juce::Colours::white, 16.0f, { 20, 180, 200, 20 }, juce::Justification::left);

    // The headings must match the columns of OscOutputRow::resized(), shifted by the viewport's x
    // of 5. The name column starts at 75 + 5 = 80 and its heading at 85; the port starts at 293
    // and its heading at 299.
    const juce::Colour header (0xffc8c8c8);
    text ("Block", header, 12.0f, { 8, 210, 120, 20 }, juce::Justification::centredLeft);
    text ("MA3", header, 12.0f, { 47, 210, 120, 20 }, juce::Justification::centredLeft);
    text ("Name", header, 12.0f, { 85, 210, 120, 20 }, juce::Justification::centredLeft);
    text ("IP", header, 12.0f, { 189, 210, 110, 20 }, juce::Justification::centredLeft);
    text ("Port", header, 12.0f, { 299, 210, 60, 20 }, juce::Justification::centredLeft);
    text ("Prefix", header, 12.0f, { 354, 210, 100, 20 }, juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawLine (15.0f, 232.0f, (float) (w - 20), 233.0f, 1.0f);
}

void OscPreferences::resized()
{
    const int w = getWidth(), h = getHeight();
    enableSwitch->setBounds (105, 20, 35, 20);
    adapterBox.setBounds (20, 80, 160, 30);
    inputPortLabel.setBounds (195, 80, 50, 30);
    inputPrefixLabel.setBounds (260, 80, w - 280, 30);
    // The allowed senders sit under the input settings, above the outputs' title.
    allowedSendersLabel.setBounds (20, 137, w - 40, 26);
    outputViewport.setBounds (5, 240, w - 10, h - 260);
    // Keeps the container's position, so the scroll offset survives, and its height, which
    // layoutRows() sets from the number of rows. Only the width follows the page: at 500 the
    // viewport is 490 wide and the rows are 482.
    rowContainer.setBounds (rowContainer.getX(), rowContainer.getY(), outputViewport.getWidth() - 8,
                            rowContainer.getHeight());

    // Only the size changes; the vertical places given by layoutRows() stay.
    for (auto& [id, row] : rows)
        row->setSize (rowContainer.getWidth(), 30);

    addButton.setBounds (w - 43, 205, 25, 25);
}
