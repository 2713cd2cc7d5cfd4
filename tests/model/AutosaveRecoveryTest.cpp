#include "model/AutosaveRecovery.h"
#include "model/PrivateFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The bytes of a recovery copy do not matter to the search.
constexpr char recoveryCopyBytes[] = "masterNode";

void writeInstance (const PrivateFolder& root, const char* name, const char* copyName, const char* metadata)
{
    const auto instance = root.openChild (name, true);
    ASSERT_TRUE (instance.isOpen()) << name;
    ASSERT_TRUE (instance.writeNewFile (copyName, recoveryCopyBytes, sizeof (recoveryCopyBytes)));
    ASSERT_TRUE (instance.writeNewFile (AutosaveRecovery::restoreFileName, metadata, std::strlen (metadata)));
}
} // namespace

// Metadata damaged into text that JUCE's parser never returns from once held the
// start-up's search for ever. It is passed over like any malformed metadata, and
// the other instance's copy is still offered.
TEST (AutosaveRecovery, SearchPassesOverMetadataThatWouldHoldTheParser)
{
    const auto autosave = AutosaveRecovery::getAutosaveFolder();
    autosave.deleteRecursively();
    const auto root = PrivateFolder::open (autosave, true);
    ASSERT_TRUE (root.isOpen());

    const char* const damagedMetadata[] = {
        // A processing instruction inside the element, before character data.
        "<restore_metadata fileName=\"recover_0a1b2.qvp\">\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "restore_metadata fileName=\"recover_0a1b2.qvp\" projectName=\"Show\"/>\n</restore_metadata>\n",
        // An entity whose expansion loops.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE restore_metadata [<!ENTITY name \"Sh;&ow\">]>\n"
        "<restore_metadata fileName=\"recover_0a1b2.qvp\" projectName=\"&name;\"/>\n",
    };

    for (const auto* metadata : damagedMetadata)
    {
        SCOPED_TRACE (metadata);
        autosave.getChildFile ("damaged").deleteRecursively();
        autosave.getChildFile ("intact").deleteRecursively();

        writeInstance (root, "damaged", "recover_0a1b2.qvp", metadata);
        writeInstance (root, "intact", "recover_12345.qvp",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                       "<restore_metadata fileName=\"recover_12345.qvp\" projectName=\"Show\""
                       " projectLocation=\"/shows/Show\" projectModifyDate=\"2026-12-14 11:00:00\"/>\n");

        std::vector<AutosaveRecovery::Candidate> found;
        testing_support::expectReturnsWithin (std::chrono::seconds (10), [&found, &autosave]
        {
            found = AutosaveRecovery::findRecoverableAutosaves (autosave);
        });

        ASSERT_EQ (found.size(), 1u);
        EXPECT_EQ (found[0].recoveryFile, autosave.getChildFile ("intact").getChildFile ("recover_12345.qvp"));
        EXPECT_EQ (found[0].projectName, "Show");

        // Passed over, not removed: the damaged copy is still there for a hand rescue.
        EXPECT_TRUE (autosave.getChildFile ("damaged").getChildFile ("recover_0a1b2.qvp").existsAsFile());
    }
}
