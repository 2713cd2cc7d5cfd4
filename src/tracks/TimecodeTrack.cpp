/*
 * Turns the play position into timecode frame labels, sends them out, and keeps the lane's
 * settings and items in step with its ValueTree node. Message-thread callbacks copy properties
 * into atomics or publish snapshots. The event thread reads those in stepTimecode(), which looks
 * for a frame boundary inside a window and passes its label to sendTimecodeFrame() for Art-Net
 * and, through sendMtc(), for MIDI. nextEventMoment() predicts that boundary, so the two must
 * derive set offsets and item times alike. LTC goes its own way: generateItemLtc() tops up a ring
 * in each item. A takeItems() is closed by a dropItems(), and handleAsyncUpdate() frees what the
 * readers have left.
 */
#include "tracks/TimecodeTrack.h"

#include "process/OutputHold.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "tracks/MediaTimeEdits.h"
#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/TempoMap.h"
#include "sync/OwnTimecodeOutputs.h"
#include "sync/TimecodeFormats.h"
#include "timeline/MasterSets.h"
#include "tracks/SetContentSlot.h"
#include "tracks/TrackStrip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <cmath>

namespace
{
/** Art-Net timecode type: 0 film (24), 1 EBU (25), 2 drop-frame, 3 SMPTE (30). */
juce::uint8 artNetType (int labelsPerSecond, bool dropFrame)
{
    if (labelsPerSecond == 24)
        return 0;

    if (labelsPerSecond == 25)
        return 1;

    return dropFrame ? 2 : 3;
}

/** MIDI timecode rate code: 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30. */
int mtcRateCode (int labelsPerSecond, bool dropFrame)
{
    // Both protocols number the four rates alike, so one mapping serves. The drop-frame flag
    // matters only at 30 labels per second; 24 and 25 are decided before it is looked at.
    return artNetType (labelsPerSecond, dropFrame);
}

constexpr std::uint8_t quarterFrameStatus = 0xf1;
} // namespace

//==============================================================================
TimecodeTrack::TimecodeTrack (Timeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ContentLane (owner, std::move (node), um, IDs::timecodeContentNode)
{
    // setList stays null for any other owner, so each reader tests it before taking a set's
    // offset.
    if (auto* mainTimeline = dynamic_cast<MainTimeline*> (owner))
        setList = &mainTimeline->getSetList();

    // Only bytes 14 to 18 change later: sendTimecodeFrame() writes frames, seconds, minutes, hours
    // and type there. The bytes before them are laid down once, here.
    artNetPacket = { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0x00, 0x0e, 0, 0, 0, 0, 0, 0, 3 };
    // Has to happen here: when the stored ip equals the text ipText starts with, valueChanged()
    // sees no difference and publishes nothing, and the event thread would have no target.
    publishArtNetTarget();
    // Stands until a midiName is replayed or set; sendMtc() looks its output up by this name and
    // sends nothing when the lookup gives null.
    publishMidiName ("No MTC output");

    // Comes before the bindings and the replay, so that both find these properties present.
    writeDefaults();
    laneHeight = 50;
    trackType = TrackType::timecode;

    // True enables broadcasting, without which a broadcast address in ip would be refused by the
    // system.
    artNetSocket = std::make_unique<juce::DatagramSocket> (true);

    // Bound at once, so the timecode inputs know this port as the program's own
    // before the first frame goes out.
    if (artNetSocket->bindToPort (0) && ownTimecodeOutputs.addSendPort (artNetSocket->getBoundPort()))
        ownArtNetPort = artNetSocket->getBoundPort();

    const std::pair<juce::Value*, juce::Identifier> bindings[] {
        { &fpsTypeValue, IDs::fpsType },   { &artnetEnabledValue, IDs::artnetEnabled },
        { &midiEnabledValue, IDs::midiEnabled }, { &ltcEnabledValue, IDs::ltcEnabled },
        { &ipValue, IDs::ip },
    };

    for (auto& [value, property] : bindings)
    {
        // The Value shares the node's property, so a change on either side shows on the other. No
        // undo manager is given, so edits made through the Value cannot be undone.
        value->referTo (trackNode.getPropertyAsValue (property, nullptr));
        value->addListener (this);
    }

    // The node listener is attached last, so what the node already holds is replayed through the
    // same callbacks by hand.
    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    // The count is read again on each pass, because a handler called here can write to the same
    // node; replaying muteTrack, for instance, can write soloTrack.
    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    // addListener() says nothing about the current value, so each is applied once directly. This
    // also settles the MTC name: the midiName replay above ran while midiEnabled was still false
    // and reported an empty name, and the midiEnabledValue call now reports the stored one.
    for (auto& [value, property] : bindings)
        valueChanged (*value);

    listenToSets();
    trackNode.addListener (this);
}

TimecodeTrack::~TimecodeTrack()
{
    for (auto* value : { &fpsTypeValue, &artnetEnabledValue, &midiEnabledValue, &ltcEnabledValue, &ipValue })
        value->removeListener (this);

    // The entry is filed under this object's address, so it is blanked before that address goes
    // stale.
    ownTimecodeOutputs.setMtcOutput (this, {});
    // The socket closes before its port is struck off, so the lane at no moment sends from a port
    // the inputs no longer know as the program's own.
    artNetSocket = nullptr;
    // Still 0 if binding or registering failed in the constructor.
    ownTimecodeOutputs.removeSendPort (ownArtNetPort);
}

// Fills in only what is missing, so stored settings win, and writes without undo, so creating a
// lane adds no undo steps for its defaults.
void TimecodeTrack::writeDefaults()
{
    const auto writeDefault = [this] (const juce::Identifier& property, const juce::var& value)
    {
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);
    };

    writeDefault (IDs::audioOutput, "Mono 1");
    writeDefault (IDs::fpsType, "1"); // stored as text: 24 frames per second
    writeDefault (IDs::ltcEnabled, false);
    writeDefault (IDs::midiEnabled, false);
    writeDefault (IDs::artnetEnabled, false);
    writeDefault (IDs::ip, "127.0.0.1");
}

//==============================================================================
// Hand-over to the real-time readers

void TimecodeTrack::publishArtNetTarget()
{
    // A new object for each change: the event thread may still be reading the previous one, so a
    // published target is not altered.
    auto target = std::make_shared<ArtNetTarget>();
    target->text = ipText;
    in_addr address {};

    if (inet_pton (AF_INET, ipText.toRawUTF8(), &address) == 1)
        target->address = ntohl (address.s_addr);

    // True asks for a pass of handleAsyncUpdate(), which frees the replaced target once the event
    // thread has let go of it.
    if (publishedArtNetTarget.publish (std::move (target)))
        triggerAsyncUpdate();
}

void TimecodeTrack::publishMidiName (const juce::String& name)
{
    if (publishedMidiName.publish (std::make_shared<const juce::String> (name)))
        triggerAsyncUpdate();
}

void TimecodeTrack::showOwnMtcOutput()
{
    // The result depends on both midiEnabled and midiName, so this is called when either changes.
    // With MIDI timecode off the name is empty and the lane claims no output.
    ownTimecodeOutputs.setMtcOutput (this, midiEnabled.load() ? trackNode.getProperty (IDs::midiName).toString() : juce::String());
}

void TimecodeTrack::handleAsyncUpdate()
{
    bool again = updateContent().listsStillRead;
    // The release call stands to the left of the || on purpose: with again first, a true value
    // would short-circuit and skip the release.
    again = publishedArtNetTarget.releaseRetired() || again;
    again = publishedMidiName.releaseRetired() || again;
    again = releaseRetiredTrackTriggers() || again;

    // A list the readers still walk is freed by a later pass.
    if (again)
        triggerAsyncUpdate();
}

//==============================================================================
// Items in the tree

std::shared_ptr<TimecodeContent> TimecodeTrack::makeItem (juce::ValueTree& itemNode)
{
    return makeItemOverTrackArea (itemNode);
}

void TimecodeTrack::itemAdded (TimecodeContent& item, int setIndex, Arrival arrival)
{
    if (arrival == Arrival::fromOtherLane)
        item.bindValues();

    // Items are dimmed while the lane follows the set's timecode, as stepTimecode() then passes
    // them over.
    item.setAlpha (timecodeFromSet.load() ? 0.5f : 1.0f);
    item.placeInHomeArea (setIndex == (int) shownSetIndex);
}

void TimecodeTrack::itemRemoved (TimecodeContent& item, int)
{
    item.setVisible (false);
}

void TimecodeTrack::markItemRemoved (const juce::ValueTree& itemNode)
{
    // ValueTree is a handle, so this copy still names the same node and not a duplicate of it.
    auto node = itemNode;
    removeItem (node.getParent(), node);
}

//==============================================================================
// Tree callbacks

void TimecodeTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // True means the change was dealt with there; neither the lane's own handling nor the base
    // track's then runs.
    if (followShownSet (tree, property))
        return;

    if (tree == trackNode && property == IDs::midiName)
    {
        publishMidiName (trackNode.getProperty (IDs::midiName).toString());
        showOwnMtcOutput();
    }
    else if (tree == trackNode && property == IDs::timecodeFromSetEnabled)
    {
        // Stored before the dimming and the repaint, since both read the atomic and not the node.
        timecodeFromSet.store ((bool) trackNode.getProperty (IDs::timecodeFromSetEnabled));

        for (auto& slot : contentSlots)
            for (auto& item : slot.itemsByStart)
                item->setAlpha (timecodeFromSet.load() ? 0.5f : 1.0f);

        repaint();
    }
    else if (isItemOfThisLane (tree) && (property == IDs::startTicks || property == IDs::durationTick))
    {
        // Keep both orders; the readers get the new order with the next publication.
        if (const int set = laneSetIndex (tree.getParent()); set >= 0)
        {
            sortSet (set);
            markSetChanged (set);
            // Only flagged here. JUCE merges async triggers made before the message loop runs, so
            // insertTime() moving twenty items re-sorts twenty times but asks for a single update.
            publishPending = true;
            triggerAsyncUpdate();
        }
    }

    // Also reached after the branches above, as the base class handles the properties shared by
    // all tracks, such as name, colour, mute and height.
    handleTrackPropertyChange (tree, property);
}

void TimecodeTrack::valueChanged (juce::Value& value)
{
    // Compared by shared source and not by address, because JUCE hands listeners a copy of the
    // Value that changed.
    if (value.refersToSameSourceAs (fpsTypeValue))
    {
        const auto fps = fpsTypeFromProperty (fpsTypeValue.getValue());
        fpsIndex.store (fps);
        dropFrame.store (isDropFrame (fps));
    }
    else if (value.refersToSameSourceAs (artnetEnabledValue))
    {
        artnetEnabled.store ((bool) artnetEnabledValue.getValue());
    }
    else if (value.refersToSameSourceAs (midiEnabledValue))
    {
        midiEnabled.store ((bool) midiEnabledValue.getValue());
        showOwnMtcOutput();
    }
    else if (value.refersToSameSourceAs (ltcEnabledValue))
    {
        ltcEnabled.store ((bool) ltcEnabledValue.getValue());

        // Switching LTC on flags the items of every set, not just the played one, since another
        // set may be played later without this setting changing again.
        if (ltcEnabled.load())
            for (auto& slot : contentSlots)
                for (auto& item : slot.itemsByStart)
                    item->restartRequested.store (true);
    }
    else if (value.refersToSameSourceAs (ipValue))
    {
        const auto text = ipValue.getValue().toString();

        if (isValidIPv4Address (text))
        {
            // Ends the round trip of the write-back below: restoring ipText brings one more
            // callback, whose text now equals ipText, and nothing is published.
            if (text != ipText)
            {
                ipText = text;
                publishArtNetTarget();
            }
        }
        else
        {
            ipValue = ipText; // refused: back to the last valid address
        }
    }

    // Called for each value, as the base class watches its shared solo state through this same
    // callback and ignores values from other sources.
    TimelineTrack::valueChanged (value);
}

//==============================================================================
// Operations

bool TimecodeTrack::lacksTimecodeItem() const
{
    // An empty lane is worth reporting only when items are its source of timecode and at least one
    // output is on.
    if (timecodeFromSet.load() || ! (artnetEnabled.load() || midiEnabled.load() || ltcEnabled.load()))
        return false;

    return contentSlots[(size_t) playedSetIndex.load()].itemsByStart.empty();
}

void TimecodeTrack::paint (juce::Graphics& g)
{
    if (timecodeFromSet.load())
    {
        // The stored colour is ARGB hex text. With ff2d2d41 the alpha is replaced: colourArgb
        // becomes 0x262d2d41, and a 0x4c tint of the same colour covers the background.
        const auto c = juce::Colour ((juce::uint32) trackNode.getProperty (IDs::color).toString().getHexValue32());
        colourArgb = c.withAlpha ((juce::uint8) 0x26).getARGB();
        paintLaneBackground (g);
        g.fillAll (c.withAlpha ((juce::uint8) 0x4c));
        return;
    }

    paintLaneBackground (g);
}

void TimecodeTrack::resized()
{
    // The items lie over the lane in the track area: they follow its bounds.
    showSet (shownSetIndex, true);
}

void TimecodeTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void TimecodeTrack::insertTime (int setIndex, int atTick, int amount)
{
    if (setIndex < 0 || setIndex >= numSets)
        return;

    auto items = contentSlots[(size_t) setIndex].itemsByStart; // the writes below re-sort the list
    // The sort is on the private copy and is what makes the early break below valid.
    std::stable_sort (items.begin(), items.end(), ByLiveStart{});
    auto* um = getProjectUndoManager();

    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        auto node = (*it)->item;
        const int start = readStoredTicks (node[IDs::startTicks]);

        // Going from the latest start downwards, the first item at or before atTick ends the walk,
        // as the rest start no later. Inserting 480 ticks at 960 moves an item from 1440 to 1920,
        // leaves one at 960 in place, and does not lengthen one that spans 960.
        if (start <= atTick)
            break;

        node.setProperty (IDs::startTicks, start + amount, um);
    }
}

double TimecodeTrack::ticksToSecondsViewed (int ticks) const
{
    const auto* tempo = getMainTempoMap();
    return tempo != nullptr ? tempo->ticksToSeconds (ticks, -1) : 0.0;
}

void TimecodeTrack::removeTime (int setIndex, int from, int to)
{
    if (setIndex < 0 || setIndex >= numSets || to <= from)
        return;

    auto items = contentSlots[(size_t) setIndex].itemsByStart;
    std::stable_sort (items.begin(), items.end(), ByLiveStart{});
    auto* um = getProjectUndoManager();
    // Lengths in seconds are taken as differences of two positions, not by converting a tick
    // length, because the tempo may change between them.
    const auto seconds = [this] (int ticks) { return ticksToSecondsViewed (ticks); };

    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        auto node = (*it)->item;
        auto parent = node.getParent();

        // The steps below remove from or append to the parent, so a detached node is passed over.
        if (! parent.isValid())
            continue;

        // The item covers h to j. Removing 1000 to 2000: 2500-3000 moves to 1500; 1200-1800 goes;
        // 500-3000 splits into 500-1000 and a copy at 1000 lasting 1000; 1500-2600 becomes 1000
        // lasting 600; 400-1700 is cut to a length of 600.
        const int h = readStoredTicks (node[IDs::startTicks]);
        const int j = h + readStoredTicks (node[IDs::durationTick]);
        const double contentStart = node.getProperty (IDs::contentStart, 0.0);

        if (h >= to)
        {
            // An item starting exactly where the range ends moves with what follows.
            node.setProperty (IDs::startTicks, h - (to - from), um);
        }
        else if (from <= h && j <= to)
        {
            parent.removeChild (node, um);
        }
        else if (h < from && j > to)
        {
            // Copied before the original is shortened, so the copy keeps the old contentEnd.
            auto copy = node.createCopy();
            // Seconds from the item's start to the range's end. For an item at 10 s and a range of
            // 12 to 15 s this is 5: the original ends 2 s into its content, and the copy resumes 5
            // s in.
            const double skipped = seconds (to) - seconds (h);
            node.setProperty (IDs::contentEnd, seconds (from) - seconds (h) + contentStart, um);
            node.setProperty (IDs::durationTick, from - h, um);

            // The copy is not in the tree yet, so its edits need no undo; appendChild() below
            // records the finished node as one step.
            copy.setProperty (IDs::startTicks, from, nullptr);
            copy.setProperty (IDs::contentStart, skipped + contentStart, nullptr);
            copy.setProperty (IDs::durationTick, j - to, nullptr);
            // Without a fresh guid both halves would carry the same one.
            copy.setProperty (IDs::guid, makeContentGuid(), nullptr);
            // The copy's timecode goes on where the removed range ended.
            copy.setProperty (IDs::timecodeStart, (double) node.getProperty (IDs::timecodeStart, 0.0) + skipped, nullptr);
            parent.appendChild (copy, um);
        }
        else if (from <= h && h < to && to < j)
        {
            node.setProperty (IDs::startTicks, from, um);
            node.setProperty (IDs::contentStart, seconds (to) - seconds (h) + contentStart, um);
            node.setProperty (IDs::durationTick, j - to, um);
        }
        else if (h < from && from < j && j <= to)
        {
            // Also an item ending exactly where the range ends.
            node.setProperty (IDs::contentEnd, seconds (from) - seconds (h) + contentStart, um);
            node.setProperty (IDs::durationTick, from - h, um);
        }
    }
}

//==============================================================================
// LTC thread

bool TimecodeTrack::generateItemLtc (juce::uint8 playedSet, double sampleRate) noexcept
{
    // There is no early exit once this is true, because the generateLtc() call in the loop is what
    // tops up each ring.
    bool busy = false;

    if (const auto* items = takeItems (playedSet, ltcReader))
        for (const auto& item : *items)
            if (item->generateLtc (sampleRate) > 0 || item->ltc.wasBusy())
                busy = true;

    // Runs on every path, a null list included, to end the read begun by takeItems(); until then
    // the message thread has to keep the list.
    dropItems (playedSet, ltcReader);
    return busy;
}

void TimecodeTrack::showFrameAtPosition (int setIndex, double seconds)
{
    const int fps = fpsIndex.load();
    // -1 stays when no timecode applies at the position.
    std::int64_t frame = -1;

    if (timecodeFromSet.load())
    {
        // Turns timeline seconds into the set's timecode. A set starting at 120 s with timecode
        // 3600 s gives 3480, so position 130 s shows 3610 s. For a set not in use it stays 0.
        double offset = 0.0;

        if (setList != nullptr)
            if (const auto& set = (*setList)[setIndex & 255]; set.inUse.load())
                offset = set.timecodeStart.load() - set.startSeconds.load();

        if (const double e = seconds + offset; e >= 0.0)
            frame = TimecodeContent::frameAtMilliseconds (fps, e * 1000.0);
    }
    else
    {
        for (const auto& item : getItemsByStart (setIndex))
        {
            const double s = item->getStartSeconds();

            // The end is exclusive, so where one item ends and the next begins, the later one
            // counts.
            if (s <= seconds && seconds < item->getEndSeconds())
            {
                // An item at 10 s whose timecode starts at 3600 s shows 3602.5 s at position 12.5
                // s.
                frame = TimecodeContent::frameAtMilliseconds (fps, (seconds - s + item->timecodeStartSeconds.load()) * 1000.0);
                break;
            }
        }
    }

    // The label is worked out in 64 bits but stored as an int, so it is clamped; -1 passes
    // through.
    currentFrame.store ((int) juce::jlimit<std::int64_t> (-1, std::numeric_limits<int>::max(), frame));

    if (auto* s = strip.get())
    {
        // Set before the wake-up, so that the refresh it starts finds the flag.
        s->repaintPending.store (true);
        s->wakeDisplayRefresh();
    }
}

//==============================================================================
// Event thread

void TimecodeTrack::stepTimecode (const TimecodeStepWindow& window) noexcept
{
    const int fps = fpsIndex.load();

    if (timecodeFromSet.load())
    {
        double offset = 0.0;

        if (setList != nullptr)
        {
            const auto& set = (*setList)[window.playedSet];

            if (set.inUse.load())
                offset = set.timecodeStart.load() - set.startSeconds.load();
        }

        const double e = window.windowEnd + offset;

        // Written as a negation so that a NaN position is turned away along with negative ones.
        if (! (e >= 0.0))
            return;

        const auto a = TimecodeContent::frameAtMilliseconds (fps, e * 1000.0);
        const auto b = TimecodeContent::frameAtMilliseconds (fps, (window.windowStart + offset) * 1000.0);

        // a is the label at the window's end and b the one at its start, so a > b means a boundary
        // was crossed. At 25 frames per second, a window of 30 to 45 ms gives 0 and 1. A window
        // over several boundaries sends just the first label after b. nextLabel() is used because
        // drop-frame counting leaves labels out.
        if (a > b)
            sendTimecodeFrame ((int) nextLabel (fps, b), window.playRate, window.holdsMidiLock, window.midiOutputs);

        return;
    }

    if (const auto* items = takeItems (window.playedSet, eventReader))
    {
        for (const auto& item : *items)
        {
            const double s = item->getStartSeconds();

            // The item must contain the window's end, with its own end exclusive, so an item that
            // ran out inside the window sends nothing more. The loop goes on after a match, and
            // overlapping items each send.
            if (! (s <= window.windowEnd && item->getEndSeconds() > window.windowEnd))
                continue;

            const double start = item->timecodeStartSeconds.load();
            const auto a = TimecodeContent::frameAtMilliseconds (fps, (window.windowEnd - s + start) * 1000.0);
            const auto b = TimecodeContent::frameAtMilliseconds (fps, (window.windowStart - s + start) * 1000.0);

            if (a > b)
            {
                const auto f = (int) nextLabel (fps, b);
                sendTimecodeFrame (f, window.playRate, window.holdsMidiLock, window.midiOutputs);
                item->showFrame (f);
            }
        }
    }

    dropItems (window.playedSet, eventReader);
}

LaneMoment TimecodeTrack::nextEventMoment (double after, juce::uint8 set) noexcept
{
    // A hair past the boundary, so that the frame has changed when the pass looks.
    constexpr double pastBoundary = 1.0e-6;
    const int fps = fpsIndex.load();
    // Infinity is what comes back when no item is running or still ahead.
    auto next = std::numeric_limits<double>::infinity();

    if (timecodeFromSet.load())
    {
        double offset = 0.0;

        if (setList != nullptr && (*setList)[set].inUse.load())
            offset = (*setList)[set].timecodeStart.load() - (*setList)[set].startSeconds.load();

        // The timecode is still below zero, so the next moment is where it reaches 0: with an
        // offset of -5, that is 5 s on the timeline.
        if (after + offset < 0.0)
            return { -offset };

        // Goes to timecode, up to the next boundary, and back. At 25 frames per second with an
        // offset of 3480, 130.01 s is timecode 3610.01, the next frame starts at 3610.04, and the
        // result is 130.04 s plus the margin.
        return { TimecodeContent::nextFrameMilliseconds (fps, (after + offset) * 1000.0) / 1000.0 - offset + pastBoundary };
    }

    if (const auto* items = takeItems (set, eventReader))
    {
        for (const auto& item : *items)
        {
            const double s = item->getStartSeconds();

            if (s > after)
            {
                next = std::min (next, s); // in start order: no later item starts sooner
                break;
            }

            if (item->getEndSeconds() > after)
            {
                const double start = item->timecodeStartSeconds.load();
                const auto frameMs = TimecodeContent::nextFrameMilliseconds (fps, (after - s + start) * 1000.0);
                // The same way there and back as for the set, with the item's start and timecode
                // start as the offset. The minimum is kept because overlapping items each have
                // boundaries of their own.
                next = std::min (next, frameMs / 1000.0 + s - start + pastBoundary);
            }
        }
    }

    dropItems (set, eventReader);
    return { next };
}

void TimecodeTrack::sendTimecodeFrame (int frame, float rate, bool holdsMidiLock, MidiOutputSet* midiOutputs) noexcept
{
    // Recorded before the outputs are looked at, so the header's frame count runs even with all of
    // them off or held.
    currentFrame.store (frame);

    if (auto* s = strip.get())
        s->repaintPending.store (true);

    // A backup machine keeps its Art-Net and MIDI timecode quiet while its main lives
    // (its lane still walks the frames, and LTC plays on both).
    const bool artNet = artnetEnabled.load() && ! OutputHold::isHeld (OutputHold::Kind::artNetTimecode);
    const bool midi = midiEnabled.load() && ! OutputHold::isHeld (OutputHold::Kind::midiTimecode);
    const bool ltc = ltcEnabled.load();

    if (! artNet && ! midi && ! ltc)
        return;

    const bool drop = dropFrame.load();
    // Drop-frame labels are split at 30 to the second, other rates at their own count. Label
    // 108000 at 30 is one hour exactly.
    const int c = drop ? 30 : framesPerSecond (fpsIndex.load());
    const auto fields = timecodeOfLabel (frame, c);

    // The frame's time, for the inputs that would otherwise take a loop-back of it
    // (a MIDI through port, an audio loop) for an outside source.
    const auto now = juce::Time::getMillisecondCounter();
    const auto sent = frame >= 0 ? TimecodeFormats::makeSample (fields.hours, fields.minutes, fields.seconds, fields.frames,
                                                                artNetType (c, drop), now)
                                 : std::nullopt;

    // LTC itself leaves through the item rings; only the label and its time are noted here.
    if (ltc && sent.has_value())
        ownTimecodeOutputs.noteLtcSent ((std::uint32_t) sent->timecodeMs, now);

    if (artNet)
    {
        artNetPacket[14] = (juce::uint8) fields.frames;
        artNetPacket[15] = (juce::uint8) fields.seconds;
        artNetPacket[16] = (juce::uint8) fields.minutes;
        artNetPacket[17] = (juce::uint8) fields.hours;
        artNetPacket[18] = artNetType (c, drop);

        if (frame >= 0)
        {
            // Holds the target for the length of the send, so an address published meanwhile
            // cannot cause it to be freed.
            SnapshotHandOver<ArtNetTarget, 1>::ScopedRead target (publishedArtNetTarget, 0);

            // The raw handle lets the send carry MSG_DONTWAIT, so the event thread does not stall
            // on a full socket buffer.
            if (target && artNetSocket != nullptr && artNetSocket->getRawSocketHandle() >= 0)
            {
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_port = htons ((std::uint16_t) artNetPort);
                to.sin_addr.s_addr = htonl (target->address);
                // A failed write is ignored: the next frame goes out anyway.
                (void) ::sendto (artNetSocket->getRawSocketHandle(), artNetPacket.data(), artNetPacket.size(), MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*> (&to), sizeof (to));
            }
        }
    }

    if (midi && frame % 2 == 0 && holdsMidiLock && midiOutputs != nullptr)
    {
        // Low four bits come first in each pair. 01:02:35:17 at 25 frames per second gives 1, 1,
        // 3, 2, 2, 0, 1, 2: the last is the high bit of the hours, 0, plus rate code 1 shifted up
        // by one bit.
        mtcNibbles = { (juce::uint8) (fields.frames & 15), (juce::uint8) (fields.frames / 16),
                       (juce::uint8) (fields.seconds & 15), (juce::uint8) (fields.seconds / 16),
                       (juce::uint8) (fields.minutes & 15), (juce::uint8) (fields.minutes / 16),
                       (juce::uint8) (fields.hours & 15),
                       (juce::uint8) (fields.hours / 16 + mtcRateCode (c, drop) * 2) };

        // The frame is noted as sent only if sendMtc() found a running output, so that an outside
        // source with the same time is not taken for an echo of this lane.
        if (frame >= 0 && sendMtc (c, rate, *midiOutputs) && sent.has_value())
            ownTimecodeOutputs.noteMtcSent ((std::uint32_t) sent->timecodeMs, now);
    }
}

bool TimecodeTrack::sendMtc (int labelsPerSecond, float rate, MidiOutputSet& outputs) noexcept
{
    ScheduledMidiOutput* output = nullptr;

    {
        SnapshotHandOver<juce::String, 1>::ScopedRead name (publishedMidiName, 0);

        if (name)
            output = outputs.findOutput (*name.get());
    }

    if (output == nullptr || ! output->isSenderRunning())
        return false;

    // Quarter frames per second: four per frame. A play rate that is no finite positive
    // number spaces them as at rate 1.
    const double q = labelsPerSecond == 24 ? 96.0 : labelsPerSecond == 25 ? 100.0 : 120.0;
    const double playRate = std::isfinite (rate) && rate > 0.0f ? (double) rate : 1.0;
    // At 25 frames per second and rate 1 the spacing is 10 ms, so eight pieces fill 80 ms, two
    // frames; at rate 2 it is 5 ms.
    const double interval = 1000.0 / (q * playRate);
    const double now = output->nowMs();

    // A pass that came late queues its frame's eight quarter frames late; the next
    // frame's, queued on time, would then start before those end and interleave with
    // them (piece 0 of the next frame before piece 7 of this one), which a receiver
    // takes for lost pieces. Each quarter frame goes no earlier than the one before:
    // the pieces keep their order, and the late ones bunch up until the next frame's
    // fall back on their own times.
    // The eight go to the sender as one run, which wakes it once.
    constexpr double orderMs = 0.001;
    std::array<juce::MidiMessage, 8> pieces;
    std::array<double, 8> dues {};
    auto previousDue = lastQuarterFrameDueMs;

    for (int i = 0; i < 8; ++i)
    {
        // The data byte has the piece number in its upper half and the nibble in the lower: piece
        // 7 with value 2 is 0x72.
        pieces[(size_t) i] = juce::MidiMessage (quarterFrameStatus, (juce::uint8) (i * 16 + mtcNibbles[(size_t) i]));
        // With the previous due time at 1070, now at 1060 and an interval of 10, the first three
        // fall at 1070.001, 1070.002 and 1080: two are pushed back and the third is on its own
        // time again.
        dues[(size_t) i] = previousDue = std::max (now + i * interval, previousDue + orderMs);
    }

    // The queue may take fewer than eight. Only the last one taken counts as the mark for the next
    // frame; if none was taken, the old mark stays.
    if (const auto queued = output->queueMessages (dues.data(), pieces.data(), 8); queued > 0)
        lastQuarterFrameDueMs = dues[(size_t) queued - 1];

    return true;
}
