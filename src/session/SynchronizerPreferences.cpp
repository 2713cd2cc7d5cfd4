/*
 * Builds the settings page for hosting a session, together with its list of client rows and the
 * sheet of QR codes that hand out the client addresses. Nearly all state lives in the settings
 * tree: controls write properties there, and the page's listener callbacks turn changes into a new
 * address list, logo, cover or row list. Rows are joined from two sources, the server's live
 * client records and the stored connection nodes, by a rebuild posted to the message loop. Each
 * row edits its own node directly, and the page and its rows look presets up in the project tree
 * whenever they need them.
 */
#include "session/SynchronizerPreferences.h"

#include "ui/BrowserLauncher.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "session/PresetsViewport.h"
#include "session/SynchronizerClass.h"
#include "ui/DialogService.h"

#include <qrcodegen.hpp>

#include <set>

namespace
{
    const juce::Colour greyText { 0xff646464 }, columnText { 0xffc8c8c8 }, lineColour { 0xff3c3c3c };
    const juce::Colour rememberedColour = juce::Colour (0xff008000).withAlpha ((juce::uint8) 0xcc);
    const juce::Colour absentColour { 0xccffa500 };

    /** The PIN digits written when a project has none (any fixed digits do). */
    constexpr int defaultPinDigits[] = { 5, 1, 5, 6 };

    // Compared with >= in storeLogoFile, so a file of up to 1,000,000 bytes is stored byte for
    // byte and a larger one goes through the PNG re-encoding.
    constexpr int logoSizeLimit = 1000001;

    /** The machine's IPv4 addresses, each once, in the order the system lists its interfaces. */
    juce::StringArray machineAddresses()
    {
        juce::StringArray texts;
        for (const auto& address : juce::IPAddress::getAllAddresses (false))
            texts.addIfNotAlreadyThere (address.toString());
        return texts;
    }

    void setUpRowLabel (juce::Label& label)
    {
        label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
        label.setJustificationType (juce::Justification::centredLeft);
    }
}

//==============================================================================
void QrOverlay::paint (juce::Graphics& g)
{
    // The image is created uncleared, so the white fill below is needed both as the light modules
    // and as the result when encoding fails.
    juce::Image image (juce::Image::RGB, 300, 300, false);
    image.clear (image.getBounds(), juce::Colours::white);

    try
    {
        const auto code = qrcodegen::QrCode::encodeText (url.toRawUTF8(), qrcodegen::QrCode::Ecc::HIGH);
        const int n = code.getSize();
        // The pixel access lives only inside the try block, so it has been released before the
        // image is drawn.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        // Each pixel looks up the module it falls in, so the code fills the square edge to edge
        // for any module count. With n = 25 a module is exactly 12 pixels wide and x = 299 maps to
        // module 24; with n = 29 modules are 10 or 11 pixels wide. The index stays below n because
        // x stays below 300.
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
                if (code.getModule ((int) (x / 300.0 * n), (int) (y / 300.0 * n)))
                    pixels.setPixelColour (x, y, juce::Colours::black);
    }
    catch (const std::exception&)
    {
        // A text too long for any QR version: the square stays white.
    }

    g.drawImageAt (image, 0, 0);
}

//==============================================================================
QrSheet::QrSheet (const juce::StringArray& urls)
{
    for (const auto& url : urls)
        addAndMakeVisible (*codes.emplace_back (std::make_unique<QrOverlay> (url)));
    // Codes are 300 wide with gaps of 20, and the last one has no gap: three addresses give 3 *
    // 320 - 20 = 940. The list must not be empty, which showQrCode ensures by returning early when
    // there is no address.
    setSize (static_cast<int> (codes.size()) * 320 - 20, 330);
}

void QrSheet::resized()
{
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i]->setBounds (static_cast<int> (i) * 320, 0, 300, 300);
}

void QrSheet::paint (juce::Graphics& g)
{
    // The sheet itself draws the captions, under the codes: they start 6 below the 300 high square
    // and end at 326, inside the sheet's height of 330.
    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    for (auto& code : codes)
        g.drawText (code->url, code->getX(), code->getBottom() + 6, 300, 20, juce::Justification::centred, true);
}

//==============================================================================
ConnectionRow::ConnectionRow (juce::ValueTree n, SynchronizerPreferences& o)
    : node (std::move (n)), owner (o)
{
    setUpRowLabel (nameLabel);
    // The label is bound to the node's name, so an edit goes straight into the tree as an undoable
    // change, and the page hears it through its listener on the settings.
    nameLabel.getTextValue().referTo (node.getPropertyAsValue (IDs::name, owner.getUndoManager()));
    // A single click starts editing, and losing the focus keeps the typed text instead of
    // discarding it.
    nameLabel.setEditable (true, false, false);
    nameLabel.onEditorShow = [this]
    {
        // The label makes a new editor each time editing starts, so the justification has to be
        // set on every show.
        if (auto* editor = nameLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };

    setUpRowLabel (keyLabel);
    // This text is the row's identity: the page uses the same value as the key of its row map, so
    // it is shown but cannot be edited.
    keyLabel.setText (node[IDs::ip].toString(), juce::dontSendNotification);

    presetBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3c3c3c));
    // No preset: the tablet shows every lane, and says so with this word too.
    presetBox.setTextWhenNothingSelected ("Everything");

    setUpRowLabel (countLabel);
    countLabel.setText ("0", juce::dontSendNotification);

    rememberButton.setButtonText ("S");
    rememberButton.showToggleMarker = false;
    rememberButton.setClickingTogglesState (true);
    rememberButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x803c3c3c));
    rememberButton.setColour (juce::TextButton::buttonOnColourId, rememberedColour);
    // The toggle is the stored property itself. Switching it off for a client that is not
    // connected makes the page rebuild its list, and that rebuild drops both the row and its node.
    rememberButton.getToggleStateValue().referTo (node.getPropertyAsValue (IDs::connectionRemembered, owner.getUndoManager()));

    presetBox.onChange = [this] { presetChosen(); };
    refreshPresetChoice();
    rememberButton.onClick = [this] { setConnected (connected); };

    for (auto* child : std::initializer_list<juce::Component*> { &rememberButton, &nameLabel, &keyLabel, &presetBox, &countLabel })
        addAndMakeVisible (child);

    // Replays every stored property through the listener callback, so a new row takes its initial
    // state by the same path as later changes.
    for (int i = 0; i < node.getNumProperties(); ++i)
        valueTreePropertyChanged (node, node.getPropertyName (i));
    node.addListener (this);
}

ConnectionRow::~ConnectionRow()
{
    // The node can outlive the row, for instance in the undo history, so the row has to take
    // itself off before it goes.
    node.removeListener (this);
}

void ConnectionRow::refreshPresetChoice()
{
    // Refills the box from the project's presets and selects the one whose guid the node holds. Id
    // 1 is "Everything", the presets follow from 2 in tree order, and a stored guid that matches
    // none gets one extra item at the end. With three presets these are ids 2, 3 and 4, and the
    // extra item is 5. That item is left out of presetOfItem, which is how presetChosen tells it
    // apart.
    presetBox.clear (juce::sendNotificationAsync);
    presetOfItem.clear();
    presetBox.addItem ("Everything", 1);
    presetBox.addSeparator();

    const auto guid = node[IDs::guid].toString();
    bool matched = false;
    int id = 2;
    for (const auto& preset : SynchronizerPreferences::projectPresets())
    {
        const auto name = preset[IDs::name].toString();
        // A combo box does not accept an item with empty text, so a nameless preset appears as a
        // blank.
        presetBox.addItem (name.isNotEmpty() ? name : juce::String (" "), id);
        presetOfItem[id] = preset;
        // Only the first preset with the stored guid is selected, should the project hold
        // duplicates.
        if (guid.isNotEmpty() && ! matched && preset[IDs::guid].toString() == guid)
        {
            presetBox.setSelectedId (id, juce::sendNotificationAsync);
            matched = true;
        }
        ++id;
    }

    auto textColour = juce::Colours::white;
    if (guid.isEmpty())
    {
        presetBox.setSelectedId (1, juce::sendNotificationAsync);
    }
    else if (! matched)
    {
        // Shows the last name stored for this client, in orange, so the operator sees that the
        // assignment no longer leads to a preset of this project.
        const auto shown = node[presetNameProperty].toString();
        presetBox.addItem (shown.isNotEmpty() ? shown : juce::String ("Invalid Preset"), id);
        presetBox.setSelectedId (id, juce::sendNotificationAsync);
        textColour = juce::Colour (0xffffa500);
    }
    presetBox.setColour (juce::ComboBox::textColourId, textColour);
    presetBox.repaint();
}

void ConnectionRow::presetChosen()
{
    // Turns the selected item into a guid and writes it to the node. An empty guid stands for
    // "Everything"; the write then comes back through valueTreePropertyChanged, which refills the
    // box.
    const int id = presetBox.getSelectedId();
    juce::String chosen;

    if (id == 1)
    {
        chosen = {};
    }
    else if (const auto it = presetOfItem.find (id); it != presetOfItem.end())
    {
        // By position: of two presets with one name, the item chosen is the one meant.
        chosen = it->second[IDs::guid].toString();
    }
    else
    {
        // The extra item (a preset name the server reported): looked up by its text.
        const auto text = presetBox.getText();
        // Kept apart from the guid because an empty guid is itself a valid choice. If no preset
        // has the shown name, the early return leaves the stored guid alone; without it, the
        // notification that follows each refill would erase an assignment whose preset is missing.
        bool found = false;
        for (const auto& preset : SynchronizerPreferences::projectPresets())
        {
            if (preset[IDs::name].toString() == text)
            {
                chosen = preset[IDs::guid].toString();
                found = true;
                break;
            }
        }
        if (! found)
            return;
    }

    // The refill selects asynchronously, so this also runs after every refill: writing
    // only a changed guid keeps those runs out of the undo history.
    if (node[IDs::guid].toString() != chosen)
        node.setProperty (IDs::guid, chosen, owner.getUndoManager());
}

void ConnectionRow::setConnected (bool c)
{
    // The state is remembered even when the colour is not touched. If the row is marked as
    // remembered later, the property callback calls this again with the stored state and picks the
    // colour then: green for a connected client, orange for an absent one.
    connected = c;
    if (static_cast<bool> (node[IDs::connectionRemembered]))
    {
        rememberButton.setColour (juce::TextButton::buttonOnColourId, c ? rememberedColour : absentColour);
        rememberButton.repaint();
    }
}

void ConnectionRow::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears changes in descendants, so anything that is not this very node is
    // ignored.
    if (tree != node)
        return;

    if (property == IDs::name)
    {
        if (nameLabel.getText() != node[IDs::name].toString())
            nameLabel.setText (node[IDs::name].toString(), juce::dontSendNotification);
    }
    else if (property == IDs::connectionRemembered)
    {
        setConnected (connected);
    }
    else if (property == IDs::guid || property == presetNameProperty)
    {
        // The stored name matters here as well as the guid, because it is the text shown when the
        // guid matches no preset.
        refreshPresetChoice();
    }
}

void ConnectionRow::paint (juce::Graphics& g)
{
    // The row's position is read from the tree at each paint, so rows need no index of their own
    // when siblings come or go.
    const auto parent = node.getParent();
    paintStackedRow (g, getLocalBounds().toFloat(), parent.indexOf (node), parent.getNumChildren() - 1);
}

void ConnectionRow::resized()
{
    // These columns have to stay in step with the headings in SynchronizerPreferences::paint. The
    // headings use page coordinates while the list starts 10 further right, so the name column at
    // 43 here is at 53 on the page.
    const int w = getWidth(), h = getHeight();
    rememberButton.setBounds (5, 4, 28, h - 8);
    nameLabel.setBounds (43, 0, 160, h);
    keyLabel.setBounds (208, 0, 160, h);
    presetBox.setBounds (373, 4, 140, h - 8);
    countLabel.setBounds (w - 80, 0, 80, h);
}

//==============================================================================
SynchronizerPreferences::SynchronizerPreferences (juce::ValueTree synchronizerSettings, juce::UndoManager* um)
    : undoManager (um),
      settings (std::move (synchronizerSettings)),
      hostingValue (settings.getPropertyAsValue (IDs::synchronizerEnabled, nullptr))
{
    // Defaults, in this order; a stored value stays as it is.
    settings.setProperty (IDs::synchronizerIp, settings.getProperty (IDs::synchronizerIp, juce::String()), nullptr);
    // A write of this kind puts the stored value back, or the default if there is none, so later
    // reads find the property present. It passes no undo manager, so filling in defaults cannot be
    // undone.
    settings.setProperty (IDs::synchronizerEnabled, settings.getProperty (IDs::synchronizerEnabled, false), nullptr);
    settings.setProperty (IDs::requirePin, settings.getProperty (IDs::requirePin, true), nullptr);
    const juce::Identifier codes[] = { IDs::code1, IDs::code2, IDs::code3, IDs::code4 };
    for (int i = 0; i < 4; ++i)
        settings.setProperty (codes[i], settings.getProperty (codes[i], defaultPinDigits[i]), nullptr);

    // Runs before the settings listener is registered. The selection made here is announced
    // asynchronously, so it reaches the onChange handler assigned below once construction has
    // finished.
    updateClientAddress();

    adapterBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff3c3c3c));
    adapterBox.setTextWhenNothingSelected ("Select network adapter");
    adapterBox.setTextWhenNoChoicesAvailable ("No network adapters available");
    // Stores the item's text, not its id. "All adapters" equals no address, so updateClientAddress
    // falls back to item 1 for it; that selects the same text again, the property does not change,
    // and the exchange between box and property comes to rest.
    adapterBox.onChange = [this] { settings.setProperty (IDs::synchronizerIp, adapterBox.getText(), nullptr); };
    addAndMakeVisible (adapterBox);

    // One registration covers `RememberedConnections` and the presets below too
    // (a second one on a child would hear every change there twice).
    settings.addListener (this);

    addAndMakeVisible (hostingSwitch);
    hostingValue.addListener (this);

    // The cover is meant to sit above controls that are added after it, which is why it is always
    // on top.
    blockOverlay.setAlpha (0.5f);
    blockOverlay.setAlwaysOnTop (true);
    addAndMakeVisible (blockOverlay);
    // Registering a listener reports nothing about the present value, so the cover's first state
    // is set by a direct call.
    valueChanged (hostingValue);

    openBrowserButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    openQrButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    clearButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    selectButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    openBrowserButton.onClick = [this]
    {
        if (clientUrl.isEmpty())
            return;

        // The address is copied into the callback, and the page is not captured: the message names
        // the address that was tried even if the adapter changes or the page closes in the
        // meantime.
        launchInDefaultBrowserAsync (juce::URL (clientUrl), [address = clientUrl] (bool launched)
        {
            if (! launched)
                DialogService::getInstance().showWarning ("The browser could not be opened",
                                                          "The session client at " + address + " was not opened: the desktop's "
                                                          "browser launcher (xdg-open) could not be started or reported a failure.");
        });
    };
    openQrButton.onClick = [this] { showQrCode(); };

    // Added without being made visible, because each label's own update decides that. The address
    // label was already updated above, and adding it this way keeps the visibility it was given
    // there.
    for (auto* label : { &clientAddressesLabel, &refusalLabel, &turnedAwayLabel })
    {
        setUpRowLabel (*label);
        label->setFont (13.0f);
        addChildComponent (label);
    }
    clientAddressesLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    refusalLabel.setColour (juce::Label::textColourId, juce::Colour (0xffff6a4d));
    turnedAwayLabel.setColour (juce::Label::textColourId, columnText);
    turnedAwayLabel.setFont (12.0f);
    updateRefusal();
    // Writing an empty value runs the image branch of the property callback, which finds no binary
    // data and resets the decoded logo.
    clearButton.onClick = [this] { settings.setProperty (IDs::image, juce::var(), nullptr); };
    selectButton.onClick = [this] { selectLogo(); };
    for (auto* button : { &openBrowserButton, &openQrButton, &clearButton, &selectButton })
        addAndMakeVisible (button);

    // Decodes a logo that is already stored, since no property change announces it.
    valueTreePropertyChanged (settings, IDs::image);

    listViewport.setScrollBarsShown (true, false);
    // The viewport does not own its content: listContent is a member of the page.
    listViewport.setViewedComponent (&listContent, false);
    addAndMakeVisible (listViewport);

    // The rebuild appends to this node and reads its children, so it has to exist before the first
    // rebuild runs. It is created outside the undo history.
    rememberedConnections = settings.getChildWithName (rememberedConnectionsType);
    if (! rememberedConnections.isValid())
    {
        rememberedConnections = juce::ValueTree (rememberedConnectionsType);
        settings.appendChild (rememberedConnections, nullptr);
    }

    refreshConnectionList();
}

SynchronizerPreferences::~SynchronizerPreferences()
{
    // Weak references held by posted rebuilds and by an open file dialog turn null first, so their
    // callbacks find no page. The rows refer back to the page and are destroyed last here, while
    // its members still exist.
    masterReference.clear();
    settings.removeListener (this);
    hostingValue.removeListener (this);
    connectionRows.clear();
}

juce::ValueTree SynchronizerPreferences::projectPresets()
{
    // Climbs from the project settings to the root and then down by name. A missing step yields an
    // invalid tree, which has no children, so callers can loop over the result or search it
    // without checking. The result is a handle to the shared data, not a copy.
    auto root = globalProjectSettings;
    while (root.getParent().isValid())
        root = root.getParent();
    return root.getChildWithName (IDs::settingsNode).getChildWithName (IDs::synchronizerSettings).getChildWithName (IDs::presets);
}

//==============================================================================
void SynchronizerPreferences::updateClientAddress()
{
    // Refills the adapter box and derives the client addresses from the selection. It runs again
    // whenever the stored adapter changes. A stored address that the machine no longer has matches
    // nothing, so "All adapters" is selected, and the notification that follows writes that text
    // over the stored one.
    adapterBox.clear (juce::sendNotificationAsync);
    adapterBox.addItem ("All adapters", 1);

    const auto stored = settings[IDs::synchronizerIp].toString();
    int id = 2;
    for (const auto& address : machineAddresses())
    {
        adapterBox.addItem (address, id);
        if (address == stored)
            adapterBox.setSelectedId (id, juce::sendNotificationAsync);
        ++id;
    }
    // Clearing the box left no selection, so an id of 0 here means that no item matched the stored
    // text.
    if (adapterBox.getSelectedId() == 0 && adapterBox.getNumItems() > 0)
        adapterBox.setSelectedId (1, juce::sendNotificationAsync);

    // The machine's own address opens the client here; the others are handed out.
    const bool everyAdapter = adapterBox.getSelectedId() == 1;
    clientUrl = everyAdapter ? juce::String ("http://127.0.0.1:51561") : "http://" + adapterBox.getText() + ":51561";
    clientUrls.clear();
    // Starts at 1 to skip the "All adapters" item. Loopback addresses are left out because they
    // would lead another device to itself. With all adapters chosen, one loopback and two other
    // addresses give two URLs; with only the loopback chosen the list is empty, the QR button is
    // disabled and the label is hidden.
    for (int i = 1; i < adapterBox.getNumItems(); ++i)
    {
        const auto address = adapterBox.getItemText (i);
        if ((everyAdapter || adapterBox.getItemId (i) == adapterBox.getSelectedId()) && ! address.startsWith ("127."))
            clientUrls.add ("http://" + address + ":51561");
    }
    // Reading past the end of a string array gives an empty string, so an empty qrUrl means there
    // is nothing to show.
    qrUrl = clientUrls[0];
    openQrButton.setEnabled (! clientUrls.isEmpty());

    clientAddressesLabel.setText (clientUrls.isEmpty() ? juce::String()
                                                        : (clientUrls.size() == 1 ? "Client address: " : "Client addresses: ")
                                                              + clientUrls.joinIntoString ("   "),
                                  juce::dontSendNotification);
    clientAddressesLabel.setVisible (! clientUrls.isEmpty());
    repaint();
}

void SynchronizerPreferences::updateRefusal()
{
    // Called at construction and on each change of the update property. Without a server the text
    // and the log are empty, and both labels are hidden.
    const auto text = globalSessionServer != nullptr ? globalSessionServer->refusalText() : juce::String();
    refusalLabel.setText (text, juce::dontSendNotification);
    refusalLabel.setVisible (text.isNotEmpty());

    const auto log = globalSessionServer != nullptr ? globalSessionServer->admissionLog() : SessionAdmissionLog();
    juce::String line, every;
    if (! log.latest.empty())
    {
        const auto& last = log.latest.back();
        line << "Turned away: " << juce::String (log.refused) << " refused, " << juce::String (log.evicted)
             << " evicted; last: " << juce::String::fromUTF8 (last.address.c_str()) << " "
             << juce::String::fromUTF8 (last.reason.c_str());
        // The label names only the newest entry, at the back of the log, while the tooltip lists
        // the entries newest first, one per line.
        for (auto entry = log.latest.rbegin(); entry != log.latest.rend(); ++entry)
            every << juce::String::fromUTF8 (entry->address.c_str()) << " " << juce::String::fromUTF8 (entry->reason.c_str()) << "\n";
    }
    turnedAwayLabel.setText (line, juce::dontSendNotification);
    turnedAwayLabel.setTooltip (every.trimEnd());
    turnedAwayLabel.setVisible (line.isNotEmpty());
}

void SynchronizerPreferences::showQrCode()
{
    if (qrUrl.isEmpty())
        return;

    auto code = std::make_unique<QrSheet> (clientUrls);
    // The call-out box takes ownership of the sheet and deletes itself when dismissed. It has no
    // parent component, so the button's area is passed in screen coordinates.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (code), openQrButton.getScreenBounds(), nullptr);
    box.setAlwaysOnTop (true);
}

void SynchronizerPreferences::selectLogo()
{
    juce::ValueTree lastUsedPaths;
    FileChoice choice;
    choice.title = "Select image";
    choice.patterns = "*.png";
    choice.mode = FileChoice::Mode::openFile;

    // Without a project the path tree stays invalid, and the callback below then skips storing the
    // folder.
    if (globalProjectSettings.isValid())
    {
        lastUsedPaths = globalProjectSettings.getOrCreateChildWithName (IDs::lastUsedPaths, nullptr);
        const auto stored = lastUsedPaths[IDs::importPath].toString();
        // The stored text is checked to be an absolute path before a File is made from it, and a
        // folder that has since gone is not offered.
        if (juce::File::isAbsolutePath (stored) && juce::File (stored).exists())
            choice.initialLocation = juce::File (stored);
    }

    // The dialog may outlast the page, so the page is held weakly. The path tree is a handle to
    // shared data, so the chosen folder is remembered even if the page has closed; the logo is
    // then not stored.
    DialogService::getInstance().chooseFiles (choice,
        [page = juce::WeakReference<SynchronizerPreferences> (this), lastUsedPaths] (const juce::Array<juce::File>& files) mutable
    {
        // A cancel keeps the remembered folder and the logo as they were.
        if (files.isEmpty())
            return;
        if (lastUsedPaths.isValid())
            lastUsedPaths.setProperty (IDs::importPath, files.getFirst().getParentDirectory().getFullPathName(), nullptr);
        if (auto* p = page.get())
            p->storeLogoFile (files.getFirst());
    });
}

void SynchronizerPreferences::storeLogoFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    // A file that cannot be read (or reads as nothing) leaves the logo as it was.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.isEmpty())
        return;

    // Decoded up front, though the result is used only for a large file. An image taller than 1000
    // is reduced to that height with its proportions kept: 4000 by 2000 becomes 2000 by 1000. A
    // file below the size limit is stored with its original bytes, whatever its height.
    auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    if (image.isValid() && image.getHeight() > 1000)
        image = image.rescaled ((int) ((double) image.getWidth() / image.getHeight() * 1000.0), 1000,
                                juce::Graphics::mediumResamplingQuality);

    if (bytes.getSize() >= (size_t) logoSizeLimit)
    {
        // A large file is kept only as an image: one that does not decode leaves the logo alone.
        if (! image.isValid())
            return;
        juce::MemoryOutputStream encoded;
        juce::PNGImageFormat png;
        // The new encoding is taken only if it is smaller; otherwise the file's own bytes stay.
        if (png.writeImageToStream (image, encoded) && encoded.getDataSize() < bytes.getSize())
            bytes = encoded.getMemoryBlock();
    }

    // The property callback reacts to this write by decoding the bytes and repainting, so nothing
    // else is needed here.
    settings.setProperty (IDs::image, bytes, nullptr);
}

//==============================================================================
void SynchronizerPreferences::valueChanged (juce::Value& value)
{
    // The callback may receive another Value object bound to the same property, so the sources are
    // compared rather than the objects.
    if (value.refersToSameSourceAs (hostingValue))
        blockOverlay.setVisible (! static_cast<bool> (hostingValue.getValue()));
}

void SynchronizerPreferences::refreshEveryPresetChoice()
{
    for (auto& [key, row] : connectionRows)
        row->refreshPresetChoice();
}

void SynchronizerPreferences::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The page listens at the top of the settings tree and so hears changes at every depth. A
    // renamed preset can appear in any row's box, so the boxes are all refilled.
    if (tree.hasType (IDs::preset) && property == IDs::name)
    {
        refreshEveryPresetChoice();
        return;
    }

    if (tree == settings)
    {
        // This property serves as a signal: a change in its value asks for a fresh look at the
        // server's clients and refusals.
        if (property == IDs::update)
        {
            refreshConnectionList();
            updateRefusal();
        }
        else if (property == IDs::code1 || property == IDs::code2 || property == IDs::code3 || property == IDs::code4)
        {
            if (globalSessionServer != nullptr)
                globalSessionServer->updatePinHash();
        }
        else if (property == IDs::image)
        {
            // The local copy keeps the binary data alive while the pointer below is in use. Blocks
            // of 4 bytes or fewer count as no logo.
            const auto stored = settings[IDs::image];
            const auto* block = stored.getBinaryData();
            logoImage = block != nullptr && block->getSize() > 4 ? juce::ImageFileFormat::loadFrom (block->getData(), block->getSize())
                                                                 : juce::Image();
            // The repaint is posted, and the page may be deleted before it runs, so the pointer is
            // checked then.
            juce::MessageManager::callAsync ([page = juce::Component::SafePointer<SynchronizerPreferences> (this)]
            {
                if (page != nullptr)
                    page->repaint();
            });
        }
        else if (property == IDs::synchronizerIp)
        {
            updateClientAddress();
        }
        else if (property == IDs::synchronizerEnabled)
        {
            // The Value's own notification comes later: the cover follows the switch at once.
            valueChanged (hostingValue);
        }
    }

    // Marking and renaming rows both lead to a rebuild. The rebuild's own writes arrive here too
    // and are dropped by the rebuilding flag.
    if ((property == IDs::connectionRemembered || property == IDs::name)
        && (tree == rememberedConnections || tree.isAChildOf (rememberedConnections)))
        refreshConnectionList();
}

void SynchronizerPreferences::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasType (IDs::preset) && parent.hasType (IDs::presets))
        refreshEveryPresetChoice();
    else if (parent == rememberedConnections)
        refreshConnectionList();
}

void SynchronizerPreferences::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (child.hasType (IDs::preset) && parent.hasType (IDs::presets))
    {
        refreshEveryPresetChoice();
    }
    else if (parent == rememberedConnections)
    {
        // The row goes at once instead of waiting for a rebuild, because its node no longer has a
        // parent to give it a place in the list. Erasing a key that has no row does nothing, as
        // when the rebuild has already removed it.
        connectionRows.erase (child[IDs::ip].toString());
        layoutConnectionRows();
    }
}

//==============================================================================
void SynchronizerPreferences::refreshConnectionList()
{
    // Rebuilds already waiting cover this request; the list's own writes during a
    // rebuild ask for nothing more.
    if (rebuildPosted || rebuilding)
        return;
    // Several changes within one message, such as three nodes being added, lead to a single
    // rebuild.
    rebuildPosted = true;
    juce::MessageManager::callAsync ([page = juce::WeakReference<SynchronizerPreferences> (this)]
    {
        if (auto* p = page.get())
        {
            // Cleared before the rebuild, which from then on is covered by the rebuilding flag; a
            // change made after it can post the next one.
            p->rebuildPosted = false;
            p->rebuildConnectionList();
        }
    });
}

void SynchronizerPreferences::rebuildConnectionList()
{
    // Brings rows, stored nodes and live clients into agreement: it copies the server's records,
    // collects the keys that deserve a row, drops rows and nodes without one, and then creates or
    // updates the rest.
    const auto started = juce::Time::getHighResolutionTicks();
    const juce::ScopedValueSetter<bool> duringRebuild (rebuilding, true);

    std::vector<SessionClientRecord> records;
    if (auto* server = globalSessionServer)
    {
        // The lock is held only while the records are copied, so the tree writes and component
        // work below never keep the server waiting.
        std::lock_guard<std::mutex> lock (server->clients.clientsMutex);
        records = server->clients.clientRecords;
    }

    struct Live
    {
        int count = 0;
        juce::String presetGuid, presetName;
    };
    // Records are grouped by display name, the same text that the nodes store under ip. Two
    // records with one name become a single row with a count of 2, and the later record's preset
    // is the one used.
    std::map<juce::String, Live> live;
    for (const auto& record : records)
    {
        auto& entry = live[juce::String::fromUTF8 (record.displayName.c_str())];
        ++entry.count;
        entry.presetGuid = juce::String::fromUTF8 (record.presetGuid.c_str());
        entry.presetName = juce::String::fromUTF8 (record.presetName.c_str());
    }

    std::set<juce::String> keys;
    // A row exists for every live client and for every remembered node with a key, connected or
    // not.
    for (const auto& [key, entry] : live)
        keys.insert (key);
    for (const auto& child : rememberedConnections)
        if (static_cast<bool> (child[IDs::connectionRemembered]) && child[IDs::ip].toString().isNotEmpty())
            keys.insert (child[IDs::ip].toString());

    // Rows go before their nodes, so no row is left pointing at a node that the next loop removes.
    for (auto it = connectionRows.begin(); it != connectionRows.end();)
        it = keys.count (it->first) == 0 ? connectionRows.erase (it) : std::next (it);

    // Runs backwards because each removal shifts the later children down by one.
    for (int i = rememberedConnections.getNumChildren(); --i >= 0;)
    {
        const auto child = rememberedConnections.getChild (i);
        if (! static_cast<bool> (child[IDs::connectionRemembered]) && live.count (child[IDs::ip].toString()) == 0)
            rememberedConnections.removeChild (i, undoManager);
    }

    const auto presets = projectPresets();
    for (const auto& key : keys)
    {
        auto node = rememberedConnections.getChildWithProperty (IDs::ip, key);
        if (! node.isValid())
        {
            // The properties are set before the node joins the tree, without undo, so the undo
            // history holds one step: the append.
            node = juce::ValueTree (IDs::sessionConnection);
            node.setProperty (IDs::ip, key, nullptr).setProperty (IDs::name, key, nullptr)
                .setProperty (IDs::connectionRemembered, false, nullptr);
            rememberedConnections.appendChild (node, undoManager);
        }
        else if (node[IDs::name].toString().isEmpty())
        {
            // Clearing a name in the list triggers a rebuild, which arrives here and puts the key
            // back as the name.
            node.setProperty (IDs::name, key, undoManager);
        }

        const auto found = live.find (key);
        const int count = found != live.end() ? found->second.count : 0;
        const auto g = found != live.end() ? found->second.presetGuid : juce::String();
        const auto n = found != live.end() ? found->second.presetName : juce::String();

        // A preset reported by the client overrides the stored one. It is looked up by guid first
        // and by name second; if the project has neither, the result is empty, which the row shows
        // as "Everything".
        if (g.isNotEmpty() || n.isNotEmpty())
        {
            juce::String result;
            if (g.isNotEmpty() && presets.getChildWithProperty (IDs::guid, g).isValid())
                result = g;
            else if (n.isNotEmpty())
                result = presets.getChildWithProperty (IDs::name, n)[IDs::guid].toString();

            if (result != node[IDs::guid].toString())
            {
                node.setProperty (IDs::guid, result, undoManager);
                if (n.isNotEmpty())
                    node.setProperty (presetNameProperty, n, undoManager);
            }
        }
        else if (count > 0 && node[IDs::guid].toString().isNotEmpty())
        {
            // A remembered client came back without a preset of its own: the keeper
            // hands it the stored one, as for an assignment (frame 33 follows).
            node.sendPropertyChangeMessage (IDs::guid);
        }
        // Without a live record, or with records that carry no preset, the stored
        // preset stays: it is the operator's choice for that client.

        auto& row = connectionRows[key];
        // Looking up the key above created an empty slot if there was no row yet. An existing row
        // is refilled here, while a new one fills its box in its constructor.
        if (row != nullptr)
        {
            row->refreshPresetChoice();
        }
        else
        {
            row = std::make_unique<ConnectionRow> (node, *this);
            listContent.addAndMakeVisible (*row);
        }
        row->connectionCount = count;
        row->countLabel.setText (juce::String (count), juce::dontSendNotification);
        row->setConnected (count > 0);
    }

    layoutConnectionRows();

    // Both are running totals, so dividing the seconds by the count gives the average cost of a
    // rebuild, without the time it waited in the message queue.
    rebuildSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);
    ++rebuildCount;
}

void SynchronizerPreferences::layoutConnectionRows()
{
    // Rows are stacked in the order of the stored nodes, not in the sorted order of the row map. A
    // node without a row takes no space: three rows sit at 0, 30 and 60, and the content becomes
    // 90 high.
    int y = 0;
    for (const auto& child : rememberedConnections)
    {
        const auto it = connectionRows.find (child[IDs::ip].toString());
        if (it != connectionRows.end())
        {
            it->second->setBounds (0, y, listContent.getWidth(), 30);
            y += 30;
        }
    }
    listContent.setSize (listContent.getWidth(), y);
}

//==============================================================================
juce::Rectangle<int> SynchronizerPreferences::logoArea() const
{
    // Derived from the button positions, so it is meaningful only after resized has run. The area
    // starts 20 right of the select button and ends 20 before the page edge: at a width of 800 it
    // runs from 510 to 780 and is 90 high.
    const int x = selectButton.getRight() + 20;
    return { x, selectButton.getY(), getWidth() - selectButton.getRight() - 40, openQrButton.getBottom() - selectButton.getY() };
}

void SynchronizerPreferences::resized()
{
    const int w = getWidth(), h = getHeight();
    hostingSwitch.setBounds (150, 20, 35, 20);
    adapterBox.setBounds (20, 80, 220, 30);
    openBrowserButton.setBounds (20, 140, 140, 30);
    openQrButton.setBounds (161, 140, 79, 30);
    clientAddressesLabel.setBounds (16, 174, w - 36, 22);
    refusalLabel.setBounds (130, 196, w - 150, 16);   // beside the "Connections" title
    turnedAwayLabel.setBounds (130, 212, w - 150, 16);
    clearButton.setBounds (300, 80, 94, 30);
    selectButton.setBounds (395, 80, 95, 30);
    listViewport.setBounds (10, 260, w - 20, h - 280);
    // Leaves 8 for the scroll bar. The width has to be set before layoutConnectionRows at the end,
    // which gives it to the rows and then sets the height.
    listContent.setSize (listViewport.getWidth() - 8, listContent.getHeight());
    for (auto& [key, row] : connectionRows)
        row->setSize (listContent.getWidth(), 30);
    // The cover starts 10 below the hosting switch, so the switch stays reachable while hosting is
    // off.
    const int s = hostingSwitch.getBottom() + 10;
    blockOverlay.setBounds (0, s, w, h - s);
    layoutConnectionRows();
}

void SynchronizerPreferences::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // Headings and the separator hang from the top of the list, so they move with it: at 260 the
    // column titles start at 230 and the line is drawn near 252.
    const int y0 = listViewport.getY();
    const auto sw = hostingSwitch.getBounds();

    auto text = [&g] (const juce::String& t, juce::Colour colour, float size, juce::Rectangle<int> area, juce::Justification j)
    {
        g.setColour (colour);
        g.setFont (size);
        g.drawText (t, area, j, true);
    };

    text ("Host Quelvo Session", juce::Colours::white, 16.0f, { sw.getX() - 200, sw.getY(), 195, sw.getHeight() }, juce::Justification::right);
    text ("Network adapter", greyText, 12.0f, { adapterBox.getX(), adapterBox.getY() - 20, 100, 15 }, juce::Justification::centredLeft);
    text ("Session logo", greyText, 12.0f, { clearButton.getX(), clearButton.getY() - 20, 100, 15 }, juce::Justification::centredLeft);
    text ("Connections", juce::Colours::white, 16.0f, { 20, y0 - 60, 200, 20 }, juce::Justification::left);
    text ("Save", columnText, 12.0f, { 15, y0 - 30, 120, 20 }, juce::Justification::centredLeft);
    text ("Name", columnText, 12.0f, { 60, y0 - 30, 120, 20 }, juce::Justification::centredLeft);
    text ("IP / ID", columnText, 12.0f, { 225, y0 - 30, 110, 20 }, juce::Justification::centredLeft);
    text ("Preset", columnText, 12.0f, { 390, y0 - 30, 120, 20 }, juce::Justification::centredLeft);
    text ("Connections", columnText, 12.0f, { w - 90, y0 - 30, 80, 20 }, juce::Justification::centredLeft);

    g.setColour (lineColour);
    g.drawLine (15.0f, (float) y0 - 8.0f, (float) w - 20.0f, (float) y0 - 7.0f);

    const auto box = logoArea().toFloat();
    if (! logoImage.isValid())
    {
        g.setColour (lineColour);
        g.drawRoundedRectangle (box, 10.0f, 2.0f);
        g.setFont (24.0f);
        g.drawText ("No image", box, juce::Justification::centred, true);
        return;
    }

    // The smaller of the two ratios fits the whole logo in the box with its proportions kept,
    // enlarging small ones too. In a box of 270 by 90, a logo of 60 by 30 has ratios 4.5 and 3,
    // and is drawn centred at 180 by 90.
    const auto scale = juce::jmin (box.getWidth() / (float) logoImage.getWidth(), box.getHeight() / (float) logoImage.getHeight());
    const auto shown = juce::Rectangle<float> ((float) logoImage.getWidth() * scale, (float) logoImage.getHeight() * scale)
                           .withCentre (box.getCentre());
    g.drawImage (logoImage, shown);
}
