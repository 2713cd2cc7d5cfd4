/*
 * Defines the single process-wide mutex that the header declares extern.
 */
#include "sync/TransportSource.h"

std::mutex transportSourceMutex;
