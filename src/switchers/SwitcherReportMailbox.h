#pragma once

#include <array>
#include <mutex>
#include <optional>

//==============================================================================
/**
    What a switcher client reports, kept for the message thread as the latest
    value of each thing reported: the program source per bus, the aux source per
    aux, the link state and the transitions of the first four M/Es. Only the first
    report after a delivery asks for a call to be posted, so a datagram of a
    hundred reports costs the message thread one call, not a hundred.

    Transition positions become edges here: a start, and a flag raised near the
    end and lowered at rest. A program source is kept with the flag as it stood
    when the source was reported, so a delivery hands on, per bus, the start,
    that flag, the program source, then the latest flag: a cut is seen inside the
    transition it ended, or outside, as it was reported.

    Thread rules: the report functions run on the client's thread (the link report
    also on the owner's); deliver() runs on the message thread. They share one
    short lock; neither side is real-time, and the receiver is called outside it.
*/
class SwitcherReportMailbox
{
public:
    /** Where a delivery goes (message thread). */
    struct Receiver
    {
        virtual ~Receiver() = default;
        virtual void switcherConnectionReported (bool connected) = 0;
        virtual void switcherTransitionStartReported (int bus) = 0;
        virtual void switcherTransitionFlagReported (int bus, bool on) = 0;
        virtual void switcherProgramReported (int bus, int source) = 0;
        virtual void switcherAuxReported (int aux, int source) = 0;
    };

    //==============================================================================
    // Client thread. Each returns true when the caller is to post a delivery.

    bool program (int bus, int source);
    bool aux (int aux, int source);
    bool transitionPosition (int bus, float position);
    bool connection (bool connected);

    //==============================================================================
    /** Message thread: hands what waits to the receiver and empties the box. */
    void deliver (Receiver&);

    /** Buses and auxes are the switcher's index bytes. */
    static constexpr int numIndices = 256;
    static constexpr int numWatchedBuses = 4;

private:
    struct TransitionEdges
    {
        bool started = false;
        bool flagAtProgram = false;
        std::optional<bool> flag; // the latest flag edge
    };

    struct Pending
    {
        std::array<int, numIndices> programs, auxes; // -1: nothing new
        std::array<TransitionEdges, numWatchedBuses> transitions {};
        std::optional<bool> connected;
        bool any = false;

        Pending() { programs.fill (-1); auxes.fill (-1); }
    };

    /** The watch of one bus's transition, kept across deliveries. */
    struct TransitionWatch
    {
        float last = 0.0f;
        bool started = false, nearEnd = false;
        bool flag = false; // as last reported
    };

    /** Under the lock: marks the box as holding something; true when it was empty. */
    bool markPending();

    std::mutex mutex;
    Pending pending;
    std::array<TransitionWatch, numWatchedBuses> watches {};
};
