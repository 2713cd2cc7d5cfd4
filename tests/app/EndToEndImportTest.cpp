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

    MenuInput menus (app, display->name, importTimeoutMs);
    const auto boundsOfPart = [&] (const juce::String& what, juce::Rectangle<int>& bounds, bool& highlighted, bool quiet = false)
    {
        return menus.boundsOf (what, bounds, highlighted, quiet);
    };
    const auto moveTo = [&] (juce::Point<int> p) { return menus.moveTo (p); };
    const auto clickOn = [&] (const juce::String& what, bool quiet = false) { return menus.clickOn (what, quiet); };
    const auto shownWithin = [&] (const juce::String& what, int timeoutMs) { return menus.shownWithin (what, timeoutMs); };
    const auto clickToShow = [&] (const juce::String& what, const juce::String& shows) { return menus.clickToShow (what, shows); };

    // A sub-menu opens when the pointer rests on its item. It is not clicked: the menu
    // reads the buttons by polling, and a release it reads late would be taken for the
    // item then under the pointer.
    const auto hoverToShow = [&] (const juce::String& what, const juce::String& shows)
    {
        const bool shown = testing_support::runMessageLoopUntil ([&] {
            juce::Rectangle<int> bounds;
            bool highlighted = false;

            return boundsOfPart (what, bounds, highlighted)
                && moveTo (bounds.getCentre() + juce::Point<int> (juce::Random::getSystemRandom().nextInt ({ -3, 4 }), 0))
                && shownWithin (shows, 2000);
        }, importTimeoutMs);

        if (! shown)
            ADD_FAILURE() << "resting on " << what << " never showed " << shows;

        return shown;
    };

    // A click on the item that the menu did not take leaves the menu open: only then is
    // it given again (a taken click closes the menu and runs the command later, and a
    // second chooser would take the next import's file).
    const auto chooseImport = [&] (const juce::String& item, const juce::String& chooserTitle)
    {
        if (! (clickToShow ("bar File", "popup Import") && hoverToShow ("popup Import", "popup " + item)))
            return false;

        const auto asked = [&] { return app.dialogLog().contains (chooserTitle); };

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            // A menu that took the click may still be on the screen a while under load.
            if (asked())
                return true;

            // Again only quietly: the menu may close under the pointer because it took the
            // click before.
            if (! clickOn ("popup " + item, attempt > 0))
                return asked();

            bool menuStillOpen = false;
            const auto clicked = juce::Time::getMillisecondCounter();
            testing_support::runMessageLoopUntil ([&] {
                if (asked())
                    return true;

                menuStillOpen = app.send ("menu-bounds popup " + item, 5000).startsWith ("ok ")
                             && juce::Time::getMillisecondCounter() - clicked > 5000;
                return menuStillOpen;
            }, 2 * importTimeoutMs);

            if (! menuStillOpen)
                return asked();
        }

        return false;
    };

    // The import button hides its window at once; a click that a window just mapped did
    // not take (the window is still shown) is given again.
    const auto pressDialogButton = [&] (const juce::String& text)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (! clickOn ("dialog-button " + text))
                return false;

            if (testing_support::runMessageLoopUntil ([&] { return app.send ("menu-bounds dialog-button " + text, 5000) == "error not shown"; },
                                                      importTimeoutMs / 3))
                return true;
        }

        return false;
    };

    // MIDI at the bar under the play head: 8.5 s at 120 bpm in 4/4 is in bar 5.
    ASSERT_EQ (app.send ("locate 8.5"), "ok");
    ASSERT_TRUE (chooseImport ("Import MIDI", "Choose a MIDI file to import...")) << app.dialogLog();
    ASSERT_TRUE (pressDialogButton ("Import at bar 5")) << app.send ("menu-bounds dialog-button Import") << "\n" << app.dialogLog();

    ASSERT_TRUE (chooseImport ("Import Reaper CSV", "Choose a CSV file to import...")) << app.dialogLog();
    ASSERT_TRUE (pressDialogButton ("Import CSV")) << app.dialogLog();

    ASSERT_TRUE (chooseImport ("Import (partial) Project", "Choose a (partial) Quelvo project file to import...")) << app.dialogLog();
    ASSERT_TRUE (pressDialogButton ("Import (partial) project")) << app.dialogLog();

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
