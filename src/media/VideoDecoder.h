#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
class MediaStreamReader;

//==============================================================================
/** One decoded video picture as two planes (NV12, '420v'): full-size luma and
    half-size interleaved Cb/Cr, rows packed without padding. */
struct VideoPicture
{
    /** The YCbCr matrix the picture was coded with. */
    enum class Matrix { bt709, bt601, bt2020 };

    int width = 0, height = 0;
    int chromaWidth = 0, chromaHeight = 0; ///< in Cb/Cr pairs and rows
    std::vector<uint8_t> luma;             ///< width x height
    std::vector<uint8_t> chroma;           ///< chromaWidth x chromaHeight pairs
    Matrix matrix = Matrix::bt709;         ///< untagged pictures count as BT.709
    bool fullRange = false;                ///< untagged pictures count as video range

    /** Sizes the planes, keeping their storage when it is big enough. */
    void setSize (int w, int h);
};

//==============================================================================
/**
    The sound of one video item, decoded ahead by the track's playback thread (the only
    writer) and mixed by the audio callback (the only reader): interleaved float frames
    at the stream's own rate and channel count, `capacity` frames long (five seconds),
    frame k at index k modulo `capacity`.

    `writeEnd` is one past the last frame written; frames from `validStart` to
    `writeEnd` hold sound. The writer never writes below `writeEnd` (unless it first
    empties the ring), so what a reader has seen as valid never changes under it.
*/
struct VideoAudioRing
{
    VideoAudioRing (int sampleRate, int channels);

    /** Writer: empties the ring at `frame` (nothing valid, writing resumes there). */
    void resetAt (int64_t frame);
    /** Writer: `numFrames` interleaved frames of `sourceChannels` channels, the first
        being ring frame `firstFrame`. Frames below `writeEnd` are left as they are, and
        only the last `capacity` frames of a longer buffer are kept. */
    void write (int64_t firstFrame, const float* interleaved, int numFrames, int sourceChannels);
    /** Reader (real-time): adds `numFrames` frames from ring frame `firstFrame` on, of
        ring channel `channel`, times `gain`, into `destination`; frames that are not
        valid add nothing. */
    void addChannelTo (float* destination, int numFrames, int64_t firstFrame, int channel, float gain) const;
    /** Reader (real-time): the largest magnitude among those frames (0 where not valid). */
    float peakOf (int numFrames, int64_t firstFrame, int channel) const noexcept;

    const int sampleRate;
    const int channels;
    const int64_t capacity;
    std::unique_ptr<float[]> samples;
    std::atomic<int64_t> writeEnd { 0 };
    std::atomic<int64_t> validStart { 0 };
};

//==============================================================================
/**
    Decoding state of one video item over its opened file. The item opens the file on
    the message thread (`open`); from then on the owning track's playback thread alone
    runs `decodePass`, after other threads handed it the latest timing with
    `setTiming`.

    The file is read twice over, through two demuxers of the one opener: one for the
    picture, one for the sound, so each runs forward at its own pace. A reopen seeks both
    to the keyframe at or before the target and decodes forward from there; frames before
    the target are dropped by the frame reading.
*/
class VideoDecoder
{
public:
    /** (picture, presentation time in seconds, rotationCode, aspect); the picture is the
        one `pictureTarget` gave, or lives in the decoder and is valid during the call only. */
    using FrameCallback = std::function<void (const VideoPicture*, double, int, float)>;

    /** Playback thread: where the frame about to be delivered is converted. A consumer that
        keeps the picture gives its own (the frame callback then receives that one, filled,
        and need not copy it); nullptr, or no target, means the decoder's own picture. */
    using PictureTarget = std::function<VideoPicture*()>;

    VideoDecoder();
    ~VideoDecoder();

    /** Opens the file (through MediaFileInput: a regular local file only) and its first
        video stream and first audio stream. True when a video decoder opened, which
        makes the decoder `ready`. A stream of absurd size counts as missing. Message
        thread, before the playback thread sees the decoder. */
    bool open (const juce::String& path);

    /** Any thread: hands the timing for the next pass over. */
    void setTiming (uint32_t timeMs, double mediaTime, bool playing, float rate);

    /** Playback thread: one pass (take the timing, work out the target, reopen when the
        seek rule says so, deliver the due frame, then read sound ahead).
        `nowMs` is the millisecond counter now. With `clock` (the counter's source), a
        playing pass reads it again between the frames it decodes, so that after a seek
        it goes on to the frame due by the time decoding got there rather than handing
        over the one due when the pass began. */
    void decodePass (uint32_t nowMs, uint32_t (*clock)() = nullptr);

    /** Playback thread: hands the last delivered picture to the frame callback again;
        false when none was delivered into the decoder's own picture since the open, or
        a later one went to a `pictureTarget` picture. */
    bool redeliverLastFrame();

    /** Playback thread, after a pass: whole milliseconds on the pass's counter from
        `nowMs` until the frame read ahead is due (the first count at which a pass
        delivers it; 0 when it is due already); infinity while not playing forward, or
        when nothing was read ahead (the stream's end). */
    double msUntilNextFrame (uint32_t nowMs) const noexcept;

    /** How often the reader was reopened (tests count reopens). */
    int getReopenCount() const noexcept { return reopenCount.load(); }

    //==============================================================================
    std::atomic<bool> hasNewTiming { false };
    std::mutex timingLock;
    FrameCallback frameCallback;
    PictureTarget pictureTarget;

    double nextSampleTime = -1.0;
    int naturalWidth = 0, naturalHeight = 0;
    bool ready = false;
    double frameDuration = 1.0 / 30.0;
    double lastFrameTime = -1.0;
    int rotationCode = 0;
    float aspect = 16.0f / 9.0f;
    double durationSeconds = 0.0;
    int audioSampleRate = 44100, audioChannels = 2;
    std::atomic<bool> hasAudio { false };
    std::unique_ptr<VideoAudioRing> audioRing;
    int64_t audioFramePosition = 0;

    uint32_t timingMs = 0;
    double timingMediaTime = 0.0;
    bool timingPlaying = false;
    float timingRate = 0.0f;

    uint32_t appliedMs = 0;
    double appliedMediaTime = 0.0;
    bool appliedPlaying = false;
    float appliedRate = 0.0f;

    double audioTime = 0.0;

private:
    double lastReopenTarget = -1.0;
    uint32_t passStartMs = 0;
    void reopenAt (double t);
    void readFrames (double t, bool reopened, uint32_t (*clock)());
    double targetAt (uint32_t nowMs) const noexcept;
    void readAudio();
    bool deliver (AVFrame& frame);

    std::unique_ptr<MediaStreamReader> video, audio;
    AVFrame* currentFrame = nullptr;
    AVFrame* pendingFrame = nullptr;
    bool readerOpen = false;
    VideoPicture picture;
    bool lastDeliveredOwnPicture = false;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    std::vector<float> audioScratch;
    std::atomic<int> reopenCount { 0 };

    JUCE_DECLARE_NON_COPYABLE (VideoDecoder)
};

//==============================================================================
/** The decoding of one video item: the item's frame upload and the decoder. */
struct VideoDecoderClass
{
    VideoDecoderClass();

    /** A fresh decoder (nothing opened) whose frames go to `frameCallback`. */
    void resetDecoder();

    VideoDecoder::FrameCallback frameCallback;
    VideoDecoder::PictureTarget pictureTarget;
    std::unique_ptr<VideoDecoder> decoder;
};
