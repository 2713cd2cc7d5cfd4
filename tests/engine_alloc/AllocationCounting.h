#pragma once

#include <functional>

/** The allocations `run` makes on the calling thread (this program counts every
    malloc and its kin). */
long allocationsOnThisThreadDuring (const std::function<void()>& run);
