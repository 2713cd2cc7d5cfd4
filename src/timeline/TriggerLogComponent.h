#pragma once

#include "timeline/TriggerLog.h"
#include "ui/DisplayPoll.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

//==============================================================================
/**
    One slot of the trigger log list: draws the message the list last copied out
    of its ring slot. The copy (`data`) belongs to the message thread alone, so no
    writer can change what is drawn. Opaque.
*/
class SingleTriggerLogComponent : public juce::Component
{
public:
    SingleTriggerLogComponent();
    ~SingleTriggerLogComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** "%02d:%02d:%02d.%03d" of the local time of day of `timeMs`. */
    static juce::String formatTimeOfDay (std::int64_t timeMs);

    /** The copied message; valid while `hasCopy`. */
    MessageData data;
    /** Ring version the copy was taken at. */
    std::uint64_t copiedVersion = 0;
    bool hasCopy = false;
    /** Laid out and drawn. */
    bool used = false;

private:
    juce::String timeText;
    std::int64_t timeTextMs = -1;

    JUCE_DECLARE_NON_COPYABLE (SingleTriggerLogComponent)
};

//==============================================================================
/**
    The list of the trigger log view: 1000 entry components made at construction,
    one per ring slot, shown oldest at the top. Every 100 ms (every 250 ms while
    the transport is stopped and nothing was appended), when something was
    appended or cleared, it copies the changed records, lays the entries out by
    time and follows the newest entry while the view is scrolled to the bottom.
    Message thread only; the appenders never touch it.
*/
class TriggerLogComponent : public juce::Component,
                            private DisplayPoll::Client
{
public:
    /** `transport`: the shell's transport state (0 playing), read on the message thread. */
    TriggerLogComponent (TriggerLog& log, juce::Viewport& viewport, const std::atomic<int>& transport);
    TriggerLogComponent (TriggerLog&, juce::Viewport&, const std::atomic<int>&&) = delete;
    ~TriggerLogComponent() override;

    /** The "Clear" button's action: empties the log; the list is hidden until the next tick. */
    void clear();

    /** One poll, also for tests: does nothing unless an append or Clear asked. */
    bool pollDisplay() override;

    void paint (juce::Graphics&) override;
    /** Places the used entries by time, 10 px apart; hides the others. */
    void resized() override;

    SingleTriggerLogComponent& getEntry (int slot) noexcept { return *entries[(size_t) slot]; }
    /** Height of the entries laid out last, gaps included. */
    int getLaidOutHeight() const noexcept { return laidOutHeight; }

    TriggerLog& log;

private:
    /** Copies records whose version changed; true when a slot could not be read
        because a writer held it (the next tick tries again). */
    bool refreshCopies();
    /** Lays the list out after an append or Clear; false when none asked. */
    bool takeChanges();

    juce::Viewport& viewport;
    const std::atomic<int>& transport;
    std::array<std::unique_ptr<SingleTriggerLogComponent>, TriggerLogRing::capacity> entries;
    std::array<TriggerLogRing::SlotView, TriggerLogRing::capacity> views {};
    std::array<TriggerLogRing::Placement, TriggerLogRing::capacity> placements {};
    int laidOutHeight = 0;
    bool retryCopies = false;
    DisplayPoll pollRate { *this, 100 };

    JUCE_DECLARE_NON_COPYABLE (TriggerLogComponent)
};
