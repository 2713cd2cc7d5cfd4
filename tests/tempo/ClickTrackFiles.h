#pragma once

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <vector>

namespace click_test
{
/** One pulse: `length` samples of `value` (16-bit) on a channel from a sample on. */
struct Pulse
{
    int channel;
    juce::int64 start;
    int length;
    int value;
};

/** A click track to write: rate, channels, length and its pulses. */
struct ClickPattern
{
    int rate = 48000;
    int channels = 2;
    juce::int64 frames = 0;
    std::vector<Pulse> pulses;

    /** Pulses at the given times (seconds), each `length` samples of `value`. */
    void addClicks (int channel, const std::vector<double>& times, int value, int length = 24)
    {
        for (auto t : times)
            pulses.push_back ({ channel, static_cast<juce::int64> (std::llround (t * rate)), length, value });
    }
};

/** Times start, start + step, ... (count of them). */
inline std::vector<double> evenTimes (double start, double step, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back (start + i * step);
    return times;
}

/** Full-scale fractions as 16-bit values. */
inline constexpr int beatValue = 16384;   // 0.5
inline constexpr int barValue = 9830;     // 0.3

/** Runs a program and waits for it; true when it ran and ended with 0. */
inline bool runProgram (const juce::StringArray& arguments, int timeoutMs = 120000)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return false;

    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (timeoutMs) || process.getExitCode() != 0)
    {
        ADD_FAILURE() << arguments.joinIntoString (" ") << ": " << output;
        return false;
    }
    return true;
}

/** Writes the pattern as 16-bit PCM with Python's wave module; with `asFloat`,
    converts that to 32-bit float with sox. Returns the file (invalid on failure). */
inline juce::File writeClickFile (const juce::File& folder, const juce::String& name, const ClickPattern& pattern, bool asFloat)
{
    const auto script = folder.getChildFile ("write_clicks.py");
    if (! script.existsAsFile())
        script.replaceWithText (
            "import array, json, sys, wave\n"
            "layout = json.load(open(sys.argv[1]))\n"
            "ch = layout['channels']; n = layout['frames']\n"
            "data = array.array('h', [0]) * (n * ch)\n"
            "for c, start, length, value in layout['pulses']:\n"
            "    for i in range(max(start, 0), min(start + length, n)):\n"
            "        data[i * ch + c] = value\n"
            "if sys.byteorder == 'big':\n"
            "    data.byteswap()\n"
            "w = wave.open(sys.argv[2], 'wb')\n"
            "w.setnchannels(ch); w.setsampwidth(2); w.setframerate(layout['rate'])\n"
            "w.writeframes(data.tobytes()); w.close()\n");

    juce::String layout;
    layout << "{\"rate\":" << pattern.rate << ",\"channels\":" << pattern.channels << ",\"frames\":" << pattern.frames
         << ",\"pulses\":[";
    for (size_t i = 0; i < pattern.pulses.size(); ++i)
    {
        const auto& p = pattern.pulses[i];
        layout << (i > 0 ? "," : "") << "[" << p.channel << "," << p.start << "," << p.length << "," << p.value << "]";
    }
    layout << "]}";

    const auto layoutFile = folder.getChildFile (name + ".json");
    layoutFile.replaceWithText (layout);

    const auto pcm = folder.getChildFile (name + "_pcm16.wav");
    if (! runProgram ({ "python3", script.getFullPathName(), layoutFile.getFullPathName(), pcm.getFullPathName() }))
        return {};

    if (! asFloat)
        return pcm;

    const auto floatFile = folder.getChildFile (name + "_float32.wav");
    if (! runProgram ({ "sox", pcm.getFullPathName(), "-e", "floating-point", "-b", "32", floatFile.getFullPathName() }))
        return {};

    return floatFile;
}

inline std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
} // namespace click_test
