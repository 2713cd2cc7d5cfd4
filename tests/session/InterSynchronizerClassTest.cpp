#include "SessionTestSupport.h"

#include "session/InterSynchronizerClass.h"
#include "model/SharedHelpers.h"

using namespace session_test;

namespace
{
class DocumentKeeper : public ::testing::Test
{
protected:
    FixtureProject project { true };
    // A track of its own whose one item marks the passes of the edit pipeline.
    juce::ValueTree markerTrack = [this]
    {
        auto t = FixtureProject::noteTrack ("marker", "Marker", { FixtureProject::note ("markerItem", "M") });
        project.regular.appendChild (t, nullptr);
        return t;
    }();
    std::unique_ptr<InterSynchronizerClass> keeper = std::make_unique<InterSynchronizerClass> (project.root, nullptr);

    nlohmann::json items()   { return documentCopy (*keeper, keeper->itemsDocument); }
    nlohmann::json changes() { return documentCopy (*keeper, keeper->itemChangesDocument); }
    nlohmann::json tracks()  { return documentCopy (*keeper, keeper->tracksDocument); }
    nlohmann::json sets()    { return documentCopy (*keeper, keeper->setsDocument); }

    /** Waits until every queued change went through the drain and "sessionThread". */
    void settle()
    {
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return keeper->pendingChangeCount() == 0; }, 20000));
        // An edit drained now is applied on the second pass after it: two passes seen.
        for (int pass = 0; pass < 2; ++pass)
        {
            std::string marker = "settle" + std::to_string (++settleCount);
            markerTrack.getChildWithName (IDs::contentSets).getChild (0).getChild (0).setProperty (IDs::fadeOutS, marker.c_str(), nullptr);
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
            {
                auto doc = items();
                auto key = itemKey (guid ("markerItem"));
                return doc.contains (key) && doc[key].value ("fadeOutS", "") == marker;
            }, 5000));
        }
        clearChanges();
    }

    void clearChanges()
    {
        std::lock_guard<std::mutex> lock (keeper->documentMutex);
        keeper->itemChangesDocument = nlohmann::json::object();
    }

    juce::ValueTree contentSet() { return project.track.getChildWithName (IDs::contentSets).getChild (0); }
    int settleCount = 0;
};
}

TEST_F (DocumentKeeper, ItemsTakeTheLongRoadWithTheirTrackAndSet)
{
    settle();
    const auto doc = items();
    ASSERT_TRUE (doc.contains (itemKey (guid ("noteA"))));
    const auto& intro = doc[itemKey (guid ("noteA"))];
    EXPECT_EQ ("Intro", intro["name"]);
    EXPECT_EQ ("ff112233", intro["color"]);
    EXPECT_EQ ("1.5", intro["startSeconds"]);
    EXPECT_EQ ("2", intro["durationSeconds"]);
    EXPECT_EQ (guid ("trackA").toStdString(), intro["guid_parent"]);
    EXPECT_EQ ("0", intro["set"]);
    EXPECT_FALSE (intro.contains ("me_track"));

    const auto t = tracks()[guid ("trackA").toStdString()];
    EXPECT_EQ ((nlohmann::json { { "guid_parent", guid ("root").toStdString() }, { "guid", guid ("trackA").toStdString() },
                                 { "type", "track" }, { "name", "Cues" }, { "color", "ff00ff00" } }), t);
    EXPECT_EQ ("3600", sets()["0"]["timecodeStart"]);

    // A rename reaches the changes with trailing white space removed; a long name is cut
    // at a whole character.
    contentSet().getChild (1).setProperty (IDs::name, "Chorus  \t", nullptr);
    const auto longName = "a" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 200);
    contentSet().getChild (0).setProperty (IDs::name, longName, nullptr);
    settle();
    EXPECT_EQ ("Chorus", items()[itemKey (guid ("noteB"))]["name"]);
    const auto cut = items()[itemKey (guid ("noteA"))]["name"].get<std::string>();
    EXPECT_EQ (255u, cut.size());
    EXPECT_EQ (cut, juce::String::fromUTF8 (cut.data(), (int) cut.size()).toStdString());
}

TEST_F (DocumentKeeper, RemovalsReachEverythingBelowTheRemovedNode)
{
    settle();

    // An item added and removed before its addition was applied leaves nothing.
    auto quick = FixtureProject::note ("quick", "Quick");
    contentSet().appendChild (quick, nullptr);
    contentSet().removeChild (quick, nullptr);

    // A removed content set takes its items; a removed track takes its entry and items.
    auto second = FixtureProject::noteTrack ("trackB", "Second", { FixtureProject::note ("noteC", "C") });
    project.regular.appendChild (second, nullptr);
    settle();
    ASSERT_TRUE (items().contains (itemKey (guid ("noteC"))));
    EXPECT_FALSE (items().contains (itemKey (guid ("quick"))));

    project.track.getChildWithName (IDs::contentSets).removeChild (0, nullptr);
    project.regular.removeChild (second, nullptr);
    settle();

    EXPECT_EQ (1u, items().size()) << items().dump();   // the marker alone
    EXPECT_FALSE (tracks().contains (guid ("trackB").toStdString()));
}

TEST_F (DocumentKeeper, HidingATrackRemovesItAndShowingBringsItBack)
{
    settle();
    project.track.setProperty (IDs::trackInClient, false, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return items().size() == 1; }));
    EXPECT_TRUE (changes()[itemKey (guid ("noteA"))]["remove"].get<bool>());
    EXPECT_FALSE (tracks().contains (guid ("trackA").toStdString()));

    project.track.setProperty (IDs::trackInClient, true, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return items().size() == 3; }));
    EXPECT_TRUE (tracks().contains (guid ("trackA").toStdString()));
}

TEST_F (DocumentKeeper, AChangedSetIndexMovesTheWholeEntry)
{
    auto set = project.root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets).getChild (0);
    set.setProperty (IDs::setIndex, 7, nullptr);
    const auto doc = sets();
    EXPECT_FALSE (doc.contains ("0"));
    EXPECT_EQ ("Main set", doc["7"]["name"]);
    EXPECT_EQ ("7", doc["7"]["set"]);
    EXPECT_EQ ("7", doc["7"]["setIndex"]);
}

TEST_F (DocumentKeeper, TracksAddedWithoutGuidsGetThemAndTheirContent)
{
    settle();
    // Neither track nor items nor file carry a guid; the audio file asks its clip for a
    // thumbnail, which may write the thumbnails document: no lock may be held.
    auto track = FixtureProject::noteTrack (nullptr, "New", { juce::ValueTree (IDs::noteNode) });
    juce::ValueTree audio (IDs::audioTrackNode), audioSets (IDs::contentSets), audioSet (IDs::contentSet), file (IDs::audioFileNode);
    audio.setProperty (IDs::trackInClient, true, nullptr).setProperty (IDs::name, "Band", nullptr);
    audioSet.setProperty (IDs::setIndex, 2, nullptr);
    file.setProperty (IDs::name, "mix.wav", nullptr);
    audioSet.appendChild (file, nullptr);
    audioSets.appendChild (audioSet, nullptr);
    audio.appendChild (audioSets, nullptr);

    juce::ValueTree group (IDs::groupTrackNode);
    group.appendChild (track, nullptr);
    group.appendChild (audio, nullptr);
    project.regular.appendChild (group, nullptr);
    settle();

    const auto trackGuid = track[IDs::guid].toString().toStdString();
    ASSERT_EQ (32u, trackGuid.size());
    // Three levels up from a track in a group is the timeline node, which has no guid.
    EXPECT_EQ ("", tracks()[trackGuid]["guid_parent"]);
    EXPECT_TRUE (items().contains (itemKey (track.getChild (0).getChild (0).getChild (0)[IDs::guid].toString())));

    const auto audioDoc = documentCopy (*keeper, keeper->audioTracksDocument);
    const auto fileGuid = file[IDs::guid].toString().toStdString();
    const auto& entry = audioDoc[audio[IDs::guid].toString().toStdString()];
    EXPECT_EQ ("audioTrack", entry["type"]);
    EXPECT_EQ ("2", entry["files"][fileGuid]["set"]);
    EXPECT_EQ ("mix.wav", entry["files"][fileGuid]["name"]);

    // Removing the group takes both tracks' content with it.
    project.regular.removeChild (group, nullptr);
    settle();
    EXPECT_FALSE (tracks().contains (trackGuid));
    EXPECT_EQ (3u, items().size());
}

TEST_F (DocumentKeeper, PresetsAndRebuildsFollowTheHostingSwitch)
{
    const auto presets = documentCopy (*keeper, keeper->presetsDocument);
    const auto& foh = presets[guid ("preset1").toStdString()];
    EXPECT_EQ ("preset", foh["type"]);
    EXPECT_EQ ("0", foh["view1Enabled"]);
    EXPECT_EQ ("1", foh["view2Enabled"]);
    EXPECT_EQ (nlohmann::json::array ({ guid ("trackA").toStdString() }), foh["view1Tracks"]);
    EXPECT_EQ (nlohmann::json::array(), foh["audioTracks"]);

    settle();
    project.settings.setProperty (IDs::synchronizerEnabled, false, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! keeper->isFollowingProject(); }));
    project.track.setProperty (IDs::name, "Ignored while off", nullptr);
    EXPECT_EQ ("Cues", tracks()[guid ("trackA").toStdString()]["name"]);
    EXPECT_EQ (3u, items().size());

    project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return keeper->isFollowingProject(); }));
    EXPECT_EQ ("Ignored while off", tracks()[guid ("trackA").toStdString()]["name"]);
    // Every shown item is queued again: its fields appear in the changes once more.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return changes().size() == 3; }));
}

TEST_F (DocumentKeeper, AFullRingOverflowsInOrder)
{
    settle();
    // Without the message loop the drain cannot run: the ring fills and the rest waits
    // in the overflow list. The last name set must be the one that stays.
    auto item = contentSet().getChild (1);
    const int total = InterSynchronizerClass::ringSize + 20;
    for (int i = 0; i < total; ++i)
        item.setProperty (IDs::name, juce::String (i), nullptr);
    EXPECT_EQ (total, keeper->pendingChangeCount());

    settle();
    EXPECT_EQ (juce::String (total - 1).toStdString(), items()[itemKey (guid ("noteB"))]["name"]);
}

TEST (SessionThreadsTest, WhileHostingIsOffTheSessionThreadsSleep)
{
    FixtureProject project (false);
    auto feed = std::make_shared<FakeFeed::Values>();
    const auto folder = testing_support::freshFolder ("sleeping-client");
    {
        SynchronizerClass server (project.root, std::make_unique<FakeFeed> (feed), folder.getFullPathName().toStdString());
        EXPECT_TRUE (threadsNamed ("syncThread").empty()) << "no server thread while hosting is off";
        const auto keeperThreads = threadsNamed ("sessionThread");
        ASSERT_EQ (1u, keeperThreads.size());

        // Half a second of nothing to do: the thread stays asleep (it woke 100 times
        // when it looked for edits every 5 ms).
        const auto before = threadContextSwitches (keeperThreads[0]);
        testing_support::pump (500);
        EXPECT_LE (threadContextSwitches (keeperThreads[0]) - before, 2);

        // Hosting on: edits still reach the documents at once.
        project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
        auto* keeper = server.getDocumentKeeper();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return documentCopy (*keeper, keeper->itemsDocument).size() == 2; }));
        project.track.getChildWithName (IDs::contentSets).getChild (0).getChild (0).setProperty (IDs::name, "Woken", nullptr);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return documentCopy (*keeper, keeper->itemsDocument)[itemKey (guid ("noteA"))].value ("name", "") == "Woken";
        }));
        EXPECT_EQ (1u, threadsNamed ("syncThread").size());
    }
    EXPECT_TRUE (threadsNamed ("sessionThread").empty());
}

TEST (DocumentKeeperFill, AReaderGetsTheDocumentsBetweenSlicesOfALargeBatchOfEdits)
{
    // Hosting turned on over a large show: one drain turns a tick's worth of items into
    // edits, and "sessionThread" applies them a slice at a time. A reader that keeps
    // asking (as new clients' openings do) is let in between slices, so it sees the
    // batch part applied instead of waiting for all of it.
    FixtureProject project (true);
    auto notes = project.track.getChildWithName (IDs::contentSets).getChild (0);
    for (int i = 0; i < InterSynchronizerClass::ringDrainPerTick; ++i)
        notes.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::String::formatted ("%032d", i) },
                                                             { IDs::name, "Cue " + juce::String (i) },
                                                             { IDs::startSeconds, i }, { IDs::durationSeconds, 1 } }), nullptr);
    // Hosting on fills the documents from the tree in one go; a lane shown to the
    // clients afterwards brings its items as edits, every one queued.
    project.track.setProperty (IDs::trackInClient, false, nullptr);
    InterSynchronizerClass keeper (project.root, nullptr);
    project.track.setProperty (IDs::trackInClient, true, nullptr);
    keeper.drainNow();
    const auto batch = static_cast<std::size_t> (InterSynchronizerClass::ringDrainPerTick);
    static_assert (InterSynchronizerClass::ringDrainPerTick * 8 > 4 * InterSynchronizerClass::editsPerSlice, "a batch of several slices");

    std::vector<std::size_t> seen;
    bool drainedAgain = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (seen.empty() || seen.back() < batch)
    {
        ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the batch was not applied: " << (seen.empty() ? 0 : seen.back());
        {
            const auto lock = keeper.lockDocumentsForReading();
            seen.push_back (keeper.itemsDocument.entries.size());
        }
        // The last two items, drained once the batch is seen part applied (so that the
        // drain's notification comes while "sessionThread" lets readers in): they follow it.
        if (! drainedAgain && seen.back() > 0 && seen.back() < batch)
        {
            keeper.drainNow();
            drainedAgain = true;
        }
    }
    EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [&] (auto n) { return n > 0 && n < batch; }))
        << "the reader waited for the whole batch of " << batch * 8 << " edits";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return documentCopy (keeper, keeper.itemsDocument).size() == batch + 2; }))
        << "a batch drained while the readers were let in was left behind";
}

TEST (DocumentKeeperFill, TheFillFromTheTreeHoldsWhatTheEditsWouldHaveWritten)
{
    // The same project reaches the items document two ways: filled from the tree as
    // hosting starts, and as edits when its lanes are shown afterwards. Notes, regions
    // and camera shots; texts cut, trimmed and in other scripts; numbers as stored.
    FixtureProject project (true);
    auto notes = project.track.getChildWithName (IDs::contentSets).getChild (0);
    notes.getChild (0).setProperty (IDs::name, "a" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 200), nullptr)
                      .setProperty (IDs::fadeInS, 0.25, nullptr);
    notes.getChild (1).setProperty (IDs::name, "Verse \t ", nullptr).setProperty (IDs::startSeconds, 1.0 / 3.0, nullptr)
                      .setProperty (IDs::color, juce::var(), nullptr);

    juce::ValueTree regions (IDs::regionTrackNode), regionSets (IDs::contentSets), regionSet (IDs::contentSet);
    regions.setProperty (IDs::guid, guid ("regions"), nullptr).setProperty (IDs::name, "Songs", nullptr)
           .setProperty (IDs::trackInClient, true, nullptr);
    regionSet.setProperty (IDs::setIndex, 3, nullptr);
    regionSet.appendChild (juce::ValueTree (IDs::regionContentNode, { { IDs::guid, guid ("region1") }, { IDs::name, juce::String (juce::CharPointer_UTF8 ("\xe5\x8f\xb0\xe8\xa9\x9e")) },
                                                                     { IDs::startSeconds, 12 }, { IDs::durationSeconds, 1e9 },
                                                                     { IDs::fadeOutS, -0.5 } }), nullptr);
    regionSets.appendChild (regionSet, nullptr);
    regions.appendChild (regionSets, nullptr);
    project.regular.appendChild (regions, nullptr);

    auto sources = getOrAppendChild (getOrAppendChild (getOrAppendChild (getOrAppendChild (project.root, IDs::projectSettings),
                                                                         IDs::videoSwitcherSettings),
                                                       IDs::videoSwitcherConfiguration),
                                     IDs::videoSwitcherCameraSources);
    sources.appendChild (juce::ValueTree (IDs::videoSwitcherSource, { { IDs::guid, guid ("camera2") }, { IDs::name, "Cam 2" },
                                                                     { IDs::videoSwitcherSourceIndex, 2 } }), nullptr);
    juce::ValueTree cameras (IDs::cameraTrackNode), cameraSets (IDs::contentSets), cameraSet (IDs::contentSet);
    cameras.setProperty (IDs::guid, guid ("cameras"), nullptr).setProperty (IDs::name, "ME 1", nullptr)
           .setProperty (IDs::trackInClient, true, nullptr);
    cameraSet.setProperty (IDs::setIndex, 1, nullptr);
    cameraSet.appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::guid, guid ("shot1") }, { IDs::startSeconds, 4 },
                                                               { IDs::videoSwitcherSourceIndex, 2 } }), nullptr);
    cameraSet.appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::guid, guid ("shot2") }, { IDs::startSeconds, 5 },
                                                               { IDs::videoSwitcherSourceIndex, 7 } }), nullptr);
    cameraSets.appendChild (cameraSet, nullptr);
    cameras.appendChild (cameraSets, nullptr);
    project.regular.appendChild (cameras, nullptr);

    const auto settledItems = [] (InterSynchronizerClass& keeper, std::size_t count)
    {
        nlohmann::json items;
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            items = documentCopy (keeper, keeper.itemsDocument);
            return keeper.pendingChangeCount() == 0 && items.size() == count;
        }, 20000)) << items.dump();
        return items;
    };

    InterSynchronizerClass filled (project.root, nullptr);
    const auto fromTree = settledItems (filled, 5);
    EXPECT_EQ (0u, filled.workTimes().edits) << "the fill made edit records";
    EXPECT_EQ (5u, filled.workTimes().filledItems);

    const juce::ValueTree lanes[] = { project.track, regions, cameras };
    for (auto lane : lanes)
        lane.setProperty (IDs::trackInClient, false, nullptr);
    InterSynchronizerClass edited (project.root, nullptr);
    for (auto lane : lanes)
        lane.setProperty (IDs::trackInClient, true, nullptr);
    // The edits arrive field by field: wait for the last of them.
    nlohmann::json fromEdits;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        fromEdits = documentCopy (edited, edited.itemsDocument);
        return edited.pendingChangeCount() == 0 && fromEdits == fromTree;
    }, 20000));
    EXPECT_GT (edited.workTimes().edits, 0u);
    EXPECT_EQ (fromEdits, fromTree);
    EXPECT_EQ (guid ("camera2").toStdString(), fromTree[itemKey (guid ("shot1"))]["guid_parent"]);
    EXPECT_EQ ("ME 1", fromTree[itemKey (guid ("shot1"))]["me_track"]);
    EXPECT_EQ ("3", fromTree[itemKey (guid ("region1"))]["set"]);
    EXPECT_EQ ("Verse", fromTree[itemKey (guid ("noteB"))]["name"]);
}

TEST (DocumentKeeperFill, EditsMadeAfterTheFillsPassFollowIt)
{
    // Edits made right after hosting starts, before "sessionThread" has built the fill,
    // land on top of it; an item removed after the pass leaves the document.
    FixtureProject project (false);
    auto notes = project.track.getChildWithName (IDs::contentSets).getChild (0);
    for (int i = 0; i < 3000; ++i)
        notes.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, juce::String::formatted ("%032d", i) },
                                                             { IDs::name, "Cue " + juce::String (i) },
                                                             { IDs::startSeconds, i } }), nullptr);
    InterSynchronizerClass keeper (project.root, nullptr);
    project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    notes.getChild (2).setProperty (IDs::name, "Renamed", nullptr);
    notes.removeChild (0, nullptr);
    keeper.drainNow();

    nlohmann::json items;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        items = documentCopy (keeper, keeper.itemsDocument);
        return keeper.pendingChangeCount() == 0 && items.size() == 3001
            && items[itemKey (notes.getChild (1)[IDs::guid].toString())].value ("name", "") == "Renamed";
    }, 20000)) << items.size();
    EXPECT_FALSE (items.contains (itemKey (guid ("noteA"))));
}
