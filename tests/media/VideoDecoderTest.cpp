#include "media/VideoDecoder.h"

#include "media/MediaFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <sys/stat.h>

namespace
{
using media_fixtures::file;

/** A decoder over a fixture that records the frames it delivers. */
struct RecordingDecoder
{
    explicit RecordingDecoder (const juce::String& name)
    {
        opened = decoder.open (file (name).getFullPathName());
        decoder.frameCallback = [this] (const VideoPicture* picture, double time, int, float) {
            codes.push_back (media_fixtures::readCode (picture->luma.data(), picture->width, picture->width, picture->height));
            times.push_back (time);
        };
    }

    /** A pass while stopped at `seconds` of media time; the code of the frame last
        delivered (the one on screen), or -1. */
    int showStopped (double seconds)
    {
        decoder.setTiming (0, seconds, false, 1.0f);
        decoder.decodePass (0);
        return codes.empty() ? -1 : codes.back();
    }

    VideoDecoder decoder;
    bool opened = false;
    std::vector<int> codes;
    std::vector<double> times;
};

int frameAt (double seconds, double fps, int lastFrame)
{
    return std::clamp ((int) std::floor (seconds * fps + 1.0e-6), 0, lastFrame);
}
} // namespace

//==============================================================================
TEST (VideoDecoder, StoppedItDeliversTheFrameAtOrBeforeEachTargetWhicheverWayItMoves)
{
    RecordingDecoder clip ("clip25.mp4");
    ASSERT_TRUE (clip.opened);
    EXPECT_EQ (clip.decoder.naturalWidth, 320);
    EXPECT_NEAR (clip.decoder.frameDuration, 0.04, 1.0e-9);
    EXPECT_TRUE (clip.decoder.hasAudio.load());

    // Keyframes every second (frames 0, 25, 50, 75); B-frames between.
    const double targets[] = { 0.0, 0.5, 0.96, 1.0, 1.03, 0.3, 2.99, 2.0, 1.999, 3.96, 3.999, 5.0, 0.02, 0.04 };

    for (const double t : targets)
    {
        SCOPED_TRACE (t);
        EXPECT_EQ (clip.showStopped (t), frameAt (t, 25.0, 99));
    }
}

TEST (VideoDecoder, AFrameGoesIntoTheConsumersPictureWhenOneIsGivenAndOnlyItsOwnIsRedelivered)
{
    RecordingDecoder clip ("clip25.mp4");
    ASSERT_TRUE (clip.opened);
    VideoPicture consumers;
    const VideoPicture* received = nullptr;
    bool giveTarget = true;
    clip.decoder.pictureTarget = [&]() -> VideoPicture* { return giveTarget ? &consumers : nullptr; };
    const auto record = clip.decoder.frameCallback;
    clip.decoder.frameCallback = [&] (const VideoPicture* picture, double time, int rotation, float aspect) {
        received = picture;
        record (picture, time, rotation, aspect);
    };

    // Converted in place: the callback gets the consumer's picture, filled with the frame.
    EXPECT_EQ (clip.showStopped (1.2), 30);
    EXPECT_EQ (received, &consumers);
    EXPECT_EQ (consumers.width, 320);
    EXPECT_FALSE (clip.decoder.redeliverLastFrame()) << "the consumer holds that picture already";

    // Without a target the decoder's own picture carries the frame, and it can be sent again.
    giveTarget = false;
    EXPECT_EQ (clip.showStopped (2.0), 50);
    EXPECT_NE (received, &consumers);
    EXPECT_EQ (media_fixtures::readCode (consumers.luma.data(), consumers.width, consumers.width, consumers.height), 30);
    ASSERT_TRUE (clip.decoder.redeliverLastFrame());
    EXPECT_EQ (clip.codes.back(), 50);

    // A later frame in place: the one held in the decoder is no longer the last.
    giveTarget = true;
    EXPECT_EQ (clip.showStopped (0.4), 10);
    EXPECT_FALSE (clip.decoder.redeliverLastFrame());
}

TEST (VideoDecoder, TheReaderIsReopenedOnlyWhenTheSeekRuleSaysSo)
{
    struct Case
    {
        const char* what;
        float rate;
        double jump; // seconds added to the media time after the first stretch of play
        int reopens;
    };

    const Case cases[] = {
        { "rate 1, no jump", 1.0f, 0.0, 1 },
        { "rate 1, 0.5 s ahead is read through", 1.0f, 0.5, 1 },
        { "rate 1, 1.5 s ahead reopens", 1.0f, 1.5, 2 },
        { "rate 1, back 0.3 s reopens", 1.0f, -0.3, 2 },
        { "rate 2, 1.5 s ahead is read through", 2.0f, 1.5, 1 },
        { "rate 2, 2.5 s ahead reopens", 2.0f, 2.5, 2 },
        { "rate 0, still stays put", 0.0f, 0.0, 1 },
        { "rate 0, any step ahead reopens", 0.0f, 0.1, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordingDecoder clip ("clip25.mp4");
        ASSERT_TRUE (clip.opened);

        // Play 0.2 s from 0.1 in 10 ms passes, jump, play 0.2 s more.
        uint32_t now = 5000;
        double media = 0.1;
        clip.decoder.setTiming (now, media, true, c.rate);

        for (int pass = 0; pass <= 20; ++pass)
            clip.decoder.decodePass (now + (uint32_t) (pass * 10));

        now += 200;
        media += c.rate * 0.2 + c.jump;
        clip.decoder.setTiming (now, media, true, c.rate);

        for (int pass = 0; pass <= 20; ++pass)
            clip.decoder.decodePass (now + (uint32_t) (pass * 10));

        EXPECT_EQ (clip.decoder.getReopenCount(), c.reopens);

        // Every frame delivered is the one due at its pass, in order.
        for (size_t i = 1; i < clip.codes.size(); ++i)
        {
            if (c.jump >= 0.0)
            {
                EXPECT_GT (clip.codes[i], clip.codes[i - 1]);
            }
        }

        ASSERT_FALSE (clip.codes.empty());
        EXPECT_EQ (clip.codes.back(), frameAt (media + c.rate * 0.2, 25.0, 99));
    }
}

TEST (VideoDecoder, PlayingItTellsWhenTheNextFrameIsDueAndAPassThenDeliversIt)
{
    // The playback thread sleeps until the moment this tells: a pass a millisecond
    // earlier delivers nothing new, a pass then the next frame, every frame in turn
    // to the last, after which none is due. (The frames fall between the counter's
    // steps here; one due just on a step may come a step later.)
    struct Case { float rate; double from; };

    for (const auto& c : { Case { 1.0f, 0.1003 }, Case { 2.0f, 2.5003 }, Case { 0.5f, 3.5003 } })
    {
        SCOPED_TRACE (c.rate);
        RecordingDecoder clip ("clip25.mp4");
        ASSERT_TRUE (clip.opened);

        uint32_t now = 5000;
        clip.decoder.setTiming (now, c.from, true, c.rate);
        clip.decoder.decodePass (now);
        ASSERT_EQ (clip.codes.size(), 1u);
        EXPECT_EQ (clip.codes.back(), frameAt (c.from, 25.0, 99));

        for (double wait = clip.decoder.msUntilNextFrame (now); ! std::isinf (wait); wait = clip.decoder.msUntilNextFrame (now))
        {
            ASSERT_GE (wait, 1.0);
            const auto delivered = clip.codes.size();
            clip.decoder.decodePass (now + (uint32_t) wait - 1);
            ASSERT_EQ (clip.codes.size(), delivered) << "a frame before its moment, " << wait << " ms ahead";
            now += (uint32_t) wait;
            clip.decoder.decodePass (now);
            ASSERT_EQ (clip.codes.size(), delivered + 1) << "no frame at its moment, " << wait << " ms on";
            ASSERT_EQ (clip.codes.back(), clip.codes[delivered - 1] + 1);
            ASSERT_LE (wait, 1.0 + 40.0 / c.rate);
        }

        EXPECT_EQ (clip.codes.back(), 99) << "played to the last frame";
    }

    // Stopped, no frame is ever due.
    RecordingDecoder clip ("clip25.mp4");
    ASSERT_TRUE (clip.opened);
    clip.showStopped (1.0);
    EXPECT_TRUE (std::isinf (clip.decoder.msUntilNextFrame (0)));
}

TEST (VideoDecoder, TheSoundRingHoldsTheFilesSamplesAtTheirMediaTime)
{
    RecordingDecoder clip ("ramp30.mov");
    ASSERT_TRUE (clip.opened);
    ASSERT_TRUE (clip.decoder.hasAudio.load());
    auto& ring = *clip.decoder.audioRing;
    EXPECT_EQ (ring.sampleRate, 48000);
    EXPECT_EQ (ring.channels, 6);

    EXPECT_EQ (clip.showStopped (0.5), 15);
    EXPECT_EQ (ring.validStart.load(), 24000);
    EXPECT_EQ (ring.writeEnd.load(), 96000); // to the end of the file: 2.5 s ahead of the frame

    for (const int64_t frame : { (int64_t) 24000, (int64_t) 47999, (int64_t) 48000, (int64_t) 95999 })
    {
        for (int channel = 0; channel < 6; ++channel)
        {
            float value = 0.0f;
            ring.addChannelTo (&value, 1, frame, channel, 1.0f);
            EXPECT_NEAR (value, (double) (frame % 48000) / 384000.0 + channel / 8.0, 1.0e-6) << frame << " " << channel;
        }
    }

    // Before the valid span nothing is heard.
    float before = 0.0f;
    ring.addChannelTo (&before, 1, 23999, 1, 1.0f);
    EXPECT_EQ (before, 0.0f);
}

TEST (VideoAudioRing, WritesNeverReachBelowTheEndAlreadyWrittenAndKeepTheLastCapacityFrames)
{
    VideoAudioRing ring (100, 2); // 500 frames
    ASSERT_EQ (ring.capacity, 500);

    auto block = [] (int frames, float base) {
        std::vector<float> values ((size_t) frames * 2);
        for (int i = 0; i < frames; ++i)
            values[(size_t) i * 2] = values[(size_t) i * 2 + 1] = base + (float) i;
        return values;
    };

    auto at = [&ring] (int64_t frame) {
        float value = 0.0f;
        ring.addChannelTo (&value, 1, frame, 1, 1.0f);
        return value;
    };

    ring.resetAt (10);
    const auto first = block (100, 1000.0f);
    ring.write (10, first.data(), 100, 2);
    EXPECT_EQ (at (60), 1050.0f);

    // A reopen inside the valid span decodes from before its end again: the frames the
    // audio callback may be reading stay as they were, the new ones follow.
    const auto again = block (100, 5000.0f);
    ring.write (60, again.data(), 100, 2);
    EXPECT_EQ (at (60), 1050.0f);
    EXPECT_EQ (at (109), 1099.0f);
    EXPECT_EQ (at (110), 5050.0f);
    EXPECT_EQ (ring.writeEnd.load(), 160);

    // A buffer longer than the ring keeps its last 500 frames.
    const auto longer = block (700, 0.0f);
    ring.write (160, longer.data(), 700, 2);
    EXPECT_EQ (ring.writeEnd.load(), 860);
    EXPECT_EQ (ring.validStart.load(), 360);
    EXPECT_EQ (at (359), 0.0f);
    EXPECT_EQ (at (360), 200.0f);
    EXPECT_EQ (at (859), 699.0f);

    // A mono source fills the second channel with silence.
    ring.resetAt (0);
    const float mono[] = { 0.5f, 0.25f };
    ring.write (0, mono, 2, 1);
    EXPECT_EQ (at (1), 0.0f);
}

TEST (VideoDecoder, WhatIsNotALocalVideoFileNeverOpensNorWaits)
{
    const auto folder = testing_support::freshFolder ("video-decoder");
    const auto fifo = folder.getChildFile ("live.mp4");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto directory = folder.getChildFile ("clip.mov");
    ASSERT_TRUE (directory.createDirectory().wasOk());

    const juce::String paths[] = {
        fifo.getFullPathName(), directory.getFullPathName(), folder.getChildFile ("missing.mp4").getFullPathName(),
        "http://127.0.0.1:9/clip.mp4", "concat:" + file ("clip25.mp4").getFullPathName(),
        "pipe:0", "/dev/zero", file ("../../tests/media/fixtures/make-media-fixtures.sh").getFullPathName(), {},
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        auto opening = std::async (std::launch::async, [path] { VideoDecoder decoder; return decoder.open (path); });
        ASSERT_EQ (opening.wait_for (std::chrono::seconds (10)), std::future_status::ready);
        EXPECT_FALSE (opening.get());
    }
}

TEST (VideoDecoder, DamagedPacketsNeitherCrashNorStopLaterFrames)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("clip25.mp4").loadFileAsData (bytes));

    // Overwrite stretches of the media data with noise, leaving the header alone.
    juce::Random random (7);
    auto* data = static_cast<uint8_t*> (bytes.getData());
    for (size_t start = bytes.getSize() / 4; start + 600 < bytes.getSize() * 3 / 4; start += 9000)
        for (size_t i = 0; i < 600; ++i)
            data[start + i] = (uint8_t) random.nextInt (256);

    const auto garbled = testing_support::freshFolder ("video-garbled").getChildFile ("garbled.mp4");
    ASSERT_TRUE (garbled.replaceWithData (bytes.getData(), bytes.getSize()));

    VideoDecoder decoder;
    int delivered = 0;
    decoder.frameCallback = [&delivered] (const VideoPicture*, double, int, float) { ++delivered; };
    ASSERT_TRUE (decoder.open (garbled.getFullPathName()));

    for (const double t : { 0.0, 1.5, 3.9, 0.7, 2.2 })
    {
        decoder.setTiming (0, t, false, 1.0f);
        decoder.decodePass (0);
    }

    EXPECT_GT (delivered, 0);
}
