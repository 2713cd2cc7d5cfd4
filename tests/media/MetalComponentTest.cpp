/*
 * Draws pictures with the renderer in real windows and checks what was drawn by reading it back. A
 * case submits a decoded frame or a still image, takes the renderer's frameCounter and lets
 * DrawnPictures wait for the draw that belongs to it. The drawn picture is then judged by the
 * frame number it carries, by its distance from a reference fitted into the view, or by being
 * black. Further cases cover moving the renderer between windows, its clipping inside a viewport
 * and its removal from a window that stays.
 */
#include "media/MetalComponent.h"

#include "media/MediaFixtures.h"
#include "media/RendererReadback.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
using renderer_readback::DrawnPictures;

/** A top-level window holding a renderer of 320 x 180. */
struct RendererWindow
{
    RendererWindow()
    {
        // The size is set before the window is made, so that the first draw already has 320 x 180
        // pixels.
        outer.setSize (320, 180);
        host = std::make_unique<ui_test::DesktopHost> (outer);
    }

    MetalComponent& renderer() { return *outer.impl; }

    MetalComponentClass outer;
    // Declared after `outer` and so destroyed before it: the window goes while the component it
    // shows still exists.
    std::unique_ptr<ui_test::DesktopHost> host;
};

// Reference turn done pixel by pixel, independent of the renderer. Only the low two bits of the
// count matter, so 4 is no turn and -1 is three.
juce::Image turnedClockwise (const juce::Image& source, int quarterTurns)
{
    juce::Image turned = source;

    for (int i = 0; i < (quarterTurns & 3); ++i)
    {
        // A quarter turn swaps width and height. Pixel (x, y) goes to (height - 1 - y, x): in a
        // 320 x 180 picture the top left corner (0, 0) lands at (179, 0), the top right. The new
        // image is left uncleared because the loops write each of its pixels.
        juce::Image next (juce::Image::ARGB, turned.getHeight(), turned.getWidth(), false);
        for (int y = 0; y < turned.getHeight(); ++y)
            for (int x = 0; x < turned.getWidth(); ++x)
                next.setPixelAt (turned.getHeight() - 1 - y, x, turned.getPixelAt (x, y));
        turned = next;
    }

    return turned;
}

/** The area of a `viewWidth` x `viewHeight` view that a picture of `aspect` fills. */
juce::Rectangle<int> fittedArea (int viewWidth, int viewHeight, double aspect)
{
    const double viewAspect = (double) viewWidth / viewHeight;

    // A picture wider than the view takes its full width, with bars above and below; otherwise it
    // takes the full height, with bars at the sides. In a 320 x 180 view an aspect of 2 gives 320
    // x 160 at y = 10, and a 160 x 96 picture gives 300 x 180 at x = 10.
    if (aspect > viewAspect)
    {
        const int h = juce::roundToInt (viewWidth / aspect);
        return { 0, (viewHeight - h) / 2, viewWidth, h };
    }

    const int w = juce::roundToInt (viewHeight * aspect);
    return { (viewWidth - w) / 2, 0, w, viewHeight };
}

/** How far the drawn picture lies from `expected` fitted into the view (0..1). */
double differenceFromFitted (const juce::Image& drawn, const juce::Image& expected)
{
    // Two pixels on each side are left out, since the picture's edge may be blended with the bars
    // or lie a pixel off through rounding.
    const auto area = fittedArea (drawn.getWidth(), drawn.getHeight(), (double) expected.getWidth() / expected.getHeight())
                          .reduced (2);
    // The reference is scaled to the whole fitted size (the area plus the 4 pixels taken off) and
    // then cut by the same 2, so both pictures line up. Scaling it straight to the reduced area
    // would shrink its content.
    const auto scaled = expected.rescaled (area.getWidth() + 4, area.getHeight() + 4).getClippedImage ({ 2, 2, area.getWidth(), area.getHeight() });
    return media_fixtures::meanDifference (drawn.getClippedImage (area).createCopy(), scaled.createCopy());
}

// Looks at every third pixel both ways, which is enough to find a picture left standing. A null
// picture skips the loops and gives false, so a draw that never came does not pass for black.
bool allBlack (const juce::Image& picture)
{
    for (int y = 0; y < picture.getHeight(); y += 3)
        for (int x = 0; x < picture.getWidth(); x += 3)
            if (picture.getPixelAt (x, y).getBrightness() > 0.02f)
                return false;

    return picture.isValid();
}

/** Decodes the video fixture up to the frame shown at `seconds`. */
struct FixtureFrames
{
    explicit FixtureFrames (const juce::String& name)
    {
        opened = decoder.open (media_fixtures::file (name).getFullPathName());
        // The picture is copied because at() hands it out after the decoder's pass is over. The
        // callback holds `this`, so a FixtureFrames must stay where it was built.
        decoder.frameCallback = [this] (const VideoPicture* p, double, int, float) { picture = *p; };
    }

    // The reference is to the one held picture: the next call overwrites it, and if a pass
    // delivers nothing, the earlier picture is still there.
    const VideoPicture& at (double seconds)
    {
        decoder.setTiming (0, seconds, false, 1.0f);
        decoder.decodePass (0);
        return picture;
    }

    VideoDecoder decoder;
    VideoPicture picture;
    bool opened = false;
};
} // namespace

//==============================================================================
TEST (MetalComponent, DrawsThroughMesaAndShowsBlackUntilAProducerHandsOverAPicture)
{
    RendererWindow window;
    DrawnPictures drawn (window.renderer());

    const auto first = drawn.waitFor (0);
    ASSERT_TRUE (first.isValid()) << "no draw";
    // llvmpipe is Mesa's software rasteriser, so the pixels compared here do not depend on the
    // machine's graphics card.
    EXPECT_TRUE (window.renderer().getRendererName().containsIgnoreCase ("llvmpipe")) << window.renderer().getRendererName();
    EXPECT_EQ (window.renderer().frameCounter.load(), 0u);
    EXPECT_TRUE (allBlack (first));

    // Mode changes move the counter only when the mode changes.
    window.renderer().setRenderMode (MetalComponent::black);
    EXPECT_EQ (window.renderer().frameCounter.load(), 0u);
}

TEST (MetalComponent, VideoFramesAreShownAsDecodedAndSwitchingToBlackClearsThem)
{
    RendererWindow window;
    DrawnPictures drawn (window.renderer());
    auto& renderer = window.renderer();
    FixtureFrames frames ("clip25.mp4");
    ASSERT_TRUE (frames.opened);

    // The times jump forwards and backwards, so a renderer that kept an old frame would show the
    // wrong number.
    for (const double seconds : { 0.0, 1.0, 2.52, 0.44, 3.96 })
    {
        SCOPED_TRACE (seconds);
        renderer.submitVideoFrame (&frames.at (seconds), 0, frames.decoder.aspect);
        // The counter is read after the submit, so the wait is for a draw of this frame and not of
        // the one before.
        const auto picture = drawn.waitFor (renderer.frameCounter.load());
        ASSERT_TRUE (picture.isValid());
        // The small addition keeps a product that falls just short of a whole number from losing a
        // frame: 0.44 * 25 must count as 11, not as 10.999.
        EXPECT_EQ (media_fixtures::readCode (picture), (int) std::floor (seconds * 25.0 + 1.0e-6));
    }

    // Black once, however often asked.
    const auto counter = renderer.frameCounter.load();
    // The second call finds the mode already black and must leave the counter alone, hence one
    // step in all.
    renderer.setRenderMode (MetalComponent::black);
    renderer.setRenderMode (MetalComponent::black);
    EXPECT_EQ (renderer.frameCounter.load(), counter + 1);
    EXPECT_TRUE (allBlack (drawn.waitFor (counter + 1)));

    // Back to video without a new frame: the last planes again.
    renderer.submitVideoFrame (nullptr, 0, frames.decoder.aspect);
    EXPECT_EQ (media_fixtures::readCode (drawn.waitFor (counter + 2)), 99);
}

TEST (MetalComponent, EveryVideoRotationTurnsFfmpegsAutorotatedFrame)
{
    RendererWindow window;
    DrawnPictures drawn (window.renderer());
    auto& renderer = window.renderer();

    for (const int degrees : { 90, 180, 270 })
    {
        FixtureFrames frames ("rotate" + juce::String (degrees) + ".mp4");
        ASSERT_TRUE (frames.opened);
        const auto autorotated = juce::ImageFileFormat::loadFrom (
            media_fixtures::file ("rotate" + juce::String (degrees) + "-autorotated.png"));

        for (int videoRotation = 1; videoRotation <= 4; ++videoRotation)
        {
            SCOPED_TRACE (juce::String (degrees) + " degrees, videoRotation " + juce::String (videoRotation));
            // Turns count counter-clockwise here, so each step of videoRotation takes one off. For
            // a rotationCode of 1, videoRotation 1 gives 1, which is upright; videoRotation 4
            // gives -2, which the mask makes 2, one more than upright and the same as three
            // clockwise.
            const int quarterTurns = (frames.decoder.rotationCode - videoRotation + 1) & 3;
            renderer.submitVideoFrame (&frames.at (0.0), quarterTurns, frames.decoder.aspect);
            const auto picture = drawn.waitFor (renderer.frameCounter.load());
            // videoRotation 2, 3, 4: a quarter, half, three quarters of a turn clockwise more.
            EXPECT_LT (differenceFromFitted (picture, turnedClockwise (autorotated, videoRotation - 1)), 0.06);
        }
    }
}

TEST (MetalComponent, VideoPicturesOfAnotherSizeAndThenOfTheSameSizeAgainAreShownWhole)
{
    RendererWindow window;
    DrawnPictures drawn (window.renderer());
    auto& renderer = window.renderer();
    FixtureFrames wide ("clip25.mp4"), small ("rotate180.mp4");
    ASSERT_TRUE (wide.opened && small.opened);
    const auto smallShown = juce::ImageFileFormat::loadFrom (media_fixtures::file ("rotate180-autorotated.png"));
    ASSERT_TRUE (smallShown.isValid());

    // 320 x 180, the same size again (new content into the same textures), 160 x 96,
    // and back.
    for (const double seconds : { 0.4, 1.2, -1.0, 2.0, 2.4, -1.0 })
    {
        SCOPED_TRACE (seconds);

        if (seconds < 0.0)
        {
            renderer.submitVideoFrame (&small.at (0.0), small.decoder.rotationCode, small.decoder.aspect);
            // 160 x 96 is narrower than the view and is drawn 300 pixels wide, so parts of the
            // wide picture left in the bars or textures of the wrong size would show up as a
            // difference.
            EXPECT_LT (differenceFromFitted (drawn.waitFor (renderer.frameCounter.load()), smallShown), 0.06);
            continue;
        }

        renderer.submitVideoFrame (&wide.at (seconds), 0, wide.decoder.aspect);
        EXPECT_EQ (media_fixtures::readCode (drawn.waitFor (renderer.frameCounter.load())), (int) std::floor (seconds * 25.0 + 1.0e-6));
    }
}

TEST (MetalComponent, APictureShownTexelForPixelKeepsEveryPixelAndAMagnifiedOneIsSmoothed)
{
    RendererWindow window;
    DrawnPictures drawn (window.renderer());
    auto& renderer = window.renderer();

    // Grey columns one texel wide, black and white in turn (video range, no colour).
    const auto stripes = [] (int width, int height) {
        VideoPicture picture;
        picture.setSize (width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.luma[(size_t) (y * width + x)] = x % 2 == 0 ? 16 : 235;
        std::fill (picture.chroma.begin(), picture.chroma.end(), (uint8_t) 128);
        return picture;
    };

    const struct
    {
        int width, height, quarterTurns;
        bool texelForPixel;
    } cases[] = { { 320, 180, 0, true }, { 320, 180, 2, true }, { 160, 90, 0, false } };

    // The aspect passed below is that of the view, so the picture fills it without bars: 320 x 180
    // maps one texel to one pixel, while 160 x 90 is drawn at twice its size.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + ", turns " + juce::String (c.quarterTurns));
        const auto picture = stripes (c.width, c.height);
        renderer.submitVideoFrame (&picture, c.quarterTurns, 16.0f / 9.0f);
        const auto shown = drawn.waitFor (renderer.frameCounter.load());
        // The expected colours below rest on this width: at 320, half a turn puts odd columns
        // where even ones were.
        ASSERT_EQ (shown.getWidth(), 320);
        int wrongPixels = 0, greys = 0;

        // The columns are the same from top to bottom, so every seventh row is enough, but each
        // pixel across is checked.
        for (int y = 0; y < shown.getHeight(); y += 7)
            for (int x = 0; x < shown.getWidth(); ++x)
            {
                const int value = shown.getPixelAt (x, y).getRed();
                greys += value > 40 && value < 215 ? 1 : 0;

                // Half a turn mirrors the columns: texel 319 - x, of the other colour.
                const bool white = (x % 2 == 1) != (c.quarterTurns == 2);
                // Unturned, column 0 shows texel 0, which is black; after half a turn it shows
                // texel 319, which is white. Two levels of rounding are allowed.
                wrongPixels += std::abs (value - (white ? 255 : 0)) > 2 ? 1 : 0;
            }

        // Only the magnified picture should hold values between black and white, which repeated
        // texels would never give.
        if (c.texelForPixel)
            EXPECT_EQ (wrongPixels, 0);
        else
            EXPECT_GT (greys, 0) << "a picture drawn larger than it is must be filtered, not repeated";
    }
}

TEST (MetalComponent, StillImagesAreShownTurnedAndANewPictureReplacesTheOld)
{
    RendererWindow window;
    DrawnPictures drawn (window.renderer());
    auto& renderer = window.renderer();

    const auto wide = juce::ImageFileFormat::loadFrom (media_fixtures::file ("still_wide.png"));
    const auto tall = juce::ImageFileFormat::loadFrom (media_fixtures::file ("STILL_TALL.JPG"));
    ASSERT_TRUE (wide.isValid() && tall.isValid());

    struct Case { const juce::Image* picture; int quarterTurns; };
    // The order mixes shapes and turns, so a picture must replace one of another size as well as
    // the same one turned differently.
    const Case cases[] = { { &wide, 0 }, { &wide, 2 }, { &tall, 0 }, { &tall, 1 }, { &wide, 3 }, { &tall, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.picture->getWidth()) + " wide, turns " + juce::String (c.quarterTurns));
        renderer.submitStillImage (*c.picture, c.quarterTurns);
        // Submitting a still image switches the mode by itself; no call to setRenderMode is
        // needed.
        EXPECT_EQ (renderer.renderMode.load(), MetalComponent::image);
        const auto picture = drawn.waitFor (renderer.frameCounter.load());
        // The turns of a still image are expected clockwise, whereas those given to
        // submitVideoFrame in the rotation case above count counter-clockwise.
        EXPECT_LT (differenceFromFitted (picture, turnedClockwise (*c.picture, c.quarterTurns)), 0.06);
    }

    // An empty picture changes nothing.
    const auto counter = renderer.frameCounter.load();
    // Without this rule a null image would move the counter and announce a picture that does not
    // exist.
    renderer.submitStillImage ({}, 0);
    EXPECT_EQ (renderer.frameCounter.load(), counter);
}

TEST (MetalComponent, ThePictureSurvivesAMoveToAnotherWindowAndBack)
{
    juce::Component first, second;
    MetalComponentClass outer;
    outer.setSize (320, 180);
    first.setSize (320, 180);
    second.setSize (320, 180);
    first.addAndMakeVisible (outer);
    // Both windows are open before the move, so the renderer goes from one live window to another.
    ui_test::DesktopHost firstHost (first);
    ui_test::DesktopHost secondHost (second);

    DrawnPictures drawn (*outer.impl);
    FixtureFrames frames ("clip25.mp4");
    ASSERT_TRUE (frames.opened);
    outer.impl->submitVideoFrame (&frames.at (1.2), 0, frames.decoder.aspect);
    // 1.2 s at 25 fps is frame 30, the number that must still be there after each move.
    ASSERT_EQ (media_fixtures::readCode (drawn.waitFor (outer.impl->frameCounter.load())), 30);

    for (auto* window : { &second, &first })
    {
        // Taken before the move: the frame counter does not change here, so only the number of
        // draws can tell a new draw from the one in the old window.
        const int draws = drawn.drawCount();
        outer.moveInto (*window);
        // No new frame: the new context shows the held one.
        const auto picture = drawn.waitFor (outer.impl->frameCounter.load(), draws);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (media_fixtures::readCode (picture), 30);
    }
}

TEST (MetalComponent, InsideAScrolledViewportTheHostIsCutAtTheViewportsTop)
{
    juce::Component window;
    window.setSize (400, 400);
    juce::Viewport viewport;
    juce::Component content;
    MetalComponentClass outer;
    MetalComponentClass unclipped;
    viewport.setBounds (0, 50, 400, 300);
    content.setSize (380, 800);
    outer.setBounds (0, 100, 320, 180);
    content.addAndMakeVisible (outer);
    viewport.setViewedComponent (&content, false);
    window.addAndMakeVisible (viewport);
    window.addAndMakeVisible (unclipped);
    unclipped.setBounds (0, 0, 100, 60);

    struct Case { int scroll; juce::Rectangle<int> host; };
    // The renderer's top lies at 100 in the content. Scrolled by 130 it is 30 above the viewport's
    // edge, so the host starts at 30 and keeps 150 of the 180 rows. At 90 it is 10 below the edge
    // and whole again, which shows that the cut is undone.
    const Case cases[] = { { 0, { 0, 0, 320, 180 } }, { 130, { 0, 30, 320, 150 } }, { 90, { 0, 0, 320, 180 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scroll);
        viewport.setViewPosition (0, c.scroll);
        // Scrolling moves the content, not the renderer within it, so JUCE sends the renderer no
        // resize; the layout is run by hand.
        outer.impl->resized();
        EXPECT_EQ (outer.impl->nativeHost.getBounds(), c.host);
    }

    // Without a viewport around it, the host fills its component.
    EXPECT_EQ (unclipped.impl->nativeHost.getBounds(), juce::Rectangle<int> (0, 0, 100, 60));
}

// A project closed in a window that stays: the view holding a renderer leaves the
// window and goes. The window's next expose must not call into the renderer's GL
// context, which JUCE 7 leaves registered with the window unless it was detached
// while still there.
TEST (MetalComponent, AViewLeavingItsWindowWithARendererLeavesNoContextBehind)
{
    struct Window : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            // Painting the whole area and counting it makes `paints` the proof that the window
            // handled an expose.
            g.fillAll (juce::Colours::grey);
            ++paints;
        }

        std::atomic<int> paints { 0 };
    } window;

    window.setSize (320, 180);
    // Held by pointers so that the case decides when the renderer and its view are destroyed,
    // while the window lives on.
    auto view = std::make_unique<juce::Component>();
    auto renderer = std::make_unique<MetalComponentClass>();
    view->setBounds (0, 0, 320, 180);
    renderer->setBounds (0, 0, 320, 180);
    view->addAndMakeVisible (*renderer);
    window.addAndMakeVisible (*view);
    ui_test::DesktopHost host (window);
    // The name is empty until the renderer has a working GL context. Without this wait there might
    // be no context yet to detach, and the case would prove nothing.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return renderer->impl->getRendererName().isNotEmpty(); }, 20000));

    // The order matters: detach while the view is still in the window, then take the view out, and
    // only then destroy the renderer and the view.
    MetalComponentClass::detachAllWithin (*view);
    window.removeChildComponent (view.get());
    renderer.reset();
    view.reset();

    // Unmapped and mapped again, the window is exposed and paints itself.
    auto* native = window.getPeer()->getNativeHandle();
    window.setVisible (false);
    // Waits for the X server to report the window unmapped; otherwise the mapped check further
    // down could be met by the old state.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! testing_support::isMappedOnXServer (native); }, 10000));
    // Counted once the window is gone from the screen, so only a paint after it is shown again can
    // satisfy the last wait.
    const int paints = window.paints.load();
    window.setVisible (true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return testing_support::isMappedOnXServer (native) && window.paints.load() > paints;
    }, 10000));
}
