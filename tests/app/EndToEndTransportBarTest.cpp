// The transport bar of the real program on an X server and a JACK server of its own,
// driven by xdotool at the bounds the program reports: play, stop and return, the
// window's pixels at fixed points of the bar, the view menu (answers scripted) with the
// frame rate undone by Ctrl+Z, the sync switch, Ctrl+C and Ctrl+V in the timecode
// display with xclip on the other side of the clipboard, and a switch of the external
// sync panel in its call-out.

#include "app/EndToEndSupport.h"
#include "model/Identifiers.h"

#include <gtest/gtest.h>

namespace
{
juce::Rectangle<int> barPart (e2e::AppProcess& app, const juce::String& part)
{
    return e2e::boundsFromReply (app.send ("transport-bounds " + part));
}

/** "state toggle sync-state" of the "transport" answer, without the position. */
juce::String transportShown (e2e::AppProcess& app)
{
    return app.send ("transport").fromFirstOccurrenceOf ("ok ", false, false).upToLastOccurrenceOf (" ", false, false);
}

double playhead (e2e::AppProcess& app)
{
    return app.send ("transport").fromLastOccurrenceOf (" ", false, false).getDoubleValue();
}

/** Runs a program on `display` until it ends; its output, or nothing when it failed. */
std::optional<juce::String> runOnDisplay (const juce::String& display, const juce::String& script)
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "env", "DISPLAY=" + display, "sh", "-c", script }) || ! process.waitForProcessToFinish (10000))
        return std::nullopt;

    auto output = process.readAllProcessOutput();
    return process.getExitCode() == 0 ? std::optional<juce::String> (output) : std::nullopt;
}
} // namespace

using e2e::EndToEndWithXInputOnJack;

TEST_F (EndToEndWithXInputOnJack, TheTransportBarRunsTheShowWithRealInput)
{
    using testing_support::runMessageLoopUntil;
    ASSERT_TRUE (juce::File ("/usr/bin/xclip").existsAsFile()) << "xclip is not installed (scripts/install-deps.sh)";

    e2e::AppProcess app (home, { projectFolder ("Bar").getFullPathName(), "Bars and beats", "29.97 FPS DF" }, {}, onDisplayAndJack);
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitForMappedWindow());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, 10000));
    ASSERT_EQ (e2e::readPosition (app).device, "system") << "the saved JACK set-up opened";

    // The pointer is moved onto the part first, and the click is given once the program
    // has the pointer over that part: a click is never sent to where a part was.
    const auto clickOn = [&] (const juce::String& part)
    {
        const auto pointedAt = [&]
        {
            const auto reply = app.send ("transport-bounds " + part);
            const auto r = e2e::boundsFromReply (reply);

            if (r.isEmpty())
                return false;

            if (reply.endsWith (" 1"))
                return true;

            xdotool ("mousemove " + juce::String (r.getCentreX()) + " " + juce::String (r.getCentreY()));
            return false;
        };

        if (! runMessageLoopUntil (pointedAt, 10000))
        {
            ADD_FAILURE() << "the pointer never came over " << part;
            return false;
        }

        return xdotool ("click 1");
    };

    // Play, play again (stops), return to the start. A new project follows outside
    // timecode (sync state 3: on, no source yet), and plays on its own clock meanwhile.
    ASSERT_TRUE (clickOn ("play"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transportShown (app) == "0 1 3"; }, 10000)) << transportShown (app);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return e2e::readPosition (app).frames >= 512 * 4; }, 10000)) << "the device plays";
    ASSERT_TRUE (clickOn ("play"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transportShown (app) == "1 0 3"; }, 10000)) << transportShown (app);
    ASSERT_EQ (app.send ("locate 12.5"), "ok");
    ASSERT_TRUE (clickOn ("return"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playhead (app) == 0.0; }, 10000)) << playhead (app);

    // The window as it paints itself, sampled: the display panel, the bar's own
    // background right of it, the play button's face green while playing, then grey.
    const auto sample = [&] (juce::Point<int> p)
    {
        return juce::Colour::fromString (app.send ("pixels " + juce::String (p.x) + " " + juce::String (p.y)).fromFirstOccurrenceOf ("ok ", false, false));
    };
    const auto bar = barPart (app, "bar");
    const auto timecode = barPart (app, "timecode");
    ASSERT_FALSE (bar.isEmpty());
    EXPECT_EQ (sample (timecode.getTopLeft().translated (2, 60)), juce::Colour (0xff2a2a2a));
    EXPECT_EQ (sample (bar.getTopLeft().translated (203, 35)), juce::Colour (0xff0f0f0f)); // past the display area (193 px)
    ASSERT_TRUE (clickOn ("play"));
    const auto playFace = barPart (app, "play").getTopLeft().translated (4, 15);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sample (playFace).getGreen() > 0x60 && sample (playFace).getRed() < 0x30; }, 10000));
    ASSERT_TRUE (clickOn ("stop"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transportShown (app) == "1 0 3"; }, 10000));

    // The view menu: bars and beats shown, the bar widens by its 260 px.
    const auto barBefore = barPart (app, "bar");
    ASSERT_TRUE (clickOn ("view-menu"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return barPart (app, "bar").getWidth() == barBefore.getWidth() + 260; }, 10000));

    // A frame rate, undone by Ctrl+Z.
    ASSERT_TRUE (clickOn ("view-menu"));
    const auto fpsType = [&] { return app.dump().getChildWithName (IDs::projectSettings)[IDs::fpsType]; };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (int) fpsType() == 2; }, 10000));
    ASSERT_TRUE (xdotool ("key ctrl+z"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fpsType().isVoid(); }, 10000));

    // The sync switch writes the setting, and the show stops following outside timecode.
    ASSERT_TRUE (clickOn ("sync"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! (bool) app.dump().getChildWithName (IDs::externalSync)[IDs::externalSyncEnabled]; }, 10000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transportShown (app) == "1 0 0"; }, 10000)) << transportShown (app);

    // Ctrl+C in the focused timecode display, read by xclip (24 fps).
    ASSERT_EQ (app.send ("locate 3723.5"), "ok");
    ASSERT_TRUE (clickOn ("timecode"));
    ASSERT_TRUE (xdotool ("key ctrl+c"));
    std::optional<juce::String> copied;
    ASSERT_TRUE (runMessageLoopUntil ([&] { copied = runOnDisplay (display->name, "xclip -selection clipboard -o");
                                            return copied == juce::String ("01:02:03:12"); }, 10000)) << copied.value_or ("(failed)");

    // A time given to the clipboard by xclip, pasted with Ctrl+V.
    // xclip stays behind to serve the text: its output must not hold the pipe open.
    ASSERT_TRUE (runOnDisplay (display->name, "printf '00:01:00:00' | xclip -selection clipboard -i >/dev/null 2>&1").has_value());
    ASSERT_TRUE (xdotool ("key ctrl+v"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playhead (app) == 60.0; }, 10000)) << playhead (app);

    // The sync panel's call-out, opened from the bar: a switch in it writes its setting.
    const auto mmcEnabled = [&] { return (bool) app.dump().getChildWithName (IDs::externalSync)[IDs::mmcEnabled]; };
    const bool mmcBefore = mmcEnabled();
    ASSERT_TRUE (clickOn ("sync-panel"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! barPart (app, "panel-mmc").isEmpty(); }, 10000)) << "the call-out opens";
    ASSERT_TRUE (clickOn ("panel-mmc"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mmcEnabled() != mmcBefore; }, 10000));

    EXPECT_EQ (app.send ("save"), "ok");
    EXPECT_TRUE (app.quit());
}
