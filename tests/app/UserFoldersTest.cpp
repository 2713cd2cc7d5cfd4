/*
 * Checks where the user folders are placed and how they are created, by pointing HOME and
 * XDG_CONFIG_HOME at temporary places. The variables belong to the whole process, so a scoped
 * object sets each one and restores it when the test or loop pass ends.
 */
#include "model/UserFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace
{
/** Points HOME and XDG_CONFIG_HOME somewhere else for one test. */
class ScopedEnvironment
{
public:
    // An empty value unsets the variable. The old value is copied, because setenv may invalidate
    // the pointer from getenv.
    ScopedEnvironment (const char* nameToSet, const juce::String& value) : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
            previous = std::string (old);
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST (UserFolders, ApplicationDataFollowsXdgConfigHome)
{
    const auto home = testing_support::freshFolder ("home");
    ScopedEnvironment homeVariable ("HOME", home.getFullPathName());

    // An unset or relative XDG_CONFIG_HOME falls back to .config under HOME.
    const struct
    {
        juce::String configHome;
        juce::File expected;
    } cases[] = {
        { "/somewhere/config", juce::File ("/somewhere/config/Quelvo") },
        { "", home.getChildFile (".config/Quelvo") },
        { "relative/config", home.getChildFile (".config/Quelvo") },
    };

    for (const auto& c : cases)
    {
        ScopedEnvironment configVariable ("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ (UserFolders::applicationData(), c.expected) << c.configHome;
    }
}

TEST (UserFolders, CreateAllMakesAPrivateDocumentsFolderAndKeepsAnExistingOne)
{
    const auto home = testing_support::freshFolder ("home");
    ScopedEnvironment homeVariable ("HOME", home.getFullPathName());
    ScopedEnvironment configVariable ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName());

    UserFolders::createAll();

    const auto root = home.getChildFile ("Documents/Quelvo");
    EXPECT_EQ (UserFolders::documentsRoot(), root);
    EXPECT_EQ (testing_support::fileMode (root), 0700);
    EXPECT_TRUE (root.getChildFile ("Projects").isDirectory());
    EXPECT_TRUE (root.getChildFile ("Samples/Click").isDirectory());
    EXPECT_TRUE (home.getChildFile ("config/Quelvo").isDirectory());

    // 0750 differs from the 0700 of a new folder, so a second createAll() that reset the
    // permissions would show.
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0750), 0);
    root.getChildFile ("Projects/Show1").createDirectory();
    UserFolders::createAll();
    EXPECT_EQ (testing_support::fileMode (root), 0750);
    EXPECT_TRUE (root.getChildFile ("Projects/Show1").isDirectory());
}
