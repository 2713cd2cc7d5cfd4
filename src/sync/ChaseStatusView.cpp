/*
 * Sums up the state of three timecode inputs in one status line and a line of notices. Each poll
 * reads the sources' atomic status fields, composes both texts afresh and repaints if either
 * differs from the last. A locked source comes first, then one waiting for pre-roll, then a lost
 * one. The loop notice also depends on a count carried from poll to poll.
 */
#include "sync/ChaseStatusView.h"

#include "sync/OwnTimecodeOutputs.h"
#include "sync/TimecodeReceiver.h"

namespace
{
/** Own timecode left out within this time is still mentioned. */
constexpr std::int32_t ownTimecodeShownMs = 2000;
/** How far (ms) an LTC frame may lie from the own output's to count as running with it:
    the way out through the device and back in takes a few audio blocks. */
constexpr int ltcLoopToleranceMs = 120;

std::uint32_t lastArrival (const SyncSource& source) noexcept
{
    // One 64-bit value holds the arrival time in its low half and the timecode in its high half,
    // so a single load gets a matching pair.
    return static_cast<std::uint32_t> (source.status.lastFrame.load());
}

std::uint32_t lastTimecode (const SyncSource& source) noexcept
{
    return static_cast<std::uint32_t> (source.status.lastFrame.load() >> 32);
}

bool heardWithin (const SyncSource& source, std::uint32_t now, std::int32_t milliseconds) noexcept
{
    // A value of 0 means no frame yet. The signed difference stays right when the millisecond
    // counter wraps: now = 5 and an arrival at 0xfffffffb are 10 ms apart.
    return source.status.lastFrame.load() != 0 && static_cast<std::int32_t> (now - lastArrival (source)) <= milliseconds;
}

juce::String ipv4Text (std::uint32_t address)
{
    return juce::String (address >> 24) + "." + juce::String ((address >> 16) & 0xff) + "."
         + juce::String ((address >> 8) & 0xff) + "." + juce::String (address & 0xff);
}
} // namespace

ChaseStatusView::ChaseStatusView (TimecodeReceiver& r, std::function<std::pair<juce::String, juce::String>()> names)
    : receiver (r), inputNames (std::move (names))
{
    setInterceptsMouseClicks (false, false);
    update (juce::Time::getMillisecondCounter());
}

ChaseStatusView::~ChaseStatusView() = default;

bool ChaseStatusView::pollDisplay()
{
    const auto now = juce::Time::getMillisecondCounter();
    // Called first and unconditionally, so that the texts are refreshed on each poll; the result
    // is true if they changed or any input was heard within the last second.
    bool hearing = update (now);

    for (const auto* source : { &receiver.artNet, &receiver.mtc, &receiver.ltc })
        hearing = hearing || heardWithin (*source, now, 1000);

    return hearing;
}

juce::String ChaseStatusView::describe (const SyncSource& source, const char* state) const
{
    const auto names = inputNames ? inputNames() : std::pair<juce::String, juce::String>();
    juce::String from;

    if (&source == &receiver.artNet)
        from = "Art-Net from " + ipv4Text (source.status.senderAddress.load()) + ":" + juce::String (source.status.senderPort.load());
    else if (&source == &receiver.mtc)
        from = "MTC from " + (names.first.isNotEmpty() ? names.first : juce::String ("the MIDI input"));
    else
        from = "LTC from " + (names.second.isNotEmpty() ? names.second : juce::String ("the audio input"));

    return "Chase: " + from + ", " + state;
}

bool ChaseStatusView::update (std::uint32_t now)
{
    // The MIDI input may have become (or stopped being) a port a lane sends on.
    receiver.checkMidiInputLoopBack();

    // A source counts as waiting for as long as pre-roll and post-roll together: 500 and 300 ms
    // give a window of 800.
    const auto waitWindow = static_cast<std::int32_t> (receiver.preRollMs.load() + receiver.postRollMs.load());
    const auto* followed = receiver.getLastFollowed();
    juce::String source = "Chase: no timecode received";

    if (followed != nullptr && followed->status.state.load() == SyncSource::locked)
    {
        source = describe (*followed, "locked");
    }
    else
    {
        const SyncSource* waiting = nullptr;

        for (const auto* candidate : { &receiver.artNet, &receiver.mtc, &receiver.ltc })
        {
            const auto state = candidate->status.state.load();

            // The first match wins, in the order Art-Net, MTC, LTC. The last clause keeps a
            // followed source that has just dropped out from showing as waiting: silent for 150 ms
            // it is reported as lost although the window is still open, while a frame 50 ms old
            // makes it a candidate again.
            if (waiting == nullptr && state != SyncSource::locked && heardWithin (*candidate, now, waitWindow)
                && ! (candidate == followed && candidate->status.lost.load() && ! heardWithin (*candidate, now, 100)))
                waiting = candidate;
        }

        if (waiting != nullptr)
            source = describe (*waiting, "waiting for pre-roll");
        else if (followed != nullptr && followed->status.lost.load())
            source = describe (*followed, "lost");
    }

    juce::StringArray notices;
    const auto ownLeftOut = [now] (const SyncSource& s)
    {
        return s.status.ownFramesIgnored.load() > 0 && static_cast<std::int32_t> (now - s.status.lastOwnFrameMs.load()) <= ownTimecodeShownMs;
    };

    if (ownLeftOut (receiver.artNet))
        notices.add ("This program's own Art-Net timecode is left out.");

    if (ownLeftOut (receiver.mtc))
        notices.add ("This program's own MIDI timecode is left out.");

    // An audio loop cannot be told apart from an outside LTC source: only said.
    const bool ltcWithOwn = heardWithin (receiver.ltc, now, 200)
                         && OwnTimecodeOutputs::movesWith (ownTimecodeOutputs.lastLtcSent(), lastTimecode (receiver.ltc),
                                                           lastArrival (receiver.ltc), ltcLoopToleranceMs);
    // Counts polls in a row; one reading that does not match starts again from 0, so a chance
    // agreement does not bring up the notice.
    ltcLoopCount = ltcWithOwn ? ltcLoopCount + 1 : 0;

    if (ltcLoopCount >= ltcLoopReadings)
        notices.add ("The LTC input runs with this program's own LTC output.");

    const auto notice = notices.joinIntoString (" ");

    // Unchanged texts need no repaint, and the false result tells pollDisplay() so.
    if (source == sourceText && notice == noticeText)
        return false;

    sourceText = source;
    noticeText = notice;
    repaint();
    return true;
}

void ChaseStatusView::paint (juce::Graphics& g)
{
    g.setFont (12.0f);
    g.setColour (juce::Colours::white);
    g.drawFittedText (sourceText, 0, 0, getWidth(), 16, juce::Justification::centredLeft, 1);
    g.setColour (juce::Colour (0xffe0a040));
    g.drawFittedText (noticeText, 0, 18, getWidth(), getHeight() - 18, juce::Justification::topLeft, 2);
}
