// The main of every test program: gives the run a private HOME and XDG folders,
// so that nothing a test does touches the real home, and starts JUCE's message
// manager on the main thread.

#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File& homeFolder()
{
    static juce::File home;
    return home;
}

void makePrivateHome()
{
    char pattern[] = "/tmp/quelvo-test-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    if (made == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }

    const std::string home = made;
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv ("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    homeFolder() = juce::File (juce::String (home));

    // Test programs run in parallel and open and close audio devices many times a
    // second; against one JACK server that leaves clients waiting for ever in
    // jack_client_close. Tests that are not about audio stay off JACK by naming a
    // server that does not exist (the programs they start inherit this too); a
    // test about audio sets the real name itself.
    ::setenv ("JACK_DEFAULT_SERVER", "quelvo-tests-without-jack", 1);

    // The project selector's update check contacts only an endpoint on this machine,
    // one that a test started and named in the preferences (the programs started by
    // a test inherit this too).
    ::setenv ("QUELVO_UPDATE_CHECK_LOOPBACK_ONLY", "1", 1);

    // OpenGL in tests is Mesa's software renderer on the X server of the tests.
    ::setenv ("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}
} // namespace

namespace testing_support
{
juce::File testHome() { return homeFolder(); }

juce::File freshFolder (const juce::String& name)
{
    auto folder = homeFolder().getChildFile ("work").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

void expectReturnsWithin (std::chrono::milliseconds limit, std::function<void()> work)
{
    auto returned = std::make_shared<std::promise<void>>();
    auto hasReturned = returned->get_future();

    std::thread ([returned, work = std::move (work)]
    {
        work();
        returned->set_value();
    }).detach();

    if (hasReturned.wait_for (limit) == std::future_status::ready)
        return;

    ADD_FAILURE() << "still running after " << limit.count() << " ms; the program ends here";
    std::fflush (stdout);
    std::fflush (stderr);
    std::_Exit (1);
}

juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}

int fileMode (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

juce::File testSourceDir()
{
    if (auto* dir = std::getenv ("QUELVO_TEST_SOURCE_DIR"))
        return juce::File (juce::String (dir));
    return juce::File (juce::String (QUELVO_TESTS_DIR));
}
} // namespace testing_support

namespace
{
bool onlyListsTests (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            return true;

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    // The build lists each program's cases, once per lock group, to register them
    // with ctest: a list needs neither the private home, nor X, nor JUCE.
    if (onlyListsTests (argc, argv))
    {
        ::testing::InitGoogleTest (&argc, argv);
        return RUN_ALL_TESTS();
    }

    makePrivateHome();
    testing_support::usePrivateDisplayForKeyboardCases (argc, argv);
    testing_support::prepareXForTests();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    // Keep the private home when asked to, for a look after a failure.
    if (std::getenv ("QUELVO_KEEP_TEST_HOME") == nullptr)
        homeFolder().deleteRecursively();
    return result;
}
