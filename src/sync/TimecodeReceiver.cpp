#include "sync/TimecodeReceiver.h"

#include "engine/MidiInputPorts.h"
#include "model/SharedHelpers.h"
#include "process/NamedThread.h"
#include "sync/LtcDecoderState.h"
#include "sync/OwnTimecodeOutputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
constexpr float minimumSpeed = 0.5f, maximumSpeed = 2.0f;

float limitSpeed (float speed) noexcept
{
    // NaN (no time passed, no timecode moved) counts as nominal speed.
    if (std::isnan (speed))
        return 1.0f;

    return std::clamp (speed, minimumSpeed, maximumSpeed);
}

/** Timecode advance over arrival advance from `earlier` to `later`, clamped. */
float speedBetween (const TimecodeSample& earlier, const TimecodeSample& later) noexcept
{
    const auto timecodeAdvance = static_cast<std::int32_t> (static_cast<std::uint32_t> (later.timecodeMs) - static_cast<std::uint32_t> (earlier.timecodeMs));
    const auto arrivalAdvance = later.arrivalMs - earlier.arrivalMs;
    return limitSpeed (static_cast<float> (timecodeAdvance) / static_cast<float> (arrivalAdvance));
}

/** Timecode minus arrival of `sample` in microseconds; the milliseconds are taken
    wrap-safely (the counter wraps, the timecode does not). */
std::int64_t latencyMicros (const TimecodeSample& sample) noexcept
{
    const auto milliseconds = static_cast<std::int32_t> (static_cast<std::uint32_t> (sample.timecodeMs) - sample.arrivalMs);
    return static_cast<std::int64_t> (milliseconds) * 1000 - sample.arrivalMicros;
}

/** Timecode minus arrival of the least late sample in the history, in microseconds.
    The differences are compared wrap-safely, so a history whose differences straddle
    zero (the counter near the timecode) still finds the least late one. */
std::int64_t leastLatency (const std::vector<TimecodeSample>& history) noexcept
{
    if (history.empty())
        return static_cast<std::int64_t> (static_cast<std::int32_t> (0x80000000u)) * 1000;

    const auto* best = &history.front();

    for (const auto& sample : history)
    {
        const auto milliseconds = static_cast<std::int32_t> ((static_cast<std::uint32_t> (sample.timecodeMs) - sample.arrivalMs)
                                                             - (static_cast<std::uint32_t> (best->timecodeMs) - best->arrivalMs));

        if (static_cast<std::int64_t> (milliseconds) * 1000 - (sample.arrivalMicros - best->arrivalMicros) > 0)
            best = &sample;
    }

    return latencyMicros (*best);
}

/** The anchor of `timecodeMs` heard `latency` microseconds before its time: the
    arrival on the millisecond counter (wrapping with it) and the microseconds past it. */
TransportAnchor anchorAt (float speed, std::uint32_t timecodeMs, std::int64_t latency) noexcept
{
    const auto arrival = CounterTime::ofMicros (static_cast<std::int64_t> (timecodeMs) * 1000 - latency);
    return { speed, arrival.ms, timecodeMs, static_cast<std::uint32_t> (arrival.micros) };
}

/** The anchor of a sample heard at its arrival. */
TransportAnchor anchorAtArrival (float speed, const TimecodeSample& sample) noexcept
{
    return { speed, sample.arrivalMs, static_cast<std::uint32_t> (sample.timecodeMs),
             static_cast<std::uint32_t> (std::clamp (sample.arrivalMicros, 0, 999)) };
}

/** `frames` of the source's last rate in milliseconds, rounded up (0 before any frame). */
std::int32_t framesToMs (const SyncSource& source, double frames) noexcept
{
    if (source.history.empty() || source.history.back().fps <= 0)
        return 0;

    return static_cast<std::int32_t> (std::ceil (frames * 1000.0 / source.history.back().fps));
}

void appendSample (std::vector<TimecodeSample>& history, const TimecodeSample& sample) noexcept
{
    // Never beyond the reserved room: the receive thread does not allocate.
    if (history.size() >= static_cast<std::size_t> (SyncSource::maxHistorySize))
        history.erase (history.begin());

    history.push_back (sample);
}
} // namespace

//==============================================================================
TimecodeReceiver::TimecodeReceiver (ExternalSyncSettings& settings, LtcDecoderState* decoder, const std::atomic<int>& state)
    : syncSettings (settings), ltcDecoder (decoder), transportState (state)
{
    artNet.lossMarginMs = 0;
    mtc.lossMarginMs = 40;
}

TimecodeReceiver::~TimecodeReceiver()
{
    // No MIDI reaches a receiver being destroyed: once detached, no input calls it.
    if (midiAttached)
        removeMidiInputCallbackByName (registeredMidiName, this);

    stopReceiving();
}

void TimecodeReceiver::listenToMidiInput (const juce::String& storedName)
{
    // Detached first: an input keeps every attachment, and a message must arrive once.
    if (midiAttached)
        removeMidiInputCallbackByName (registeredMidiName, this);

    registeredMidiName = storedName;
    midiAttached = mtcEnabled.load() || mmcEnabled.load();
    checkMidiInputLoopBack();

    if (midiAttached)
        addMidiInputCallbackByName (registeredMidiName, this);
}

void TimecodeReceiver::checkMidiInputLoopBack()
{
    midiInputIsOwnOutput.store (ownTimecodeOutputs.sendsMtcOn (registeredMidiName));
}

void TimecodeReceiver::midiInputReappeared (const juce::String& name)
{
    if (name == registeredMidiName)
        listenToMidiInput (registeredMidiName);
}

void TimecodeReceiver::startReceiving()
{
    if (thread.joinable())
        return;

    stopRequested.store (false);
    thread = std::thread ([this]
    {
        NamedThread::nameCurrentThread ("timecodeReceiveThread");

        // A poll every millisecond while a source is switched on or still known;
        // otherwise the thread sleeps until a setting changes (or idleCheckMs passed).
        while (! stopRequested.load())
        {
            const auto seen = idleWake.read();
            pollOnce (juce::Time::getMillisecondCounter());
            const auto interval = isListening() ? 1.0 : idleCheckMs;
            idleWake.sleep (seen, monotonicMs() + interval);
        }
    });
}

void TimecodeReceiver::stopReceiving()
{
    // The thread ends within a pass; it is never cancelled, always joined.
    stopRequested.store (true);
    idleWake.wake();

    if (thread.joinable())
        thread.join();
}

//==============================================================================
bool TimecodeReceiver::setArtNetAdapter (const juce::String& text)
{
    std::unique_lock<std::mutex> lock (adapterMutex, std::try_to_lock);

    if (! lock.owns_lock())
        return false;

    // Raised under the mutex, where the thread clears it: a text is never left untaken.
    adapterText = text;
    adapterChanged.store (true);
    rebindRequested.store (true);
    lock.unlock();
    idleWake.wake();
    return true;
}

void TimecodeReceiver::rebindArtNet()
{
    if (artNetSocket != nullptr)
        artNetSocket->shutdown();

    artNetSocket = nullptr;
    artNetBound = false;
    artNetBoundPort.store (-1);

    if (! artNetEnabled.load())
        return;

    // Where the program's own datagrams can come from, taken here where the thread may allocate.
    numLocalAddresses = 0;

    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        if (numLocalAddresses < static_cast<int> (localAddresses.size()))
            localAddresses[static_cast<std::size_t> (numLocalAddresses++)] =
                (static_cast<std::uint32_t> (address.address[0]) << 24) | (static_cast<std::uint32_t> (address.address[1]) << 16)
                | (static_cast<std::uint32_t> (address.address[2]) << 8) | address.address[3];

    // Timecode moves the show: an adapter text binds only as an address of this machine.
    const bool everyInterface = adapterTextForThread == everyAdapterText;

    if (! everyInterface && ! isLocalIPv4Address (adapterTextForThread))
        return;

    artNetSocket = std::make_unique<juce::DatagramSocket> (false);

    // JUCE sets only SO_REUSEADDR; other Art-Net programs on this machine share the port.
    const int on = 1;
    ::setsockopt (artNetSocket->getRawSocketHandle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));

    artNetBound = everyInterface ? artNetSocket->bindToPort (artNetPort)
                                 : artNetSocket->bindToPort (artNetPort, adapterTextForThread.trim());

    if (artNetBound)
    {
        ::setsockopt (artNetSocket->getRawSocketHandle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));

        // Room for a few hundred milliseconds of a busy lighting network while this
        // thread waits for the processor (the system may grant less).
        const int receiveBufferBytes = 1 << 20;
        ::setsockopt (artNetSocket->getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));

        // Each datagram carries the kernel's receive time: a frame counts as arrived
        // then, not when this thread came round to read it.
        ::setsockopt (artNetSocket->getRawSocketHandle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof (on));
        artNetBoundPort.store (artNetSocket->getBoundPort());
    }
}

bool TimecodeReceiver::isListening() const noexcept
{
    if (artNetEnabled.load() || mtcEnabled.load() || syncSettings.ltcEnabled.load() || rebindRequested.load()
        || adapterChanged.load() || artNetBound)
        return true;

    for (const auto* source : { &artNet, &mtc, &ltc })
        if (source->state != SyncSource::idle || ! source->history.empty())
            return true;

    return false;
}

//==============================================================================
void TimecodeReceiver::pollOnce (std::uint32_t now)
{
    pollArtNet (now);
    pollMtc (now);
    pollLtc (now);
}

void TimecodeReceiver::pollArtNet (std::uint32_t now)
{
    if (adapterChanged.load())
    {
        std::unique_lock<std::mutex> lock (adapterMutex, std::try_to_lock);

        if (lock.owns_lock())
        {
            adapterTextForThread = adapterText;
            adapterChanged.store (false);
        }
    }

    // A rebind waits for the adapter text the message thread may still be writing:
    // taken with the old text, it would bind there and the new text would never be bound.
    if (! adapterChanged.load() && rebindRequested.exchange (false))
    {
        rebindArtNet();
        artNetRebinds.fetch_add (1);
    }

    trimHistory (artNet);
    checkLoss (artNet, now);

    if (artNetSocket == nullptr || ! artNetBound)
        return;

    // The kernel stamps datagrams on the real-time clock; read beside it, the monotonic
    // one (the counter's) turns a stamp into an arrival on the counter.
    const auto clocks = readArtNetClocks (now);

    // The port carries the whole lighting network (ArtDmx, thousands of datagrams a
    // second): every pass takes all that waits, reading no more of each than an
    // ArtTimeCode's 19 bytes, and drops what is no timecode on its header.
    for (int taken = 0; taken < maxArtNetDatagramsPerPass; ++taken)
    {
        std::uint8_t buffer[19];
        sockaddr_in sender {};
        alignas (cmsghdr) std::uint8_t control[CMSG_SPACE (sizeof (timespec))];
        iovec part { buffer, sizeof (buffer) };
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof (sender);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof (control);

        const auto received = ::recvmsg (artNetSocket->getRawSocketHandle(), &message, MSG_DONTWAIT);

        if (received < 0)
            return;

        auto sample = TimecodeFormats::parseArtTimeCode (buffer, static_cast<std::size_t> (received), now);

        if (! sample.has_value())
            continue;

        stampArrival (*sample, message, clocks);

        const auto senderAddress = ntohl (sender.sin_addr.s_addr);
        const int senderPort = ntohs (sender.sin_port);

        // The program's own timecode lanes, looped back or reflected: never a source
        // to follow, or the show would roll on after the outside timecode stopped.
        if (isOwnDatagram (senderAddress, senderPort))
        {
            artNet.status.ownFramesIgnored.fetch_add (1);
            artNet.status.lastOwnFrameMs.store (now);
            continue;
        }

        artNet.status.senderAddress.store (senderAddress);
        artNet.status.senderPort.store (senderPort);
        processSample (artNet, *sample);
    }
}

TimecodeReceiver::ArtNetClocks TimecodeReceiver::readArtNetClocks (std::uint32_t now) noexcept
{
    // How long after reading `now` a pass on the counter's clock may come here.
    constexpr std::int32_t maxPassLatenessMs = 1000;

    timespec realTime {}, monotonic {};
    ::clock_gettime (CLOCK_REALTIME, &realTime);
    ::clock_gettime (CLOCK_MONOTONIC, &monotonic);

    ArtNetClocks clocks;
    clocks.realMicros = static_cast<std::int64_t> (realTime.tv_sec) * 1000000 + realTime.tv_nsec / 1000;
    const auto monotonicMicros = static_cast<std::int64_t> (monotonic.tv_sec) * 1000000 + monotonic.tv_nsec / 1000;

    // A pass on the counter's own clock takes the counter as read here, beside the real
    // clock: a pass held up since it read `now` (a loaded machine) would otherwise pair
    // the real clock with a counter that late. A pass on another clock (driven by hand)
    // counts from the start of `now`.
    const auto counter = static_cast<std::uint32_t> (static_cast<std::uint64_t> (monotonicMicros / 1000));
    const auto apart = static_cast<std::int32_t> (counter - now);
    clocks.nowMicros = static_cast<std::int64_t> (now) * 1000
                     + (apart >= 0 && apart <= maxPassLatenessMs ? apart * 1000 + monotonicMicros % 1000 : 0);
    return clocks;
}

void TimecodeReceiver::stampArrival (TimecodeSample& sample, const msghdr& message, const ArtNetClocks& clocks) noexcept
{
    for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr; header = CMSG_NXTHDR (const_cast<msghdr*> (&message), header))
    {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS)
            continue;

        timespec stamp {};
        std::memcpy (&stamp, CMSG_DATA (header), sizeof (stamp));
        const auto stampMicros = static_cast<std::int64_t> (stamp.tv_sec) * 1000000 + stamp.tv_nsec / 1000;

        // Its age at this pass, never negative nor beyond a pass's worth of waiting (a
        // clock set back or forward in between leaves the pass's own time).
        const auto age = clocks.realMicros - stampMicros;

        if (age < 0 || age > maxArrivalAgeMicros)
            return;

        const auto arrival = CounterTime::ofMicros (clocks.nowMicros - age);
        sample.arrivalMs = arrival.ms;
        sample.arrivalMicros = arrival.micros;
        return;
    }
}

bool TimecodeReceiver::isOwnDatagram (std::uint32_t senderAddress, int senderPort) const noexcept
{
    if (! ownTimecodeOutputs.isSendPort (senderPort))
        return false;

    if ((senderAddress >> 24) == 127)
        return true;

    for (int i = 0; i < numLocalAddresses; ++i)
        if (localAddresses[static_cast<std::size_t> (i)] == senderAddress)
            return true;

    return false;
}

void TimecodeReceiver::pollMtc (std::uint32_t now)
{
    trimHistory (mtc);
    mtc.lossMarginMs = 40 + framesToMs (mtc, 1.75);
    checkLoss (mtc, now);

    if (! mtcQueueFilled.exchange (false))
        return;

    int taken = 0;

    {
        std::unique_lock<std::mutex> lock (mtcQueueMutex, std::try_to_lock);

        // The MIDI thread is appending: the queue waits for the next pass.
        if (! lock.owns_lock())
        {
            mtcQueueFilled.store (true);
            return;
        }

        taken = mtcQueueSize;
        std::copy_n (mtcQueue.begin(), taken, mtcTaken.begin());
        mtcQueueSize = 0;
    }

    for (int i = 0; i < taken; ++i)
    {
        std::optional<TimecodeSample> complete;

        // One timecode a pass: the rest of the batch is dropped.
        if (quarterFrames.add (mtcTaken[static_cast<std::size_t> (i)].dataByte, now, complete))
        {
            if (! complete.has_value())
                return;

            // A loop-back port carries the program's own MIDI timecode back in.
            if (midiInputIsOwnOutput.load()
                && OwnTimecodeOutputs::movesWith (ownTimecodeOutputs.lastMtcSent(), static_cast<std::uint32_t> (complete->timecodeMs),
                                                  complete->arrivalMs, ownMtcToleranceMs))
            {
                mtc.status.ownFramesIgnored.fetch_add (1);
                mtc.status.lastOwnFrameMs.store (now);
                return;
            }

            processSample (mtc, *complete);
            return;
        }
    }
}

void TimecodeReceiver::pollLtc (std::uint32_t now)
{
    ltc.lossMarginMs = ltcBlockMs.load() + framesToMs (ltc, 1.0);
    checkLoss (ltc, now);
    trimHistory (ltc);

    if (ltcDecoder == nullptr)
        return;

    TimecodeSample sample;

    while (ltcDecoder->frameQueue.pop (sample))
    {
        // The decoder measures each frame's speed; the tracker starts from it.
        ltc.speedEstimate = limitSpeed (ltcDecoder->speedRatio.load());
        processSample (ltc, sample);
    }
}

//==============================================================================
void TimecodeReceiver::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const auto size = static_cast<std::size_t> (message.getRawDataSize());

    if (data == nullptr || size == 0)
        return;

    if (mtcEnabled.load() && data[0] == 0xf1)
    {
        if (size < 2)
            return;

        {
            const std::lock_guard<std::mutex> lock (mtcQueueMutex);

            // A receive thread far behind: the newest quarter frames are dropped.
            if (mtcQueueSize < mtcQueueCapacity)
                mtcQueue[static_cast<std::size_t> (mtcQueueSize++)] = { data[1] };
        }

        mtcQueueFilled.store (true);
        return;
    }

    if (! mmcEnabled.load() || transportState.load() != 1)
        return;

    if (const auto seconds = TimecodeFormats::parseMmcLocate (data, size))
        if (onMmcLocate)
            onMmcLocate (*seconds);
}

//==============================================================================
void TimecodeReceiver::trimHistory (SyncSource& source) noexcept
{
    auto& history = source.history;
    auto capacity = source.kind.emptyHistoryCapacity;

    if (! history.empty())
    {
        const auto longestRoll = static_cast<std::int64_t> (std::max (preRollMs.load(), postRollMs.load()));
        capacity = std::max (5, static_cast<int> (static_cast<double> (longestRoll * history.back().fps) * 0.001));
    }

    capacity = std::min (capacity, SyncSource::maxHistorySize);

    if (static_cast<int> (history.size()) > capacity)
        history.erase (history.begin(), history.end() - capacity);
}

void TimecodeReceiver::checkLoss (SyncSource& source, std::uint32_t now)
{
    if (source.state != SyncSource::locked)
        return;

    const auto limit = static_cast<std::int64_t> (postRollMs.load()) + source.lossMarginMs
                     + (syncSettings.variableSpeed.load() ? 100 : 0);

    // Wrap-safe age; a frame stamped a little after `now` (LTC from a block still in
    // progress) is young, not ancient.
    const auto age = static_cast<std::int32_t> (now - source.lastFrameArrivalMs);

    if (age <= limit)
        return;

    source.state = SyncSource::idle;
    source.status.state.store (source.state);
    source.status.lost.store (true);
    selectActiveSource (&source);
}

int TimecodeReceiver::lockFrameCount (const SyncSource& source) const noexcept
{
    const float rate = source.history.empty() ? 30.0f : static_cast<float> (source.history.back().fps);
    const auto frames = static_cast<int> (static_cast<float> (preRollMs.load()) * source.kind.preRollShare * 0.001f * rate);
    return std::max (source.kind.minimumLockFrames, frames);
}

void TimecodeReceiver::processSample (SyncSource& source, const TimecodeSample& sample)
{
    if (sample.fps <= 0)
        return;

    appendSample (source.history, sample);
    source.status.lastFrame.store ((static_cast<std::uint64_t> (static_cast<std::uint32_t> (sample.timecodeMs)) << 32) | sample.arrivalMs);

    const bool variableSpeed = syncSettings.variableSpeed.load();
    const int step = source.kind.frameStep;

    switch (source.state)
    {
        case SyncSource::idle:
            if (source.history.size() >= 2 && checkPreRollWindow (source.history, variableSpeed, step, preRollMs.load()))
                source.state = SyncSource::acquiring;
            break;

        case SyncSource::acquiring:
            if (static_cast<int> (source.history.size()) < lockFrameCount (source))
                break;

            if (checkPreRollWindow (source.history, variableSpeed, step, preRollMs.load()))
                lock (source, sample);
            else
                source.state = SyncSource::idle;
            break;

        case SyncSource::locked:
            followLocked (source, sample);
            break;

        default:
            break;
    }

    source.status.state.store (source.state);
}

void TimecodeReceiver::lock (SyncSource& source, const TimecodeSample& last)
{
    const bool variableSpeed = syncSettings.variableSpeed.load();
    const auto& history = source.history;
    const auto n = static_cast<int> (history.size());

    source.state = SyncSource::locked;
    source.status.state.store (source.state);
    source.status.lost.store (false);
    source.latencyOffsetMicros = variableSpeed ? latencyMicros (last) : leastLatency (history);
    source.lastFrameArrivalMs = last.arrivalMs;

    float speed = 1.0f;

    if (variableSpeed)
        speed = speedBetween (history[static_cast<std::size_t> (std::max (0, n - lockFrameCount (source)))], last);

    // Within the pre-roll's snap band the source counts as running at nominal speed.
    const int tenths = preRollMs.load() / 100;

    if (tenths <= 0 || 0.05f / static_cast<float> (tenths) > std::abs (speed - 1.0f))
        speed = 1.0f;

    source.speedEstimate = speed;
    source.transport.anchor.store (anchorAt (speed, static_cast<std::uint32_t> (last.timecodeMs), source.latencyOffsetMicros));

    selectActiveSource (&source);

    source.speedAnchorFrame = last.frame;
    source.speedAnchorArrivalMs = last.arrivalMs;
    source.lastSpeedUpdateFrame = last.frame;
}

void TimecodeReceiver::followLocked (SyncSource& source, const TimecodeSample& last)
{
    const bool variableSpeed = syncSettings.variableSpeed.load();
    const auto anchor = source.transport.anchor.load();
    const auto timecodeAdvance = static_cast<std::int32_t> (static_cast<std::uint32_t> (last.timecodeMs) - anchor.timecodeMs);
    const auto arrivalAdvance = static_cast<std::int32_t> (last.arrivalMs - anchor.arrivalMs);
    const auto tolerance = driftToleranceMs.load() * (variableSpeed ? 10 : 1);

    const bool withinTolerance = variableSpeed
        ? static_cast<float> (tolerance) > std::abs (static_cast<float> (timecodeAdvance) - static_cast<float> (arrivalAdvance) * anchor.speed)
        : std::abs (static_cast<std::int64_t> (timecodeAdvance) - arrivalAdvance) < tolerance;

    if (withinTolerance)
    {
        source.lastFrameArrivalMs = last.arrivalMs;

        if (variableSpeed && source.history.size() >= 5)
            trackSpeed (source, last);

        return;
    }

    // A jump: followed once the new stream runs steadily.
    if (! isTimecodeStreamStable (source.history, variableSpeed, source.kind.frameStep))
        return;

    const std::lock_guard<std::mutex> lock (transportSourceMutex);
    const auto& history = source.history;

    source.latencyOffsetMicros = variableSpeed ? latencyMicros (last) : leastLatency (history);
    source.lastFrameArrivalMs = last.arrivalMs;

    const float speed = variableSpeed ? speedBetween (history[history.size() - 3], last) : 1.0f;
    source.transport.anchor.store (anchorAtArrival (speed, last));
    source.speedAnchorFrame = last.frame;
    source.speedAnchorArrivalMs = last.arrivalMs;
    source.lastSpeedUpdateFrame = last.frame;

    selectActiveSource (&source);
}

void TimecodeReceiver::trackSpeed (SyncSource& source, const TimecodeSample& last)
{
    const auto& history = source.history;
    const double period = 1000.0 / last.fps;
    const double estimate = source.speedEstimate;
    const double framePeriod = period / estimate;
    const auto anchorArrival = source.speedAnchorArrivalMs;
    const auto anchorFrame = source.speedAnchorFrame;

    bool early = true, late = true;

    for (int i = 1; i <= 4; ++i)
    {
        const auto& sample = history[static_cast<std::size_t> (i)];
        // Arrival and expected arrival relative to the speed anchor (wrap-safe).
        const auto arrival = static_cast<double> (static_cast<std::int32_t> (sample.arrivalMs - anchorArrival));
        const auto expected = (sample.frame - anchorFrame) * framePeriod;
        const bool afterAnchor = arrival >= 0.0;

        early = early && afterAnchor && arrival <= expected - i;
        late = late && afterAnchor && arrival >= expected + i;
    }

    const auto elapsed = last.arrivalMs - anchorArrival;

    if (elapsed == 0)
        return;

    const auto measured = static_cast<float> ((last.frame - anchorFrame) * period / static_cast<double> (elapsed));

    if (early || late)
    {
        source.speedEstimate = limitSpeed (0.9f * source.speedEstimate + 0.1f * measured);
        source.speedAnchorArrivalMs = history.front().arrivalMs;
        source.speedAnchorFrame = history.front().frame;
        source.lastSpeedUpdateFrame = history.front().frame;
        source.transport.anchor.store (anchorAtArrival (source.speedEstimate, last));
        return;
    }

    if (last.frame - source.lastSpeedUpdateFrame < 6)
        return;

    source.speedEstimate = limitSpeed (0.99f * source.speedEstimate + 0.01f * measured);
    source.lastSpeedUpdateFrame = last.frame;
    const auto speed = source.speedEstimate;
    source.transport.anchor.modify ([speed] (TransportAnchor& anchor) { anchor.speed = speed; });
}

//==============================================================================
void TimecodeReceiver::selectActiveSource (SyncSource* source)
{
    if (source->state == SyncSource::idle && sourceOrder.front() == source)
    {
        if (sourceOrder[1]->state != SyncSource::locked)
        {
            if (onSourceChanged)
                onSourceChanged (nullptr);

            return;
        }

        source = sourceOrder[1];
    }

    std::sort (sourceOrder.begin(), sourceOrder.end(), compareSyncSources);

    if (source->state == SyncSource::locked && sourceOrder.front() == source)
    {
        source->transport.awaitingHandOver.exchange (0);
        lastFollowed.store (source);

        if (onSourceChanged)
            onSourceChanged (&source->transport);
    }
}
