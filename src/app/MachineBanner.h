#pragma once

#include "link/MachineState.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The strip that tells the operator what this machine is in a main/backup rig:
    "MAIN · 2 backups in sync (0.3 ms)", "BACKUP of main-host · outputs held",
    "BACKUP · ACTIVE since 21:43:12", "MAIN · backup lost 12 s ago". Each kind of
    state has its own colours, chosen to read in a dark room under stage light (text
    at least 7:1 against its ground): green for a main, blue for a backup that holds
    its outputs, purple for a backup that took over, yellow for a warning.

    It joins its parent hidden and shows itself unless the machine is stand-alone;
    the parent gives it getWantedHeight() at the foot of its layout. It reads the
    machine's state (MachineStateSource) a few times a second and repaints only when
    what it shows changed. Message thread.
*/
class MachineBanner : public juce::Component,
                      private juce::Timer
{
public:
    enum class Tone
    {
        main,
        backupHeld,
        backupActive,
        warning
    };

    struct Look
    {
        juce::String text;   // empty: nothing to show (stand-alone)
        Tone tone = Tone::main;

        bool operator== (const Look&) const = default;
    };

    static constexpr int height = 32;
    static constexpr int refreshMs = 250;

    /** A sync error above this reads "out of sync", as a warning. */
    static constexpr double syncWarningMs = 1.0;

    /** Joins `parent` (hidden while the machine is stand-alone) and starts reading. */
    explicit MachineBanner (juce::Component& parent);
    ~MachineBanner() override;

    /** The text and colours for `state` at the time `now` (the times shown are local). */
    static Look describe (const MachineState& state, juce::Time now);

    static juce::Colour backgroundOf (Tone);
    static juce::Colour textColourOf (Tone);

    /** The height the parent lays out for the banner: 0 while the machine is stand-alone. */
    int getWantedHeight() const { return shown.text.isEmpty() ? 0 : height; }

    /** What the banner shows now. */
    const Look& getLook() const { return shown; }

    /** Reads the state and shows it; the parent lays out again when the banner comes
        or goes. Called by the banner's own timer. */
    void refresh();

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override { refresh(); }

    Look shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MachineBanner)
};
