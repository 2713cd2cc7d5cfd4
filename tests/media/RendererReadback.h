#pragma once

#include "media/MetalComponent.h"
#include "support/TestSupport.h"

#include <mutex>
#include <vector>

namespace renderer_readback
{

/** What the renderer drew last, read back from the GL back buffer before each swap. */
struct DrawnPictures
{
    explicit DrawnPictures (MetalComponent& c) : renderer (c)
    {
        renderer.setAfterDrawForTests ([this] (uint64_t counter, int width, int height) {
            juce::Image picture (juce::Image::ARGB, std::max (1, width), std::max (1, height), true);
            std::vector<uint8_t> rgba ((size_t) width * (size_t) height * 4);
            juce::gl::glPixelStorei (juce::gl::GL_PACK_ALIGNMENT, 1);
            juce::gl::glReadPixels (0, 0, width, height, juce::gl::GL_RGBA, juce::gl::GL_UNSIGNED_BYTE, rgba.data());

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto* p = rgba.data() + ((size_t) (height - 1 - y) * (size_t) width + (size_t) x) * 4;
                    picture.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
                }

            const std::lock_guard<std::mutex> hold (lock);
            lastCounter = counter;
            last = picture;
            ++draws;
        });
    }

    ~DrawnPictures() { renderer.setAfterDrawForTests (nullptr); }

    /** The picture of the first draw of counter `counter` or later (after `afterDraws`
        draws), or an invalid image when none came. */
    juce::Image waitFor (uint64_t counter, int afterDraws = 0)
    {
        juce::Image picture;
        testing_support::runMessageLoopUntil ([&] {
            const std::lock_guard<std::mutex> hold (lock);
            if (draws > afterDraws && lastCounter >= counter)
                picture = last.createCopy();
            return picture.isValid();
        }, 20000);
        return picture;
    }

    int drawCount()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return draws;
    }

    MetalComponent& renderer;
    std::mutex lock;
    uint64_t lastCounter = 0;
    juce::Image last;
    int draws = 0;
};

} // namespace renderer_readback
