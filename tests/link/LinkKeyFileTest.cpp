/*
 * Checks which link keys are accepted, from a file and as bytes, and the exact wording of each
 * refusal. The file cases are written to a fresh folder, then read through one table in which an
 * empty error text stands for success. The byte cases cover the length rules without a file.
 */
#include "link/LinkKeyFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
juce::File writeKeyFile (const juce::File& folder, const juce::String& name, const juce::String& text, mode_t mode = 0600)
{
    const auto file = folder.getChildFile (name);
    // No byte order mark and, through the null line ending, no conversion of line breaks, so the
    // file holds just the bytes of the text. The mode is set afterwards with chmod, which the
    // umask does not reduce.
    EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
    ::chmod (file.getFullPathName().toRawUTF8(), mode);
    return file;
}
} // namespace

// What a key file may hold and be, and the message each refusal gives: it names the
// file and never shows the key.
TEST (LinkKeyFileTest, ReadsAKeyOrRefusesTheFileWithAReason)
{
    const auto folder = testing_support::freshFolder ("link-keys");
    const juce::String key = "0123456789abcdef-show-key";

    // Some rows sit just past a rule: 15 letters against the minimum of 16, and 0640 and 0604,
    // which each add one read bit to 0600.
    struct Case
    {
        const char* name;
        juce::File file;
        const char* error;   // after the file's quoted path; empty: the key is read
    } cases[] {
        { "plain key", writeKeyFile (folder, "plain", key), "" },
        { "key with the editor's line break", writeKeyFile (folder, "newline", "  " + key + "\n"), "" },
        { "missing", folder.getChildFile ("missing"), "cannot be found" },
        { "empty", writeKeyFile (folder, "empty", ""), "is empty" },
        { "only white space", writeKeyFile (folder, "blank", " \n\t\n"), "is empty" },
        { "too short", writeKeyFile (folder, "short", "abcdefghijklmno"), "holds a key that is shorter than 16 bytes" },
        { "readable by the group", writeKeyFile (folder, "group", key, 0640), "can be used by other users: make it private (chmod 600)" },
        { "readable by anyone", writeKeyFile (folder, "world", key, 0604), "can be used by other users: make it private (chmod 600)" },
        { "too long", writeKeyFile (folder, "long", juce::String::repeatedString ("k", 5000)), "is longer than 4096 bytes" },
        { "a folder", folder, "is not a regular file" },
    };

    for (const auto& c : cases)
    {
        const auto read = LinkKeyFile::read (c.file);
        if (juce::String (c.error).isEmpty())
        {
            ASSERT_TRUE (read.hasKey()) << c.name << ": " << read.getError();
            // The row with two spaces before the key and a line break after it expects the same 25
            // bytes as the plain one: surrounding white space is not part of the key.
            EXPECT_EQ (read.getKey(), std::vector<std::uint8_t> (key.toRawUTF8(), key.toRawUTF8() + key.getNumBytesAsUTF8())) << c.name;
        }
        else
        {
            EXPECT_FALSE (read.hasKey()) << c.name;
            EXPECT_EQ (read.getError(), "Link key file " + c.file.getFullPathName().quoted() + " " + c.error) << c.name;
            EXPECT_FALSE (read.getError().contains (key)) << c.name;
        }
    }

    EXPECT_EQ (LinkKeyFile::read (juce::File()).getError(), "Link key file \"\" is not named");
}

TEST (LinkKeyFileTest, KeyGivenAsBytesHasTheSameRules)
{
    const auto bytesOf = [] (const char* text) { return std::vector<std::uint8_t> (text, text + std::strlen (text)); };

    // Both sides of the limit: 16 bytes are accepted, 15 refused. With no file involved, the
    // messages leave out the path.
    EXPECT_TRUE (LinkKeyFile::fromBytes (bytesOf ("sixteen bytes ok")).hasKey());
    EXPECT_EQ (LinkKeyFile::fromBytes (bytesOf ("fifteen bytes..")).getError(), "Link key is shorter than 16 bytes");
    EXPECT_EQ (LinkKeyFile::fromBytes ({}).getError(), "Link key is empty");
}
