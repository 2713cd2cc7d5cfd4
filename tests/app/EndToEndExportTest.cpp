// The real program exporting with real X input, all in one run: Ctrl+E opens the
// Export window; "Reaper*" writes one file per set into the chosen folder; the
// grandMA3 plug-in, with "Store as default" on, writes its script and its XML; and
// "Printer/PDF" renders the cue list into Exports/Printer and hands it to the
// desktop's viewer. The remembered folders and the stored defaults survive save and
// reopen.

#include "EndToEndSupport.h"
#include "XdgOpenStandIn.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
/** Runs a tool; its exit code (-1 when it could not run) and its output. */
int runTool (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start (command) || ! process.waitForProcessToFinish (30000))
        return -1;
    output = process.readAllProcessOutput();
    return (int) process.getExitCode();
}
} // namespace

TEST_F (EndToEndWithXInput, ExportWindowWritesReaperMa3AndPdfAndKeepsFoldersAndDefaults)
{
    constexpr int timeoutMs = 30000;
    const auto project = savedNewProject ("Show");
    ASSERT_TRUE (project.existsAsFile());

    // A note track with one named item in the first set.
    {
        auto tree = MainWindow::readProjectFile (project);
        auto timeline = tree.getChildWithName (IDs::timelineNode);
        const auto set = timeline.getChildWithName (IDs::masterSets).getChild (0);
        ASSERT_TRUE (set.isValid());
        juce::ValueTree track (IDs::noteTrackNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::name, "Cues" },
                                                     { IDs::color, "ff2080c0" }, { IDs::track, true } });
        juce::ValueTree sets (IDs::contentSets), content (IDs::contentSet, { { IDs::setIndex, set[IDs::setIndex] } });
        content.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::name, "Doors <open>" },
                                                                { IDs::startTicks, 960 }, { IDs::durationTick, 480 } }),
                             nullptr);
        sets.appendChild (content, nullptr);
        track.appendChild (sets, nullptr);
        timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr).appendChild (track, nullptr);
        ASSERT_TRUE (rewriteProjectFile (project, tree));
    }

    const auto out = testing_support::freshFolder ("export-out");
    const XdgOpenStandIn viewer (home.getChildFile ("viewer"), 0); // on PATH for the program too

    AppProcess app (home, { out.getChildFile ("Show").getFullPathName(), "OK",
                            "Export plug-in", out.getChildFile ("Cues plug-in").getFullPathName(), "OK" },
                    project.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject (timeoutMs));
    ASSERT_TRUE (waitForMappedWindow());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, timeoutMs));
    settleApp (app);

    const auto clickOn = [&] (const juce::String& text)
    {
        juce::String reply;
        if (! testing_support::runMessageLoopUntil ([&] { return (reply = app.send ("menu-bounds dialog-button " + text, 5000)).startsWith ("ok "); }, timeoutMs))
            return false;
        const auto centre = boundsFromReply (reply).getCentre();
        return xdotool ("mousemove " + juce::String (centre.x) + " " + juce::String (centre.y) + " click 1");
    };
    // Clicks `text` until `next` is there: the first click into a window that has just
    // opened may only give it the focus (there is no window manager), and a busy
    // program may show the result late.
    const auto clickUntilShown = [&] (const juce::String& text, const juce::String& next)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (clickOn (text)
                && testing_support::runMessageLoopUntil ([&] { return app.send ("menu-bounds dialog-button " + next, 5000).startsWith ("ok "); }, 10000))
                return true;

        return false;
    };
    // The success boxes so far: one line each in the dialog log.
    const auto waitForSuccess = [&] (int count)
    {
        return testing_support::runMessageLoopUntil ([&]
        {
            int n = 0;
            for (const auto& line : juce::StringArray::fromLines (app.dialogLog()))
                n += line.contains ("Export successful") ? 1 : 0;
            return n >= count;
        }, timeoutMs);
    };

    ASSERT_TRUE (xdotool ("key ctrl+e"));
    ASSERT_TRUE (clickUntilShown ("Reaper*", "Export for Reaper")) << app.send ("menu-bounds dialog-button Reaper*");
    ASSERT_TRUE (clickOn ("Export for Reaper"));
    ASSERT_TRUE (waitForSuccess (1)) << app.dialogLog();

    // Per set (the default): one file per exported set, named after it; the chosen name is not written.
    const auto written = out.findChildFiles (juce::File::findFiles, false, "*.csv");
    ASSERT_EQ (written.size(), 1) << app.dialogLog();
    EXPECT_TRUE (written[0].getFileName().startsWith ("Show_"));
    EXPECT_TRUE (written[0].loadFileAsString().startsWith ("#,Name,Start,End,Color\n"));
    EXPECT_TRUE (written[0].loadFileAsString().contains ("Doors <open>"));

    // grandMA3 plug-in, merged, with "Store as default" on: the script and its XML.
    ASSERT_TRUE (clickUntilShown ("grandMA3", "Export for grandMA3"));
    ASSERT_TRUE (clickOn ("Settings"));
    ASSERT_TRUE (clickOn ("Merge sets"));
    ASSERT_TRUE (clickOn ("Store as default"));
    ASSERT_TRUE (clickOn ("Export for grandMA3"));
    ASSERT_TRUE (waitForSuccess (2)) << app.dialogLog();
    EXPECT_TRUE (app.dialogLog().contains ("MA3 export")) << app.dialogLog();

    const auto script = out.getChildFile ("Cues plug-in.lua");
    ASSERT_TRUE (script.existsAsFile()) << app.dialogLog();
    EXPECT_TRUE (out.getChildFile ("Cues plug-in.xml").loadFileAsString().contains ("FileName=\"Cues plug-in.lua\""));
    juce::String output;
    EXPECT_EQ (runTool ({ "luac5.1", "-p", script.getFullPathName() }, output), 0) << output;

    // Printer/PDF: the PDF under Exports/Printer, handed to the viewer, readable as text.
    ASSERT_TRUE (clickUntilShown ("Printer/PDF", "Print / Export PDF"));
    ASSERT_TRUE (clickOn ("Print / Export PDF"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return viewer.runs().size() == 1; }, 60000)) << app.dialogLog();
    const juce::File pdf (viewer.runs()[0][0]);
    EXPECT_EQ (pdf.getParentDirectory(), home.getChildFile ("Documents/Quelvo/Exports/Printer"));
    EXPECT_TRUE (pdf.getFileName().startsWith ("Show ") && pdf.hasFileExtension ("pdf")) << pdf.getFullPathName();
    ASSERT_EQ (runTool ({ "pdftotext", "-layout", pdf.getFullPathName(), "-" }, output), 0) << output;
    EXPECT_TRUE (output.contains ("Cues") && output.contains ("Doors <open>")) << output;

    ASSERT_EQ (app.send ("save"), "ok");
    ASSERT_TRUE (app.quit());

    AppProcess reopened (home, {}, project.getFullPathName(), onDisplay);
    ASSERT_TRUE (reopened.waitForProject (timeoutMs));
    const auto tree = reopened.dump();
    const auto paths = tree.getChildWithName (IDs::projectSettings).getChildWithName (IDs::lastUsedPaths);
    EXPECT_EQ (paths[IDs::reaperPath].toString(), out.getFullPathName()) << paths.toXmlString();
    EXPECT_EQ (paths[IDs::ma3Path].toString(), out.getFullPathName()) << paths.toXmlString();

    // The grandMA3 settings and the track's row choices, stored without the exporter type.
    const auto stored = tree.getChildWithName (IDs::exporterDefaults);
    const auto ma3 = stored.getChildWithName (IDs::grandMa3Exporter);
    EXPECT_FALSE (stored.hasProperty (IDs::exporterType));
    EXPECT_TRUE ((bool) ma3[IDs::mergeSets]) << stored.toXmlString();
    EXPECT_EQ (ma3[IDs::datapool].toString(), "Default") << stored.toXmlString();
    const auto track = tree.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getChild (0);
    const auto rowDefaults = track.getChildWithName (IDs::exporterDefaults).getChildWithName (IDs::grandMa3Exporter);
    EXPECT_EQ ((int) rowDefaults[IDs::actionType], 5) << track.toXmlString();
    EXPECT_EQ ((int) rowDefaults[IDs::referenceType], 2) << track.toXmlString();
}
