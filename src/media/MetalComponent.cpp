#include "media/MetalComponent.h"

#include "process/NamedThread.h"

#include <cmath>

using namespace juce::gl;

namespace
{
// "vs_main": the picture centred in the view at `size` (its share of the view's width
// and height, see fittedSize; the clear leaves black bars around it) and turned
// clockwise by quarterTurns. `corner` runs over the picture's corners as the viewer
// sees them (0..1, y down); the turn only changes which texel lands there, so the
// fragment stage does no per-pixel geometry.
const char* const vs_main = R"(
attribute vec2 corner;
uniform int quarterTurns;
uniform vec2 size;
varying vec2 uv;
void main()
{
    vec2 view = (1.0 - size) * 0.5 + corner * size;
    gl_Position = vec4 (view.x * 2.0 - 1.0, 1.0 - view.y * 2.0, 0.0, 1.0);
    vec2 s = corner;
    if (quarterTurns == 1)
        s = vec2 (corner.y, 1.0 - corner.x);
    else if (quarterTurns == 2)
        s = vec2 (1.0 - corner.x, 1.0 - corner.y);
    else if (quarterTurns == 3)
        s = vec2 (1.0 - corner.y, corner.x);
    uv = s;
}
)";

// "ps_main": the two planes converted from YCbCr.
const char* const ps_main = R"(
varying vec2 uv;
uniform sampler2D lumaPlane;
uniform sampler2D chromaPlane;
uniform mat3 yuvToRgb;
uniform vec3 yuvOffset;
void main()
{
    vec3 yuv = vec3 (texture2D (lumaPlane, uv).r, texture2D (chromaPlane, uv).rg);
    gl_FragColor = vec4 (clamp (yuvToRgb * (yuv - yuvOffset), 0.0, 1.0), 1.0);
}
)";

// "ps_image": the still image as it is.
const char* const ps_image = R"(
varying vec2 uv;
uniform sampler2D stillImage;
void main()
{
    gl_FragColor = vec4 (texture2D (stillImage, uv).rgb, 1.0);
}
)";

/** The share of the view's width and height that a picture of `contentAspect`, turned
    by `quarterTurns`, fills when fitted into a view of `viewAspect`. */
juce::Point<float> fittedSize (int quarterTurns, float contentAspect, float viewAspect)
{
    const float shown = (quarterTurns & 1) != 0 ? 1.0f / contentAspect : contentAspect;
    return shown > viewAspect ? juce::Point<float> (1.0f, viewAspect / shown) : juce::Point<float> (shown / viewAspect, 1.0f);
}

/** True when a picture of `pictureWidth` x `pictureHeight` texels, turned by
    `quarterTurns` and shown centred at `size` (fittedSize) in a view of `viewWidth` x
    `viewHeight` pixels, covers exactly as many pixels, starting on a pixel's edge:
    each pixel's centre then falls on a texel's centre. */
bool landsTexelForPixel (int pictureWidth, int pictureHeight, int quarterTurns, juce::Point<float> size,
                         int viewWidth, int viewHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || viewWidth <= 0 || viewHeight <= 0)
        return false;

    const bool sideways = (quarterTurns & 1) != 0;
    const double shownWidth = (double) size.x * viewWidth, shownHeight = (double) size.y * viewHeight;
    const double left = (1.0 - size.x) * 0.5 * viewWidth, top = (1.0 - size.y) * 0.5 * viewHeight;
    const auto near = [] (double a, double b) { return std::abs (a - b) < 0.01; };

    return near (shownWidth, sideways ? pictureHeight : pictureWidth)
        && near (shownHeight, sideways ? pictureWidth : pictureHeight)
        && near (left, std::round (left)) && near (top, std::round (top));
}

/** Row-major YCbCr to RGB for a matrix and range, applied after subtracting the offset. */
void yuvMatrix (VideoPicture::Matrix matrix, bool fullRange, float (&m)[9], float (&offset)[3])
{
    double kr = 0.2126, kb = 0.0722; // BT.709

    if (matrix == VideoPicture::Matrix::bt601)
    {
        kr = 0.299;
        kb = 0.114;
    }
    else if (matrix == VideoPicture::Matrix::bt2020)
    {
        kr = 0.2627;
        kb = 0.0593;
    }

    const double kg = 1.0 - kr - kb;
    const double ys = fullRange ? 1.0 : 255.0 / 219.0;
    const double cs = fullRange ? 1.0 : 255.0 / 224.0;
    const double rows[9] = { ys, 0.0, 2.0 * (1.0 - kr) * cs,
                             ys, -2.0 * kb * (1.0 - kb) / kg * cs, -2.0 * kr * (1.0 - kr) / kg * cs,
                             ys, 2.0 * (1.0 - kb) * cs, 0.0 };

    for (int i = 0; i < 9; ++i)
        m[i] = (float) rows[i];

    offset[0] = fullRange ? 0.0f : 16.0f / 255.0f;
    offset[1] = offset[2] = 128.0f / 255.0f;
}
} // namespace

//==============================================================================
/** Asks the context for one draw per change of the frame counter; idles in 1 ms waits,
    which a producer cuts short when it moves the counter. */
class MetalComponent::RenderThread : public NamedThread
{
public:
    explicit RenderThread (MetalComponent& c) : NamedThread ("MetalRenderThread"), owner (c) {}
    ~RenderThread() override { stopThread (-1); }

    void runThread() override
    {
        while (! threadShouldExit() && ! owner.stopRequested.load())
        {
            const auto counter = owner.frameCounter.load();

            // Every producer moves the counter, then notifies: a notify that came
            // before this wait ends it at once.
            if (counter <= lastDrawnCounter)
            {
                wait (-1);
                continue;
            }

            lastDrawnCounter = counter;
            const juce::ScopedLock hold (owner.contextLock);
            owner.context.triggerRepaint();
        }
    }

    MetalComponent& owner;
    uint64_t lastDrawnCounter = 0;
};

//==============================================================================
struct MetalComponent::GlState
{
    /** One program per kind of picture, both with vs_main. */
    std::unique_ptr<juce::OpenGLShaderProgram> videoProgram, imageProgram;
    GLuint quadBuffer = 0;
    GLuint lumaTexture = 0, chromaTexture = 0, imageTexture = 0;
    /** The size each texture's storage was made for (0 x 0: none yet). */
    int lumaSize[2] {}, chromaSize[2] {}, imageSize[2] {};
    bool haveVideo = false, haveImage = false;
    float yuv[9] {};
    float yuvOffset[3] {};
    /** The luma plane is sampled nearest (it lands texel for pixel on the view). */
    bool lumaNearest = false;
};

MetalComponent::MetalComponent()
{
    setOpaque (true);
    nativeHost.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nativeHost);

    context.setRenderer (this);
    context.setContinuousRepainting (false);
    context.setComponentPaintingEnabled (false);
    context.attachTo (nativeHost);

    stopRequested.store (false);
    renderThread = std::make_unique<RenderThread> (*this);
    renderThread->startThread();
}

MetalComponent::~MetalComponent()
{
    stopRequested.store (true);
    renderThread->signalThreadShouldExit();
    renderThread->notify();
    renderThread.reset();
    const juce::ScopedLock hold (contextLock);
    context.detach();
}

//==============================================================================
void MetalComponent::submitVideoFrame (const VideoPicture* picture, int quarterTurns, float aspect)
{
    videoQuarterTurns.store (quarterTurns & 3);
    videoAspect.store (aspect);

    if (picture != nullptr && picture->width > 0 && picture->height > 0)
    {
        auto& spare = videoPictures.spare();

        if (picture != &spare)
        {
            spare.setSize (picture->width, picture->height);
            std::copy (picture->luma.begin(), picture->luma.end(), spare.luma.begin());
            std::copy (picture->chroma.begin(), picture->chroma.end(), spare.chroma.begin());
            spare.matrix = picture->matrix;
            spare.fullRange = picture->fullRange;
        }

        videoPictures.handOver();

        renderMode.store (video);
        counterMoved();
        return;
    }

    setRenderMode (video);
}

void MetalComponent::submitStillImage (const juce::Image& picture, int quarterTurns)
{
    if (! picture.isValid())
        return;

    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    const int w = pixels.width, h = pixels.height;
    auto& spareImage = stillPictures.spare();
    spareImage.width = w;
    spareImage.height = h;
    spareImage.pixels.resize ((size_t) w * (size_t) h);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            spareImage.pixels[(size_t) y * (size_t) w + (size_t) x] = colour.getPixelARGB().getInARGBMaskOrder() | 0xff000000u;
        }

    imageAspect.store ((float) w / (float) h);
    stillPictures.handOver();

    imageQuarterTurns.store (quarterTurns & 3);
    renderMode.store (image);
    counterMoved();
}

void MetalComponent::setRenderMode (int mode)
{
    if (renderMode.exchange (mode) != mode)
        counterMoved();
}

void MetalComponent::counterMoved()
{
    ++frameCounter;
    renderThread->notify();
}

//==============================================================================
void MetalComponent::triggerMouseEnter()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        if (onMouseEnter != nullptr)
            onMouseEnter();

        return;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<MetalComponent> (this)] {
        if (auto* self = weak.get())
            self->triggerMouseEnter();
    });
}

void MetalComponent::mouseEnter (const juce::MouseEvent&)
{
    triggerMouseEnter();
}

void MetalComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void MetalComponent::resized()
{
    const int width = getWidth(), height = getHeight();

    // The context's X11 child window ignores a Viewport's clipping: the part above the
    // viewport's top edge is cut away by moving the host's top down.
    int clipTop = 0;

    if (auto* outer = dynamic_cast<MetalComponentClass*> (getParentComponent()))
    {
        if (auto* viewport = outer->findParentComponentOfClass<juce::Viewport>())
        {
            auto* window = outer->getTopLevelComponent();
            const int viewportTop = window->getLocalPoint (viewport, juce::Point<int>()).y;
            const int outerTop = window->getLocalPoint (outer, juce::Point<int>()).y;
            clipTop = juce::jlimit (0, height, viewportTop - outerTop);
        }
    }

    nativeHost.setBounds (0, clipTop, width, height - clipTop);
    fullWidth.store (width);
    fullHeight.store (height);
    clipTopPixels.store (clipTop);
}

void MetalComponent::setAfterDrawForTests (std::function<void (uint64_t, int, int)> hook)
{
    const juce::ScopedLock hold (testHookLock);
    afterDrawForTests = std::move (hook);
}

void MetalComponent::setAfterUploadForTests (std::function<void (uint64_t)> hook)
{
    const juce::ScopedLock hold (testHookLock);
    afterUploadForTests = std::move (hook);
}

juce::String MetalComponent::getRendererName() const
{
    const juce::SpinLock::ScopedLockType hold (rendererNameLock);
    return rendererName;
}

//==============================================================================
// GL thread

void MetalComponent::newOpenGLContextCreated()
{
    gl = std::make_unique<GlState>();

    if (const auto* name = reinterpret_cast<const char*> (glGetString (GL_RENDERER)))
    {
        const juce::SpinLock::ScopedLockType hold (rendererNameLock);
        rendererName = name;
    }

    const auto makeProgram = [this] (const char* fragmentShader) -> std::unique_ptr<juce::OpenGLShaderProgram> {
        auto program = std::make_unique<juce::OpenGLShaderProgram> (context);

        if (program->addVertexShader (juce::OpenGLHelpers::translateVertexShaderToV3 (vs_main))
            && program->addFragmentShader (juce::OpenGLHelpers::translateFragmentShaderToV3 (fragmentShader))
            && program->link())
            return program;

        return {};
    };

    gl->videoProgram = makeProgram (ps_main);
    gl->imageProgram = makeProgram (ps_image);

    // The picture's corners (0..1, y down) in triangle-strip order.
    const float quad[] = { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    glGenBuffers (1, &gl->quadBuffer);
    glBindBuffer (GL_ARRAY_BUFFER, gl->quadBuffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (quad), quad, GL_STATIC_DRAW);
    glBindBuffer (GL_ARRAY_BUFFER, 0);

    GLuint textures[3] {};
    glGenTextures (3, textures);
    gl->lumaTexture = textures[0];
    gl->chromaTexture = textures[1];
    gl->imageTexture = textures[2];

    for (const auto texture : textures)
    {
        glBindTexture (GL_TEXTURE_2D, texture);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    glBindTexture (GL_TEXTURE_2D, 0);

    // A new context (the picture moved to another window) shows the held picture first.
    drawnVideoUploaded = false;
    drawnImageUploaded = false;
}

void MetalComponent::openGLContextClosing()
{
    if (gl != nullptr)
    {
        const GLuint textures[] = { gl->lumaTexture, gl->chromaTexture, gl->imageTexture };
        glDeleteTextures (3, textures);
        glDeleteBuffers (1, &gl->quadBuffer);
        gl->videoProgram.reset();
        gl->imageProgram.reset();
    }

    gl.reset();
}

namespace
{
/** Uploads `pixels` into the bound texture: new storage only when the size changed
    (texture storage is allocated anew by glTexImage2D, which on llvmpipe maps and
    faults in fresh memory for every 1080p frame), otherwise into the existing one. */
void uploadPlane (int (&storedSize)[2], GLint internalFormat, int width, int height, GLenum format, const void* pixels)
{
    if (storedSize[0] != width || storedSize[1] != height)
    {
        glTexImage2D (GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
        storedSize[0] = width;
        storedSize[1] = height;
        return;
    }

    glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
}
} // namespace

void MetalComponent::uploadChangedPictures()
{
    if (videoPictures.takeNewest())
        drawnVideoUploaded = false;

    if (stillPictures.takeNewest())
        drawnImageUploaded = false;

    const auto& drawnVideo = videoPictures.drawn();
    const auto& drawnImage = stillPictures.drawn();
    glPixelStorei (GL_UNPACK_ALIGNMENT, 1);

    if (! drawnVideoUploaded && drawnVideo.width > 0)
    {
        glBindTexture (GL_TEXTURE_2D, gl->lumaTexture);
        uploadPlane (gl->lumaSize, GL_R8, drawnVideo.width, drawnVideo.height, GL_RED, drawnVideo.luma.data());
        glBindTexture (GL_TEXTURE_2D, gl->chromaTexture);
        uploadPlane (gl->chromaSize, GL_RG8, drawnVideo.chromaWidth, drawnVideo.chromaHeight, GL_RG, drawnVideo.chroma.data());
        yuvMatrix (drawnVideo.matrix, drawnVideo.fullRange, gl->yuv, gl->yuvOffset);
        gl->haveVideo = true;
        drawnVideoUploaded = true;
    }

    if (! drawnImageUploaded && drawnImage.width > 0)
    {
        glBindTexture (GL_TEXTURE_2D, gl->imageTexture);
        uploadPlane (gl->imageSize, GL_RGBA8, drawnImage.width, drawnImage.height, GL_BGRA, drawnImage.pixels.data());
        gl->haveImage = true;
        drawnImageUploaded = true;
    }

    glBindTexture (GL_TEXTURE_2D, 0);
}

void MetalComponent::renderOpenGL()
{
    if (gl == nullptr)
        return;

    // Counter first, then mode, then pictures: the reverse of the producers' order.
    const auto counter = frameCounter.load();
    const int mode = renderMode.load();
    uploadChangedPictures();

    {
        const juce::ScopedLock hold (testHookLock);

        if (afterUploadForTests != nullptr)
            afterUploadForTests (counter);
    }

    const float scale = (float) context.getRenderingScale();
    const int width = juce::roundToInt (scale * (float) fullWidth.load());
    const int height = juce::roundToInt (scale * (float) fullHeight.load());
    const int shownHeight = juce::roundToInt (scale * (float) (fullHeight.load() - clipTopPixels.load()));

    // The full picture, its top cut off above the host when the host was shortened.
    glViewport (0, 0, width, height);
    glDisable (GL_BLEND);
    glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);

    const bool drawVideo = mode == video && gl->haveVideo;
    const bool drawImage = mode == image && gl->haveImage;

    auto* program = drawVideo ? gl->videoProgram.get() : drawImage ? gl->imageProgram.get() : nullptr;

    if (program != nullptr)
    {
        program->use();

        // Video quarter turns count counter-clockwise, image ones clockwise.
        const int quarterTurns = drawVideo ? ((4 - videoQuarterTurns.load()) & 3) : imageQuarterTurns.load();
        float contentAspect = drawVideo ? videoAspect.load() : imageAspect.load();

        if (! (contentAspect > 0.0f) || ! std::isfinite (contentAspect))
            contentAspect = 16.0f / 9.0f;

        const auto size = fittedSize (quarterTurns, contentAspect, height > 0 ? (float) width / (float) height : 1.0f);
        program->setUniform ("quarterTurns", quarterTurns);
        program->setUniform ("size", size.x, size.y);

        if (drawVideo)
        {
            program->setUniform ("lumaPlane", 0);
            program->setUniform ("chromaPlane", 1);
            juce::OpenGLShaderProgram::Uniform (*program, "yuvToRgb").setMatrix3 (gl->yuv, 1, GL_TRUE);
            program->setUniform ("yuvOffset", gl->yuvOffset[0], gl->yuvOffset[1], gl->yuvOffset[2]);

            glActiveTexture (GL_TEXTURE1);
            glBindTexture (GL_TEXTURE_2D, gl->chromaTexture);
            glActiveTexture (GL_TEXTURE0);
            glBindTexture (GL_TEXTURE_2D, gl->lumaTexture);

            // Shown texel for pixel, nearest sampling gives the very pixels of linear
            // sampling at a fraction of the software rasteriser's cost.
            const bool nearest = landsTexelForPixel (gl->lumaSize[0], gl->lumaSize[1], quarterTurns, size, width, height);

            if (nearest != gl->lumaNearest)
            {
                const auto filter = (GLint) (nearest ? GL_NEAREST : GL_LINEAR);
                glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
                gl->lumaNearest = nearest;
            }
        }
        else
        {
            program->setUniform ("stillImage", 0);
            glActiveTexture (GL_TEXTURE0);
            glBindTexture (GL_TEXTURE_2D, gl->imageTexture);
        }

        glBindBuffer (GL_ARRAY_BUFFER, gl->quadBuffer);
        const auto corner = (GLuint) glGetAttribLocation (program->getProgramID(), "corner");
        glVertexAttribPointer (corner, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray (corner);
        glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray (corner);
        glBindBuffer (GL_ARRAY_BUFFER, 0);

        for (const auto unit : { GL_TEXTURE1, GL_TEXTURE0 })
        {
            glActiveTexture ((GLenum) unit);
            glBindTexture (GL_TEXTURE_2D, 0);
        }
    }

    const juce::ScopedLock hold (testHookLock);

    if (afterDrawForTests != nullptr)
        afterDrawForTests (counter, width, shownHeight);
}

//==============================================================================
MetalComponentClass::MetalComponentClass()
{
    impl = std::make_unique<MetalComponent>();
    impl->onMouseEnter = [this] {
        if (onMouseEnter != nullptr)
            onMouseEnter();
    };
    addAndMakeVisible (*impl);
}

MetalComponentClass::~MetalComponentClass()
{
    impl.reset();
}

void MetalComponentClass::moveInto (juce::Component& newParent)
{
    moveWith ([this, &newParent] { newParent.addAndMakeVisible (*this); });
}

void MetalComponentClass::moveWith (const std::function<void()>& reparent)
{
    // Detached while still on the old window: JUCE 7's X11 context, when the peer
    // changes under it, leaves itself registered with the old peer, which then calls
    // into it after it is gone.
    const juce::ScopedLock hold (impl->contextLock);
    impl->context.detach();
    reparent();
    impl->context.attachTo (impl->nativeHost);
}

void MetalComponentClass::detachAllWithin (juce::Component& root)
{
    if (auto* renderer = dynamic_cast<MetalComponentClass*> (&root))
    {
        const juce::ScopedLock hold (renderer->impl->contextLock);
        renderer->impl->context.detach();
        return;
    }

    for (auto* child : root.getChildren())
        detachAllWithin (*child);
}

void MetalComponentClass::parentHierarchyChanged()
{
    impl->resized();
}

void MetalComponentClass::resized()
{
    impl->setBounds (0, 0, getWidth(), getHeight());
}
