/*
 * Lifts the soft limit of open files to the hard one and returns the limit then in force, or 0
 * when it cannot be read.
 */
#include "app/OpenFileLimit.h"

#include <sys/resource.h>

std::uint64_t raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max)
    {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit (RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<std::uint64_t> (limit.rlim_cur);
}
