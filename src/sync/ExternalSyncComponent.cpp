/*
 * Binds the project's external sync settings to a panel of controls and to the receive side. The
 * constructor completes the stored nodes, builds the controls, fills the selectors, applies each
 * stored property and only then starts the receiver. Afterwards the tree is the single path: a
 * control writes a property, the tree listener passes it to applySyncProperty, and that updates
 * the receiver, the settings shared with the audio callback, the LTC decoder or the shell.
 * Selectors and labels follow the tree without notifications, so showing a value does not write it
 * back. Values that other threads read are handed over as atomics.
 */
#include "sync/ExternalSyncComponent.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "ui/DecimalInputFilter.h"
#include "sync/LtcDecoderState.h"

#include <cmath>

namespace
{
const juce::Identifier midiDeviceIdentifier ("midijuce::Identifier");

// A missing property is a void var and reads as false.
bool readBool (const juce::var& value)
{
    return static_cast<bool> (value);
}

// The fallback covers NaN and infinity only. Text without a number converts to 0, which is finite
// and is returned as it is.
double readFiniteDouble (const juce::var& value, double fallback)
{
    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? number : fallback;
}

/** The machine's IPv4 addresses as the adapter selectors list them. */
juce::StringArray localIPv4Addresses()
{
    juce::StringArray addresses;

    // `false` leaves the IPv6 addresses out. An address reported by two adapters is listed once.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        addresses.addIfNotAlreadyThere (address.toString());

    return addresses;
}

// Shows the first item with this text. Both selections are silent, or onChange would write the
// box's text back into the tree. Without a match id 0 clears the selection, while the stored text
// stays in the project.
void selectItemWithText (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
    {
        if (box.getItemText (i) == text)
        {
            box.setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    }

    box.setSelectedId (0, juce::dontSendNotification);
}
} // namespace

//==============================================================================
ExternalSyncComponent::ExternalSyncComponent (juce::ValueTree projectRoot, juce::ValueTree inMemoryTree,
                                              LtcDecoderState* decoder, ShellConnections connections,
                                              juce::UndoManager* undo, ExternalSyncSettings& settings,
                                              double deviceSampleRate, int deviceBlockSize)
    : undoManager (undo), syncSettings (settings), ltcDecoder (decoder), shell (std::move (connections))
{
    // Made in the body, not in the initialiser list: `stoppedTransport` is declared after
    // `receiver` and has its value only once all members are initialised.
    receiver = std::make_unique<TimecodeReceiver> (syncSettings, ltcDecoder,
                                                   shell.transportState != nullptr ? *shell.transportState : stoppedTransport);
    // Both handlers are in place before any MIDI input or the receive thread is started, since
    // they are called from those threads.
    receiver->onSourceChanged = shell.onSourceChanged;
    receiver->onMmcLocate = shell.onMmcLocate;

    // Start values until the stored settings are applied.
    syncSettings.offsetSeconds.store (0.0);
    syncSettings.ltcInputChannel.store (-1);

    // This node and the MIDI inputs are looked up, not created. If one is missing the tree stays
    // invalid, which counts as having no children, so the selector is simply empty.
    audioInputsNode = inMemoryTree.getChildWithName (IDs::activeAudioInputs);
    auto settingsNode = projectRoot.isValid() ? getOrAppendChild (projectRoot, IDs::settingsNode) : juce::ValueTree (IDs::settingsNode);
    midiInputsNode = settingsNode.getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiInputs);

    // Must come before buildControls, which binds the switches and the LTC rate box to the
    // properties of this node.
    buildSyncNode (projectRoot);

    tcNetNode = getOrAppendChild (settingsNode, IDs::tcNetSettings);

    // Completed with the defaults, never through the undo history.
    if (! tcNetNode.hasProperty (IDs::tcNetEnabled))
        tcNetNode.setProperty (IDs::tcNetEnabled, false, nullptr);
    if (! tcNetNode.hasProperty (IDs::tcNetIp))
        tcNetNode.setProperty (IDs::tcNetIp, "127.0.0.1", nullptr);

    buildControls();

    // Listening starts once the controls and `numberFields` exist, because the handlers use them.
    syncNode.addListener (this);
    audioInputsNode.addListener (this);
    midiInputsNode.addListener (this);
    tcNetNode.addListener (this);

    // The lists are filled before the stored properties are applied: applying a name or an address
    // selects among the items already present.
    fillAudioInputs();
    fillMidiInputs();
    fillAdapters();

    // The listener reports changes only, so stored values are pushed once by hand. buildSyncNode
    // has put in every default, so each setting gets applied even for an empty project.
    for (int i = 0; i < syncNode.getNumProperties(); ++i)
        applySyncProperty (syncNode.getPropertyName (i));

    if (tcNetAdapterBox.getNumItems() > 0)
        selectTcNetAdapter();

    // Runs after the loop so that the decoder is configured with the stored rate and variable
    // speed. If the given device values are refused, the decoder keeps the configuration the loop
    // made with the 44100 Hz default.
    audioDeviceStarted (deviceSampleRate, deviceBlockSize);

    // The view keeps a reference to the receiver, so it has to go first. The names are read from
    // the node at each call, so a changed selection needs no further message to the view.
    chaseStatus = std::make_unique<ChaseStatusView> (*receiver, [this]
    {
        return std::pair<juce::String, juce::String> (syncNode[IDs::midiName].toString(), syncNode[IDs::audioInput].toString());
    });
    addAndMakeVisible (*chaseStatus);

    // Last step: from here on another thread uses what was set above.
    receiver->startReceiving();
}

ExternalSyncComponent::~ExternalSyncComponent()
{
    // The timer and the view both use the receiver, so they end before it is stopped; the
    // listeners and the members they refer to go after that.
    stopTimer();
    chaseStatus = nullptr;
    receiver->stopReceiving();

    syncNode.removeListener (this);
    audioInputsNode.removeListener (this);
    midiInputsNode.removeListener (this);
    tcNetNode.removeListener (this);
}

// Leaves `syncNode` with all known properties, stored values winning over defaults. A project that
// stores only a pre-roll of 2.5 keeps the 2.5 and gains the other fourteen defaults. Nothing here
// goes through the undo history, so an undo cannot take the defaults away again.
void ExternalSyncComponent::buildSyncNode (juce::ValueTree projectRoot)
{
    juce::ValueTree fresh (IDs::externalSync);
    fresh.setProperty (IDs::midiName, "", nullptr);
    fresh.setProperty (IDs::ipAddress, "", nullptr);
    fresh.setProperty (IDs::ltcEnabled, false, nullptr);
    fresh.setProperty (IDs::artnetEnabled, false, nullptr);
    fresh.setProperty (IDs::mtcEnabled, false, nullptr);
    fresh.setProperty (IDs::mmcEnabled, false, nullptr);
    fresh.setProperty (IDs::variableSpeedEnabled, false, nullptr);
    fresh.setProperty (IDs::infinityRollEnabled, false, nullptr);
    // The only switch that starts on. It has no control on this panel and reaches the shell
    // through onOpenToTimecode.
    fresh.setProperty (IDs::externalSyncEnabled, true, nullptr);
    fresh.setProperty (IDs::preRoll, 1.0, nullptr);
    fresh.setProperty (IDs::afterRoll, 1.0, nullptr);
    fresh.setProperty (IDs::driftTolerance, 0.05, nullptr);
    fresh.setProperty (IDs::offset, 0, nullptr);
    fresh.setProperty (IDs::audioInput, "", nullptr);
    // An item id of `ltcFpsBox`, not a frame rate: 1 is 24 FPS.
    fresh.setProperty (IDs::ltcFpsIndex, 1, nullptr);

    auto stored = projectRoot.getChildWithName (IDs::externalSync);

    if (! stored.isValid())
    {
        // Without a valid project the node stays detached, and the panel works on it all the same.
        syncNode = fresh;

        if (projectRoot.isValid())
            projectRoot.appendChild (syncNode, nullptr);

        return;
    }

    // Stored properties with names not listed above are carried over too. This matters because
    // copyPropertiesFrom removes whatever its source lacks.
    for (int i = 0; i < stored.getNumProperties(); ++i)
    {
        const auto name = stored.getPropertyName (i);
        fresh.setProperty (name, stored[name], nullptr);
    }

    // The values are copied into the existing node instead of replacing it, so other holders of
    // that node keep seeing the same data.
    stored.copyPropertiesFrom (fresh, nullptr);
    syncNode = stored;
}

//==============================================================================
void ExternalSyncComponent::buildControls()
{
    const auto makeSwitch = [this] (std::unique_ptr<ZorButtonSlider>& control, juce::Value& value, juce::ValueTree node,
                                    const juce::Identifier& key, juce::UndoManager* undo)
    {
        // The Value now shares its source with the property: writing it sets the property, through
        // `undo` where given, and an undo or a loaded value shows up in it.
        value.referTo (node.getPropertyAsValue (key, undo));
        control = std::make_unique<ZorButtonSlider> (value);
        addAndMakeVisible (*control);
    };

    makeSwitch (ltcSwitch, ltcValue, syncNode, IDs::ltcEnabled, undoManager);
    makeSwitch (mtcSwitch, mtcValue, syncNode, IDs::mtcEnabled, undoManager);
    makeSwitch (mmcSwitch, mmcValue, syncNode, IDs::mmcEnabled, undoManager);
    makeSwitch (artNetSwitch, artNetValue, syncNode, IDs::artnetEnabled, undoManager);
    // The TCNet settings are kept out of the undo history, here as in the adapter selector.
    makeSwitch (tcNetSwitch, tcNetValue, tcNetNode, IDs::tcNetEnabled, nullptr);
    makeSwitch (variableSpeedSwitch, variableSpeedValue, syncNode, IDs::variableSpeedEnabled, undoManager);
    makeSwitch (infiniteRollSwitch, infiniteRollValue, syncNode, IDs::infinityRollEnabled, undoManager);

    audioInputBox.setTextWhenNothingSelected ("No input selected");
    audioInputBox.setTextWhenNoChoicesAvailable ("No inputs available");
    // The name is stored, not the position, so the choice survives a changed order of inputs.
    // selectAudioInput turns it back into a channel when the property change arrives.
    audioInputBox.onChange = [this] { syncNode.setProperty (IDs::audioInput, audioInputBox.getText(), undoManager); };

    midiInputBox.setTextWhenNothingSelected ("No input selected");
    midiInputBox.setTextWhenNoChoicesAvailable ("No inputs available");
    midiInputBox.onChange = [this] { syncNode.setProperty (IDs::midiName, midiInputBox.getText(), undoManager); };

    artNetAdapterBox.setTextWhenNothingSelected ("No adapter selected");
    artNetAdapterBox.setTextWhenNoChoicesAvailable ("No adapters available");
    artNetAdapterBox.onChange = [this] { syncNode.setProperty (IDs::ipAddress, artNetAdapterBox.getText(), undoManager); };

    tcNetAdapterBox.setTextWhenNothingSelected ("Select network adapter");
    tcNetAdapterBox.setTextWhenNoChoicesAvailable ("No network adapters available");
    tcNetAdapterBox.onChange = [this] { tcNetNode.setProperty (IDs::tcNetIp, tcNetAdapterBox.getText(), nullptr); };

    // The ids are the stored `ltcFpsIndex` values and must agree with ltcRateForIndex. They start
    // at 1 because a combo box uses 0 for no selection.
    ltcFpsBox.addItem ("24 FPS", 1);
    ltcFpsBox.addItem ("25 FPS", 2);
    ltcFpsBox.addItem ("29.97 FPS DF", 3);
    ltcFpsBox.addItem ("30 FPS", 4);
    ltcFpsBox.getSelectedIdAsValue().referTo (syncNode.getPropertyAsValue (IDs::ltcFpsIndex, undoManager));

    for (auto* box : { &audioInputBox, &midiInputBox, &artNetAdapterBox, &tcNetAdapterBox, &ltcFpsBox })
        addAndMakeVisible (*box);

    // Decimals, minimum, maximum and whether a minus sign may be typed; times are in seconds. The
    // offset reaches 23 hours either way (23 * 3600 = 82800). applySyncProperty clamps with the
    // same limits.
    numberFields = { NumberField { &preRollField, IDs::preRoll, 1, 0.1, 10.0, false },
                     NumberField { &postRollField, IDs::afterRoll, 1, 0.1, 10.0, false },
                     NumberField { &offsetField, IDs::offset, 2, -82800.0, 82800.0, true },
                     NumberField { &driftToleranceField, IDs::driftTolerance, 2, 0.01, 1.0, false } };

    for (const auto& field : numberFields)
        setupNumberField (field);
}

// `field` must be an element of `numberFields`: onTextChange keeps a reference to it for as long
// as the label lives, so a temporary or a copy would dangle.
void ExternalSyncComponent::setupNumberField (const NumberField& field)
{
    auto& label = *field.label;
    // Opens on a single click, and losing the focus keeps the typed text.
    label.setEditable (true, false, false);
    label.onEditorShow = [&label, allowNegative = field.allowNegative]
    {
        if (auto* editor = label.getCurrentTextEditor())
        {
            // A label makes a new editor for each edit, so the filter is set every time; `true`
            // gives the editor its ownership.
            editor->setInputFilter (new DecimalInputFilter (allowNegative, -1), true);
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
    label.onTextChange = [this, &field]
    {
        const auto value = parseClampedNumber (field.label->getText(), field.decimals, field.minimum, field.maximum);
        syncNode.setProperty (field.key, value, undoManager);
        // Needed even though applySyncProperty shows the number too: a tree sends no message for
        // an unchanged value. If 2.5 is stored and "2.50" parses to 2.5, only this call restores
        // the label to "2.5".
        showNumber (field);
    };
    addAndMakeVisible (label);
}

// Null for a key without a number field. applySyncProperty uses the result unchecked because it
// asks only for keys in the table; a new key there needs an entry in `numberFields`.
const ExternalSyncComponent::NumberField* ExternalSyncComponent::fieldFor (const juce::Identifier& key) const
{
    for (const auto& field : numberFields)
        if (field.key == key)
            return &field;

    return nullptr;
}

void ExternalSyncComponent::showNumber (const NumberField& field)
{
    const auto value = readFiniteDouble (syncNode[field.key], 0.0);
    // Silent, or the rounded text would come back through onTextChange and be stored.
    field.label->setText (juce::String::formatted (field.decimals == 1 ? "%.1f" : "%.2f", value), juce::dontSendNotification);
}

//==============================================================================
void ExternalSyncComponent::fillAudioInputs()
{
    audioInputBox.clear (juce::dontSendNotification);

    // Item id is channel + 1, which selectAudioInput relies on.
    for (int i = 0; i < audioInputsNode.getNumChildren(); ++i)
        audioInputBox.addItem (audioInputsNode.getChild (i)[IDs::name].toString(), i + 1);

    selectAudioInput();
}

// Resolves the stored name to the child's position, which is the LTC channel. With "In 1" and "In
// 2" listed and "In 2" stored, i is 1: item id 2 is selected and channel 1 stored. The first of
// equal names wins. Without a match the channel is -1 and id 0 clears the box, but the name stays
// stored and is found again once the input returns.
void ExternalSyncComponent::selectAudioInput()
{
    const auto stored = syncNode[IDs::audioInput].toString();
    int channel = -1;

    for (int i = 0; i < audioInputsNode.getNumChildren(); ++i)
    {
        if (audioInputsNode.getChild (i)[IDs::name].toString() == stored)
        {
            channel = i;
            break;
        }
    }

    audioInputBox.setSelectedId (channel + 1, juce::dontSendNotification);
    syncSettings.ltcInputChannel.store (channel);
}

int ExternalSyncComponent::getLtcInputChannel() const noexcept
{
    return syncSettings.ltcInputChannel.load();
}

void ExternalSyncComponent::fillMidiInputs()
{
    midiInputBox.clear (juce::dontSendNotification);

    for (int i = 0; i < midiInputsNode.getNumChildren(); ++i)
        midiInputBox.addItem (midiInputsNode.getChild (i)[IDs::name].toString(), i + 1);

    selectItemWithText (midiInputBox, syncNode[IDs::midiName].toString());
}

// Called from the constructor only, so the addresses are those present when the panel was made. It
// selects nothing: the Art-Net choice follows when `ipAddress` is applied, the TCNet one through
// selectTcNetAdapter.
void ExternalSyncComponent::fillAdapters()
{
    const auto addresses = localIPv4Addresses();
    artNetAdapterBox.clear (juce::dontSendNotification);
    tcNetAdapterBox.clear (juce::dontSendNotification);

    for (int i = 0; i < addresses.size(); ++i)
    {
        artNetAdapterBox.addItem (addresses[i], i + 1);
        tcNetAdapterBox.addItem (addresses[i], i + 1);
    }

    // Offered for Art-Net only. The id -1 cannot collide with the addresses, numbered from 1.
    artNetAdapterBox.addItem (TimecodeReceiver::everyAdapterText, -1);
}

// Unlike selectItemWithText it falls back to the first adapter, with notification. When that
// changes the selection, onChange stores the address and the listener enters this method again;
// the second pass finds its match, selects silently and returns, which ends the recursion.
void ExternalSyncComponent::selectTcNetAdapter()
{
    const auto stored = tcNetNode[IDs::tcNetIp].toString();

    for (int i = 0; i < tcNetAdapterBox.getNumItems(); ++i)
    {
        if (tcNetAdapterBox.getItemText (i) == stored)
        {
            tcNetAdapterBox.setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    }

    // A stored adapter this machine lacks: the first one is taken (and stored).
    if (tcNetAdapterBox.getNumItems() > 0)
        tcNetAdapterBox.setSelectedItemIndex (0, juce::sendNotificationSync);
}

//==============================================================================
int ExternalSyncComponent::ltcRateForIndex (int index) noexcept
{
    // 29.97 drop-frame counts 30 frames to the nominal second, so index 3 shares the default with
    // 4 and with any unknown index.
    switch (index)
    {
        case 1:  return 24;
        case 2:  return 25;
        default: return 30;
    }
}

void ExternalSyncComponent::audioDeviceStarted (double sampleRate, int blockSize)
{
    // Written as a negated range so that a NaN rate is refused too. A refused call leaves the
    // previous rate, block size and decoder configuration in force.
    if (! (sampleRate >= LtcDecoderState::minDeviceSampleRate && sampleRate <= LtcDecoderState::maxDeviceSampleRate) || blockSize <= 0)
        return;

    deviceRate.store (sampleRate);
    deviceBlock.store (blockSize);
    // Truncated to whole milliseconds: 512 samples at 44100 Hz last 11.6 ms and give 11.
    receiver->setLtcBlockDurationMs (static_cast<int> (blockSize * 1000.0 / sampleRate));
    configureLtcDecoder();
}

// Passes the complete set each time, so a caller first stores the one value it changed. The values
// are atomics because audioDeviceStarted may come from any thread.
void ExternalSyncComponent::configureLtcDecoder()
{
    if (ltcDecoder != nullptr)
        ltcDecoder->configure (deviceRate.load(), ltcNominalRate.load(), syncSettings.variableSpeed.load());
}

//==============================================================================
void ExternalSyncComponent::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // One listener serves four trees, and a tree also reports changes of its descendants, so each
    // branch checks the node as well as the property.
    if (node == syncNode)
    {
        applySyncProperty (property);
        return;
    }

    // This property is the signal that the input list is complete. Children added to or removed
    // from `activeAudioInputs` are not acted on one by one.
    if (node == audioInputsNode && property == IDs::updateAudioConfig)
    {
        fillAudioInputs();
        return;
    }

    if (node == tcNetNode && property == IDs::tcNetIp)
    {
        selectTcNetAdapter();
        return;
    }

    // Concerns an input that is already listed: its name is unchanged, so the receiver is told but
    // the selector needs no refill.
    if (property == midiDeviceIdentifier && node.getParent() == midiInputsNode)
        receiver->midiInputReappeared (node[IDs::name].toString());
}

void ExternalSyncComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    // Additions to the other trees listened to end here.
    if (parent != midiInputsNode)
        return;

    fillMidiInputs();
    // The stored name is handed over again, so a chosen input that was absent can be taken up when
    // it appears.
    receiver->listenToMidiInput (syncNode[IDs::midiName].toString());
}

void ExternalSyncComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // The child has already left the parent when this message comes, so the refilled list no
    // longer has it.
    valueTreeChildAdded (parent, child);
}

// Brings one property of `syncNode` into effect, both at start and on each later change. It reads
// the node, not the controls, so edits, undo and loaded values take the same way. Unknown names
// are ignored.
void ExternalSyncComponent::applySyncProperty (const juce::Identifier& property)
{
    const auto value = syncNode[property];

    if (property == IDs::externalSyncEnabled)
    {
        if (shell.onOpenToTimecode)
            shell.onOpenToTimecode (readBool (value));
    }
    else if (property == IDs::preRoll || property == IDs::afterRoll || property == IDs::driftTolerance)
    {
        const auto* field = fieldFor (property);
        showNumber (*field);

        // A hand-edited project cannot widen the windows beyond what the fields allow.
        const auto seconds = juce::jlimit (field->minimum, field->maximum, readFiniteDouble (value, field->minimum));
        // Seconds to whole milliseconds: a drift tolerance of 0.05 becomes 50, a pre-roll of 1.0
        // becomes 1000. A value that is not finite was replaced by the field's minimum, so such a
        // pre-roll gives 100.
        const auto ms = static_cast<int> (static_cast<float> (seconds) * 1000.0f);
        // A reference to one of the receiver's own values, so the exchange below changes the
        // receiver directly.
        auto& copy = property == IDs::preRoll ? receiver->preRollMs
                   : property == IDs::afterRoll ? receiver->postRollMs
                                                : receiver->driftToleranceMs;
        copy.exchange (ms);
    }
    else if (property == IDs::offset)
    {
        const auto* field = fieldFor (property);
        showNumber (*field);
        const auto seconds = juce::jlimit (field->minimum, field->maximum, readFiniteDouble (value, 0.0));

        // The new offset and the shell's reaction to it form one step for whoever takes this
        // mutex. It is not recursive: an onOffsetChanged handler that locks it again would
        // deadlock.
        const std::lock_guard<std::mutex> lock (transportSourceMutex);
        syncSettings.offsetSeconds.store (seconds);

        if (shell.onOffsetChanged)
            shell.onOffsetChanged();
    }
    else if (property == IDs::ipAddress)
    {
        // Kept in a member because the receiver may not accept the text at once; the timer then
        // offers it again every 100 ms. Each attempt reads the member, so after a quick second
        // change the newest address is the one handed over.
        pendingAdapterText = value.toString();

        if (! receiver->setArtNetAdapter (pendingAdapterText))
            startTimer (100);

        selectItemWithText (artNetAdapterBox, pendingAdapterText);
    }
    else if (property == IDs::audioInput)
    {
        selectAudioInput();
    }
    else if (property == IDs::midiName || property == IDs::mtcEnabled || property == IDs::mmcEnabled)
    {
        // Three properties share this branch, so name and switches are read from the node; `value`
        // may be any of them. The switches are stored before the input is handed over.
        receiver->mtcEnabled.store (readBool (syncNode[IDs::mtcEnabled]));
        receiver->mmcEnabled.store (readBool (syncNode[IDs::mmcEnabled]));
        receiver->listenToMidiInput (syncNode[IDs::midiName].toString());
        receiver->settingsChanged();
        selectItemWithText (midiInputBox, syncNode[IDs::midiName].toString());
    }
    else if (property == IDs::artnetEnabled)
    {
        // Stored first, so that the rebind requested next finds the new state.
        receiver->artNetEnabled.store (readBool (value));
        receiver->requestArtNetRebind();
    }
    else if (property == IDs::ltcEnabled)
    {
        syncSettings.ltcEnabled.store (readBool (value));
        receiver->settingsChanged();
    }
    else if (property == IDs::variableSpeedEnabled)
    {
        // Stored first, because configureLtcDecoder reads it back.
        syncSettings.variableSpeed.store (readBool (value));
        configureLtcDecoder();
    }
    else if (property == IDs::infinityRollEnabled)
    {
        if (shell.onInfiniteRollChanged)
            shell.onInfiniteRollChanged (readBool (value));
    }
    else if (property == IDs::ltcFpsIndex)
    {
        ltcNominalRate.store (ltcRateForIndex (static_cast<int> (value)));
        configureLtcDecoder();
    }
}

void ExternalSyncComponent::timerCallback()
{
    // An accepted text ends the retries.
    if (receiver->setArtNetAdapter (pendingAdapterText))
        stopTimer();
}

//==============================================================================
void ExternalSyncComponent::resized()
{
    const int w = getWidth();
    const int switchX = static_cast<int> (0.4 * w);
    // The y positions are repeated in paint for the captions; move both together.
    const std::pair<ZorButtonSlider*, int> switches[] {
        { ltcSwitch.get(), 100 }, { mtcSwitch.get(), 150 }, { mmcSwitch.get(), 190 }, { artNetSwitch.get(), 240 },
        { tcNetSwitch.get(), 290 }, { variableSpeedSwitch.get(), 360 }, { infiniteRollSwitch.get(), 400 },
    };

    for (const auto& [control, y] : switches)
        control->setBounds (switchX, y, 40, 20);

    // The right half with a margin of 25 on each side: at a width of 600 the boxes start at 325
    // and are 250 wide, ending at 575.
    const int boxX = static_cast<int> (0.5 * w + 25), boxWidth = static_cast<int> (0.5 * w - 50);
    audioInputBox.setBounds (boxX, 98, boxWidth, 24);
    midiInputBox.setBounds (boxX, 168, boxWidth, 24);
    artNetAdapterBox.setBounds (boxX, 238, boxWidth, 24);
    tcNetAdapterBox.setBounds (boxX, 288, boxWidth, 24);
    ltcFpsBox.setBounds (boxX, 358, boxWidth, 24);

    // Four columns between margins of 30. At a width of 600, q is 135: the fields start at 30,
    // 165, 300 and 435. The first three are 2 pixels narrower, leaving a gap before the next; the
    // last takes the full 135 and ends at 570.
    const double q = (w - 60) * 0.25;
    preRollField.setBounds (30, 480, static_cast<int> (q - 2), 24);
    postRollField.setBounds (static_cast<int> (30 + q), 480, static_cast<int> (q - 2), 24);
    offsetField.setBounds (static_cast<int> (0.5 * w), 480, static_cast<int> (q - 2), 24);
    driftToleranceField.setBounds (static_cast<int> (0.5 * w + q), 480, static_cast<int> (q), 24);

    // Below the fields: what the chase follows.
    if (chaseStatus != nullptr)
        chaseStatus->setBounds (30, chaseStatusTop, std::max (0, w - 60), chaseStatusHeight);
}

void ExternalSyncComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (juce::Colour (0x331e1e32));

    g.setColour (juce::Colours::white);
    const std::pair<const char*, int> captions[] { { "LTC", 100 }, { "MTC", 150 }, { "MMC", 190 }, { "Art-Net", 240 }, { "TCNet", 290 } };

    for (const auto& [text, y] : captions)
        g.drawText (text, 40, y, 150, 20, juce::Justification::centredLeft);

    g.drawText ("Variable speed", 40, 360, 250, 20, juce::Justification::centredLeft);
    g.drawText ("Infinite post-roll", 40, 400, 250, 20, juce::Justification::centredLeft);

    g.setFont (16.0f);
    g.drawText ("External synchronization", 0, 30, w, 30, juce::Justification::centred);

    g.setFont (12.0f);
    g.setColour (juce::Colour (0xff787878));

    for (const auto* box : { &audioInputBox, &midiInputBox, &artNetAdapterBox, &tcNetAdapterBox, &ltcFpsBox })
    {
        // Both adapter selectors share the last caption.
        const char* text = box == &audioInputBox ? "Audio input" : box == &midiInputBox ? "MIDI input"
                         : box == &ltcFpsBox ? "Variable speed LTC FPS" : "Adapter IP-Address";
        // Placed from the box's bounds, so it follows resized without numbers of its own.
        g.drawText (text, box->getX(), box->getY() - 10, 150, 10, juce::Justification::centredLeft);
    }

    const std::pair<const juce::Label*, const char*> fieldCaptions[] {
        { &preRollField, "Pre Roll" }, { &postRollField, "Post Roll" }, { &offsetField, "Offset" }, { &driftToleranceField, "Drift Tolerance" },
    };

    for (const auto& [field, text] : fieldCaptions)
        g.drawText (text, field->getX() + 3, field->getY() - 15, 150, 10, juce::Justification::centredLeft);

    // One dark strip behind the four fields, rounded at both ends.
    g.setColour (juce::Colour (0xff232328));
    // The two middle fields are plain rectangles. Labels are child components and are drawn after
    // this, on top of the strip.
    for (const auto* field : { &postRollField, &offsetField })
        g.fillRect (field->getBounds());

    juce::Path ends;
    // The flags round the top left, top right, bottom left and bottom right corner in that order:
    // here the left pair, below the right pair.
    ends.addRoundedRectangle (static_cast<float> (preRollField.getX()), static_cast<float> (preRollField.getY()),
                              static_cast<float> (preRollField.getWidth()), static_cast<float> (preRollField.getHeight()),
                              5.0f, 5.0f, true, false, true, false);
    ends.addRoundedRectangle (static_cast<float> (driftToleranceField.getX()), static_cast<float> (driftToleranceField.getY()),
                              static_cast<float> (driftToleranceField.getWidth()), static_cast<float> (driftToleranceField.getHeight()),
                              5.0f, 5.0f, false, true, false, true);
    g.fillPath (ends);

    g.setColour (juce::Colour (0x805a5a5a));
    // Narrower panels would give the line no width or a negative one; the same holds for the
    // dividers below.
    if (w > 100)
        g.fillRect (50, 75, w - 100, 1);
    if (w > 60)
        for (const int y : { 130, 220, 270, 320 })
            g.fillRect (30, y, w - 60, 1);
}
