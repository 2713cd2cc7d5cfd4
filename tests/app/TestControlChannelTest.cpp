/*
 * Runs TestControlChannel::usableFolder over a table of paths and checks both its result and what
 * it writes to stderr. A usable folder comes back as a file object and a refused one as an empty
 * one, each with one line that names the path and the reason. The folders are made on disk with
 * real modes and owners.
 */
#include "app/TestControlChannel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST (TestControlChannel, OnlyAFolderOfThisUserWithMode0700IsUsedAndStderrSaysWhich)
{
    const auto base = testing_support::freshFolder ("control");
    const auto folderWithMode = [&base] (const juce::String& name, mode_t mode)
    {
        const auto folder = base.getChildFile (name);
        // The mode given at creation depends on the process's umask, so it is set explicitly
        // afterwards.
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), mode);
        return folder.getFullPathName();
    };

    const auto own = folderWithMode ("own", 0700);
    // Another user's folder of mode 0700: made by handing one over when running as
    // root; otherwise root's own "/" (the owner is looked at before the mode).
    auto others = juce::String ("/");
    if (::geteuid() == 0)
    {
        others = folderWithMode ("others", 0700);
        ASSERT_EQ (::chown (others.toRawUTF8(), 65534, 65534), 0);
    }
    const auto link = base.getChildFile ("link").getFullPathName();
    // The target is the folder accepted under its own path, so the link itself is the one reason
    // left to refuse it.
    ASSERT_EQ (::symlink (own.toRawUTF8(), link.toRawUTF8()), 0);
    const auto file = base.getChildFile ("file");
    ASSERT_TRUE (file.replaceWithText ("x"));

    const struct
    {
        const char* label;
        juce::String path;
        bool used;
        const char* said;
    } cases[] = {
        { "own, 0700", own, true, "the TEST-ONLY control channel is active on " },
        { "own, 0755", folderWithMode ("open", 0755), false, "its mode is 0755, not 0700" },
        { "own, 0770", folderWithMode ("group", 0770), false, "its mode is 0770, not 0700" },
        { "own, 0701", folderWithMode ("searchable", 0701), false, "its mode is 0701, not 0700" },
        { "another user's", others, false, "it belongs to another user" },
        { "a link to an own 0700 folder", link, false, "it is not a folder" },
        { "a file", file.getFullPathName(), false, "it is not a folder" },
        { "missing", base.getChildFile ("missing").getFullPathName(), false, "No such file or directory" },
        { "relative", "control", false, "it is not a full path" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        testing::internal::CaptureStderr();
        const auto folder = TestControlChannel::usableFolder (c.path);
        const juce::String said (testing::internal::GetCapturedStderr());

        // A juce::File is built from the path just for the accepted case, since its constructor
        // expects an absolute path and "control" is none.
        EXPECT_EQ (folder, c.used ? juce::File (c.path) : juce::File());
        EXPECT_TRUE (said.contains (c.said)) << said;
        EXPECT_TRUE (said.contains (c.path)) << said;
        // trimEnd() takes off the closing line break, so one that is still found would mean a
        // second line.
        EXPECT_EQ (said.trimEnd().indexOfChar ('\n'), -1) << "one line";
    }

    // Not asked for: nothing is said.
    testing::internal::CaptureStderr();
    EXPECT_EQ (TestControlChannel::usableFolder ({}), juce::File());
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
}
