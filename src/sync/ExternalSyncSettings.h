#pragma once

#include <atomic>

//==============================================================================
/**
    The copies of the external sync settings that the audio callback reads.
    The settings panel writes them on the message thread (`offsetSeconds` while
    it holds `transportSourceMutex`); the callback reads them once per block.
*/
struct ExternalSyncSettings
{
    /** `variableSpeedEnabled`: chase the followed external source's anchor within the
        played set instead of playing at rate 1 from the position it was handed over at. */
    std::atomic<bool> variableSpeed { false };

    /** The sync offset in seconds (`offset`), added to an external source's timecode. */
    std::atomic<double> offsetSeconds { 0.0 };

    /** `ltcEnabled`: the audio callback decodes LTC from `ltcInputChannel`. */
    std::atomic<bool> ltcEnabled { false };

    /** The device input channel that carries LTC (from `audioInput`); -1 = none. A
        channel the device does not have is not read. */
    std::atomic<int> ltcInputChannel { -1 };
};

/** The open project's external sync settings. */
extern ExternalSyncSettings externalSyncSettings;
