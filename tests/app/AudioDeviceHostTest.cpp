#include "app/AudioDeviceHost.h"

#include <gtest/gtest.h>

TEST (AudioDeviceHost, SavedDevicesThatDidNotOpenAsSavedAreSaid)
{
    struct Case
    {
        const char *savedOutput, *savedInput, *openedOutput, *openedInput, *said;
    };

    const Case cases[] = {
        { "system", "system", "system", "system", "" },
        { "system", "", "system", "", "" },
        { "", "", "test-sink", "test-sink", "" }, // nothing was asked for
        { "system", "system", "test-sink", "",
          "Audio device: the saved output \"system\" is not there, \"test-sink\" plays instead; "
          "the saved input \"system\" is not there, no input is used." },
        { "system", "", "", "", "Audio device: the saved output \"system\" is not there, nothing plays." },
        { "system", "mic", "system", "line", "Audio device: the saved input \"mic\" is not there, \"line\" is heard instead." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioDeviceHost::describeReplacedDevices (c.savedOutput, c.savedInput, c.openedOutput, c.openedInput), c.said)
            << c.savedOutput << " / " << c.savedInput << " opened as " << c.openedOutput << " / " << c.openedInput;
}

TEST (AudioDeviceHost, AStopIsNoticedAfterThreeBlocksWithin500To800Ms)
{
    struct Case
    {
        double rate;
        int blockSize, limitMs;
    };

    const Case cases[] = {
        { 48000.0, 512, 500 },   // 32 ms of blocks: the floor, so a late thread is no stop
        { 44100.0, 8192, 558 },  // three blocks of 185.8 ms
        { 48000.0, 16384, 800 }, // at most 800 ms, so the stop is said within a second
        { 0.0, 0, 500 },         // a device that tells nothing
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioDeviceHost::stallLimitMs (c.rate, c.blockSize), c.limitMs) << c.rate << " Hz, " << c.blockSize;
}
