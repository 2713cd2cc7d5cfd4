#pragma once

// libltc's LTC as float samples, for the JACK clients that play it into the program.

#include <ltc.h>

#include <vector>

namespace e2e
{
/** `seconds` of 25 fps LTC from `start` at `sampleRate`, at -6 dB, as samples in -1..1. */
inline std::vector<float> encodeLtc25 (double sampleRate, SMPTETimecode start, double seconds)
{
    std::vector<float> samples;
    auto* encoder = ltc_encoder_create (sampleRate, 25.0, LTC_TV_625_50, 0);
    ltc_encoder_set_volume (encoder, -6.0);
    ltc_encoder_set_timecode (encoder, &start);

    for (int frame = 0; frame < (int) (seconds * 25.0); ++frame)
    {
        ltc_encoder_encode_frame (encoder);
        ltcsnd_sample_t* buffer = nullptr;
        const auto size = ltc_encoder_get_bufferptr (encoder, &buffer, 1);

        for (int i = 0; i < size; ++i)
            samples.push_back (((float) buffer[i] - 128.0f) / 128.0f);

        ltc_encoder_inc_timecode (encoder);
    }

    ltc_encoder_free (encoder);
    return samples;
}
} // namespace e2e
