// A video on a visual media lane of the real program, on an X server and a JACK server
// of its own: the picture xwd reads from the renderer's window shows the frame at each paused
// play position, in the video sidebar and in the player window opened from the
// "Window" menu by real clicks; a start trim dragged by real input moves the frames
// shown, and survives a save and a reopen.

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "media/MediaFixtures.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace e2e;

namespace
{
// Generous: CI runs this on two loaded cores, the pictures drawn by software GL.
constexpr int videoTimeoutMs = 30000;

/** The fixture clip: 320x180 at 25 fps, 4 s, each frame's number in blocks. */
constexpr double clipFps = 25.0, clipSeconds = 4.0;

/** The picture of the program's X window of size `size` on `display`, as xwd reads
    it, and the window's screen bounds; an invalid image when a tool fails or xwd
    writes what this does not read: 24 or 32 bits a pixel in Z format with true colour
    masks.

    The window is the renderer's own GL window, which covers the renderer: found by
    its size among the mapped windows. xwd reads it alone (-id) with the screen's
    installed colormap (-icmap): the toolkit frees the colormap it creates that window
    with, which leaves the window without one, and xwd, asked for the root window or a
    parent, fails on it while it looks up each window's colours. */
juce::Image grabWindowOfSize (const juce::String& display, juce::Point<int> size, const juce::File& file,
                              juce::Rectangle<int>& bounds, juce::String& failure)
{
    juce::ChildProcess search;

    if (! search.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name", "^",
                                            "getwindowgeometry", "--shell", "%@" })
        || ! search.waitForProcessToFinish (10000))
        return {};

    // Blocks of "WINDOW=", "X=", "Y=", "WIDTH=", "HEIGHT=" and "SCREEN=" lines.
    juce::String window;
    juce::StringArray lines;
    lines.addLines (search.readAllProcessOutput());

    for (int i = 0; i + 4 < lines.size(); ++i)
        if (lines[i].startsWith ("WINDOW=") && lines[i + 3] == "WIDTH=" + juce::String (size.x)
            && lines[i + 4] == "HEIGHT=" + juce::String (size.y))
            window = lines[i].substring (7);

    if (window.getLargeIntValue() <= 0)
    {
        failure = "no window of " + size.toString() + " among " + lines.joinIntoString (" ");
        return {};
    }

    file.deleteFile();
    juce::ChildProcess xwd;

    if (! xwd.start (juce::StringArray { "xwd", "-id", window, "-icmap", "-silent", "-display", display, "-out",
                                         file.getFullPathName() })
        || ! xwd.waitForProcessToFinish (20000) || xwd.getExitCode() != 0)
    {
        failure = "xwd failed: " + xwd.readAllProcessOutput();
        return {};
    }

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() < 100)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const auto field = [bytes] (int index) {
        const auto* f = bytes + index * 4;
        return (uint32_t) f[0] << 24 | (uint32_t) f[1] << 16 | (uint32_t) f[2] << 8 | (uint32_t) f[3];
    };

    const auto headerSize = field (0), format = field (2), width = field (4), height = field (5), byteOrder = field (7),
               bitsPerPixel = field (11), bytesPerLine = field (12), redMask = field (14), greenMask = field (15),
               blueMask = field (16), colours = field (19);
    const auto offset = (size_t) headerSize + (size_t) colours * 12;

    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0
        || offset + (size_t) bytesPerLine * height > data.getSize())
    {
        failure = "xwd wrote a picture of another form";
        return {};
    }

    bounds = { (int) field (22), (int) field (23), (int) width, (int) height };

    const auto channel = [] (uint32_t value, uint32_t mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++shift; }
        return (uint8_t) (((value >> shift) & mask) * 255 / std::max (1u, mask));
    };

    juce::Image picture (juce::Image::RGB, (int) width, (int) height, false);
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const auto* pixel = bytes + offset + (size_t) y * bytesPerLine + (size_t) x * (bitsPerPixel / 8);
            uint32_t value = 0;

            for (uint32_t i = 0; i < bitsPerPixel / 8; ++i)
                value |= (uint32_t) pixel[byteOrder == 0 ? i : bitsPerPixel / 8 - 1 - i] << (8 * i);

            pixels.setPixelColour ((int) x, (int) y, juce::Colour (channel (value, redMask), channel (value, greenMask),
                                                                   channel (value, blueMask)));
        }

    return picture;
}

/** What the lane's picture shows: the clip's frame number, `black` for a black
    picture, `unread` when the picture could not be read. The clip fills
    the renderer's bounds at its own aspect, centred. */
constexpr int black = -1, unread = -2;

struct Shown
{
    int code = unread;
    bool inPlayerWindow = false;
    /** The program's answer about the picture's place, for failure messages. */
    juce::String where;
};

Shown shownPicture (AppProcess& app, const juce::String& display)
{
    const auto reply = app.send ("preview 0", 5000);
    const auto bounds = boundsFromReply (reply);

    if (bounds.isEmpty())
        return { unread, false, reply };

    juce::Rectangle<int> windowBounds;
    juce::String failure;
    const auto window = grabWindowOfSize (display, { bounds.getWidth(), bounds.getHeight() }, app.home.getChildFile ("picture.xwd"),
                                          windowBounds, failure);

    if (! window.isValid())
        return { unread, false, reply + ": " + failure };

    const double aspect = 320.0 / 180.0;
    auto picture = bounds.toDouble();
    if (picture.getWidth() / picture.getHeight() > aspect)
        picture = picture.withSizeKeepingCentre (picture.getHeight() * aspect, picture.getHeight());
    else
        picture = picture.withSizeKeepingCentre (picture.getWidth(), picture.getWidth() / aspect);

    // The clip in the window's own coordinates.
    const auto area = (picture.toNearestIntEdges() - windowBounds.getPosition()).reduced (1).getIntersection (window.getBounds());

    if (area.getWidth() < 16 || area.getHeight() < 12)
        return { unread, false, reply + " / window " + windowBounds.toString() };

    const auto shown = window.getClippedImage (area).createCopy();
    double brightness = 0.0;
    int samples = 0;

    for (int y = 0; y < shown.getHeight(); y += 3)
        for (int x = 0; x < shown.getWidth(); x += 3, ++samples)
            brightness += shown.getPixelAt (x, y).getBrightness();

    const bool inPlayer = juce::StringArray::fromTokens (reply, " ", "")[5] == "1";
    return { brightness / std::max (1, samples) < 0.03 ? black : media_fixtures::readCode (shown), inPlayer, reply };
}

/** The frame at or before media time `seconds`. */
int frameAt (double seconds)
{
    return (int) std::floor (seconds * clipFps + 1.0e-9);
}

juce::ValueTree videoItemOf (const juce::ValueTree& project)
{
    for (const auto& track : project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode))
        if (track.hasType (IDs::videoTrackNode))
            return track.getChildWithName (IDs::contentSets).getChild (0).getChildWithName (IDs::videoFileNodeType);

    return {};
}

class EndToEndVideoOnJack : public EndToEndWithXInputOnJack
{
protected:
    void SetUp() override
    {
        EndToEndWithXInputOnJack::SetUp();

        if (HasFatalFailure())
            return;

        environment = onDisplayAndJack;
        environment.add ("LIBGL_ALWAYS_SOFTWARE=1");
    }

    juce::StringArray environment;
};
} // namespace

//==============================================================================
TEST_F (EndToEndVideoOnJack, TheFrameAtThePausedPositionShowsInThePreviewAndThePlayerWindowAndATrimSurvivesAReopen)
{
    const auto clip = media_fixtures::file ("clip25.mp4");
    ASSERT_TRUE (clip.existsAsFile()) << clip.getFullPathName();

    const auto file = savedNewProject ("Screen");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";

    // One visual media lane "Screen" whose item plays the whole clip from tick 960 (1 s
    // at the new project's 120 bpm); the video sidebar shown; the axis from tick 0.
    const auto guid = juce::Uuid().toString();
    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        emptiedRegularLanes (timeline).appendChild (
            laneWithItems (IDs::videoTrackNode, "Screen", { mediaItem (IDs::videoFileNodeType, guid, 960, clipSeconds, clip) }), nullptr);

        tree.setProperty (IDs::rightSidebarVisible, true, nullptr);
        tree.setProperty (IDs::rightSidebarType, 3, nullptr);
        viewFromTickZero (timeline);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }

    AppProcess app (home, {}, file.getFullPathName(), environment);
    ASSERT_TRUE (app.waitForProject (videoTimeoutMs));
    ASSERT_TRUE (waitForMappedWindow());

    Shown last;
    const auto lastShown = [&last] { return "shown " + juce::String (last.code) + " (" + last.where + ")"; };
    const auto shows = [&] (int code, bool inPlayerWindow) {
        testing_support::runMessageLoopUntil ([&] {
            last = shownPicture (app, display->name);
            return last.code == code && last.inPlayerWindow == inPlayerWindow;
        }, videoTimeoutMs);
        return last.code == code && last.inPlayerWindow == inPlayerWindow;
    };

    // Paused positions, seeking both ways across the 1 s GOPs: before the item, its
    // first frame, on into the second GOP, its last frame, back to the last frame of the
    // first GOP and the first of the second, after its end. Mid-frame positions.
    struct Stop
    {
        double seconds;
        int code;
    };

    const Stop stops[] = {
        { 0.5, black }, { 1.02, 0 }, { 2.62, 40 }, { 4.98, 99 }, { 1.98, 24 }, { 2.02, 25 }, { 5.5, black },
    };

    for (const auto& stop : stops)
    {
        SCOPED_TRACE (stop.seconds);
        ASSERT_EQ (app.send ("locate " + juce::String (stop.seconds)), "ok");
        ASSERT_TRUE (shows (stop.code, false)) << lastShown() << " at "
                                               << app.send ("position") << "\n" << videoItemOf (app.dump()).toXmlString();
    }

    // A start trim dragged by real input: pressed on the item's left edge, moved right
    // by about a second. The trim moves start and content start together.
    const auto item = boundsFromReply (app.send ("item-bounds " + guid));
    ASSERT_FALSE (item.isEmpty()) << app.send ("item-bounds " + guid);
    const int y = item.getY() + item.getHeight() * 3 / 4;
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (item.getX() + 2) + " " + juce::String (y)));
    settleApp (app);
    ASSERT_TRUE (xdotool ("mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (item.getX() + 20) + " " + juce::String (y)));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (item.getX() + 42) + " " + juce::String (y)));
    settleApp (app);
    ASSERT_TRUE (xdotool ("mouseup 1"));

    juce::ValueTree trimmed;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        trimmed = videoItemOf (app.dump());
        return (double) trimmed[IDs::contentStart] > 0.0;
    }, videoTimeoutMs)) << trimmed.toXmlString();

    const double startSeconds = (int) trimmed[IDs::startTicks] / 960.0, contentStart = trimmed[IDs::contentStart];
    EXPECT_NEAR (startSeconds - 1.0, contentStart, 1.0e-6) << "the trim moved the start by as much as the content start";

    // Half a second into the trimmed item, mid-frame.
    const double position = startSeconds + 0.52;
    const int trimmedCode = frameAt (contentStart + 0.52);
    ASSERT_EQ (app.send ("locate " + juce::String (position, 6)), "ok");
    EXPECT_TRUE (shows (trimmedCode, false)) << lastShown() << " after a trim to " << contentStart << " s";

    // "Window" > "Show Screen": the picture moves into the player window and shows the
    // same frame; Escape there brings it back to the sidebar.
    {
        MenuInput menus (app, display->name, videoTimeoutMs);
        ASSERT_TRUE (menus.clickToShow ("bar Window", "popup Show Screen"));

        // A click that a busy program did not take leaves the menu open: it is given again
        // while the item is still there (a later click elsewhere would land on it).
        bool taken = false;
        for (int attempt = 0; attempt < 3 && ! taken; ++attempt)
        {
            ASSERT_TRUE (menus.clickOn ("popup Show Screen"));
            taken = testing_support::runMessageLoopUntil ([&] { return ! app.send ("menu-bounds popup Show Screen", 5000).startsWith ("ok "); },
                                                          5000);
        }
        ASSERT_TRUE (taken) << "the menu stayed open";
    }

    EXPECT_TRUE (shows (trimmedCode, true)) << lastShown() << ", not in the player window";

    const auto player = boundsFromReply (app.send ("preview 0"));
    ASSERT_FALSE (player.isEmpty());
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (player.getCentreX()) + " " + juce::String (player.getCentreY())
                          + " click 1 key Escape"));
    EXPECT_TRUE (shows (trimmedCode, false)) << lastShown() << ", back in the sidebar";

    // Saved, then opened again in the same program as another project (a copy of the
    // saved one): the trim is read back and the same frame shows.
    ASSERT_EQ (app.send ("save"), "ok");
    const auto copy = projectFolder ("Screen again").getChildFile ("Screen again.qvp");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.copyFileTo (copy));
    ASSERT_EQ (app.send ("open " + copy.getFullPathName()), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return app.send ("state", 5000).startsWith ("ok " + copy.getFullPathName() + "|");
    }, videoTimeoutMs)) << app.send ("state");

    const auto reopened = videoItemOf (app.dump());
    EXPECT_EQ ((int) reopened[IDs::startTicks], (int) trimmed[IDs::startTicks]);
    EXPECT_DOUBLE_EQ ((double) reopened[IDs::contentStart], contentStart);

    ASSERT_EQ (app.send ("locate 1.02"), "ok");
    EXPECT_TRUE (shows (black, false)) << lastShown() << " before the trimmed item";
    ASSERT_EQ (app.send ("locate " + juce::String (position, 6)), "ok");
    EXPECT_TRUE (shows (trimmedCode, false)) << lastShown() << " after the reopen";
    EXPECT_TRUE (app.quit());
}
