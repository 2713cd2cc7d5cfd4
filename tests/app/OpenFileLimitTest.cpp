// The limit of open files through a whole start: a process that begins with a soft
// limit below the toolkit's preferred 8192 and a hard limit above it keeps its hard
// limit through the toolkit's start-up, and raiseOpenFileLimit() then takes the soft
// limit up to it. The start is a real one: this test program runs itself again with
// those limits and the case below checks them from inside. The second case lowers
// the soft limit within the test program and raises it again.

#include "app/OpenFileLimit.h"
#include "session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr const char* expectedHardLimitVariable = "QUELVO_TEST_EXPECTED_HARD_FILE_LIMIT";
constexpr rlim_t startSoftLimit = 1024;
} // namespace

TEST (OpenFileLimitTest, TheStartKeepsTheHardLimitAndTheSoftOneIsRaisedToIt)
{
    if (const char* expected = std::getenv (expectedHardLimitVariable))
    {
        // The run started with the limits below: what the start-up left.
        const auto hard = static_cast<rlim_t> (std::strtoull (expected, nullptr, 10));
        rlimit atStart {};
        ASSERT_EQ (0, ::getrlimit (RLIMIT_NOFILE, &atStart));
        EXPECT_EQ (atStart.rlim_max, hard) << "the start-up changed the hard limit";
        EXPECT_EQ (atStart.rlim_cur, startSoftLimit) << "the start-up changed the soft limit";

        EXPECT_EQ (raiseOpenFileLimit(), static_cast<std::uint64_t> (hard));
        rlimit raised {};
        ASSERT_EQ (0, ::getrlimit (RLIMIT_NOFILE, &raised));
        EXPECT_EQ (raised.rlim_cur, hard);
        EXPECT_EQ (raised.rlim_max, hard);
        return;
    }

    rlimit limit {};
    ASSERT_EQ (0, ::getrlimit (RLIMIT_NOFILE, &limit));
    ASSERT_GT (limit.rlim_max, static_cast<rlim_t> (8192))
        << "the case needs a hard limit of open files above the toolkit's preferred 8192";

    const auto self = std::string ("/proc/self/exe");
    const auto filter = std::string ("--gtest_filter=OpenFileLimitTest.TheStartKeepsTheHardLimitAndTheSoftOneIsRaisedToIt");
    const auto expectation = std::string (expectedHardLimitVariable) + "="
                           + std::to_string (static_cast<unsigned long long> (limit.rlim_max));
    // Without the shard settings of the run that started this one: they would leave
    // the case out of the new run, which would then pass having checked nothing.
    std::vector<char*> environment { const_cast<char*> (expectation.c_str()) };
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp (*variable, "GTEST_", 6) != 0)
            environment.push_back (*variable);
    environment.push_back (nullptr);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Only async-signal-safe calls from here to exec.
        const rlimit lowered { startSoftLimit, limit.rlim_max };
        if (::setrlimit (RLIMIT_NOFILE, &lowered) != 0)
            ::_exit (126);
        char* const arguments[] = { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()), nullptr };
        ::execve (self.c_str(), arguments, environment.data());
        ::_exit (127);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    ASSERT_TRUE (WIFEXITED (status)) << "the run ended by signal";
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the run with a soft limit of " << startSoftLimit << " failed (its output is above)";
}

TEST (OpenFileLimitTest, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne)
{
    rlimit limit {};
    ASSERT_EQ (0, ::getrlimit (RLIMIT_NOFILE, &limit));
    ASSERT_GT (limit.rlim_max, static_cast<rlim_t> (session_test::openFileHandles() + 64)) << "no room to lower the limit";
    session_test::LoweredFileLimit lowered (static_cast<rlim_t> (session_test::openFileHandles() + 64));

    EXPECT_EQ (static_cast<std::uint64_t> (limit.rlim_max), raiseOpenFileLimit());
    rlimit raised {};
    ASSERT_EQ (0, ::getrlimit (RLIMIT_NOFILE, &raised));
    EXPECT_EQ (limit.rlim_max, raised.rlim_cur);
    EXPECT_EQ (limit.rlim_max, raised.rlim_max);
    EXPECT_EQ (static_cast<std::uint64_t> (limit.rlim_max), raiseOpenFileLimit()) << "a second call changes nothing";
}
