/*
 * Runs the auto-save against real folders and checks what it leaves on disk, then checks what the
 * recovery code finds there. An edit of the live tree is written by a thread as a copy file plus
 * "restore.qvmd", which names that copy. The tests read both back while running the message loop,
 * and poll until the pair is complete rather than trusting one fixed delay. The fixture points
 * XDG_STATE_HOME at a folder of its own before the sync starts, since the auto-save folder is
 * derived from that variable.
 */
#include "model/TreeSync.h"
#include "model/AutosaveRecovery.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::runMessageLoopUntil;

namespace
{
// Handed to TreeSync in place of its normal timing, so that several writes fit into one short
// test. The waits below are derived from the interval, so a change here moves them too.
constexpr int intervalMs = 80;
constexpr int waitMs = 5;

/** Long enough for several passes of the thread and more than one write interval. */
void letTheThreadRun()
{
    // The condition never holds, so this runs the message loop for the full 80 * 5 = 400 ms.
    runMessageLoopUntil ([] { return false; }, intervalMs * 5);
}

// Lists one level only, folders and links included, so that anything unexpected left in an
// instance folder shows up in a comparison. Hidden entries are left out.
juce::StringArray entriesOf (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getFileName());
    // Directory order is arbitrary, and the tests compare whole lists. Sorted, "recover_..." comes
    // before "restore.qvmd", which is the order the expected lists are written in.
    names.sort (false);
    return names;
}

// Gives an empty string when the metadata is missing, cannot be parsed or has no such attribute,
// so it can be polled before the first write.
juce::String namedCopy (const juce::File& instanceFolder)
{
    const auto xml = juce::parseXML (instanceFolder.getChildFile ("restore.qvmd"));
    return xml != nullptr ? xml->getStringAttribute ("fileName") : juce::String();
}

// A copy that cannot be opened gives an invalid tree instead of a failure, because the polling may
// look just as a copy is being replaced.
juce::ValueTree readCopy (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? ProjectTreeStream::readTree (in) : juce::ValueTree();
}

/** The tree of the copy "restore.qvmd" names in the folder, or an invalid tree. */
juce::ValueTree namedTree (const juce::File& instanceFolder)
{
    const auto name = namedCopy (instanceFolder);
    return name.isEmpty() ? juce::ValueTree() : readCopy (instanceFolder.getChildFile (name));
}

/** Each test gets its own state folder, so each has its own auto-save folder. */
class AutosaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment belongs to the whole process, so the old value is kept for TearDown to
        // put back for later tests.
        previousState = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
        ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // The sync goes first, so that it is never running once the variable points elsewhere.
        treeSync.reset();
        ::setenv ("XDG_STATE_HOME", previousState.toRawUTF8(), 1);
    }

    /** As the shell does: the auto-save starts on two empty roots, then the loaded
        project is copied into the live one. */
    void start (bool loadProject = true)
    {
        treeSync = std::make_unique<TreeSync> (live, mirror, intervalMs, waitMs);
        if (! loadProject)
            return;

        // The project is built apart and then copied into the node that live already wraps. That
        // node stays the same, so whatever listens to it hears the load as ordinary changes.
        juce::ValueTree loaded (IDs::masterNode);
        loaded.setProperty (IDs::projectName, "Show", nullptr);
        loaded.setProperty (IDs::projectLocation, "/shows/Show", nullptr);
        loaded.appendChild (juce::ValueTree (IDs::timelineNode).setProperty (IDs::positionS, 1.5, nullptr), nullptr);
        live.tree.copyPropertiesAndChildrenFrom (loaded, nullptr);
    }

    juce::File autosaveRoot() const { return state.getChildFile ("Quelvo/autosave"); }
    // Needs a running sync: call it after start() and before treeSync is reset. A test that checks
    // the folder after closing must keep the File beforehand.
    juce::File instance() const { return treeSync->getInstanceFolder(); }

    /** Edits the live project and waits until its write is complete: the named copy
        carries the edit and the previous copy is gone. */
    bool changeAndWaitForWrite (int step)
    {
        live.tree.setProperty ("step", step, nullptr);
        return waitForWriteOf (step);
    }

    bool waitForWriteOf (int step)
    {
        // Both conditions are needed. The first becomes true once the metadata names the new copy,
        // but the previous copy may still be there; only a listing of exactly the named copy and
        // "restore.qvmd" shows that the write has finished. Before the first write the tree is
        // invalid, its "step" is void, and the comparison is simply false.
        return runMessageLoopUntil ([&]
        {
            return namedTree (instance())["step"] == juce::var (step)
                && entriesOf (instance()) == juce::StringArray (namedCopy (instance()), "restore.qvmd");
        });
    }

    juce::File state = testing_support::freshFolder ("state");
    juce::String previousState;
    vtree::Object live { "masterNode", {} };
    vtree::Object mirror { "masterNode", {} };
    // Declared after the two roots it is given, so it is destroyed before them even if TearDown
    // has not reset it.
    std::unique_ptr<TreeSync> treeSync;
};
} // namespace

//==============================================================================
TEST_F (AutosaveTest, NothingIsWrittenWhileTheProjectIsUnchanged)
{
    // Without a loaded project the roots never change, so the instance folder must exist, private
    // to the user, and stay empty.
    start (false);
    letTheThreadRun();

    EXPECT_EQ (treeSync->getThreadName(), "sync");
    ASSERT_TRUE (instance().isDirectory());
    EXPECT_EQ (instance().getParentDirectory(), autosaveRoot());
    EXPECT_EQ (testing_support::fileMode (autosaveRoot()), 0700);
    EXPECT_EQ (testing_support::fileMode (instance()), 0700);
    EXPECT_TRUE (entriesOf (instance()).isEmpty());

    // After a write, too, nothing more is written until the next edit.
    ASSERT_TRUE (changeAndWaitForWrite (1));
    // The name and the full metadata text are kept, so a second write would be noticed even if it
    // again left just two files.
    const auto written = namedCopy (instance());
    const auto metadata = instance().getChildFile ("restore.qvmd").loadFileAsString();
    letTheThreadRun();
    EXPECT_EQ (entriesOf (instance()), juce::StringArray (written, "restore.qvmd"));
    EXPECT_EQ (instance().getChildFile ("restore.qvmd").loadFileAsString(), metadata);
}

TEST_F (AutosaveTest, ThreeWritesLeaveOneCompleteCopyAndMetadataNamingIt)
{
    // Taken before the sync exists, so the time measured covers its whole life up to the first
    // write. The unsigned subtraction stays right even if the millisecond counter wraps in
    // between.
    const auto startedAt = juce::Time::getMillisecondCounter();
    start();

    ASSERT_TRUE (changeAndWaitForWrite (1));
    EXPECT_GT (juce::Time::getMillisecondCounter() - startedAt, (juce::uint32) intervalMs) << "no write before the interval";
    ASSERT_TRUE (changeAndWaitForWrite (2));
    ASSERT_TRUE (changeAndWaitForWrite (3));

    const auto copyName = namedCopy (instance());
    EXPECT_TRUE (AutosaveRecovery::isRecoveryFileName (copyName));
    // A name is "recover_" (8 characters), five lower-case hex digits and ".qvp" (4), 17 in all.
    // The digits therefore stand at 8 to 12, and the end index 13 of substring is exclusive.
    EXPECT_EQ (copyName.length(), juce::String ("recover_12345.qvp").length());
    EXPECT_TRUE (copyName.substring (8, 13).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (entriesOf (instance()), juce::StringArray (copyName, "restore.qvmd"));
    EXPECT_EQ (testing_support::fileMode (instance().getChildFile (copyName)), 0600);
    EXPECT_EQ (testing_support::fileMode (instance().getChildFile ("restore.qvmd")), 0600);

    // Nothing has edited the live tree since step 3, so the copy must match all of it, not just
    // the step.
    const auto copy = readCopy (instance().getChildFile (copyName));
    EXPECT_TRUE (copy.isEquivalentTo (live.tree));

    // The metadata file: the default XML text layout, attributes in a fixed order.
    const auto text = instance().getChildFile ("restore.qvmd").loadFileAsString();
    // Compared as raw text because a parser would hide the line endings and the blank line after
    // the declaration.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<restore_metadata fileName=\"" + copyName + "\"")) << text;
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 4);
    const char* order[] { "fileName", "projectName", "projectLocation", "projectModifyDate" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
    EXPECT_EQ (xml->getStringAttribute ("projectName"), "Show");
    EXPECT_EQ (xml->getStringAttribute ("projectLocation"), "/shows/Show");
    const auto date = xml->getStringAttribute ("projectModifyDate");
    EXPECT_TRUE (date.endsWith ("am") || date.endsWith ("pm")) << date;
    EXPECT_TRUE (date.contains (juce::String (juce::Time::getCurrentTime().getYear()))) << date;
}

TEST_F (AutosaveTest, AnEditSoonAfterAWriteIsWrittenWithoutAFurtherEdit)
{
    // The second edit comes at once after a finished write, so the interval has not yet passed. It
    // must be held back and written later, not dropped, as no further edit follows to trigger it.
    start();
    ASSERT_TRUE (changeAndWaitForWrite (1));

    // Within the interval of the write just made, and the last edit of the session.
    live.tree.setProperty ("step", 2, nullptr);
    EXPECT_TRUE (waitForWriteOf (2));
    EXPECT_TRUE (namedTree (instance()).isEquivalentTo (live.tree));
}

TEST_F (AutosaveTest, PlayPositionWritesWriteNoCopyAndReachItWithTheNextEdit)
{
    start();
    ASSERT_TRUE (changeAndWaitForWrite (1));
    const auto written = namedCopy (instance());

    // Three seconds of playing, as the main timeline writes the position.
    auto timeline = live.tree.getChildWithName (IDs::timelineNode);
    // 90 frames at 30 a second, so the last value is 90 / 30.0 = 3.0, which differs from the 1.5
    // that was loaded.
    for (int frame = 1; frame <= 90; ++frame)
        timeline.setProperty (IDs::positionS, frame / 30.0, nullptr);

    letTheThreadRun();
    EXPECT_EQ (namedCopy (instance()), written) << "playing alone wrote a copy";

    // The position does not cause a write but is still part of the tree: the copy made for step 2
    // must hold 3.0, not the position at the time of the first write.
    ASSERT_TRUE (changeAndWaitForWrite (2));
    EXPECT_EQ (namedTree (instance()).getChildWithName (IDs::timelineNode)[IDs::positionS], juce::var (3.0));
}

TEST_F (AutosaveTest, NormalCloseRemovesTheInstanceFolder)
{
    start();
    ASSERT_TRUE (changeAndWaitForWrite (1));
    // Kept now, because instance() asks the sync, which is gone after the reset.
    const auto folder = instance();

    treeSync.reset();

    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (entriesOf (autosaveRoot()).isEmpty());
}

TEST_F (AutosaveTest, AutosaveFolderThatIsALinkIsNeverWrittenThrough)
{
    const auto victim = testing_support::freshFolder ("victim");
    ASSERT_TRUE (victim.getChildFile ("keep.txt").replaceWithText ("mine"));
    // Only the parent is created, so that the auto-save folder's own name is free for the link.
    ASSERT_TRUE (autosaveRoot().getParentDirectory().createDirectory());
    ASSERT_TRUE (victim.createSymbolicLink (autosaveRoot(), false));

    start();
    live.tree.setProperty ("step", 1, nullptr);
    letTheThreadRun();
    // Closing is part of the check: the cleanup that removes an instance folder must not reach
    // through the link either, so the victim's listing is compared after it.
    treeSync.reset();

    EXPECT_EQ (entriesOf (victim), juce::StringArray ("keep.txt"));
    EXPECT_EQ (victim.getChildFile ("keep.txt").loadFileAsString(), "mine");
}

// Each round makes a normal write, blocks one metadata name, edits, and checks that nothing moved;
// then it clears the name and expects the held edit to arrive. All rounds share one running sync,
// so each also shows that it recovered from the one before.
TEST_F (AutosaveTest, LinkOrFolderPlantedAtAMetadataNameStopsWritesUntilRemoved)
{
    struct Plant
    {
        const char* name;
        bool asLink; // otherwise a folder
    };
    // Both names are tried because a write needs both: the temporary file and the final one.
    const Plant plants[] { { "restore.qvmd", true }, { "restore.qvmd", false },
                           { "restore_temp.qvmd", true }, { "restore_temp.qvmd", false } };

    const auto victim = testing_support::freshFolder ("victim").getChildFile ("target.txt");
    ASSERT_TRUE (victim.replaceWithText ("untouched"));
    start();
    int step = 0;

    for (const auto& plant : plants)
    {
        SCOPED_TRACE (juce::String (plant.name) + (plant.asLink ? " link" : " folder"));
        ASSERT_TRUE (changeAndWaitForWrite (++step));
        const auto before = entriesOf (instance());

        const auto planted = instance().getChildFile (plant.name);
        // Clears the real "restore.qvmd" when that is the name to be blocked. For
        // "restore_temp.qvmd" there is normally nothing to delete, so the result is not checked.
        planted.deleteFile();
        ASSERT_TRUE (plant.asLink ? victim.createSymbolicLink (planted, true) : planted.createDirectory().wasOk());

        live.tree.setProperty ("step", ++step, nullptr);
        letTheThreadRun();

        EXPECT_EQ (victim.loadFileAsString(), "untouched");
        EXPECT_TRUE (plant.asLink ? planted.isSymbolicLink() : planted.isDirectory());
        // The planted name is taken out of both lists, since "restore.qvmd" was there before but
        // "restore_temp.qvmd" was not. What remains must match: the old copy is still there and no
        // new one was left beside it.
        auto after = entriesOf (instance());
        after.removeString (plant.name);
        auto expected = before;
        expected.removeString (plant.name);
        EXPECT_EQ (after, expected) << "no copy was added or removed";

        // Once the way is clear, the pending edit is written.
        ASSERT_TRUE (plant.asLink ? planted.deleteFile() : planted.deleteRecursively());
        // No new edit is made here. Steps go up by two a round, so the first round writes 1 and
        // waits for the blocked 2, and the last one waits for 8.
        EXPECT_TRUE (waitForWriteOf (step));
    }
}

//==============================================================================
TEST_F (AutosaveTest, FinderOffersOnlyCompleteCopiesOfInstancesThatHaveGone)
{
    // Builds one valid left-over and a row of folders each spoiled in one way, then adds a running
    // instance and a copy of its folder. Only the valid one and that copy may be offered.
    const auto root = autosaveRoot();
    ASSERT_TRUE (root.createDirectory().wasOk());

    // The tag can be replaced so that a case can have metadata that is right in everything but its
    // root element.
    const auto metadata = [] (const juce::String& fileName, const juce::String& tag = "restore_metadata")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<" + tag + " fileName=\"" + fileName
             + "\" projectName=\"Old\" projectLocation=\"/shows/Old\" projectModifyDate=\"1 Jan 2026 9:00:00am\"/>\r\n";
    };
    // An empty text or name leaves that file out. The copy holds only the word "copy", which is no
    // tree; "good" is offered all the same, so the finder judges by names and kinds of file and
    // does not read the copy.
    const auto makeInstance = [&] (const juce::String& name, const juce::String& metadataText, const juce::String& copyName)
    {
        const auto folder = root.getChildFile (name);
        EXPECT_TRUE (folder.createDirectory().wasOk());
        if (metadataText.isNotEmpty())
        {
            EXPECT_TRUE (folder.getChildFile ("restore.qvmd").replaceWithText (metadataText));
        }
        if (copyName.isNotEmpty())
        {
            EXPECT_TRUE (folder.getChildFile (copyName).replaceWithText ("copy"));
        }
        return folder;
    };

    const auto good = makeInstance ("good", metadata ("recover_ab12c.qvp"), "recover_ab12c.qvp");
    // Set an hour back so that the order is certain when the crashed instance joins the list.
    ASSERT_TRUE (good.getChildFile ("restore.qvmd").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    // The path leads to a copy that really exists in "good", so only the form of the name can rule
    // it out, not a missing file.
    makeInstance ("traversal", metadata ("../good/recover_ab12c.qvp"), {});
    makeInstance ("notACopy", metadata ("project.qvp"), "project.qvp");
    makeInstance ("bareSuffix", metadata ("recover_.qvp"), "recover_.qvp");
    makeInstance ("missingCopy", metadata ("recover_00000.qvp"), {});
    makeInstance ("wrongRoot", metadata ("recover_ab12c.qvp", "project"), "recover_ab12c.qvp");
    makeInstance ("garbage", "<restore_metadata fileName=", "recover_ab12c.qvp");
    makeInstance ("noMetadata", {}, "recover_ab12c.qvp");
    // The link leads to valid metadata, and the copy it names is a real file in this folder. Being
    // a link is thus the only reason to refuse it; "linkedCopy" does the same for the copy.
    const auto linkedMeta = makeInstance ("linkedMetadata", {}, "recover_ab12c.qvp");
    ASSERT_TRUE (good.getChildFile ("restore.qvmd").createSymbolicLink (linkedMeta.getChildFile ("restore.qvmd"), false));
    const auto linkedCopy = makeInstance ("linkedCopy", metadata ("recover_ab12c.qvp"), {});
    ASSERT_TRUE (good.getChildFile ("recover_ab12c.qvp").createSymbolicLink (linkedCopy.getChildFile ("recover_ab12c.qvp"), false));
    // Following this link would offer "good" a second time under another name.
    ASSERT_TRUE (good.createSymbolicLink (root.getChildFile ("linkedFolder"), false));

    // A running instance with a copy of its own is not offered ...
    start();
    ASSERT_TRUE (changeAndWaitForWrite (1));
    auto found = AutosaveRecovery::findRecoverableAutosaves (root);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].instanceFolder, good);

    // ... but what it leaves after a crash is, newest first.
    const auto crashed = root.getChildFile ("crashed");
    // The duplicate has the same files as the running instance but a folder name that no instance
    // is using, which is how a crash leaves things. So being in use cannot be read from the files'
    // contents alone.
    ASSERT_TRUE (instance().copyDirectoryTo (crashed));

    found = AutosaveRecovery::findRecoverableAutosaves (root);
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[0].instanceFolder, crashed);
    EXPECT_EQ (found[0].projectName, "Show");
    EXPECT_EQ (found[0].projectLocation, "/shows/Show");
    EXPECT_TRUE (readCopy (found[0].recoveryFile).isEquivalentTo (live.tree));
    EXPECT_EQ (found[1].instanceFolder, good);
    EXPECT_EQ (found[1].recoveryFile, good.getChildFile ("recover_ab12c.qvp"));
    EXPECT_EQ (found[1].projectName, "Old");
    EXPECT_EQ (found[1].projectLocation, "/shows/Old");
    EXPECT_EQ (found[1].projectModifyDate, "1 Jan 2026 9:00:00am");

    // Discarding: refused for the running instance, done for one that has gone.
    EXPECT_FALSE (AutosaveRecovery::discardAutosave (instance()));
    EXPECT_TRUE (instance().isDirectory());
    EXPECT_TRUE (AutosaveRecovery::discardAutosave (crashed));
    EXPECT_FALSE (crashed.exists());
    // This folder was never offered, yet it can be discarded. Its copy is a link into "good",
    // which makes it the case where a careless delete would destroy another instance's copy.
    EXPECT_TRUE (AutosaveRecovery::discardAutosave (root.getChildFile ("linkedCopy")));
    EXPECT_TRUE (good.getChildFile ("recover_ab12c.qvp").existsAsFile()) << "a link is removed, never what it points to";
}

TEST (AutosaveRecovery, FolderFollowsTheStateHome)
{
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    struct Case
    {
        const char* stateHome;
        juce::String expected;
    };
    // A relative state home is treated like an empty one: both fall back to the folder below HOME.
    const Case cases[] {
        { "/srv/state", "/srv/state/Quelvo/autosave" },
        { "relative/state", home + "/.local/state/Quelvo/autosave" },
        { "", home + "/.local/state/Quelvo/autosave" },
    };

    for (const auto& c : cases)
    {
        ::setenv ("XDG_STATE_HOME", c.stateHome, 1);
        // The variable changes between rounds within one process, so the folder has to be worked
        // out anew on each call, not remembered from the first.
        EXPECT_EQ (AutosaveRecovery::getAutosaveFolder().getFullPathName(), c.expected) << c.stateHome;
    }

    ::setenv ("XDG_STATE_HOME", previous.toRawUTF8(), 1);
}
