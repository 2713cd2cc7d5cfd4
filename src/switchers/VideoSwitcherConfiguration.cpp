/*
 * Edits one switcher configuration node and keeps a matching client for it. The controls write
 * into the node, and the tree listener turns changed properties into actions: a new model replaces
 * the client, a new address or port reconnects an enabled one, and the toggle connects or
 * disconnects. Reports travel the other way, from the client's callbacks through a mailbox to the
 * message thread, which passes them to the camera tracks. The event thread borrows the client
 * through the hand-over, so a replaced client stays alive until that thread has left it.
 */
#include "switchers/VideoSwitcherConfiguration.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "switchers/ATEMSwitcherWrapper.h"
#include "switchers/SonySwitcherWrapper.h"
#include "tracks/CameraShotDefaults.h"

namespace
{
// Runs in the constructor's initialiser list, so the sources component always gets a valid child
// node. A ValueTree is a shared handle, so appending to this copy changes the project's own tree;
// it is done without undo because it is no edit of the user's.
juce::ValueTree cameraSourcesOf (juce::ValueTree configurationNode)
{
    auto sources = configurationNode.getChildWithName (IDs::videoSwitcherCameraSources);
    if (! sources.isValid())
    {
        sources = juce::ValueTree (IDs::videoSwitcherCameraSources);
        configurationNode.appendChild (sources, nullptr);
    }
    return sources;
}

constexpr juce::uint32 linkDownColour = 0xffc86428, linkUpColour = 0xff289b28;

// Indexed by menu item id minus one, so the order must match the names added to the frame rate
// menu and the ids returned below.
const double frameRates[] = { 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0 };

// Maps a stored rate to its menu item id. The cuts at exactly 24, 30 and 60 keep the fractional
// rates apart from the whole ones: 29.97 gives 4 and 30.0 gives 5. Rates between the listed ones
// fall to a neighbour, so 26.0 gives 3, the 25 fps item.
int frameRateItemFor (double v)
{
    if (v < 24.0) return 1;
    if (v < 24.5) return 2;
    if (v < 27.0) return 3;
    if (v < 30.0) return 4;
    if (v < 40.0) return 5;
    if (v < 55.0) return 6;
    if (v < 60.0) return 7;
    return 8;
}
} // namespace

// Fills each control from the node before hooking up its callback, then creates the client for a
// stored model. Defaults are written back without undo, so later reads find a value and the user
// gets no undo step for them.
VideoSwitcherConfiguration::VideoSwitcherConfiguration (juce::ValueTree configurationNode, juce::UndoManager* undo)
    : undoManager (undo), node (configurationNode), sources (cameraSourcesOf (configurationNode), *this)
{
    addAndMakeVisible (sources);

    // Model selector: one group per switcher type, a separator between groups.
    const auto models = listSwitcherModels();
    for (size_t i = 0; i < models.size(); ++i)
    {
        // Compares neighbours only, so the groups hold together as long as the model list keeps
        // each type contiguous.
        if (i > 0 && (models[i].switcherType == 1) != (models[i - 1].switcherType == 1))
            modelSelector.addSeparator();
        // Ids start at 1 because a ComboBox reserves 0 for "nothing selected".
        modelSelector.addItem (models[i].name, (int) i + 1);
    }
    modelSelector.setTextWhenNothingSelected ("No switcher");
    const auto storedModel = node[IDs::videoSwitcherType].toString();
    bool matched = false;
    for (int i = 0; i < modelSelector.getNumItems(); ++i)
        if (modelSelector.getItemText (i) == storedModel && storedModel.isNotEmpty())
        {
            // The notification arrives after the constructor, when onChange is set; it then stores
            // the name the node already has, which is no change and makes no second client.
            modelSelector.setSelectedItemIndex (i, juce::sendNotificationAsync);
            matched = true;
            break;
        }
    // A stored name that is not in the list is still displayed, and silently, so the node keeps it
    // until the user picks another model.
    if (! matched && storedModel.isNotEmpty())
        modelSelector.setText (storedModel, juce::dontSendNotification);
    // The model is stored without undo, unlike the address, port and frame rate.
    modelSelector.onChange = [this] { node.setProperty (IDs::videoSwitcherType, modelSelector.getText(), nullptr); };
    addAndMakeVisible (modelSelector);

    // Address.
    node.setProperty (IDs::ip, node.getProperty (IDs::ip, "127.0.0.1"), nullptr);
    ipLabel.setEditable (true, false, false);
    ipLabel.setText (node[IDs::ip].toString(), juce::dontSendNotification);
    ipLabel.setJustificationType (juce::Justification::centredLeft);
    ipLabel.onEditorShow = [this] {
        if (auto* editor = ipLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
    // A valid address goes to the node, whose listener reconnects if the switcher is enabled.
    // Anything else is replaced by the stored address, without a notification, so this callback
    // does not call itself again.
    ipLabel.onTextChange = [this] {
        const auto text = ipLabel.getText();
        if (isValidIPv4Address (text))
            node.setProperty (IDs::ip, text, undoManager);
        else
            ipLabel.setText (node[IDs::ip].toString(), juce::dontSendNotification);
    };
    addAndMakeVisible (ipLabel);

    node.setProperty (IDs::port, node.getProperty (IDs::port, 10010), nullptr);
    portLabel.setEditable (true, false, false);
    portLabel.setText (node[IDs::port].toString(), juce::dontSendNotification);
    portLabel.setJustificationType (juce::Justification::centredLeft);
    portLabel.onEditorShow = [this] {
        if (auto* editor = portLabel.getCurrentTextEditor())
        {
            editor->setJustification (juce::Justification::centredLeft);
            // Five digits are enough for the highest port, 65535.
            editor->setInputRestrictions (5, "0123456789");
        }
    };
    // Only the leading digits count, and the result must lie in 1024 to 65535. "80" and "99999"
    // both pass the input filter but are refused here, and the label returns to the stored port.
    portLabel.onTextChange = [this] {
        const auto text = portLabel.getText();
        const auto digits = text.initialSectionContainingOnly ("0123456789");
        const int value = digits.isEmpty() ? 0 : digits.getIntValue();
        if (value >= 1024 && value <= 65535)
            node.setProperty (IDs::port, value, undoManager);
        else
            portLabel.setText (node[IDs::port].toString(), juce::dontSendNotification);
    };
    // Added hidden, like the frame rate menu: chooseModel shows both for switcher type 2 only.
    addChildComponent (portLabel);

    // Frame rate.
    const char* rateNames[] = { "23.98 fps", "24 fps", "25 fps", "29.97 fps", "30 fps", "50 fps", "59.94 fps", "60 fps" };
    for (int i = 0; i < 8; ++i)
        frameRateSelector.addItem (rateNames[i], i + 1);
    // The cast also turns a rate held as text into a number.
    node.setProperty (IDs::framerate, (double) node.getProperty (IDs::framerate, 50.0), nullptr);
    // This notification too arrives once onChange is set, so a rate outside the table is replaced
    // by its item's rate: a stored 26.0 selects item 3 and becomes 25.0.
    frameRateSelector.setSelectedId (frameRateItemFor ((double) node[IDs::framerate]), juce::sendNotificationAsync);
    frameRateSelector.onChange = [this] {
        const int id = frameRateSelector.getSelectedId();
        // With nothing selected the id is 0, which would index before the table; 50.0 is used
        // instead.
        node.setProperty (IDs::framerate, id >= 1 && id <= 8 ? frameRates[id - 1] : 50.0, undoManager);
    };
    addChildComponent (frameRateSelector);

    // Enable toggle.
    enableToggle.setClickingTogglesState (true);
    // The toggle shares its state with the property, so a click changes the node directly and the
    // tree listener does the connecting.
    enableToggle.getToggleStateValue().referTo (node.getPropertyAsValue (IDs::VideoSwitcherEnabled, nullptr));
    enableToggle.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff282828));
    enableToggle.setColour (juce::TextButton::buttonOnColourId, juce::Colour (linkDownColour));
    addAndMakeVisible (enableToggle);

    // The stored model makes the client, which connects at once when enabled: the
    // address, port and switch are read then, so they start no connection of their own.
    if (node.hasProperty (IDs::videoSwitcherType))
        chooseModel (node[IDs::videoSwitcherType].toString());

    // Listening starts last, so the defaults written above do not come back as changes.
    node.addListener (this);
}

VideoSwitcherConfiguration::~VideoSwitcherConfiguration()
{
    // Listening ends first, so no property change can start a connection during teardown.
    node.removeListener (this);
    stopTimer();

    if (client != nullptr)
        client->disconnect();

    // Only camera tracks' bindings may still hold this configuration, and none
    // does once it is destroyed; the hand-over's snapshots go with it.
}

GenericVideoSwitcher* VideoSwitcherConfiguration::getClient() const noexcept { return client.get(); }

// The pointer may be used until the matching dropClient. A null result, from an empty hand-over or
// a slot without a client, needs its drop as well.
GenericVideoSwitcher* VideoSwitcherConfiguration::takeClient() noexcept
{
    const auto* slot = clientHandOver.take (0);
    return slot != nullptr ? slot->client.get() : nullptr;
}

void VideoSwitcherConfiguration::dropClient() noexcept { clientHandOver.drop (0); }

juce::String VideoSwitcherConfiguration::getSourceName (juce::uint8 sourceIndex) const
{
    auto found = sources.sourceRows.find (sourceIndex);
    return found != sources.sourceRows.end() ? found->second->cachedName : juce::String ("NONE");
}

void VideoSwitcherConfiguration::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in child nodes, such as the camera sources; those
    // are not handled here.
    if (tree != node)
        return;

    if (property == IDs::videoSwitcherType)
        chooseModel (node[IDs::videoSwitcherType].toString());
    else if (property == IDs::framerate)
        applyFrameRate();
    else if (property == IDs::ip || property == IDs::port)
    {
        if ((bool) node[IDs::VideoSwitcherEnabled] && client != nullptr)
            connectClient();
    }
    else if (property == IDs::VideoSwitcherEnabled)
    {
        // Enabling without a client only leaves the property set; chooseModel reads it and
        // connects once there is a client.
        if (client == nullptr)
            return;
        if ((bool) node[IDs::VideoSwitcherEnabled])
            connectClient();
        else
            client->disconnect();
    }
}

// Looks the name up and rebuilds whatever depends on the model. An unknown or empty name changes
// nothing, so the previous model and client stay in use.
void VideoSwitcherConfiguration::chooseModel (const juce::String& name)
{
    const auto entry = findSwitcherModel (name);
    if (! entry.has_value())
        return;

    chosenModel = VideoSwitcherModelSelection::fromEntry (*entry);
    switcherType = entry->switcherType;

    // Stays null for a type other than 1 or 2; installing that null removes the previous client.
    std::shared_ptr<GenericVideoSwitcher> fresh;
    if (switcherType == 2)
        fresh = std::make_shared<SonySwitcherWrapper>();
    else if (switcherType == 1)
        fresh = std::make_shared<ATEMSwitcherWrapper>();

    if (fresh != nullptr)
    {
        // Callbacks must be in place before the client is published or connected, since from then
        // on other threads may use it.
        setupSwitcherCallbacks (*fresh);
        if (onClientCreated)
            onClientCreated (*fresh);
    }

    // applyFrameRate works on the installed client, so it follows the replacement, and it precedes
    // connecting so that the client starts with the stored rate.
    replaceClient (std::move (fresh));
    applyFrameRate();

    // An enabled switcher connects as soon as it has a client.
    if (client != nullptr && (bool) node[IDs::VideoSwitcherEnabled])
        connectClient();

    portLabel.setVisible (switcherType == 2);
    frameRateSelector.setVisible (switcherType == 2);

    for (auto& [index, row] : sources.sourceRows)
        row->fillDestinationMenu();

    // The model's counts are drawn by paint, so they need a redraw.
    repaint();
}

// Disconnects the old client, then installs the new one for both threads. Null is accepted and
// leaves the configuration without a client.
void VideoSwitcherConfiguration::replaceClient (std::shared_ptr<GenericVideoSwitcher> fresh)
{
    if (client != nullptr)
        client->disconnect();

    // The member keeps its own reference, because the parameter is moved into the published slot
    // below.
    client = fresh;

    // The event thread may still be inside the old client: the hand-over keeps it
    // until it has left, and it is freed here on the message thread.
    if (clientHandOver.publish (std::make_shared<const ClientSlot> (ClientSlot { std::move (fresh) })))
        startTimer (20);
}

// Runs every 20 ms while releaseRetired returns true, then stops until the next replacement starts
// it again.
void VideoSwitcherConfiguration::timerCallback()
{
    if (! clientHandOver.releaseRetired())
        stopTimer();
}

// Needs a client: each caller checks for one first. The port falls back to 10010 if the property
// has been removed.
void VideoSwitcherConfiguration::connectClient()
{
    client->initiate (node[IDs::ip].toString(), node.hasProperty (IDs::port) ? (int) node[IDs::port] : 10010);
}

void VideoSwitcherConfiguration::applyFrameRate()
{
    if (switcherType != 2)
        return;

    // useClient can install a client of another class whatever the switcher type, hence the
    // checked cast, which also yields null when there is no client.
    if (auto* sony = dynamic_cast<SonySwitcherWrapper*> (client.get()))
        sony->setFrameRate (node.hasProperty (IDs::framerate) ? (double) node[IDs::framerate] : 50.0);
}

// Gives the client callbacks that own all they touch. Each client has a mailbox of its own, kept
// alive by the callbacks and by calls still waiting on the message thread.
void VideoSwitcherConfiguration::setupSwitcherCallbacks (GenericVideoSwitcher& s)
{
    juce::Component::SafePointer<VideoSwitcherConfiguration> weak (this);
    auto mailbox = std::make_shared<SwitcherReportMailbox>();

    // A call is posted only for the first report into an empty mailbox.
    const auto post = [weak, mailbox] (bool needed) {
        if (needed)
            juce::MessageManager::callAsync ([weak, mailbox] {
                // The configuration may have been deleted while the call was queued; its reports
                // are then dropped.
                if (auto* configuration = weak.getComponent())
                    mailbox->deliver (*configuration);
            });
    };

    s.onProgram = [post, mailbox] (int bus, int source) { post (mailbox->program (bus, source)); };
    s.onAux = [post, mailbox] (int aux, int source) { post (mailbox->aux (aux, source)); };
    s.onTransitionPosition = [post, mailbox] (int bus, float position) { post (mailbox->transitionPosition (bus, position)); };
    s.onConnection = [post, mailbox] (bool connected) { post (mailbox->connection (connected)); };
}

void VideoSwitcherConfiguration::switcherConnectionReported (bool connected)
{
    // This is the colour of the switched-on state, so the link shows only while the toggle is on.
    enableToggle.setColour (juce::TextButton::buttonOnColourId, juce::Colour (connected ? linkUpColour : linkDownColour));
    cameraTracks.call ([&] (SwitcherReportListener& t) { t.switcherConnectionChanged (connected); });
}

// The client reports transition positions; what the mailbox delivers here is the start of a
// transition.
void VideoSwitcherConfiguration::switcherTransitionStartReported (int bus)
{
    cameraTracks.call ([&] (SwitcherReportListener& t) { t.switcherTransitionStarted (bus); });
}

void VideoSwitcherConfiguration::switcherTransitionFlagReported (int bus, bool on)
{
    cameraTracks.call ([&] (SwitcherReportListener& t) { t.switcherTransitionFlag (bus, on); });
}

void VideoSwitcherConfiguration::switcherProgramReported (int bus, int source)
{
    cameraTracks.call ([&] (SwitcherReportListener& t) { t.switcherProgramChanged (bus, source); });
}

void VideoSwitcherConfiguration::switcherAuxReported (int aux, int source)
{
    cameraTracks.call ([&] (SwitcherReportListener& t) { t.switcherAuxChanged (aux, source); });
}

void VideoSwitcherConfiguration::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff787878));
    g.setFont (12.0f);
    // Places the text ten pixels above its control, so the selector at (20, 70) gets its caption
    // at (25, 60). Hidden controls get none, which is why paint must follow a change of
    // visibility.
    const auto caption = [&] (const char* text, const juce::Component& control) {
        if (control.isVisible())
            g.drawText (text, control.getBounds().translated (5, -10), juce::Justification::topLeft, true);
    };
    caption ("Switcher type", modelSelector);
    caption ("IP-address", ipLabel);
    caption ("Port", portLabel);
    caption ("Framerate", frameRateSelector);

    const auto* model = getModel();
    if (model == nullptr || ! model->hasModel())
        return;

    // Relies on hasModel meaning that one of the two pointers is set: without an ATEM entry the
    // Sony one is read unchecked.
    const int inputs = model->atem != nullptr ? model->atem->inputCount : model->sony->primaryInputCount;
    const int mes = model->atem != nullptr ? model->atem->meCount : model->sony->meCount;
    const int auxes = model->atem != nullptr ? model->atem->auxOutputCount : model->sony->auxBusCount;
    const int x = (int) (getWidth() * 0.5 + 120);
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (14.0f);
    g.drawText ("Number of camera sources: " + juce::String (inputs), x, 45, 250, 25, juce::Justification::topLeft);
    g.drawText ("Number of other sources: " + juce::String ((int) getSwitcherOtherInputs (model).size()), x, 70, 250, 25,
                juce::Justification::topLeft);
    g.drawText ("Number of M/Es: " + juce::String (mes), x, 95, 200, 25, juce::Justification::topLeft);
    g.drawText ("Number of Aux outputs: " + juce::String (auxes), x, 120, 200, 25, juce::Justification::topLeft);
}

void VideoSwitcherConfiguration::resized()
{
    enableToggle.setBounds (10, 10, 200, 30);
    modelSelector.setBounds (20, 70, 220, 30);
    ipLabel.setBounds (280, 70, 150, 30);
    portLabel.setBounds (410, 70, 60, 30);
    frameRateSelector.setBounds (20, 120, 150, 30);
    // The source rows take everything below the controls, which end at 150.
    sources.setBounds (0, 180, getWidth(), getHeight() - 180);
}

// Reads the stored tree through the overload for nodes, not the rows on screen.
juce::String getCameraSourceDefaultShot (const VideoSwitcherConfiguration* configuration, int sourceIndex)
{
    return configuration != nullptr ? getCameraSourceDefaultShot (configuration->node, sourceIndex) : juce::String();
}
