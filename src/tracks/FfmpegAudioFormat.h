#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

//==============================================================================
/**
    Reads the audio of ".m4a" and ".mp4" files (AAC, ALAC and the other codecs of
    the MP4 family) through FFmpeg, for the formats the framework cannot read on
    this platform.

    FFmpeg opens nothing by itself: it reads only through an I/O context over the
    stream it is given, only the MP4 demuxer runs, and any attempt to open a
    further resource (references inside the file) is refused.

    Reads are exact to the sample: the decoded position is tracked from the
    frames' time stamps, and a read that does not continue the previous one seeks
    a second before the wanted sample and decodes forward to it, so a clip read
    from any position gives the same samples as one read from the start.
    Samples come out as 32-bit floats in the file's own channel count and rate.
*/
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    FfmpegAudioFormat();
    ~FfmpegAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** A reader over the stream's audio, or null when the stream holds no audio
        FFmpeg can decode (the stream is then deleted only when asked). */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Writing is not offered. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;
};

/** The framework's basic formats (WAV, AIFF, FLAC, Ogg, MP3) and the FFmpeg one,
    before MP3, in the order every format manager of audio clips and click lanes
    tries them. */
void registerClipFormats (juce::AudioFormatManager& manager);
