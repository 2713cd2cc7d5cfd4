#include "app/PreferencesFile.h"
#include "model/UserFolders.h"
#include "support/TestSupport.h"

#include "AppTestData.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>
#include <sys/resource.h>

namespace
{
class PreferencesFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::applicationData().deleteRecursively();
        UserFolders::applicationData().createDirectory();
        projects = testing_support::freshFolder ("projects");
    }

    // A project file that exists on disk.
    juce::String makeProject (const juce::String& name)
    {
        auto file = projects.getChildFile (name + ".qvp");
        file.replaceWithText ("x");
        return file.getFullPathName();
    }

    void writePreferences (const juce::String& recentProjectsText)
    {
        juce::XmlElement settings ("Settings");
        settings.setAttribute ("recentProjects", recentProjectsText);
        ASSERT_TRUE (getPreferencesFile().replaceWithText (settings.toString()));
    }

    juce::StringArray recentList() const
    {
        juce::StringArray paths;
        for (int i = 0; i < globalRecentProjects.getNumFiles(); ++i)
            paths.add (globalRecentProjects.getFile (i).getFullPathName());
        return paths;
    }

    juce::File projects;
};
} // namespace

TEST_F (PreferencesFileTest, MissingOrMalformedFileStartsEmptyAndIsRewrittenFresh)
{
    const std::vector<std::optional<std::string>> contents {
        std::nullopt,                                    // no file
        "",                                              // empty file
        "not xml at all",                                // plain text
        "<Settings recentProjects=\"/shows/a.q",         // cut off inside a value
        "<Settings><recent></Settings>",                 // badly nested
        "<Other recentProjects=\"/a.qvp\"/>",            // a different document
        std::string ("\xff\xfe\x00\x01<\x80", 6),        // binary
    };

    for (const auto& content : contents)
    {
        SCOPED_TRACE (content.has_value() ? "content: " + *content : std::string ("no file"));
        getPreferencesFile().deleteFile();
        if (content.has_value())
        {
            ASSERT_TRUE (getPreferencesFile().replaceWithData (content->data(), content->size()));
        }

        loadPreferences();
        EXPECT_EQ (globalRecentProjects.getNumFiles(), 0);
        EXPECT_TRUE (globalSettings.hasType ("Settings"));
        EXPECT_EQ (globalSettings.getNumProperties(), 0);

        ASSERT_TRUE (saveRecentProjects());
        EXPECT_EQ (testing_support::fileBytes (getPreferencesFile()), PreferencesFileBytes::empty);
    }
}

TEST_F (PreferencesFileTest, RoundTripKeepsOrderOtherSettingsAndTheCapOfTwenty)
{
    juce::StringArray paths;
    for (int i = 0; i < 25; ++i)
        paths.add (makeProject ("Show " + juce::String (i)));

    juce::XmlElement settings ("Settings");
    settings.setAttribute ("recentProjects", paths.joinIntoString ("\n"));
    settings.setAttribute ("checkVersion", "0");
    ASSERT_TRUE (getPreferencesFile().replaceWithText (settings.toString()));

    loadPreferences();
    juce::StringArray firstTwenty (paths);
    firstTwenty.removeRange (20, 5);
    EXPECT_EQ (recentList(), firstTwenty);

    ASSERT_TRUE (saveRecentProjects());
    loadPreferences();
    EXPECT_EQ (recentList(), firstTwenty);
    EXPECT_EQ (globalSettings["checkVersion"].toString(), "0");

    // Opening the third project again moves it to the front without a duplicate;
    // a new project pushes the oldest one out.
    globalRecentProjects.addFile (juce::File (firstTwenty[2]));
    globalRecentProjects.addFile (juce::File (paths[24]));
    ASSERT_TRUE (saveRecentProjects());
    loadPreferences();

    auto expected = firstTwenty;
    expected.move (2, 0);
    expected.insert (0, paths[24]);
    expected.removeRange (20, 1);
    EXPECT_EQ (recentList(), expected);
}

TEST_F (PreferencesFileTest, SavingDropsEntriesThatNameNoProject)
{
    const auto kept = makeProject ("Kept");
    const auto alsoKept = makeProject ("Also kept");
    const auto deleted = makeProject ("Deleted");
    juce::File (deleted).deleteFile();

    // A trailing line feed gives an empty entry; relative paths come only from hand edits.
    writePreferences (kept + "\n" + deleted + "\r\nrelative/show.qvp\r" + alsoKept + "\n");

    loadPreferences();
    ASSERT_TRUE (saveRecentProjects());

    EXPECT_EQ (globalSettings["recentProjects"].toString(), kept + "\n" + alsoKept);
    loadPreferences();
    EXPECT_EQ (recentList(), juce::StringArray (kept, alsoKept));
}

TEST_F (PreferencesFileTest, AFailedWriteIsReportedAndLeavesTheOldFile)
{
    const auto project = makeProject ("Show");
    writePreferences (project);
    const auto before = testing_support::fileBytes (getPreferencesFile());

    loadPreferences();
    globalSettings.setProperty ("padding", juce::String::repeatedString ("x", 4000), nullptr);

    // A size limit stands in for a full disk: the write stops part-way, even for root.
    struct rlimit previousLimit {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previousLimit), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit smallLimit = previousLimit;
    smallLimit.rlim_cur = 1000;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &smallLimit), 0);

    const auto savedUnderLimit = saveRecentProjects();

    ::setrlimit (RLIMIT_FSIZE, &previousLimit);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (savedUnderLimit);
    EXPECT_EQ (testing_support::fileBytes (getPreferencesFile()), before);
    EXPECT_EQ (UserFolders::applicationData().getNumberOfChildFiles (juce::File::findFiles), 1) << "a temporary file was left";

    // With its folder gone the file cannot be written at all.
    UserFolders::applicationData().deleteRecursively();
    EXPECT_FALSE (savePreferences());
    EXPECT_FALSE (getPreferencesFile().exists());
}

// A preferences file whose update-check address holds overlong pairs once overflowed
// the heap at every launch: JUCE's string copies mis-size such text. The saved fuzz
// inputs are read through the real read; every bad byte reads as U+FFFD and the rest
// of the settings are kept.
TEST_F (PreferencesFileTest, OverlongTextReadsAsReplacementCharactersAndTheRestIsKept)
{
    const auto corpus = testing_support::testSourceDir().getSiblingFile ("fuzz").getChildFile ("corpus").getChildFile ("preferences_file");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false, "regression-overlong-*");
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();

    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        ASSERT_TRUE (input.copyFileTo (getPreferencesFile()));

        loadPreferences();
        ASSERT_TRUE (globalSettings.hasType ("Settings"));
        EXPECT_EQ (globalSettings["checkVersion"].toString(), "0");

        const auto address = globalSettings["updateCheckUrl"].toString();
        EXPECT_TRUE (address.startsWith ("http://127.0.0.1/")) << address;
        EXPECT_EQ (address.fromFirstOccurrenceOf ("127.0.0.1/", false, false),
                   juce::String::repeatedString (juce::String::charToString (0xfffd), 16));
    }
}

// Damaged files that JUCE's parser never returns from once held the program at
// launch. They read as no settings, as any unreadable file does, and stay on disk
// as they were until the next save.
TEST_F (PreferencesFileTest, AFileThatWouldHoldTheParserReadsAsNoSettingsAndIsLeftAsItWas)
{
    const auto project = makeProject ("Show");
    const juce::String damaged[] = {
        // A processing instruction inside the element, before character data.
        "<Settings checkVersion=\"0\" recentProjects=\"" + project + "\">\n<?xml version=\"1.0\"?>\nSettings/>\n</Settings>\n",
        // An entity whose expansion loops.
        "<!DOCTYPE Settings [<!ENTITY p \"Sh;&ow\">]>\n<Settings checkVersion=\"&p;\" recentProjects=\"" + project + "\"/>\n",
    };

    for (const auto& content : damaged)
    {
        SCOPED_TRACE (content);
        ASSERT_TRUE (getPreferencesFile().replaceWithText (content));
        const auto before = testing_support::fileBytes (getPreferencesFile());

        testing_support::expectReturnsWithin (std::chrono::seconds (10), [] { loadPreferences(); });

        EXPECT_TRUE (globalSettings.hasType ("Settings"));
        EXPECT_EQ (globalSettings.getNumProperties(), 0);
        EXPECT_EQ (globalRecentProjects.getNumFiles(), 0);
        EXPECT_EQ (testing_support::fileBytes (getPreferencesFile()), before);
    }
}

// The parser matches the element's name in any case; a hand-edited "<settings>"
// keeps its settings, and is written back as "Settings".
TEST_F (PreferencesFileTest, ARootNamedInAnotherCaseKeepsItsSettings)
{
    const auto project = makeProject ("Show");
    ASSERT_TRUE (getPreferencesFile().replaceWithText ("<settings checkVersion=\"0\" recentProjects=\"" + project + "\"/>"));

    loadPreferences();
    EXPECT_TRUE (globalSettings.hasType ("Settings"));
    EXPECT_EQ (globalSettings["checkVersion"].toString(), "0");
    EXPECT_EQ (recentList(), juce::StringArray (project));

    ASSERT_TRUE (saveRecentProjects());
    EXPECT_TRUE (testing_support::fileBytes (getPreferencesFile()).contains ("<Settings checkVersion=\"0\""));
}
