#pragma once

#include "session/InterSynchronizerClass.h"
#include "session/SessionClients.h"
#include "session/SessionNetwork.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MasterSets;
class MainTimeline;

//==============================================================================
/** What the status feed reads on the server thread; every call is lock-free. */
class SessionFeedSource
{
public:
    virtual ~SessionFeedSource() = default;

    struct SetTiming
    {
        double timecodeStart = 0.0, start = 0.0, end = 0.0;
    };

    virtual double playheadSeconds() = 0;
    virtual int playedSet() = 0;
    /** 0 playing, 1 stopped. */
    virtual int transportState() = 0;
    virtual int fpsType() = 0;
    /** The timing of set slot `index`; a slot not in use gives zeros; nothing when its
        record was busy (the feed then keeps what it sent). */
    virtual std::optional<SetTiming> setTiming (int index) = 0;

    /** The main timeline's playhead and set records, the process-wide played set,
        transport state and frame rate. */
    static std::unique_ptr<SessionFeedSource> forMainTimeline (MainTimeline*);
};

//==============================================================================
/**
    The session server: a small strip in the main window (the blind toggle "B",
    the client count and the status lamp), the owner of "syncThread", which runs
    the HTTP and WebSocket loop on port 51561 while hosting is on, of the 1 Hz
    discovery datagram, and of the document keeper.

    Message thread, except run() and the loop's handlers (server thread).
*/
class SynchronizerClass : public juce::Component,
                          private juce::Thread,
                          private juce::AsyncUpdater,
                          private juce::Timer,
                          private juce::Value::Listener,
                          private SessionNetworkHandlers
{
public:
    /** Builds the server on the project's root; serves at once when hosting is on.
        `feed` is where the show's clock and sets are read: the program hands in its
        main timeline's (SessionFeedSource::forMainTimeline), tests their own; null
        reads an empty show. `clientFolder` (empty: the folder below the program) is
        for tests. */
    explicit SynchronizerClass (juce::ValueTree projectRoot,
                                std::unique_ptr<SessionFeedSource> feed = nullptr,
                                std::string clientFolder = {});
    ~SynchronizerClass() override;

    /** Ends serving: every client is closed (a bounded closing handshake), then the
        server thread is joined. Message thread. */
    void stopServer();

    /** The blind toggle (OSC "blind"/"unblind"): clients see set index 44 while on. */
    void setClientsBlind (bool blind);

    /** Shows the session options; the window that holds the strip sets it (nothing
        while unset). Message thread. */
    std::function<void()> onOpenSessionOptions;

    /** SHA-256 of the four PIN digits, stored in `pinHash` (nothing reads it). */
    void updatePinHash();

    InterSynchronizerClass* getDocumentKeeper() const noexcept { return documentKeeper.get(); }

    /** The datagram text announcing the server (UTF-8, unterminated). */
    static juce::String discoveryDatagram (const juce::String& projectName, const juce::String& guid,
                                           const juce::String& originalGuid);
    void sendDiscoveryDatagram();

    /** Whether the server thread runs (hosting on). */
    bool isServing() const { return isThreadRunning(); }

    /** Whether the server thread holds a listening socket now. */
    bool isListening() const noexcept { return listening.load(); }

    /** The lamp's colour now. */
    juce::Colour lampColour() const;

    /** Why new connections are refused while serving, for the operator; empty while
        they are taken. */
    juce::String refusalText() const;

    /** The connections the server refused or evicted since it started serving. Any thread. */
    SessionAdmissionLog admissionLog() const;

    /** Any thread: sends a frame to every open client from the server thread, beside
        the feed (the bare fan-out the benchmarks compare the feed with); false when the
        server thread runs no loop. */
    bool publishToClients (SessionFrame frame);

    /** The operator's message to the crew ("Message to clients"): shown by every client,
        or by those of the preset `presetGuid`, until it is cleared (an empty text) or a
        client taps it away; a client that connects meanwhile gets it after its status.
        Each message and clear is written in the trigger log. Message thread. */
    void messageClients (const juce::String& text, const juce::String& presetGuid);

    /** The message the clients are shown, empty when none. Message thread. */
    juce::String clientMessageText() const { return crewMessageText; }

    /** Which machine of a main/backup pair this is, as the clients' header shows it: a
        change goes to every open client at once, and a client that connects gets it
        after its status (nothing while stand-alone, which the clients show as
        nothing). Message thread. */
    void setMachineStatus (const MachineStatus&);
    MachineStatus machineStatus() const { return machine; }

    /** One step of serving the clients, timed, so that a benchmark can tell where a
        client's opening goes: when it ended (juce::Time::getMillisecondCounterHiRes()),
        how long it took (ms), the bytes and the count of entries it concerned. */
    struct ServingStep
    {
        std::string what;
        double endedAtMs = 0.0, ms = 0.0;
        std::size_t bytes = 0, count = 0;
    };
    static constexpr std::size_t maxServingSteps = 4096;
    /** The first `maxServingSteps` steps since serving started. Any thread. */
    std::vector<ServingStep> servingSteps() const;

    //==============================================================================
    juce::ValueTree projectRoot, synchronizerSettings;
    SessionClientList clients;
    std::atomic<int> connectedClientCount { 0 };
    std::atomic<bool> clientsChanged { false };
    juce::String pinHash { "__________" };

    ZorTextButton clientCountButton, blindButton;

    void paint (juce::Graphics&) override;
    void resized() override;
    /** A click on the lamp opens "Message to clients". */
    void mouseUp (const juce::MouseEvent&) override;

private:
    void timerCallback() override;
    void valueChanged (juce::Value&) override;
    void run() override;
    void handleAsyncUpdate() override;

    void onOpen (SessionSocket&) override;
    void onClientText (SessionSocket&, std::string_view) override;
    void onClose (SessionSocket&) override;
    void onTick() override;
    SessionHttpAnswer onHttpGet (std::string_view target) override;

    void startServing();
    void sendStatus (bool force);
    /** Documents changed since the last tick, copied for the open clients. */
    struct DocumentChanges
    {
        struct Changed
        {
            SessionMessageType type;
            nlohmann::json document;
            SessionFrame* kept;
        };
        nlohmann::json itemChanges;
        std::vector<Changed> documents;
    };
    /** A whole document sent on each change, its flag and its kept frame. */
    struct KeptDocument
    {
        std::atomic<bool>& changed;
        SessionFrame* kept;
        SessionMessageType type;
        const nlohmann::json& document;
    };
    std::array<KeptDocument, 5> keptDocuments (InterSynchronizerClass&);
    /** documentMutex held. */
    DocumentChanges takeDocumentChanges (InterSynchronizerClass&);
    void publishDocumentChanges (DocumentChanges&);
    /** An opening document: its kept frame, its type and the document itself. */
    struct OpeningDocument
    {
        SessionFrame* frame;
        SessionMessageType type;
        const nlohmann::json* document;         // the items frames (5, 37) have instead
        const ItemsDocument* items = nullptr;   // the keeper's item entries
        bool wanted = true;   // encoded when let go: a client waits for it
    };
    std::array<OpeningDocument, 4> smallOpeningDocuments (InterSynchronizerClass&);
    std::array<OpeningDocument, 3> largeOpeningDocuments (InterSynchronizerClass&);
    /** Encodes the frames of `documents` let go since they were last encoded. */
    template <std::size_t count>
    void encodeOpeningFrames (InterSynchronizerClass&, const std::array<OpeningDocument, count>& documents);
    void sendLargeOpeningDocuments();
    void postUpdateNotification();
    /** Records a step that began at `startedAtMs` and ends now. Server thread. */
    void noteStep (std::string what, double startedAtMs, std::size_t bytes = 0, std::size_t count = 0);
    void openSessionPreferences();
    void handRememberedPresetsToReturningClients();

    std::unique_ptr<InterSynchronizerClass> documentKeeper;
    std::unique_ptr<SessionFeedSource> feed;

    std::atomic<bool> serving { true }, shutdownRequested { false }, logoDirty { false },
                      listenFailed { false }, listening { false }, blindState { false },
                      runFinished { true };
    int presetAssignmentSeen = 0;
    std::atomic<SessionRefusal> refusal { SessionRefusal::none };
    /** The loop's admission log as last copied by the server thread. */
    mutable std::mutex admissionMutex;
    SessionAdmissionLog admissions;
    std::uint64_t turnedAwaySeen = 0;   // server thread
    std::vector<SessionSocket*> clientSockets;   // server thread
    /** Clients sent their opening but for its large documents. Server thread. */
    std::vector<SessionSocket*> awaitingLargeDocuments;
    /** Clients whose large documents are queued and not yet all handed to the kernel
        (only timed). Server thread. */
    std::vector<SessionSocket*> sendingLargeDocuments;

    mutable std::mutex stepsMutex;
    std::vector<ServingStep> steps;

    /** The documents' frames as last encoded, sent to each client as it opens; null
        once the document changed, until a client opens. Server thread. */
    struct OpeningFrames
    {
        SessionFrame items, itemRows, tracks, sets, audioTracks, thumbnails, presets;
    } openingFrames;
    /** The set and playhead openingFrames.itemRows was ordered for. Server thread. */
    ItemRowsNearest itemRowsOrder;
    std::atomic<bool> updateRequested { false };

    juce::Value hostingValue, adapterValue, logoValue;
    std::string adapterAddress, clientFolder;
    /** Taken on the message thread when serving starts; read by the server thread. */
    std::string listenAddress, projectNameAtStart;

    std::mutex logoMutex;
    std::string logoBytes;

    std::mutex crewMessageMutex;      // guards `crewMessageFrame` between the two threads
    SessionFrame crewMessageFrame;    // null while no message is shown
    std::uint64_t crewMessageCount = 0;
    juce::String crewMessageText;

    MachineStatus machine;            // message thread
    std::mutex machineStatusMutex;    // guards `machineStatusFrame` between the two threads
    SessionFrame machineStatusFrame;  // null while stand-alone

    std::unique_ptr<juce::DatagramSocket> discoverySocket;

    SessionStatusValues sent;

    std::mutex networkMutex;          // guards `network` between the two threads
    SessionNetwork* network = nullptr;

    juce::Component::SafePointer<SynchronizerClass> self;

    JUCE_DECLARE_NON_COPYABLE (SynchronizerClass)
};
