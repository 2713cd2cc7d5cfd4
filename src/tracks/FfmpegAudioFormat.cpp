/*
 * Decodes compressed audio through FFmpeg for a JUCE reader, and builds the list of formats that
 * audio clips are opened with. A read goes from readSamples to positionAt, which decodes on or
 * seeks, then to decodeNextFrame and convertFrame, which leave one converted frame in `pending`
 * for readSamples to copy from. The demuxer, the decoder and the pending fields carry over from
 * one read to the next, so a reader serves one read at a time. open() must succeed before the
 * first read, because it sets the rate, the length and the time origin.
 */
#include "tracks/FfmpegAudioFormat.h"

#include "media/FfmpegCustomInput.h"

// FFmpeg's headers declare plain C functions; without C linkage the calls would not resolve when
// linking.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{

//==============================================================================
class FfmpegReader final : public juce::AudioFormatReader
{
public:
    FfmpegReader (juce::InputStream* source, FfmpegContainer containerToOpen)
        : juce::AudioFormatReader (source, "FFmpeg audio"), container (containerToOpen)
    {
        // Tells callers that the int channel pointers given to readSamples really hold floats,
        // which is why it casts them.
        usesFloatingPointData = true;
        bitsPerSample = 32;
    }

    // This body runs before the base class deletes `input`, so FFmpeg shuts down while the stream
    // behind its callbacks still exists.
    ~FfmpegReader() override { close(); }

    /** False when the stream holds no decodable audio. */
    bool open()
    {
        // A failure at any step just returns: whatever was allocated by then stays in the members
        // and close() frees it.
        if (! openFfmpegCustomInput (this, &readPacket, &seekStream, io, format, container))
            return false;

        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

        if (streamIndex < 0 || decoder == nullptr)
            return false;

        auto* stream = format->streams[streamIndex];
        codec = avcodec_alloc_context3 (decoder);

        if (codec == nullptr || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
            return false;

        // The decoder needs this to correct a frame's time stamp when it drops samples from the
        // frame's front, as with priming.
        codec->pkt_timebase = stream->time_base;
        codec->thread_count = 1;

        if (avcodec_open2 (codec, decoder, nullptr) < 0)
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();

        // The limit of 64 channels matches the pointer array in convertFrame, and the rate and
        // time base must be positive because every position is rescaled with them.
        if (packet == nullptr || frame == nullptr || codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0
            || codec->ch_layout.nb_channels > 64 || stream->time_base.num <= 0 || stream->time_base.den <= 0)
            return false;

        sampleRate = codec->sample_rate;
        numChannels = (unsigned int) codec->ch_layout.nb_channels;
        timeBase = stream->time_base;

        // Positions count from the first decoded sample, whatever the container's
        // own start time and priming are.
        if (! decodeNextFrame (true))
            return false;

        lengthInSamples = containerLength();

        // Counting decodes the whole stream, so it runs only when the container states no length.
        if (lengthInSamples <= 0)
            lengthInSamples = countSamples();

        return lengthInSamples > 0;
    }

    /** Hands the stream back to the caller instead of deleting it with the reader. */
    void releaseStream() noexcept { input = nullptr; }

    // Each pass of the loop writes one run, either silence or samples from `pending`, until the
    // request is full. With `pending` holding 1000 to 2023, a read of 2000 samples at 1500 copies
    // 524 of them, then asks positionAt for 2024. What cannot be decoded comes out as zeros, so
    // the result is true in every case.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        auto position = startSampleInFile;
        int done = 0;

        // Writes one run to every wanted channel, then moves `done` and `position` together so
        // they cannot drift apart. Channels the file does not have get silence.
        const auto fill = [&] (int count, const juce::AudioBuffer<float>* from, int fromIndex)
        {
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;

                auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;

                if (from != nullptr && c < from->getNumChannels())
                    std::memcpy (dest, from->getReadPointer (c, fromIndex), (size_t) count * sizeof (float));
                else
                    std::fill (dest, dest + count, 0.0f);
            }

            done += count;
            position += count;
        };

        while (done < numSamples)
        {
            if (position < 0 || position >= lengthInSamples || ! positionAt (position))
            {
                // Before the start, past the end, or nothing more to decode: silence.
                const auto count = position < 0 ? (int) std::min<juce::int64> (-position, numSamples - done)
                                                : numSamples - done;
                // A read of 512 samples from -100 gets 100 zeros here and goes on at 0; past the
                // end, the whole rest is zeroed at once.
                fill (count, nullptr, 0);
                continue;
            }

            // positionAt may stop at a frame that starts later than asked; the gap is filled up to
            // that frame's first sample.
            if (position < pendingStart)
            {
                fill ((int) std::min<juce::int64> (pendingStart - position, numSamples - done), nullptr, 0);
                continue;
            }

            const auto offset = (int) (position - pendingStart);
            // At least 1, since positionAt returned true only for a frame that ends after
            // `position`, so the loop moves on.
            const auto count = std::min (pendingCount - offset, numSamples - done);
            fill (count, &pending, offset);
        }

        return true;
    }

private:
    //==============================================================================
    static int readPacket (void* opaque, unsigned char* buffer, int size)
    {
        auto* stream = static_cast<FfmpegReader*> (opaque)->input;
        const auto read = stream != nullptr ? stream->read (buffer, size) : 0;
        // FFmpeg expects an end-of-file code, not 0, when there is no more data; a negative result
        // from the stream is treated the same way.
        return read > 0 ? read : AVERROR_EOF;
    }

    static int64_t seekStream (void* opaque, int64_t offset, int whence)
    {
        auto* stream = static_cast<FfmpegReader*> (opaque)->input;

        if (stream == nullptr)
            return -1;

        const auto total = stream->getTotalLength();

        // A size query, which must answer without moving the stream.
        if ((whence & AVSEEK_SIZE) != 0)
            return total >= 0 ? total : AVERROR (ENOSYS);

        juce::int64 target = 0;

        // AVSEEK_FORCE is a flag added to the origin, so it is masked off before the comparison.
        switch (whence & ~AVSEEK_FORCE)
        {
            case SEEK_SET: target = offset; break;
            case SEEK_CUR: target = stream->getPosition() + offset; break;
            case SEEK_END:
                if (total < 0)
                    return -1;
                target = total + offset;
                break;
            default: return -1;
        }

        if (target < 0 || ! stream->setPosition (target))
            return -1;

        return stream->getPosition();
    }

    //==============================================================================
    juce::int64 containerLength() const
    {
        const auto* stream = format->streams[streamIndex];
        const AVRational perSample { 1, (int) sampleRate };

        // For example, 2500 ticks of 1/1000 s at 44100 Hz give 110250 samples.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return av_rescale_q (stream->duration, timeBase, perSample);

        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return av_rescale_q (format->duration, AVRational { 1, AV_TIME_BASE }, perSample);

        // Zero makes open() count the samples instead.
        return 0;
    }

    /** Decodes the whole stream to count its samples, then goes back to its start. */
    juce::int64 countSamples()
    {
        // At the end decodeNextFrame moves pendingStart past the last sample and empties
        // `pending`, so the sum below is the end position, gaps included.
        while (decodeNextFrame (false)) {}

        const auto total = pendingStart + pendingCount;
        // Clears the end-of-stream state; without it the first read would find nothing to decode.
        seekBefore (0);
        return total;
    }

    /** Makes `pending` hold `position`, or start after it when the stream has a gap
        there. False at the end of the stream. */
    bool positionAt (juce::int64 position)
    {
        const auto pendingEnd = pendingStart + pendingCount;

        if (pendingCount > 0 && position >= pendingStart && position < pendingEnd)
            return true;

        // Ahead by less than a second: decode forward rather than seek.
        const bool forward = position >= pendingEnd && position - pendingEnd < (juce::int64) sampleRate;

        // At 48000 Hz with `pending` ending at 100000, position 120000 is reached by decoding on,
        // while 150000 or anything earlier than `pending` seeks. After the end a seek is needed
        // even for a near position, as only seekBefore clears endOfStream.
        if (! forward || endOfStream)
            seekBefore (position);

        // Drops frames that end at or before the position, which includes the warm-up after a
        // seek.
        while (decodeNextFrame (false))
            if (pendingStart + pendingCount > position)
                return true;

        return false;
    }

    /** Seeks to a second before `position` (the decoder's warm-up lies there), or to
        the very start. */
    void seekBefore (juce::int64 position)
    {
        const auto target = std::max<juce::int64> (0, position - (juce::int64) sampleRate);
        // Discards frames from the old place and lets a drained decoder accept packets again.
        avcodec_flush_buffers (codec);
        pendingCount = 0;
        endOfStream = false;
        draining = false;

        // The start: before every packet, priming included, as the file was opened.
        const auto timestamp = target == 0 ? std::numeric_limits<std::int64_t>::min() / 4
                                           : firstPts + av_rescale_q (target, AVRational { 1, (int) sampleRate }, timeBase);
        // The backward flag asks for a point at or before the target, from which decoding forward
        // can reach the wanted sample. With firstPts 20 and a time base of 1/1000, a target one
        // second in becomes time stamp 1020.
        av_seek_frame (format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
        pendingStart = 0;
        nextPosition = target == 0 ? 0 : -1; // else taken from the next frame's time stamp
    }

    /** Decodes one frame into `pending`. False at the end of the stream. */
    bool decodeNextFrame (bool first)
    {
        if (endOfStream)
            return false;

        // Takes a finished frame first and feeds a packet only when the decoder asks for one. The
        // bound on passes ends the stream if it keeps giving nothing usable.
        for (int guard = 0; guard < 100000; ++guard)
        {
            const auto received = avcodec_receive_frame (codec, frame);

            if (received == 0)
            {
                const bool converted = convertFrame (first);
                av_frame_unref (frame);

                if (converted)
                    return true;

                continue;
            }

            // Anything but a request for input ends decoding: the decoder is empty or has failed.
            if (received != AVERROR (EAGAIN))
                break;

            if (draining)
                break;

            if (av_read_frame (format, packet) < 0)
            {
                // The null packet makes the decoder hand out the frames it still holds; without it
                // the last samples would be lost.
                draining = true;
                avcodec_send_packet (codec, nullptr);
                continue;
            }

            if (packet->stream_index == streamIndex)
                avcodec_send_packet (codec, packet); // a damaged packet is skipped

            av_packet_unref (packet);
        }

        endOfStream = true;
        // Keeps the end position although `pending` is now empty; countSamples and positionAt rely
        // on it.
        pendingStart += pendingCount;
        pendingCount = 0;
        return false;
    }

    bool convertFrame (bool first)
    {
        const int count = frame->nb_samples;

        // The reader's rate and channel count are fixed once open, so a frame that differs is
        // skipped.
        if (count <= 0 || frame->ch_layout.nb_channels != (int) numChannels || frame->sample_rate != (int) sampleRate)
            return false;

        if (! prepareConverter())
            return false;

        if (pending.getNumSamples() < count)
            pending.setSize ((int) numChannels, count, false, false, true);

        const auto timestamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;

        // The first converted frame defines position 0.
        if (first)
            firstPts = timestamp;

        juce::int64 start = nextPosition;

        // With firstPts 2112 and a time base of 1/44100, time stamp 3136 starts at sample 1024. A
        // frame without a time stamp follows on from the previous one.
        if (timestamp != AV_NOPTS_VALUE && firstPts != AV_NOPTS_VALUE)
            start = av_rescale_q (timestamp - firstPts, timeBase, AVRational { 1, (int) sampleRate });
        else if (start < 0)
            start = pendingStart + pendingCount;

        uint8_t* out[64] {};

        for (int c = 0; c < (int) numChannels; ++c)
            out[c] = reinterpret_cast<uint8_t*> (pending.getWritePointer (c));
        // Rate and channels stay the same, so `count` samples of room are enough. extended_data is
        // used because the frame's plain data array has only eight pointers, too few for planar
        // audio with more channels.
        const auto made = swr_convert (converter, out, count, const_cast<const uint8_t**> (frame->extended_data), count);

        if (made <= 0)
            return false;

        pendingStart = start;
        pendingCount = made;
        nextPosition = start + made;
        return true;
    }

    bool prepareConverter()
    {
        // Only a new sample format needs a new converter; convertFrame has already checked the
        // rate and the channel count.
        if (converter != nullptr && converterFormat == frame->format)
            return true;

        swr_free (&converter);

        if (swr_alloc_set_opts2 (&converter, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                 &frame->ch_layout, (AVSampleFormat) frame->format, frame->sample_rate, 0, nullptr) < 0
            || swr_init (converter) < 0)
        {
            // A converter that failed to start must not be taken for a ready one at the next
            // frame.
            swr_free (&converter);
            return false;
        }

        converterFormat = frame->format;
        return true;
    }

    void close()
    {
        swr_free (&converter);
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);

        if (format != nullptr)
            avformat_close_input (&format); // leaves our I/O context alone

        if (io != nullptr)
        {
            // Freed through the context because FFmpeg may have replaced the buffer since it was
            // created, and avio_context_free does not free it.
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    const FfmpegContainer container;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* converter = nullptr;
    int converterFormat = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase { 1, 1 };
    // Time stamp of position 0, added back when seeking.
    juce::int64 firstPts = AV_NOPTS_VALUE;

    // Only grows, so it may be longer than the pendingCount samples that are valid.
    juce::AudioBuffer<float> pending;
    int pendingCount = 0;
    juce::int64 pendingStart = 0;
    // Where a frame without a time stamp goes; -1 after a seek into the middle.
    juce::int64 nextPosition = 0;
    bool endOfStream = false;
    // The packets have run out but the decoder may still hold frames; endOfStream follows once
    // those are out.
    bool draining = false;
};
} // namespace

//==============================================================================
FfmpegAudioFormat::FfmpegAudioFormat()
    : juce::AudioFormat ("FFmpeg audio", juce::StringArray { ".m4a", ".mp4", ".mp3" })
{
    // This setting applies to the whole process, not just to this format.
    av_log_set_level (AV_LOG_QUIET);
}

FfmpegAudioFormat::~FfmpegAudioFormat() = default;

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const auto start = sourceStream->getPosition();

    for (const auto container : { FfmpegContainer::mp4, FfmpegContainer::mp3 })
    {
        // The attempt before has moved the stream, so each container starts from the caller's
        // position.
        if (! sourceStream->setPosition (start))
            break;

        // The reader owns the stream from here on; on success the caller gets both as one.
        auto reader = std::make_unique<FfmpegReader> (sourceStream, container);

        if (reader->open())
            return reader.release();

        // Must come before the reader is destroyed, or the stream would be deleted while the next
        // attempt and the caller still need it.
        reader->releaseStream();
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}

const std::shared_ptr<juce::AudioFormatManager>& sharedClipFormats()
{
    // A local static is initialised once even when several threads call together, and the formats
    // are registered before any of them gets the manager.
    static const auto formats = []
    {
        auto manager = std::make_shared<juce::AudioFormatManager>();
        registerClipFormats (*manager);
        return manager;
    }();

    return formats;
}

// The manager takes ownership of the formats and tries them in this order, so FFmpeg comes last;
// `true` marks WAV as the default.
void registerClipFormats (juce::AudioFormatManager& manager)
{
    // The framework's MP3 reader is not used: it writes out of bounds while detecting
    // the format of some damaged files. MP3 is read by FFmpeg.
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new FfmpegAudioFormat(), false);
}
