// The real program opening a project whose audio lane is large enough for its other
// sets to be built after the open, driven by real X input.

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
constexpr int largeOpenSets = 4;
constexpr int largeOpenClipsPerSet = 100; // 400 clips on the lane: above the size whose sets wait

juce::String largeOpenClipGuid (int set, int clip) { return "clip-" + juce::String (set) + "-" + juce::String (clip); }

int largeOpenItemCount (const juce::ValueTree& project)
{
    int items = 0;

    for (const auto& lane : project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode))
        for (const auto& set : lane.getChildWithName (IDs::contentSets))
            items += set.getNumChildren();

    return items;
}
} // namespace

// The sets built after the open come unselected: nothing is selected once they are
// all there, and a Delete then removes nothing, from the shown set or the others.
TEST_F (EndToEndWithXInput, SetsBuiltAfterTheOpenComeUnselectedAndADeleteRemovesNothing)
{
    const auto file = savedNewProject ("Festival");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";
    const auto missing = home.getChildFile ("gone.wav");
    missing.deleteFile();

    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        auto sets = timeline.getOrCreateChildWithName (IDs::masterSets, nullptr);
        sets.removeAllChildren (nullptr);
        sets.setProperty (IDs::selectedSetIndex, 0, nullptr);

        for (int s = 0; s < largeOpenSets; ++s)
            sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, s }, { IDs::name, "Set " + juce::String (s) } }),
                              nullptr);

        juce::ValueTree contentSets (IDs::contentSets);

        for (int s = 0; s < largeOpenSets; ++s)
        {
            juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, s } });

            for (int i = 0; i < largeOpenClipsPerSet; ++i)
                set.appendChild (mediaItem (IDs::audioFileNode, largeOpenClipGuid (s, i), i * 1920, 1.0, missing), nullptr);

            contentSets.appendChild (set, nullptr);
        }

        juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Stems" } });
        lane.appendChild (contentSets, nullptr);
        emptiedRegularLanes (timeline).appendChild (lane, nullptr);
        viewFromTickZero (timeline);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }

    AppProcess app (home, { "No" }, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitForMappedWindow());

    // Every set built; the missing file is asked about once they are.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&app] { return app.send ("deferred-sets") == "ok 0"; }, 20000))
        << app.send ("deferred-sets");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&app] { return app.dialogLog().contains ("could not be opened"); },
                                                       20000))
        << app.dialogLog();
    ASSERT_EQ (largeOpenItemCount (app.dump()), largeOpenSets * largeOpenClipsPerSet);
    EXPECT_EQ (app.send ("selection"), "ok 0") << "no item was picked";

    // The window takes the keyboard through a press on the ruler's set band, which
    // changes nothing; then Delete.
    const auto ruler = boundsOf (app, "ruler");
    ASSERT_FALSE (ruler.isEmpty()) << app.send ("bounds ruler");
    const auto onBand = "mousemove " + juce::String (ruler.getCentreX()) + " " + juce::String (ruler.getY() + 4);
    // Without a window manager the first click only gives the window the focus.
    ASSERT_TRUE (xdotool (onBand + " click 1"));
    settleApp (app);
    ASSERT_TRUE (xdotool (onBand + " click 1"));
    settleApp (app);
    ASSERT_TRUE (xdotool ("key Delete"));

    // A click on a clip of the shown set after the key: once the program shows it
    // selected, it has read the Delete before it.
    const auto clip = boundsFromReply (app.send ("item-bounds " + largeOpenClipGuid (0, 1)));
    ASSERT_FALSE (clip.isEmpty()) << app.send ("item-bounds " + largeOpenClipGuid (0, 1));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (clip.getCentreX()) + " " + juce::String (clip.getCentreY()) + " click 1"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&app] { return app.send ("selection") == "ok 1"; }, 20000))
        << app.send ("selection");

    EXPECT_EQ (largeOpenItemCount (app.dump()), largeOpenSets * largeOpenClipsPerSet) << "the Delete removed nothing";
}
