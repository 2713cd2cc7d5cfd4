#pragma once

#include "media/PictureHandOver.h"
#include "media/VideoDecoder.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/**
    The picture of a visual media track: black, a video frame or a still image, drawn
    through OpenGL into `nativeHost`, a plain child with a juce::OpenGLContext attached
    (continuous repainting and component painting off).

    Producer protocol (any thread, one producer at a time: the track's playback thread):
    store the picture (`submitVideoFrame`, `submitStillImage`: into a spare CPU-side
    picture, swapped in under the hand-over's `textureLock`, PictureHandOver), then
    `renderMode`, then increment `frameCounter`. GL objects live on the context's thread
    only: the draw takes the newest picture, uploads what changed and draws one quad.
    "MetalRenderThread" asks the context for one draw per change of the counter.

    Without a GL context the component stays opaque black.
*/
class MetalComponent : public juce::Component,
                       private juce::OpenGLRenderer
{
public:
    enum RenderMode : int32_t
    {
        black = 0, ///< clear only
        video = 1, ///< the two planes of the current video frame
        image = 2  ///< the current still image
    };

    MetalComponent();
    ~MetalComponent() override;

    //==============================================================================
    // Producers

    /** Video frame upload: a copy of `picture` becomes the shown frame with quarter turns
        `quarterTurns` (counter-clockwise) and aspect `aspect`; mode 1; the counter
        moves. A null picture keeps the previous planes but still switches to mode 1.
        `picture` may be videoFrameSpare(), filled in place: then nothing is copied. */
    void submitVideoFrame (const VideoPicture* picture, int quarterTurns, float aspect);

    /** The picture the next submitVideoFrame hands over, for a producer that writes the
        frame into it in place. Only the producer thread touches it. */
    VideoPicture& videoFrameSpare() noexcept { return videoPictures.spare(); }

    /** Still image upload: a copy of the image's pixels with quarter turns `quarterTurns`
        (clockwise); mode 2; the counter moves. An image without pixels changes nothing. */
    void submitStillImage (const juce::Image& picture, int quarterTurns);

    /** Stores `mode` and moves the counter, only when the mode really changes. */
    void setRenderMode (int mode);

    //==============================================================================
    /** On the message thread calls `onMouseEnter`; from elsewhere posts itself there. */
    void triggerMouseEnter();

    void mouseEnter (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The GL_RENDERER of the context, once one was made (empty before). */
    juce::String getRendererName() const;

    /** Tests only: `hook` is called on the GL thread after each draw, before the swap,
        with the counter drawn and the drawn size in pixels (the back buffer can be read
        then); an empty one removes it, after any call under way has returned. */
    void setAfterDrawForTests (std::function<void (uint64_t counter, int width, int height)> hook);

    /** Tests and benchmarks only: `hook` is called on the GL thread after each draw's
        upload of the changed pictures, before anything is drawn, with the counter being
        drawn; an empty one removes it, after any call under way has returned. */
    void setAfterUploadForTests (std::function<void (uint64_t counter)> hook);

    //==============================================================================
    std::function<void()> onMouseEnter;
    std::atomic<uint64_t> frameCounter { 0 };

    class RenderThread;
    std::unique_ptr<RenderThread> renderThread;
    std::atomic<bool> stopRequested { false };
    std::atomic<int32_t> renderMode { black };

    /** The child the context draws into; it ignores the mouse. */
    juce::Component nativeHost;
    juce::OpenGLContext context;
    /** Held while the context is attached or detached, and by the render thread while it
        asks for a draw. */
    juce::CriticalSection contextLock;

    std::atomic<int32_t> imageQuarterTurns { 0 }, videoQuarterTurns { 0 };
    std::atomic<float> videoAspect { 16.0f / 9.0f }, imageAspect { 16.0f / 9.0f };

private:
    struct StillPicture
    {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels; ///< BGRA rows, packed
    };

    struct GlState;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    void uploadChangedPictures();
    /** Producers: moves the counter and wakes the render thread. */
    void counterMoved();

    PictureHandOver<VideoPicture> videoPictures;
    PictureHandOver<StillPicture> stillPictures;
    bool drawnVideoUploaded = false, drawnImageUploaded = false; // GL thread

    std::atomic<int> fullWidth { 0 }, fullHeight { 0 }, clipTopPixels { 0 };
    std::unique_ptr<GlState> gl;
    juce::CriticalSection testHookLock;
    std::function<void (uint64_t, int, int)> afterDrawForTests;
    std::function<void (uint64_t)> afterUploadForTests;
    mutable juce::SpinLock rendererNameLock;
    juce::String rendererName;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MetalComponent)
    JUCE_DECLARE_NON_COPYABLE (MetalComponent)
};

//==============================================================================
/** The renderer as its owners hold it: a component that `impl` fills. */
class MetalComponentClass : public juce::Component
{
public:
    MetalComponentClass();
    ~MetalComponentClass() override;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override {}
    void resized() override;

    /** Moves the picture into `newParent` (another window's component, or back): the
        context is made anew there and shows the held picture first. Message thread. */
    void moveInto (juce::Component& newParent);
    /** As moveInto, with `reparent` doing the move (a window taking it as content). */
    void moveWith (const std::function<void()>& reparent);

    /** Detaches the GL context of every renderer inside `root`, while `root` is still on
        its window: JUCE 7's X11 context, when it goes after its component has left the
        window (a project closed in a window that stays), leaves itself registered with
        the window, whose next expose then calls into it. A renderer detached so draws
        nothing until it is moved (moveInto, moveWith). Message thread. */
    static void detachAllWithin (juce::Component& root);

    std::function<void()> onMouseEnter;
    std::unique_ptr<MetalComponent> impl;

    JUCE_DECLARE_NON_COPYABLE (MetalComponentClass)
};
