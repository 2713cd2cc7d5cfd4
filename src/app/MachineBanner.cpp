/*
 * Shows the machine's role and link state as one coloured line. A timer calls refresh(), which
 * reads the state, lets describe() turn it into a text and a tone, and compares that with the Look
 * shown last. Only a difference repaints, and only a banner that comes or goes makes the parent
 * lay out again. The stored Look drives visibility, painting and getWantedHeight() alike, so an
 * empty text hides the banner and gives up its space.
 */
#include "app/MachineBanner.h"

#include "app/MachineStateSource.h"

namespace
{
const juce::String bannerSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");

/** "12 s", "4 min 5 s", "2 h 3 min": how long ago, in whole seconds. */
juce::String bannerElapsed (juce::Time since, juce::Time now)
{
    // Held at 0 in case the clock was set back after `since`.
    const auto seconds = juce::jmax ((juce::int64) 0, (now - since).inMilliseconds() / 1000);

    if (seconds < 60)
        return juce::String (seconds) + " s";

    if (seconds < 3600)
        return juce::String (seconds / 60) + " min " + juce::String (seconds % 60) + " s";

    // Seconds are dropped from an hour on: 7425 s gives 7425 / 3600 = 2 h, and the remaining 225 s
    // / 60 = 3 min.
    return juce::String (seconds / 3600) + " h " + juce::String ((seconds % 3600) / 60) + " min";
}

juce::String bannerBackups (int number)
{
    return juce::String (number) + (number == 1 ? " backup" : " backups");
}
} // namespace

MachineBanner::MachineBanner (juce::Component& parent)
{
    setInterceptsMouseClicks (false, false);
    // An opaque component must cover its whole area, which paint() does by filling it first.
    setOpaque (true);
    parent.addChildComponent (this);
    // The parent may be still under construction: it reads the height when it lays out.
    shown = describe (MachineStateSource::read(), juce::Time::getCurrentTime());
    // Only sets the visibility; unlike refresh(), it does not ask the parent to lay out.
    setVisible (shown.text.isNotEmpty());
    startTimer (refreshMs);
}

MachineBanner::~MachineBanner()
{
    stopTimer();
}

// Depends only on its arguments, so a state and a time give the same Look each time. Within a role
// the order of the tests is the order of importance: the first that applies decides the text.
MachineBanner::Look MachineBanner::describe (const MachineState& state, juce::Time now)
{
    const auto& dot = bannerSeparator;

    switch (state.role)
    {
        case MachineRole::standAlone:
            return {};

        case MachineRole::main:
        {
            if (! state.active)
                return { "MAIN" + dot + "outputs held" + (state.activePeer.isNotEmpty() ? dot + state.activePeer + " is active" : juce::String()),
                         Tone::warning };

            // Comes before the count of backups: with one backup lost and another still linked,
            // the loss is shown first and "1 backup linked" follows it.
            if (state.lostSince.has_value())
            {
                auto text = "MAIN" + dot + "backup lost " + bannerElapsed (*state.lostSince, now) + " ago";
                if (state.numBackups > 0)
                    text << dot << bannerBackups (state.numBackups) << " linked";
                return { text, Tone::warning };
            }

            if (state.numBackups == 0)
                return { "MAIN" + dot + "no backup linked", Tone::warning };

            if (! state.syncErrorMs.has_value())
                return { "MAIN" + dot + bannerBackups (state.numBackups) + " linked", Tone::main };

            // The limit itself still counts as in sync: 0.3 and 1.0 both pass with syncWarningMs
            // at 1.0, while 2.5 gives "out of sync (2.5 ms)" as a warning.
            const bool inSync = *state.syncErrorMs <= syncWarningMs;
            return { "MAIN" + dot + bannerBackups (state.numBackups) + (inSync ? " in sync (" : " out of sync (")
                         + juce::String (*state.syncErrorMs, 1) + " ms)",
                     inSync ? Tone::main : Tone::warning };
        }

        case MachineRole::backup:
        {
            // A backup that took over shows only that; the link states below are for one that has
            // not.
            if (state.active)
            {
                const auto since = state.activeSince.value_or (now);
                return { "BACKUP" + dot + "ACTIVE since " + since.formatted ("%H:%M:%S"), Tone::backupActive };
            }

            // Empty unless outputs are held, so it can be added to each of the texts below without
            // leaving a stray separator.
            const auto held = state.outputsHeld ? dot + "outputs held" : juce::String();
            const auto of = "BACKUP of " + (state.mainName.isNotEmpty() ? state.mainName : juce::String ("the main"));

            if (state.linkedToMain)
                return { of + held, Tone::backupHeld };

            // A split link: the main may well be sending; the operator decides.
            if (state.mainUnreachable)
                return { of + dot + "LINK LOST" + held + dot + "take over?", Tone::warning };

            // Tested after mainUnreachable, so when both are set the operator gets the question
            // about taking over and not the elapsed time.
            if (state.lostSince.has_value())
                return { of + dot + "main lost " + bannerElapsed (*state.lostSince, now) + " ago" + held, Tone::warning };

            return { of + dot + "not linked" + held, Tone::warning };
        }
    }

    return {};
}

juce::Colour MachineBanner::backgroundOf (Tone tone)
{
    switch (tone)
    {
        case Tone::main:         return juce::Colour (0xff1b5e20);
        case Tone::backupHeld:   return juce::Colour (0xff0d47a1);
        case Tone::backupActive: return juce::Colour (0xff6a1b9a);
        case Tone::warning:      return juce::Colour (0xffffd600);
    }
    return juce::Colours::black;
}

// The warning ground is bright yellow and needs black text; the other grounds are dark.
juce::Colour MachineBanner::textColourOf (Tone tone)
{
    return tone == Tone::warning ? juce::Colours::black : juce::Colours::white;
}

void MachineBanner::refresh()
{
    const auto look = describe (MachineStateSource::read(), juce::Time::getCurrentTime());

    // Elapsed time is part of the text, so a "lost" banner changes about once a second during the
    // first hour, though the timer fires four times as often.
    if (look == shown)
        return;

    const bool cameOrWent = look.text.isEmpty() != shown.text.isEmpty();
    // Must be set before the parent's resized() below, which may ask getWantedHeight() and would
    // get the old height.
    shown = look;
    setVisible (shown.text.isNotEmpty());
    repaint();

    if (cameOrWent)
        if (auto* parent = getParentComponent())
            parent->resized();
}

void MachineBanner::paint (juce::Graphics& g)
{
    g.fillAll (backgroundOf (shown.tone));
    g.setColour (textColourOf (shown.tone));
    // The font follows the fixed height: 32 * 0.6 = 19.2. A text too wide for the single line is
    // squeezed to no less than 0.8 of its width before it is cut short.
    g.setFont (juce::Font ((float) height * 0.6f, juce::Font::bold));
    g.drawFittedText (shown.text, getLocalBounds().reduced (12, 0), juce::Justification::centred, 1, 0.8f);
}
