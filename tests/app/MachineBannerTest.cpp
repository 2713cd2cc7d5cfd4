// The main/backup banner: its text and colours for each state of the machine, that
// it shows itself only off stand-alone and lays its parent out again when it comes
// or goes, and that it repaints only when what it shows changed.

#include "app/MachineBanner.h"
#include "app/MachineStateSource.h"
#include "ui/UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A local time of the day the cases are set on. */
juce::Time bannerClock (int hours, int minutes, int seconds)
{
    // JUCE counts months from 0, so 11 is December. The last argument makes the hours local time,
    // as the expected "ACTIVE since 21:43:12" is built from bannerClock (21, 43, 12).
    return juce::Time (2026, 11, 17, hours, minutes, seconds, 0, true);
}

// An active main. `backups` and `lost` are independent, so a case can have one backup still linked
// while another is reported lost; an empty `syncMs` means no sync error has been reported yet.
MachineState mainWith (int backups, std::optional<double> syncMs = {}, std::optional<juce::Time> lost = {})
{
    MachineState s;
    s.role = MachineRole::main;
    s.active = true;
    s.activeSince = bannerClock (19, 0, 0);
    s.numBackups = backups;
    s.syncErrorMs = syncMs;
    s.lostSince = lost;
    return s;
}

// A backup that holds its outputs and follows `mainName`. `active` keeps its default here; the
// case of a backup that took over changes that and `outputsHeld` itself.
MachineState backupOf (const char* mainName, bool linked, std::optional<juce::Time> lost = {})
{
    MachineState s;
    s.role = MachineRole::backup;
    s.mainName = mainName;
    s.linkedToMain = linked;
    s.outputsHeld = true;
    s.lostSince = lost;
    return s;
}

/** WCAG's relative luminance and contrast ratio. */
double luminanceOf (juce::Colour c)
{
    // Undoes the sRGB curve for one 8-bit channel: 0 gives 0 and 255 gives 1. Values up to 10 (10
    // / 255 = 0.0392) take the linear branch, the rest the power curve.
    const auto channel = [] (juce::uint8 v)
    {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1. Alpha is not taken into
    // account.
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// The order of the two colours does not matter, as the lighter one is always the numerator. The
// result runs from 1 for equal luminance to 21 for black and white: 1.05 / 0.05.
double contrastOf (juce::Colour a, juce::Colour b)
{
    const auto la = luminanceOf (a), lb = luminanceOf (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** Sets the machine's state source for one case and clears it afterwards. */
struct ScopedMachineState
{
    explicit ScopedMachineState (MachineState initial) : state (std::move (initial))
    {
        // The source reads the member through `this` at each call, so a test changes what the
        // banner sees by assigning to `state`. The object must therefore stay where it was made.
        MachineStateSource::set ([this] { return state; });
    }
    // The installed function points into this object, so it must be gone before the object is.
    // Tests declare this before the banner, which is then destroyed first.
    ~ScopedMachineState() { MachineStateSource::set ({}); }

    MachineState state;
};

// The two bytes are the UTF-8 form of the middle dot; fromUTF8 is needed because they are not
// ASCII.
const juce::String bannerDot = juce::String::fromUTF8 (" \xc2\xb7 ");
} // namespace

TEST (MachineBanner, TextAndToneFollowTheMachinesState)
{
    using Tone = MachineBanner::Tone;
    // The fixed "now" that every elapsed time is counted back from: a loss at 21:41:55 is 125 s
    // ago and reads "2 min 5 s", one at 19:30:00 reads "2 h 14 min".
    const auto now = bannerClock (21, 44, 0);

    // The loss time stays set, yet the expected text names only the takeover: being active
    // outranks the lost main.
    auto activeBackup = backupOf ("main-host", false, bannerClock (21, 43, 11));
    activeBackup.active = true;
    activeBackup.activeSince = bannerClock (21, 43, 12);
    activeBackup.outputsHeld = false;

    // One backup is still linked, but the expected text leaves it out: held outputs are what
    // matters on a main.
    auto handedOver = mainWith (1);
    handedOver.active = false;
    handedOver.outputsHeld = true;

    // No loss time is set, so it is `mainUnreachable` alone that turns "not linked" into "LINK
    // LOST" and adds the question about taking over.
    auto splitLink = backupOf ("main-host", false);
    splitLink.mainUnreachable = true;

    auto stoodDown = handedOver;
    stoodDown.activePeer = "stage-left";

    // The sync figures also pin the rounding to one decimal: 0.04 reads "0.0 ms" and 3.26 reads
    // "3.3 ms". The count picks the singular or plural of "backup".
    struct Case
    {
        const char* name;
        MachineState state;
        juce::String text;
        Tone tone;
    } cases[] {
        { "stand-alone", MachineState(), {}, Tone::main },
        { "main in sync", mainWith (2, 0.3), "MAIN" + bannerDot + "2 backups in sync (0.3 ms)", Tone::main },
        { "one backup in sync", mainWith (1, 0.04), "MAIN" + bannerDot + "1 backup in sync (0.0 ms)", Tone::main },
        { "main, sync not reported yet", mainWith (2), "MAIN" + bannerDot + "2 backups linked", Tone::main },
        { "main out of sync", mainWith (2, 3.26), "MAIN" + bannerDot + "2 backups out of sync (3.3 ms)", Tone::warning },
        { "main without backups", mainWith (0), "MAIN" + bannerDot + "no backup linked", Tone::warning },
        { "main lost its backup", mainWith (0, {}, bannerClock (21, 43, 48)), "MAIN" + bannerDot + "backup lost 12 s ago", Tone::warning },
        { "main lost one of two", mainWith (1, 0.2, bannerClock (21, 41, 55)),
          "MAIN" + bannerDot + "backup lost 2 min 5 s ago" + bannerDot + "1 backup linked", Tone::warning },
        { "main lost long ago", mainWith (0, {}, bannerClock (19, 30, 0)), "MAIN" + bannerDot + "backup lost 2 h 14 min ago", Tone::warning },
        { "main handed over", handedOver, "MAIN" + bannerDot + "outputs held", Tone::warning },
        { "main stood down", stoodDown, "MAIN" + bannerDot + "outputs held" + bannerDot + "stage-left is active", Tone::warning },
        { "backup following", backupOf ("main-host", true), "BACKUP of main-host" + bannerDot + "outputs held", Tone::backupHeld },
        { "backup took over", activeBackup, "BACKUP" + bannerDot + "ACTIVE since 21:43:12", Tone::backupActive },
        { "backup lost its main", backupOf ("main-host", false, bannerClock (21, 43, 57)),
          "BACKUP of main-host" + bannerDot + "main lost 3 s ago" + bannerDot + "outputs held", Tone::warning },
        { "backup on a split link", splitLink,
          "BACKUP of main-host" + bannerDot + "LINK LOST" + bannerDot + "outputs held" + bannerDot + "take over?", Tone::warning },
        { "backup never linked", backupOf ("10.0.0.5", false), "BACKUP of 10.0.0.5" + bannerDot + "not linked" + bannerDot + "outputs held", Tone::warning },
        { "backup with no main set", backupOf ("", false), "BACKUP of the main" + bannerDot + "not linked" + bannerDot + "outputs held", Tone::warning },
        // A clock set back while lost never shows a negative time.
        { "lost in the future", backupOf ("main-host", false, bannerClock (21, 45, 0)),
          "BACKUP of main-host" + bannerDot + "main lost 0 s ago" + bannerDot + "outputs held", Tone::warning },
    };

    for (const auto& c : cases)
    {
        const auto look = MachineBanner::describe (c.state, now);
        EXPECT_EQ (look.text, c.text) << c.name;
        // Stand-alone has no text, so its tone is never seen and the one in its row is only a
        // filler.
        if (c.text.isNotEmpty())
        {
            EXPECT_EQ (look.tone, c.tone) << c.name;
        }
    }
}

TEST (MachineBanner, EachToneReadsUnderStageLightAndDiffersFromTheOthers)
{
    using Tone = MachineBanner::Tone;
    const Tone tones[] { Tone::main, Tone::backupHeld, Tone::backupActive, Tone::warning };

    for (auto tone : tones)
    {
        // 7:1 is WCAG's enhanced (AAA) contrast for normal text.
        EXPECT_GE (contrastOf (MachineBanner::backgroundOf (tone), MachineBanner::textColourOf (tone)), 7.0) << (int) tone;
        // The ratio above ignores alpha, so it holds on screen only if nothing shines through the
        // background.
        EXPECT_TRUE (MachineBanner::backgroundOf (tone).isOpaque()) << (int) tone;
    }

    // Told apart at a glance: far apart in hue or in brightness.
    for (auto a : tones)
        for (auto b : tones)
            if (a != b)
            {
                const auto ca = MachineBanner::backgroundOf (a), cb = MachineBanner::backgroundOf (b);
                // Hue is a circle from 0 to 1, so the shorter way round counts: 0.95 and 0.05
                // differ by 0.9 directly but by only 0.1 across the wrap.
                const auto hueApart = std::abs (ca.getHue() - cb.getHue());
                EXPECT_TRUE (juce::jmin (hueApart, 1.0f - hueApart) > 0.1f || std::abs (ca.getBrightness() - cb.getBrightness()) > 0.4f)
                    << (int) a << " and " << (int) b;
            }
}

TEST (MachineBanner, ShowsItselfOffStandAloneAndLaysItsParentOutWhenItComesOrGoes)
{
    struct Parent : juce::Component
    {
        // The test never sizes this parent itself, so each count comes from the banner asking for
        // a layout.
        void resized() override { ++layouts; }
        int layouts = 0;
    } parent;

    ScopedMachineState machine { MachineState() };
    MachineBanner banner (parent);
    EXPECT_EQ (banner.getParentComponent(), &parent);
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (banner.getWantedHeight(), 0);

    machine.state = backupOf ("main-host", true);
    // Called directly, so the check does not wait for the timer; the message loop does not run
    // before the last step, which keeps the layout counts exact.
    banner.refresh();
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (banner.getWantedHeight(), MachineBanner::height);
    EXPECT_EQ (parent.layouts, 1);

    // Another text of a shown banner needs no new layout.
    machine.state.linkedToMain = false;
    banner.refresh();
    EXPECT_EQ (parent.layouts, 1);
    EXPECT_EQ (banner.getLook().tone, MachineBanner::Tone::warning);

    machine.state = MachineState();
    banner.refresh();
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (parent.layouts, 2);

    // The banner's own timer reads the state.
    machine.state = mainWith (2, 0.3);
    // No refresh() here: running the message loop lets the timer fire, and the banner has to
    // appear by itself.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return banner.isVisible(); }, 5000));
    EXPECT_EQ (banner.getLook().text, "MAIN" + bannerDot + "2 backups in sync (0.3 ms)");
}

TEST (MachineBanner, RepaintsOnlyWhenWhatItShowsChanged)
{
    juce::Component parent;
    parent.setSize (800, 100);
    // Set before the banner is made, so that it already shows this text and the refreshes below
    // find nothing new.
    ScopedMachineState machine { mainWith (2, 0.3) };
    MachineBanner banner (parent);
    banner.setBounds (0, 68, 800, MachineBanner::height);
    auto& repaints = ui_test::RepaintRecorder::attachTo (banner);
    repaints.areas.clear();   // the recorder's own arrival

    for (int i = 0; i < 5; ++i)
        banner.refresh();
    EXPECT_TRUE (repaints.areas.empty());

    // 0.3 to 0.4 changes the shown figure. The first refresh repaints, the second finds the same
    // look and must not.
    machine.state.syncErrorMs = 0.4;
    banner.refresh();
    banner.refresh();
    EXPECT_EQ (repaints.areas.size(), 1u);
}

TEST (MachineBanner, PaintsItsTextInItsColours)
{
    juce::Component parent;
    ScopedMachineState machine { backupOf ("main-host", true) };
    MachineBanner banner (parent);
    banner.setBounds (0, 0, 600, MachineBanner::height);

    const auto image = ui_test::render (banner);
    const auto background = MachineBanner::backgroundOf (MachineBanner::Tone::backupHeld);
    // A pixel near the corner, clear of the centred text.
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (2, 2), background));

    // The text is drawn in the middle, in the tone's text colour.
    int textPixels = 0;
    // Only the middle third of the 600 pixels is searched, so text drawn at the left edge alone
    // would not pass. White is written out here as this tone's text colour.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 200; x < 400; ++x)
            textPixels += ui_test::colourNear (image.getPixelAt (x, y), juce::Colours::white, 10) ? 1 : 0;
    EXPECT_GT (textPixels, 50);
}
