// The real program importing through its menu bar, clicked with real X input: a
// Standard MIDI File written by mido at a bar, a Reaper marker list and a set of
// another saved project, each chosen through the scripted file chooser; the saved
// project, opened again, holds what they brought.

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include "../import/MidiTestFiles.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
// Generous: CI runs this on two loaded cores.
constexpr int importTimeoutMs = 30000;

juce::ValueTree childNamed (const juce::ValueTree& parent, const juce::String& name)
{
    for (const auto& child : parent)
        if (child[IDs::name].toString() == name)
            return child;

    return {};
}

int itemCount (const juce::ValueTree& track)
{
    int count = 0;

    for (const auto& set : track.getChildWithName (IDs::contentSets))
        count += set.getNumChildren();

    return count;
}
} // namespace

TEST_F (EndToEndWithXInput, MidiCsvAndPartialProjectImportsFromTheMenuBarSurviveSaveAndReopen)
{
    const auto target = savedNewProject ("Show");
    const auto source = savedNewProject ("Guest");
    ASSERT_TRUE (target.existsAsFile() && source.existsAsFile());

    // The other project: its set renamed, with a note track holding one item.
    {
        auto tree = MainWindow::readProjectFile (source);
        auto timeline = tree.getChildWithName (IDs::timelineNode);
        auto set = timeline.getChildWithName (IDs::masterSets).getChild (0);
        ASSERT_TRUE (set.isValid());
        set.setProperty (IDs::name, "Encore", nullptr);
        juce::ValueTree track (IDs::noteTrackNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::name, "Guest cues" }, { IDs::track, true } });
        juce::ValueTree sets (IDs::contentSets), content (IDs::contentSet, { { IDs::setIndex, set[IDs::setIndex] } });
        content.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, 960 },
                                                                { IDs::durationTick, 480 } }), nullptr);
        sets.appendChild (content, nullptr);
        track.appendChild (sets, nullptr);
        timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr).appendChild (track, nullptr);
        ASSERT_TRUE (rewriteProjectFile (source, tree));
    }

    const auto files = testing_support::freshFolder ("import-files");
    ASSERT_TRUE (midi_test_files::write (files, R"PY(
smf(folder + '/two.mid', 1, 480,
    [(0, tempo(120)), (0, marker('Intro')), (960, marker('Verse'))],
    [(0, instrument('Lead')), (0, on(60)), (480, off(60)), (0, on(62)), (240, off(62))])
)PY"));
    const auto csv = files.getChildFile ("markers.csv");
    ASSERT_TRUE (csv.replaceWithText ("#,Name,Start,End,Length,Color\nM1,\"Doors, open\",0:01.000,,,FF0000\nM2,Walk-in,0:02.000,,,\n"));

    AppProcess app (home, { files.getChildFile ("two.mid").getFullPathName(), csv.getFullPathName(), source.getFullPathName() },
                    target.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject (importTimeoutMs));
    ASSERT_TRUE (waitForMappedWindow());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("started") == "ok 1"; }, importTimeoutMs));
    settleApp (app);

    const auto boundsOfPart = [&] (const juce::String& what, juce::Rectangle<int>& bounds)
    {
        juce::String reply;
        const bool shown = testing_support::runMessageLoopUntil ([&] {
            reply = app.send ("menu-bounds " + what, 5000);

            if (! reply.startsWith ("ok "))
                return false;

            const auto v = juce::StringArray::fromTokens (reply.substring (3), " ", "");
            bounds = { v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue() };
            return true;
        }, importTimeoutMs);

        if (! shown)
            ADD_FAILURE() << "menu-bounds " << what << ": " << reply;

        return shown;
    };

    // The pointer moves onto the part first and clicks once the program has answered
    // again, as a hand would: a menu item takes no click in the instant it appears.
    const auto clickOn = [&] (const juce::String& what)
    {
        juce::Rectangle<int> bounds;

        if (! boundsOfPart (what, bounds))
            return false;

        const auto centre = bounds.getCentre();
        return xdotool ("mousemove " + juce::String (centre.x) + " " + juce::String (centre.y))
            && boundsOfPart (what, bounds) && xdotool ("click 1");
    };

    const auto chooseImport = [&] (const juce::String& item, const juce::String& chooserTitle)
    {
        // A click the menu did not take (it may still be opening) is given again.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (! (clickOn ("bar File") && clickOn ("popup Import") && clickOn ("popup " + item)))
                return false;

            if (testing_support::runMessageLoopUntil ([&] { return app.dialogLog().contains (chooserTitle); }, 5000))
                return true;

            xdotool ("key Escape key Escape");
        }

        return false;
    };

    const auto dialogClosed = [&] (const juce::String& button)
    {
        return testing_support::runMessageLoopUntil ([&] { return app.send ("menu-bounds dialog-button " + button, 5000) == "error not shown"; },
                                                     importTimeoutMs);
    };

    // MIDI at the bar under the play head: 8.5 s at 120 bpm in 4/4 is in bar 5.
    ASSERT_EQ (app.send ("locate 8.5"), "ok");
    ASSERT_TRUE (chooseImport ("Import MIDI", "Choose a MIDI file to import...")) << app.dialogLog();
    ASSERT_TRUE (clickOn ("dialog-button Import at bar 5")) << app.send ("menu-bounds dialog-button Import") << "\n" << app.dialogLog();
    ASSERT_TRUE (dialogClosed ("Import at bar"));

    ASSERT_TRUE (chooseImport ("Import Reaper CSV", "Choose a CSV file to import...")) << app.dialogLog();
    ASSERT_TRUE (clickOn ("dialog-button Import CSV"));
    ASSERT_TRUE (dialogClosed ("Import CSV"));

    ASSERT_TRUE (chooseImport ("Import (partial) Project", "Choose a (partial) Quelvo project file to import...")) << app.dialogLog();
    ASSERT_TRUE (clickOn ("dialog-button Import (partial) project")) << app.dialogLog();
    ASSERT_TRUE (dialogClosed ("Import (partial) project"));

    settleApp (app);
    ASSERT_EQ (app.send ("save"), "ok");
    EXPECT_FALSE (app.dialogLog().contains ("Import failed")) << app.dialogLog();
    EXPECT_FALSE (app.dialogLog().contains ("Import incomplete")) << app.dialogLog();
    ASSERT_TRUE (app.quit());

    AppProcess reopened (home, {}, target.getFullPathName(), onDisplay);
    ASSERT_TRUE (reopened.waitForProject (importTimeoutMs));
    const auto tree = reopened.dump();
    ASSERT_TRUE (tree.isValid());
    const auto timeline = tree.getChildWithName (IDs::timelineNode);
    const auto regular = timeline.getChildWithName (IDs::regularTracksNode);

    const auto lead = childNamed (regular, "Lead");
    ASSERT_TRUE (lead.hasType (IDs::triggerTrackNode)) << regular.toXmlString();
    EXPECT_EQ (itemCount (lead), 2);
    EXPECT_EQ ((int) lead.getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::startTicks], 7680);
    EXPECT_EQ (itemCount (childNamed (regular, "two.mid markers")), 2);

    const auto markers = childNamed (regular, "markers");
    ASSERT_TRUE (markers.isValid()) << regular.toXmlString();
    const auto first = markers.getChildWithName (IDs::contentSets).getChild (0).getChild (0);
    EXPECT_EQ (first[IDs::name].toString(), "Doors, open");
    EXPECT_EQ (first[IDs::color].toString(), "FFFF0000");

    const auto encore = childNamed (timeline.getChildWithName (IDs::masterSets), "Encore");
    ASSERT_TRUE (encore.isValid()) << timeline.getChildWithName (IDs::masterSets).toXmlString();
    const auto guest = childNamed (regular, "Guest cues");
    ASSERT_TRUE (guest.isValid());
    EXPECT_EQ ((int) guest.getChildWithName (IDs::contentSets).getChild (0)[IDs::setIndex], (int) encore[IDs::setIndex]);
    EXPECT_EQ (itemCount (guest), 1);
}
