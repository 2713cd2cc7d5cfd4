#pragma once

#include "process/ProcessWideState.h"
#include "timeline/TriggerLog.h"

/** The process-wide state the MIDI control input cases start from: offline input
    triggers on with a MIDI phonic mode, the transport stopped, and `log` as the
    trigger log, with its MIDI entries on. */
inline void armOfflineMidiTriggers (TriggerLog& log)
{
    log.ring.logMidi = true;
    globalTriggerLog.store (&log);
    inputTriggerModes = {};
    inputTriggerModes.offlineEnabled = true;
    inputTriggerModes.midiOffline = { 1, 0 };
    transportState = 1;
}
