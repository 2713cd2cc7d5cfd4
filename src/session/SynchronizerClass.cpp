#include "session/SynchronizerClass.h"

#include "session/ClientMessagePanel.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "timeline/TriggerLog.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <iostream>

namespace
{
    const juce::Colour stripColour { 0xff3c3c3c };

    std::vector<std::uint8_t> msgpackOf (const nlohmann::json& document)
    {
        return nlohmann::json::to_msgpack (document);
    }

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    /** A document frame's name in the serving steps. */
    const char* documentName (SessionMessageType type)
    {
        switch (type)
        {
            case SessionMessageType::items:        return "items";
            case SessionMessageType::itemRows:     return "item rows";
            case SessionMessageType::itemChanges:  return "item changes";
            case SessionMessageType::tracks:       return "tracks";
            case SessionMessageType::sets:         return "sets";
            case SessionMessageType::audioTracks:  return "audio tracks";
            case SessionMessageType::thumbnails:   return "thumbnails";
            case SessionMessageType::presets:      return "presets";
            default:                               return "other";
        }
    }

    class MainTimelineFeed : public SessionFeedSource
    {
    public:
        explicit MainTimelineFeed (MainTimeline* t)
            : timeline (t), sets (t != nullptr ? &t->getSetList() : nullptr) {}

        double playheadSeconds() override  { return timeline != nullptr ? timeline->positionSeconds.load() : 0.0; }
        int playedSet() override           { return playedSetIndex.load(); }
        int transportState() override      { return ::transportState.load(); }
        int fpsType() override             { return globalFpsType.load(); }

        std::optional<SetTiming> setTiming (int index) override
        {
            if (sets == nullptr || index < 0 || index > 255)
                return SetTiming {};
            const auto& slot = (*sets)[index];
            if (! slot.inUse.load())
                return SetTiming {};
            MasterSet::Record record;
            if (! slot.readRecord (record))
                return std::nullopt;
            return SetTiming { record.timecodeStart, record.startSeconds, record.endSeconds };
        }

    private:
        MainTimeline* timeline;
        MasterSets* sets;
    };
}

std::unique_ptr<SessionFeedSource> SessionFeedSource::forMainTimeline (MainTimeline* timeline)
{
    return std::make_unique<MainTimelineFeed> (timeline);
}

//==============================================================================
SynchronizerClass::SynchronizerClass (juce::ValueTree root, std::unique_ptr<SessionFeedSource> feedSource, std::string folder)
    : juce::Thread ("syncThread"),
      projectRoot (root),
      feed (feedSource != nullptr ? std::move (feedSource) : SessionFeedSource::forMainTimeline (nullptr)),
      clientFolder (folder.empty() ? defaultClientFolder() : std::move (folder)),
      discoverySocket (std::make_unique<juce::DatagramSocket> (true))
{
    self = this;
    globalSessionServer = this;

    synchronizerSettings = getOrAppendChild (getOrAppendChild (projectRoot, IDs::settingsNode), IDs::synchronizerSettings);

    documentKeeper = std::make_unique<InterSynchronizerClass> (projectRoot, &clients);
    // No client is open yet: the keeper's first fill is not copied into the changes
    // (the server keeps the flag from here on).
    documentKeeper->itemChangesWanted = false;
    useSessionThumbnails (this, documentKeeper->thumbnailsTarget());

    logoValue.referTo (synchronizerSettings.getPropertyAsValue (IDs::image, nullptr));
    adapterValue.referTo (synchronizerSettings.getPropertyAsValue (IDs::synchronizerIp, nullptr));
    hostingValue.referTo (synchronizerSettings.getPropertyAsValue (IDs::synchronizerEnabled, nullptr));
    for (auto* value : { &logoValue, &adapterValue, &hostingValue })
        value->addListener (this);

    clientCountButton.setButtonText ("0");
    clientCountButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    clientCountButton.setColour (juce::TextButton::buttonColourId, stripColour);
    clientCountButton.onClick = [server = juce::Component::SafePointer<SynchronizerClass> (this)]
    {
        if (server != nullptr)
            server->openSessionPreferences();
    };
    addAndMakeVisible (clientCountButton);

    blindButton.setButtonText ("B");
    blindButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    blindButton.setColour (juce::TextButton::buttonColourId, stripColour);
    blindButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffc8783c));
    blindButton.setClickingTogglesState (true);
    blindButton.onClick = [this] { blindState = blindButton.getToggleState(); };
    addAndMakeVisible (blindButton);

    valueChanged (adapterValue);
    valueChanged (hostingValue);
    valueChanged (logoValue);

    updatePinHash();
}

SynchronizerClass::~SynchronizerClass()
{
    stopServer();
    cancelPendingUpdate();
    discoverySocket = nullptr;
    for (auto* value : { &logoValue, &adapterValue, &hostingValue })
        value->removeListener (this);
    forgetSessionThumbnails (this);
    documentKeeper = nullptr;

    if (globalSessionServer == this)
        globalSessionServer = nullptr;
}

//==============================================================================
void SynchronizerClass::valueChanged (juce::Value& value)
{
    if (value.refersToSameSourceAs (hostingValue))
    {
        if (static_cast<bool> (hostingValue.getValue()))
            startServing();
        else if (isThreadRunning())
            stopServer();
        else
            stopTimer();
        repaint();
    }
    else if (value.refersToSameSourceAs (adapterValue))
    {
        auto address = adapterValue.toString().toStdString();
        if (address == "All adapters")
            address.clear();

        // An empty adapter and "All adapters" listen alike (the session page writes the
        // one over the other when it opens): only another address restarts the server,
        // which would drop every client.
        const bool moved = address != adapterAddress;
        adapterAddress = address;

        if (static_cast<bool> (hostingValue.getValue()) && (moved || ! isThreadRunning()))
        {
            if (isThreadRunning())
                stopServer();
            startServing();
        }
    }
    else if (value.refersToSameSourceAs (logoValue))
    {
        logoDirty = true;
        std::lock_guard<std::mutex> lock (logoMutex);
        const auto logo = logoValue.getValue();
        const auto* block = logo.getBinaryData();
        if (block != nullptr && block->getSize() >= 11)
            logoBytes.assign (static_cast<const char*> (block->getData()), block->getSize());
        else
            logoBytes.clear();
    }
}

void SynchronizerClass::startServing()
{
    serving = true;
    startTimer (1000);
    if (isThreadRunning())
        return;
    listenAddress = adapterAddress;
    projectNameAtStart = globalProjectName.toStdString();
    listenFailed = false;
    runFinished = false;
    startThread();
}

void SynchronizerClass::stopServer()
{
    stopTimer();

    if (isThreadRunning())
    {
        shutdownRequested = true;
        serving = false;
        {
            std::lock_guard<std::mutex> lock (networkMutex);
            if (network != nullptr)
                network->postStop();
        }

        // Closing handshakes are bounded inside the loop; should it still run after
        // that, it is stopped, and the thread is always joined.
        if (! waitForThreadToExit (4000))
        {
            {
                std::lock_guard<std::mutex> lock (networkMutex);
                if (network != nullptr)
                    network->forceStop();
            }
            waitForThreadToExit (-1);
        }
        // JUCE's join polls a flag of its own: this makes everything run() did happen
        // before what follows, also for ThreadSanitizer.
        while (! runFinished.load (std::memory_order_acquire))
            juce::Thread::yield();
        shutdownRequested = false;
    }

    {
        // The server thread's last act takes this lock: what it wrote comes before.
        std::lock_guard<std::mutex> lock (networkMutex);
        clientSockets.clear();
    }
    {
        std::lock_guard<std::mutex> lock (clients.clientsMutex);
        clients.clientRecords.clear();
    }
    connectedClientCount = 0;
    listenFailed = false;
    refusal = SessionRefusal::none;
    clientsChanged = true;
    triggerAsyncUpdate();
}

void SynchronizerClass::run()
{
    openingFrames = {};
    awaitingLargeDocuments.clear();
    sendingLargeDocuments.clear();
    {
        std::lock_guard<std::mutex> lock (stepsMutex);
        steps.clear();
    }
    turnedAwaySeen = 0;
    {
        std::lock_guard<std::mutex> lock (admissionMutex);
        admissions = {};
    }
    SessionNetwork loop (*this);
    {
        std::lock_guard<std::mutex> lock (networkMutex);
        network = &loop;
    }
    // No client yet: the keeper writes no item changes that nobody would be sent.
    if (documentKeeper != nullptr)
        documentKeeper->itemChangesWanted = false;

    clientsChanged = true;
    triggerAsyncUpdate();

    std::string error;
    if (! loop.listen (listenAddress, sessionServerPort, error))
    {
        std::cerr << "Session server: cannot listen on "
                  << (listenAddress.empty() ? std::string ("every address") : listenAddress)
                  << " port " << sessionServerPort << ": " << error << std::endl;
        listenFailed = true;
        triggerAsyncUpdate();
    }
    else
    {
        listening = true;
    }

    if (! serving)
        loop.closeEverything();

    loop.run();
    listening = false;
    if (documentKeeper != nullptr)
        documentKeeper->itemChangesWanted = true;

    {
        std::lock_guard<std::mutex> lock (networkMutex);
        network = nullptr;
    }
    runFinished.store (true, std::memory_order_release);
}

//==============================================================================
void SynchronizerClass::sendStatus (bool force)
{
    bool changed = force;
    const auto p = feed->playheadSeconds();
    if (p != sent.position || std::isnan (p) || std::isnan (sent.position))
    {
        sent.position = p;
        changed = true;
    }

    const int s = feed->playedSet();
    const int i = blindState.load() ? 300 : s;
    if (i != sent.setIndex)      { sent.setIndex = i; changed = true; }

    const int t = feed->transportState();
    if (t != sent.playState)     { sent.playState = t; changed = true; }

    const int f = feed->fpsType();
    if (f != sent.fpsType)       { sent.fpsType = f; changed = true; }

    if (const auto timing = feed->setTiming (s))
    {
        const auto offset = timing->timecodeStart - timing->start;
        if (offset != sent.timecodeOffset) { sent.timecodeOffset = offset; changed = true; }
        if (timing->end != sent.setEnd)    { sent.setEnd = timing->end; changed = true; }
    }

    if (! changed || network == nullptr)
        return;

    const auto record = encodeStatusRecord (sent);
    network->publish (std::make_shared<const std::vector<std::uint8_t>> (record.begin(), record.end()));
}

void SynchronizerClass::onTick()
{
    if (! serving)
    {
        // The server thread's half of the stop.
        auto open = clientSockets;
        for (auto* socket : open)
            socket->end();
        clientSockets.clear();
        awaitingLargeDocuments.clear();
        sendingLargeDocuments.clear();
        connectedClientCount = 0;
        network->closeEverything();
        shutdownRequested = false;
        return;
    }

    // Before this tick's own frames, which would keep a client's queue busy.
    sendLargeOpeningDocuments();
    for (auto* socket : std::vector<SessionSocket*> (sendingLargeDocuments))
    {
        if (! socket->hasSentEverything())
            continue;
        noteStep ("large documents sent", nowMs());
        sendingLargeDocuments.erase (std::find (sendingLargeDocuments.begin(), sendingLargeDocuments.end(), socket));
    }
    sendStatus (false);

    if (const auto now = network->refusal(); now != refusal.exchange (now))
        postUpdateNotification();

    if (const auto turnedAway = network->turnedAwayCount(); turnedAway != turnedAwaySeen)
    {
        turnedAwaySeen = turnedAway;
        auto log = network->admissionLog();
        {
            std::lock_guard<std::mutex> lock (admissionMutex);
            admissions = std::move (log);
        }
        postUpdateNotification();
    }

    auto* keeper = documentKeeper.get();
    if (keeper == nullptr)
        return;

    const int count = clients.presetAssignmentCount.load();
    if (count != presetAssignmentSeen)
    {
        presetAssignmentSeen = count;
        std::lock_guard<std::mutex> lock (clients.clientsMutex);
        for (auto* socket : clientSockets)
        {
            for (auto& record : clients.clientRecords)
            {
                if (record.connectionKey == socket->data.connectionKey && record.presetGuid != socket->data.sentPresetGuid)
                {
                    socket->data.sentPresetGuid = record.presetGuid;
                    socket->send (makeSessionFrame (SessionMessageType::assignPreset,
                                                    msgpackOf (nlohmann::json { { "guid", record.presetGuid } })));
                }
            }
        }
    }

    // The documents are the message thread's too: the server thread never waits for
    // them on a tick, it comes back on the next one.
    DocumentChanges changes;
    if (std::unique_lock<std::mutex> lock (keeper->documentMutex, std::try_to_lock); lock.owns_lock())
        changes = takeDocumentChanges (*keeper);
    publishDocumentChanges (changes);

    if (keeper->projectNameChanged.exchange (false))
    {
        std::string name;
        {
            std::lock_guard<std::mutex> nameLock (keeper->projectNameMutex);
            name = keeper->rawProjectName;
        }
        network->publish (makeSessionFrame (SessionMessageType::projectName,
                                            reinterpret_cast<const std::uint8_t*> (name.data()), name.size()));
    }

    if (logoDirty.exchange (false))
        network->publish (makeSessionFrame (SessionMessageType::logoChanged, nullptr, 0));
}

SynchronizerClass::DocumentChanges SynchronizerClass::takeDocumentChanges (InterSynchronizerClass& keeper)
{
    // documentMutex held: only what the open clients are sent is copied here, to be
    // encoded after. A changed document's kept frame is let go; it is encoded again
    // when a client opens (with nobody connected, a change costs no encoding at all).
    DocumentChanges taken;
    const bool clientsOpen = ! clientSockets.empty();

    auto& changes = keeper.itemChangesDocument;
    const bool itemsEdited = changes.is_object() && ! changes.empty();
    if (itemsEdited)
    {
        if (clientsOpen)
            taken.itemChanges = std::move (changes);
        changes = nlohmann::json::object();
    }
    if (keeper.itemsChanged.exchange (false) || itemsEdited)
        openingFrames.items = openingFrames.itemRows = nullptr;

    for (const auto& kind : keptDocuments (keeper))
    {
        if (! kind.changed.exchange (false))
            continue;
        *kind.kept = nullptr;
        if (clientsOpen)
            taken.documents.push_back ({ kind.type, kind.document, kind.kept });
    }
    return taken;
}

void SynchronizerClass::publishDocumentChanges (DocumentChanges& taken)
{
    // Each changed document is encoded once: the frame goes to the open clients and is
    // kept for those that open later.
    if (! taken.itemChanges.is_null())
    {
        const auto started = nowMs();
        auto frame = makeSessionFrame (SessionMessageType::itemChanges, msgpackOf (taken.itemChanges));
        noteStep ("item changes encoded", started, frame->size(), taken.itemChanges.size());
        network->publish (std::move (frame));
    }
    for (auto& document : taken.documents)
    {
        const auto started = nowMs();
        *document.kept = makeSessionFrame (document.type, msgpackOf (document.document));
        noteStep (std::string (documentName (document.type)) + " encoded", started, (*document.kept)->size());
        network->publishDocument (*document.kept);
    }
}

std::array<SynchronizerClass::KeptDocument, 5> SynchronizerClass::keptDocuments (InterSynchronizerClass& keeper)
{
    // In the order in which changes go out.
    return { {
        { keeper.tracksChanged, &openingFrames.tracks, SessionMessageType::tracks, keeper.tracksDocument },
        { keeper.audioTracksChanged, &openingFrames.audioTracks, SessionMessageType::audioTracks, keeper.audioTracksDocument },
        { keeper.presetsChanged, &openingFrames.presets, SessionMessageType::presets, keeper.presetsDocument },
        { keeper.thumbnailsChanged, &openingFrames.thumbnails, SessionMessageType::thumbnails, keeper.thumbnailsDocument },
        { keeper.setsChanged, &openingFrames.sets, SessionMessageType::sets, keeper.setsDocument },
    } };
}

std::array<SynchronizerClass::OpeningDocument, 4> SynchronizerClass::smallOpeningDocuments (InterSynchronizerClass& keeper)
{
    // In the order in which a new client gets them: what its header and now-and-next
    // need, which are small whatever the show.
    return { {
        { &openingFrames.tracks, SessionMessageType::tracks, &keeper.tracksDocument },
        { &openingFrames.sets, SessionMessageType::sets, &keeper.setsDocument },
        { &openingFrames.audioTracks, SessionMessageType::audioTracks, &keeper.audioTracksDocument },
        { &openingFrames.presets, SessionMessageType::presets, &keeper.presetsDocument },
    } };
}

std::array<SynchronizerClass::OpeningDocument, 3> SynchronizerClass::largeOpeningDocuments (InterSynchronizerClass& keeper)
{
    // The documents that grow with the show, sent after everything else of the opening:
    // the items in one of two forms (a client that asks gets them as rows), each
    // encoded only while a client waits for it.
    return { {
        { &openingFrames.items, SessionMessageType::items, nullptr, &keeper.itemsDocument },
        { &openingFrames.itemRows, SessionMessageType::itemRows, nullptr, &keeper.itemsDocument },
        { &openingFrames.thumbnails, SessionMessageType::thumbnails, &keeper.thumbnailsDocument },
    } };
}

template <std::size_t count>
void SynchronizerClass::encodeOpeningFrames (InterSynchronizerClass& keeper, const std::array<OpeningDocument, count>& documents)
{
    // The frames let go since the last opening are encoded from their documents under
    // the lock (waited for, as a reader the keeper lets in between the slices of edits
    // it applies while a cold server fills a large show). Encoding a document costs
    // less than copying it: a copy to encode without the lock held it longer, and the
    // keeper's fill waited for the copy.
    if (std::none_of (documents.begin(), documents.end(), [] (auto& d) { return d.wanted && *d.frame == nullptr; }))
        return;

    const auto waited = nowMs();
    const auto lock = keeper.lockDocumentsForReading();
    noteStep ("documents' lock waited", waited);
    for (const auto& d : documents)
    {
        if (! d.wanted || *d.frame != nullptr)
            continue;
        const auto started = nowMs();
        if (d.items == nullptr)
            *d.frame = makeSessionFrame (d.type, msgpackOf (*d.document));
        else if (d.type == SessionMessageType::itemRows)
        {
            // Prepared by the keeper's fill, or here once for the openings until the
            // items change; the rows nearest the show's playhead first: the page draws
            // them as they come.
            if (keeper.preparedItemRows == nullptr)
            {
                keeper.preparedItemRows = std::make_shared<const PreparedItemRows> (prepareItemRows (*d.items));
                noteStep ("item rows prepared", started, keeper.preparedItemRows->rows.size(), d.items->entries.size());
            }
            itemRowsOrder = { sent.setIndex, sent.position };
            *d.frame = makeSessionFrame (d.type, assembleItemRows (*keeper.preparedItemRows, &itemRowsOrder));
        }
        else
            *d.frame = makeSessionFrame (d.type, encodeItemsDocument (*d.items));
        noteStep (std::string (documentName (d.type)) + " encoded", started, (*d.frame)->size(),
                  d.items != nullptr ? d.items->entries.size() : d.document->size());
    }
}

void SynchronizerClass::sendLargeOpeningDocuments()
{
    // A client that opened is sent its small documents and the status at once; the
    // large ones are encoded (when they changed since they were last) only once those
    // went out, so the time they take comes after the client's first picture. Changes
    // published meanwhile reach the client too: its items document, encoded after
    // them, holds them as well, and one taken twice changes nothing.
    auto* keeper = documentKeeper.get();
    if (keeper == nullptr || awaitingLargeDocuments.empty())
        return;
    std::vector<SessionSocket*> ready;
    for (auto* socket : awaitingLargeDocuments)
        if (socket->hasSentEverything())
            ready.push_back (socket);
    if (ready.empty())
        return;
    noteStep ("small documents sent", nowMs());
    auto documents = largeOpeningDocuments (*keeper);
    const auto wantsThisForm = [] (const OpeningDocument& d, const SessionSocket& socket)
    {
        if (d.type != SessionMessageType::items && d.type != SessionMessageType::itemRows)
            return true;
        return (d.type == SessionMessageType::itemRows) == socket.data.itemRows;
    };
    for (auto& d : documents)
        d.wanted = std::any_of (ready.begin(), ready.end(), [&] (auto* socket) { return wantsThisForm (d, *socket); });
    // Rows kept in the order of another set or of a playhead more than a second away
    // are ordered anew for these clients (from the rows prepared, while the items are
    // as they were: a sort and a copy).
    if (openingFrames.itemRows != nullptr
        && (itemRowsOrder.set != sent.setIndex || ! (std::abs (itemRowsOrder.position - sent.position) <= 1.0)))
        openingFrames.itemRows = nullptr;
    encodeOpeningFrames (*keeper, documents);
    for (auto* socket : ready)
    {
        std::size_t bytes = 0;
        for (const auto& d : documents)
        {
            if (! wantsThisForm (d, *socket))
                continue;
            socket->sendOpeningDocument (*d.frame);
            bytes += (*d.frame)->size();
        }
        noteStep ("large documents queued", nowMs(), bytes);
        awaitingLargeDocuments.erase (std::find (awaitingLargeDocuments.begin(), awaitingLargeDocuments.end(), socket));
        sendingLargeDocuments.push_back (socket);
    }
}

//==============================================================================
void SynchronizerClass::onOpen (SessionSocket& socket)
{
    noteStep ("client opened", nowMs());
    if (auto* keeper = documentKeeper.get())
    {
        // Before this client's items document is taken: the edits after it come as changes.
        keeper->itemChangesWanted = true;
        // The documents as the clients already open have them: the frames of the last
        // change. Those changed while nobody was connected are encoded here; the large
        // ones (items, thumbnails) follow on a later tick (sendLargeOpeningDocuments).
        const auto documents = smallOpeningDocuments (*keeper);
        encodeOpeningFrames (*keeper, documents);
        for (const auto& d : documents)
            socket.send (*d.frame);

        std::string name;
        {
            std::lock_guard<std::mutex> lock (keeper->projectNameMutex);
            name = keeper->rawProjectName;
        }
        socket.send (makeSessionFrame (SessionMessageType::projectName, reinterpret_cast<const std::uint8_t*> (name.data()), name.size()));
        socket.send (makeSessionFrame (SessionMessageType::logoChanged, nullptr, 0));
    }

    sendStatus (true);

    {
        std::lock_guard<std::mutex> lock (machineStatusMutex);
        if (machineStatusFrame != nullptr)
            socket.send (machineStatusFrame);
    }
    {
        std::lock_guard<std::mutex> lock (crewMessageMutex);
        if (crewMessageFrame != nullptr)
            socket.send (crewMessageFrame);
    }

    clientSockets.push_back (&socket);
    if (documentKeeper != nullptr)
        awaitingLargeDocuments.push_back (&socket);
    connectedClientCount = static_cast<int> (clientSockets.size());

    auto& data = socket.data;
    data.displayName = peerDisplayText (socket.peerAddressText());
    if (! data.clientId.empty())
        data.displayName += " / " + data.clientId;
    data.role = "Regular";
    data.connectionKey = juce::Uuid().toString().toStdString();
    data.presetName.clear();
    data.sentPresetGuid.clear();

    {
        std::lock_guard<std::mutex> lock (clients.clientsMutex);
        clients.clientRecords.push_back ({ data.displayName, data.role, data.connectionKey, data.presetName, data.sentPresetGuid });
    }

    postUpdateNotification();
    clientsChanged = true;
    triggerAsyncUpdate();
}

void SynchronizerClass::onClientText (SessionSocket& socket, std::string_view text)
{
    // A page asks whether its link still carries: status frames come only on a change,
    // so the answer is the status as it stands, to this client alone.
    if (isClientPing (text))
    {
        sendStatus (false);
        const auto record = encodeStatusRecord (sent);
        socket.send (std::make_shared<const std::vector<std::uint8_t>> (record.begin(), record.end()));
        return;
    }

    if (applyClientMessage (clients, socket.data.connectionKey, text))
        postUpdateNotification();
}

void SynchronizerClass::onClose (SessionSocket& socket)
{
    const auto key = socket.data.connectionKey;

    const auto it = std::find (clientSockets.begin(), clientSockets.end(), &socket);
    if (it != clientSockets.end())
        clientSockets.erase (it);
    for (auto* list : { &awaitingLargeDocuments, &sendingLargeDocuments })
        list->erase (std::remove (list->begin(), list->end(), &socket), list->end());
    if (clientSockets.empty() && documentKeeper != nullptr)
        documentKeeper->itemChangesWanted = false;

    {
        std::lock_guard<std::mutex> lock (clients.clientsMutex);
        auto& records = clients.clientRecords;
        const auto record = std::find_if (records.begin(), records.end(), [&] (auto& r) { return r.connectionKey == key; });
        if (record != records.end())
            records.erase (record);
    }

    connectedClientCount = static_cast<int> (clientSockets.size());
    clientsChanged = true;
    triggerAsyncUpdate();
}

SessionHttpAnswer SynchronizerClass::onHttpGet (std::string_view target)
{
    SessionHttpContext context { clientFolder, projectNameAtStart, [this]
    {
        std::lock_guard<std::mutex> lock (logoMutex);
        return logoBytes;
    } };
    return answerSessionRequest (target, context);
}

bool SynchronizerClass::publishToClients (SessionFrame frame)
{
    std::lock_guard<std::mutex> lock (networkMutex);
    if (network == nullptr)
        return false;
    network->postPublish (std::move (frame));
    return true;
}

void SynchronizerClass::messageClients (const juce::String& text, const juce::String& presetGuid)
{
    const auto shown = text.trim();
    auto frame = encodeCrewMessageFrame (++crewMessageCount, presetGuid.toStdString(), shown.toStdString());
    {
        std::lock_guard<std::mutex> lock (crewMessageMutex);
        crewMessageFrame = shown.isEmpty() ? nullptr : frame;
    }
    crewMessageText = shown;
    publishToClients (std::move (frame));

    if (auto* log = globalTriggerLog.load())
    {
        juce::OSCMessage entry ("/client/message");
        entry.addString (shown);
        entry.addString (presetGuid);
        log->logOscMessage (false, true, juce::Time::currentTimeMillis(), entry, 0, 0);
    }
}

void SynchronizerClass::noteStep (std::string what, double startedAtMs, std::size_t bytes, std::size_t count)
{
    const auto ended = nowMs();
    std::lock_guard<std::mutex> lock (stepsMutex);
    if (steps.size() < maxServingSteps)
        steps.push_back ({ std::move (what), ended, ended - startedAtMs, bytes, count });
}

std::vector<SynchronizerClass::ServingStep> SynchronizerClass::servingSteps() const
{
    std::lock_guard<std::mutex> lock (stepsMutex);
    return steps;
}

void SynchronizerClass::setMachineStatus (const MachineStatus& status)
{
    if (status == machine)
        return;
    machine = status;
    auto frame = encodeMachineStatusFrame (status);
    {
        std::lock_guard<std::mutex> lock (machineStatusMutex);
        machineStatusFrame = status.role == MachineStatus::Role::standalone ? nullptr : frame;
    }
    publishToClients (std::move (frame));
}

void SynchronizerClass::postUpdateNotification()
{
    // However many client messages arrive, one update waits on the message thread.
    updateRequested = true;
    triggerAsyncUpdate();
}

//==============================================================================
void SynchronizerClass::handleAsyncUpdate()
{
    const bool updated = updateRequested.exchange (false);
    if (clientsChanged.exchange (false))
    {
        const auto text = juce::String (connectedClientCount.load());
        if (clientCountButton.getButtonText() != text)
            clientCountButton.setButtonText (text);
        synchronizerSettings.sendPropertyChangeMessage (IDs::update);
        handRememberedPresetsToReturningClients();
    }
    else if (updated)
    {
        synchronizerSettings.sendPropertyChangeMessage (IDs::update);
    }
    repaint();
}

void SynchronizerClass::handRememberedPresetsToReturningClients()
{
    // A remembered client that comes back without a preset of its own gets the one
    // stored for it, also while the session options were never opened: the node's
    // `guid` is announced again, and the keeper copies it into its records (frame 33).
    const auto remembered = synchronizerSettings.getChildWithName ("RememberedConnections");
    if (! remembered.isValid())
        return;

    std::set<std::string> waiting;
    {
        std::lock_guard<std::mutex> lock (clients.clientsMutex);
        for (const auto& record : clients.clientRecords)
            if (record.presetGuid.empty() && record.presetName.empty())
                waiting.insert (record.displayName);
    }

    for (auto node : remembered)
        if (node[IDs::guid].toString().isNotEmpty() && waiting.count (node[IDs::ip].toString().toStdString()) > 0)
            node.sendPropertyChangeMessage (IDs::guid);
}

void SynchronizerClass::setClientsBlind (bool blind)
{
    blindButton.setToggleState (blind, juce::dontSendNotification);
    blindState = blind;
}

void SynchronizerClass::openSessionPreferences()
{
    if (onOpenSessionOptions != nullptr)
        onOpenSessionOptions();
}

void SynchronizerClass::updatePinHash()
{
    juce::String digits;
    for (auto id : { IDs::code1, IDs::code2, IDs::code3, IDs::code4 })
        digits << synchronizerSettings.getProperty (id).toString();
    pinHash = juce::SHA256 (digits.toUTF8()).toHexString();
}

juce::Colour SynchronizerClass::lampColour() const
{
    if (! static_cast<bool> (hostingValue.getValue()))
        return stripColour;
    if (listenFailed.load())
        return juce::Colour (0xffff0000);
    return connectedClientCount.load() == 0 ? juce::Colour (0xffffa500) : juce::Colour (0xff008000);
}

juce::String SynchronizerClass::refusalText() const
{
    if (! isServing())
        return {};
    const SessionNetworkLimits limits;
    switch (refusal.load())
    {
        case SessionRefusal::fileHandles:
            return "New connections are refused: fewer than " + juce::String (limits.reservedFileHandles)
                 + " file handles remain (raise the limit of open files)";
        case SessionRefusal::connections:
            return "All " + juce::String (limits.maxConnections) + " connections are in use: a newcomer that holds fewer "
                   "takes the place of the newest connection of the address that holds the most";
        case SessionRefusal::none:
            break;
    }
    return {};
}

SessionAdmissionLog SynchronizerClass::admissionLog() const
{
    std::lock_guard<std::mutex> lock (admissionMutex);
    return admissions;
}

void SynchronizerClass::resized()
{
    blindButton.setBounds (0, 0, 29, 30);
    clientCountButton.setBounds (30, 0, 30, 30);
}

void SynchronizerClass::mouseUp (const juce::MouseEvent& event)
{
    if (event.x >= 60 && event.mouseWasClicked())
        ClientMessagePanel::show (*this, synchronizerSettings.getChildWithName (IDs::presets),
                                  localAreaToGlobal (juce::Rectangle<int> (60, 0, 30, 30)));
}

void SynchronizerClass::paint (juce::Graphics& g)
{
    juce::Path body;
    body.addRoundedRectangle (60.0f, 0.0f, 30.0f, 30.0f, 7.0f, 7.0f, false, true, false, true);
    g.setColour (stripColour);
    g.fillPath (body);

    g.setColour (lampColour());
    g.fillEllipse (70.0f, 10.0f, 10.0f, 10.0f);
}

//==============================================================================
void SynchronizerClass::timerCallback()
{
    sendDiscoveryDatagram();
}

juce::String SynchronizerClass::discoveryDatagram (const juce::String& projectName, const juce::String& guid,
                                                   const juce::String& originalGuid)
{
    auto pad = [] (juce::String text, int width)
    {
        while (text.length() < width)
            text << "_";
        return text;
    };
    return pad ("QuelvoDirectorSession", 30) + pad ("Version_1.5.1", 20) + pad ("Name_" + projectName, 40)
         + pad ("Guid_" + guid, 40) + pad ("Guid_" + originalGuid, 40);
}

void SynchronizerClass::sendDiscoveryDatagram()
{
    const auto root = synchronizerSettings.getParent().getParent();
    const auto text = discoveryDatagram (globalProjectName, root.getProperty (IDs::guid).toString(),
                                         root.getProperty (IDs::originalGuid).toString());
    const auto* bytes = text.toRawUTF8();
    const auto size = static_cast<int> (text.getNumBytesAsUTF8());

    const auto adapter = synchronizerSettings.getProperty (IDs::synchronizerIp).toString();
    if (adapter == "All adapters")
    {
        discoverySocket->write ("255.255.255.255", sessionDiscoveryPort, bytes, size);
        return;
    }

    juce::Array<juce::IPAddress> listed, addresses;
    juce::IPAddress::findAllAddresses (listed, false);
    for (auto& address : listed)
        addresses.addIfNotAlreadyThere (address);   // each address once, in the platform's order
    for (auto& address : addresses)
        if (address.toString() == adapter)
            discoverySocket->write (juce::IPAddress::getInterfaceBroadcastAddress (address).toString(),
                                    sessionDiscoveryPort, bytes, size);
}
