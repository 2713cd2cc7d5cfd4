// The real program exporting with real X input: Ctrl+E opens the Export window,
// "Reaper*" is chosen and exported through the scripted file chooser; the files land
// in the chosen folder and the remembered folder survives save and reopen.

#include "EndToEndSupport.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

TEST_F (EndToEndWithXInput, ExportWindowWritesReaperFilesPerSetAndRemembersTheFolder)
{
    constexpr int timeoutMs = 30000;
    const auto project = savedNewProject ("Show");
    ASSERT_TRUE (project.existsAsFile());
    const auto out = testing_support::freshFolder ("export-out");

    AppProcess app (home, { out.getChildFile ("Show").getFullPathName(), "OK" }, project.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject (timeoutMs));
    ASSERT_TRUE (waitForMappedWindow());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, timeoutMs));
    settleApp (app);

    const auto clickOn = [&] (const juce::String& text)
    {
        juce::String reply;
        if (! testing_support::runMessageLoopUntil ([&] { return (reply = app.send ("menu-bounds dialog-button " + text, 5000)).startsWith ("ok "); }, timeoutMs))
            return false;
        const auto v = juce::StringArray::fromTokens (reply.substring (3), " ", "");
        const auto centre = juce::Rectangle<int> (v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue()).getCentre();
        return xdotool ("mousemove " + juce::String (centre.x) + " " + juce::String (centre.y) + " click 1");
    };

    ASSERT_TRUE (xdotool ("key ctrl+e"));
    ASSERT_TRUE (clickOn ("Reaper*")) << app.send ("menu-bounds dialog-button Reaper*");
    ASSERT_TRUE (clickOn ("Export for Reaper"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.dialogLog().contains ("Export successful"); }, timeoutMs))
        << app.dialogLog();

    // Per set (the default): one file per exported set, named after it; the chosen name is not written.
    const auto written = out.findChildFiles (juce::File::findFiles, false, "*.csv");
    ASSERT_EQ (written.size(), 1) << app.dialogLog();
    EXPECT_TRUE (written[0].getFileName().startsWith ("Show_"));
    EXPECT_TRUE (written[0].loadFileAsString().startsWith ("#,Name,Start,End,Color\n"));

    ASSERT_EQ (app.send ("save"), "ok");
    ASSERT_TRUE (app.quit());

    AppProcess reopened (home, {}, project.getFullPathName(), onDisplay);
    ASSERT_TRUE (reopened.waitForProject (timeoutMs));
    const auto tree = reopened.dump();
    EXPECT_EQ (tree.getChildWithName (IDs::projectSettings).getChildWithName (IDs::lastUsedPaths)[IDs::reaperPath].toString(),
               out.getFullPathName())
        << tree.getChildWithName (IDs::projectSettings).toXmlString();
}
