#pragma once

#include "tracks/ContentLane.h"
#include "tracks/SnapshotHandOver.h"
#include "tracks/TimecodeContent.h"

#include <array>
#include <atomic>
#include <memory>

class MasterSets;
class MidiOutputSet;

//==============================================================================
/**
    The timecode lane (`timecodeTrackNode`, TrackType 2). Its items
    (TimecodeContent) say when and from which timecode the lane sends; instead of
    items it can follow the played set's own timecode (`timecodeFromSetEnabled`).

    Outputs: Art-Net timecode to `ip`, MIDI timecode on the output named
    `midiName` (both sent by the event thread through stepTimecode()), and LTC
    (each item's ring, filled by the LTC thread through generateItemLtc() and
    drained by the audio callback).

    Per set the item objects are kept in start and end order (see ContentLane) and
    published to the three real-time readers (LTC thread, audio callback, event thread), each with a
    reader mark of its own; the Art-Net address and the MIDI output name reach the
    event thread the same way. Everything the readers leave behind is freed on the
    message thread.
*/
class TimecodeTrack : public ContentLane<TimecodeContent, 3, true>
{
public:
    /** Reader marks of the item lists (takeItems(), dropItems()), one per real-time thread. */
    enum Reader { ltcReader = 0, audioReader = 1, eventReader = 2 };

    /** Where Art-Net goes: the lane's last valid `ip` and its numeric address. */
    struct ArtNetTarget
    {
        juce::String text;
        juce::uint32 address = 0; // host order
    };

    static constexpr int artNetPort = 6454;
    static constexpr int artNetPacketSize = 19;

    /** Builds the lane from its node: defaults, socket, bindings, replay, listeners.
        On the main timeline the lane follows the played set's timecode from its set
        list; on any other owner a set's timecode starts at 0 with the set. */
    TimecodeTrack (Timeline* owner, juce::ValueTree timecodeTrackNode, juce::UndoManager* undoManager);
    ~TimecodeTrack() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void valueChanged (juce::Value&) override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int amount) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    int getTimecodeFrameCount() const override { return currentFrame.load(); }
    int getTimecodeFpsIndex() const override { return fpsIndex.load(); }
    bool lacksTimecodeItem() const override;

    //==============================================================================
    // Event thread

    /** Sends the frame that begins inside the window, from the set's timecode or from
        each item the window ends in. */
    void stepTimecode (const TimecodeStepWindow& window) noexcept override;
    /** The start of the next frame stepTimecode() sends, after `after` (never sharp:
        a frame is sent within the sleep's precision). */
    LaneMoment nextEventMoment (double after, juce::uint8 set) noexcept override;

    /** Records `frame` (a label of the lane's rate) as the lane's current frame and
        sends it as Art-Net and, on even frames while the event thread holds the MIDI
        lock, as eight MIDI timecode quarter frames spaced over two frames at the play
        rate. Negative frames are only recorded. */
    void sendTimecodeFrame (int frame, float rate, bool holdsMidiLock, MidiOutputSet* midiOutputs) noexcept;

    //==============================================================================
    // LTC thread

    /** Tops up the LTC ring of every item of the played set; true when one of them was
        read from, restarted or written to since the last call. */
    bool generateItemLtc (juce::uint8 playedSet, double sampleRate) noexcept override;

    //==============================================================================
    // Message thread

    void publishItemLists() { publishItems(); }
    /** An item node left the tree: its object leaves the lists and is kept until the next update. */
    void markItemRemoved (const juce::ValueTree& itemNode);

    /** After a locate: the header shows the frame the lane is at for `seconds` in
        `setIndex` (from the set's timecode, or from the item the position is in), or
        none when the position is in no item or before the set's timecode starts.
        Message thread. */
    void showFrameAtPosition (int setIndex, double seconds);

    /** The address Art-Net goes to now (the last valid `ip`). */
    const juce::String& getArtNetAddressText() const noexcept { return ipText; }

    //==============================================================================
    std::atomic<bool> dropFrame { false };
    std::atomic<int> fpsIndex { 0 };
    std::atomic<int> currentFrame { -1 };
    std::atomic<bool> artnetEnabled { false }, midiEnabled { false }, ltcEnabled { false };
    std::atomic<bool> timecodeFromSet { false };

    juce::Value fpsTypeValue, artnetEnabledValue, midiEnabledValue, ltcEnabledValue, ipValue;

private:
    std::shared_ptr<TimecodeContent> makeItem (juce::ValueTree& itemNode) override;
    void itemAdded (TimecodeContent& item, int setIndex, Arrival arrival) override;
    void itemRemoved (TimecodeContent& item, int setIndex) override;

    void writeDefaults();
    void publishArtNetTarget();
    void publishMidiName (const juce::String& name);
    /** False when the lane's MIDI output is not there to send on. */
    bool sendMtc (int frame, float rate, MidiOutputSet& outputs) noexcept;
    /** Tells the timecode inputs which MIDI output the lane sends MIDI timecode on. */
    void showOwnMtcOutput();
    double ticksToSecondsViewed (int ticks) const;

    MasterSets* setList = nullptr;

    SnapshotHandOver<ArtNetTarget, 1> publishedArtNetTarget; // reader 0: the event thread
    SnapshotHandOver<juce::String, 1> publishedMidiName;      // reader 0: the event thread
    juce::String ipText { "127.0.0.1" };

    // Event thread only.
    std::unique_ptr<juce::DatagramSocket> artNetSocket;
    int ownArtNetPort = 0;
    std::array<juce::uint8, artNetPacketSize> artNetPacket {};
    std::array<juce::uint8, 8> mtcNibbles {};
    /** When the last quarter frame queued is due (the sender's clock, ms): a frame's
        quarter frames never go before the previous frame's. */
    double lastQuarterFrameDueMs = -1.0e300;

    JUCE_DECLARE_NON_COPYABLE (TimecodeTrack)
};
