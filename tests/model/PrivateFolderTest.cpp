/*
 * Lists and removes child folders through one open handle, and through a child opened from it, to
 * show that repeated calls do not depend on what was read before.
 */
#include "model/PrivateFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (PrivateFolder, OneHandleListsAndEmptiesItsFolderAsOftenAsAsked)
{
    const auto folder = testing_support::freshFolder ("privateListing");
    for (const auto* name : { "b", "a" })
        ASSERT_TRUE (folder.getChildFile (name).getChildFile ("inner").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("plain file").replaceWithText ("x"));

    const auto handle = PrivateFolder::open (folder, false);
    ASSERT_TRUE (handle.isOpen());

    // Each listing reads the folder from its start, whatever was read through the
    // handle before.
    const juce::StringArray both { "a", "b" };
    // The folders were made as "b" and then "a" but are expected in sorted order, and the plain
    // file beside them is left out.
    EXPECT_EQ (handle.getChildFolderNames(), both);
    EXPECT_EQ (handle.getChildFolderNames(), both);

    ASSERT_TRUE (handle.removeChildFolder ("a"));
    EXPECT_EQ (handle.getChildFolderNames(), juce::StringArray { "b" });

    const auto child = handle.openChild ("b", false);
    ASSERT_TRUE (child.isOpen());
    EXPECT_EQ (child.getChildFolderNames(), juce::StringArray { "inner" });
    EXPECT_EQ (child.getChildFolderNames(), juce::StringArray { "inner" });
    // The child handle is still open at this point, and "b" still contains "inner"; removal has to
    // take the contents with it.
    ASSERT_TRUE (handle.removeChildFolder ("b"));
    EXPECT_FALSE (folder.getChildFile ("b").exists());
    EXPECT_TRUE (folder.getChildFile ("plain file").existsAsFile());
}
