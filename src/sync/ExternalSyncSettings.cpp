/*
 * Defines the one settings object that the header declares extern.
 */
#include "sync/ExternalSyncSettings.h"

ExternalSyncSettings externalSyncSettings;
