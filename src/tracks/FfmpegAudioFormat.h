#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

//==============================================================================
/**
    Reads the audio of ".m4a" and ".mp4" files (AAC, ALAC and the other codecs of
    the MP4 family) and of ".mp3" files through FFmpeg: the first the framework
    cannot read on this platform, the last it must not (its MP3 reader writes out
    of bounds while detecting the format of some damaged files).

    FFmpeg opens nothing by itself: it reads only through an I/O context over the
    stream it is given, only the MP4 demuxer runs, then the MP3 demuxer for bytes
    FFmpeg's probe takes for MP3, and any attempt to open a further resource
    (references inside the file) is refused.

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

/** The framework's WAV, AIFF, FLAC and Ogg formats and the FFmpeg one (MP4 family
    and MP3), in the order every format manager of audio clips tries them. */
void registerClipFormats (juce::AudioFormatManager& manager);

/** One format manager with the clip formats for the whole program, made at the first
    call. The formats keep no state between readers, so any thread may make readers
    through it at the same time. */
const std::shared_ptr<juce::AudioFormatManager>& sharedClipFormats();
