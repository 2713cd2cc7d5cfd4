#include "ui/DisplayPoll.h"

#include "ui/MessageLoopTimer.h"
#include "ui/WindowSystemFlush.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

//==============================================================================
/** The one timer that polls every display: each frame while one is busy, else
    every idle period while one polls slowly, else it stops. Each display is polled
    on every n-th tick, n its period in whole ticks: the displays wake the message
    thread together. The clock is watched by the message loop itself, so that a
    frame wakes the message thread once and the toolkit's timer thread not at all,
    and what the polls repainted is drawn in the same turn. */
class DisplayPoll::Clock final
{
public:
    ~Clock() { QueuedWindowSystemEventsWatch::setDisplayFramesRunning (false); }

    /** Polls `poll` from the next tick on at `periodMs`; one already polled at that
        period keeps its turn. */
    void set (DisplayPoll& poll, int periodMs, bool busy)
    {
        auto member = find (poll);

        if (member != members.end() && member->periodMs == periodMs && member->busy == busy)
            return;

        if (member == members.end())
            member = members.insert (members.end(), Member { &poll, periodMs, busy });

        member->periodMs = periodMs;
        member->busy = busy;
        member->everyTicks = ticksIn (periodMs);
        member->ticksToPoll = 1;
        retime();
    }

    void remove (DisplayPoll& poll)
    {
        if (auto member = find (poll); member != members.end())
        {
            members.erase (member);
            retime();
        }
    }

    bool isRunning() const { return timer.isRunning(); }

private:
    struct Member
    {
        DisplayPoll* poll;
        int periodMs;
        bool busy;
        int everyTicks = 1, ticksToPoll = 1;
    };

    std::vector<Member>::iterator find (DisplayPoll& poll)
    {
        return std::find_if (members.begin(), members.end(), [&] (const Member& m) { return m.poll == &poll; });
    }

    int ticksIn (int periodMs) const { return tickMs > 0 ? std::max (1, (periodMs + tickMs / 2) / tickMs) : 1; }

    /** The tick the members need now: a frame while one is busy. */
    void retime()
    {
        const bool anyBusy = std::any_of (members.begin(), members.end(), [] (const Member& m) { return m.busy; });
        const auto wanted = anyBusy ? frameMs : (members.empty() ? 0 : idleMs);

        if (wanted == tickMs)
            return;

        tickMs = wanted;

        for (auto& member : members)
        {
            member.everyTicks = ticksIn (member.periodMs);
            member.ticksToPoll = std::clamp (member.ticksToPoll, 1, member.everyTicks);
        }

        if (tickMs == 0)
            timer.stop();
        else
            timer.start (tickMs);

        QueuedWindowSystemEventsWatch::setDisplayFramesRunning (tickMs == frameMs);
    }

    void tick()
    {
        // Events a round trip left in the window system's queue are handed on here
        // while frames run, in place of the watch's own timer.
        if (tickMs == frameMs)
            dispatchQueuedWindowSystemEvents();

        std::vector<DisplayPoll*> due;

        for (auto& member : members)
            if (--member.ticksToPoll <= 0)
            {
                member.ticksToPoll = member.everyTicks;
                due.push_back (member.poll);
            }

        // A poll may take its display (or another) off the clock, delete one, or add one.
        for (auto* poll : due)
            if (find (*poll) != members.end())
                poll->polled (poll->client.pollDisplay());

        // What the polls repainted is drawn now, in this turn: the displays that
        // follow a value the polls set hear of it at once, so nothing of this frame
        // is left to draw after it. Left to the window's own refresh, each frame
        // woke the message thread and the timer thread again a few milliseconds on.
        if (! due.empty())
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    peer->performAnyPendingRepaintsNow();
    }

    std::vector<Member> members;
    int tickMs = 0;
    MessageLoopTimer timer { [this] { tick(); } };
};

//==============================================================================
DisplayPoll::DisplayPoll (Client& c, int busy, WhenIdle w, int quiet)
    : busyMs (busy), client (c), whenIdle (w), quietPollsLimit (std::max (1, quiet))
{
    DisplayWake::add (*this);
    clock->set (*this, busyMs, true);
}

DisplayPoll::~DisplayPoll()
{
    DisplayWake::remove (*this);
    clock->remove (*this);
}

bool DisplayPoll::isClockRunning()
{
    return juce::SharedResourcePointer<Clock>()->isRunning();
}

void DisplayPoll::wake()
{
    quietPolls = 0;
    idle = false;
    clock->set (*this, busyMs, true);
}

void DisplayPoll::polled (bool busy)
{
    if (busy)
    {
        if (idle)
            wake();

        quietPolls = 0;
        return;
    }

    if (idle || ++quietPolls < quietPollsLimit)
        return;

    idle = true;

    if (whenIdle == WhenIdle::pollSlowly)
        clock->set (*this, idleMs, false);
    else
        clock->remove (*this);
}
