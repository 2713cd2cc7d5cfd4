#pragma once

#include <cstdint>

/** Raises the process's soft limit of open files to its hard limit, as the program
    does at start: every loaded clip keeps its file open, and the session server takes
    no connection while fewer than a reserve of handles remain below the soft limit.
    Gives the soft limit afterwards (unchanged when it could not be raised). */
std::uint64_t raiseOpenFileLimit();
