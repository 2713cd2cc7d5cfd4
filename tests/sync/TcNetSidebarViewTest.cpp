// The TCNet sidebar on screen: its layout, the master line, the decks' fields and
// colours by sampled pixels, fading, hover and the selecting click, driven through a
// real window's peer.

#include "sync/TcNetDeckRig.h"

#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using testing_support::runMessageLoopUntil;
using R = juce::Rectangle<int>;

/** Pixels of `image` within `area` of `colour` (within `tolerance`) and at least
    `minAlpha` opaque: text or lines drawn in that colour over nothing (an edge pixel of
    a glyph keeps the colour at a lower alpha). */
int inkPixels (const juce::Image& image, R area, juce::Colour colour, int tolerance = 10, int minAlpha = 100)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() >= minAlpha && ui_test::colourNear (p.withAlpha (colour.getAlpha()), colour, tolerance))
                ++count;

    return count;
}

/** Pixels within `area` brighter in every channel than `level`: white text over a
    darker fill. */
int brightPixels (const juce::Image& image, R area, int level = 150)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > level && p.getGreen() > level && p.getBlue() > level)
                ++count;

    return count;
}

/** The deck `k` of a sidebar painted on its own, into a transparent image. */
juce::Image renderDeck (TcNetSidebar& sidebar, int k)
{
    auto& deck = sidebar.getDeck (k);
    return ui_test::render (sidebar).getClippedImage (deck.getBounds());
}

/** A layer in use playing the track "Intro" (set 0) by "Artist" at 12.5 s. */
void feedPlayingLayer (TcNetDeck& deck, float bpm, const juce::String& title = "Intro")
{
    deck.setLayerSource (1);
    deck.setTrackTitle (title);
    deck.setTrackArtist ("Artist");
    deck.setLayerName ("Deck A");
    deck.layerStatusArrived (3);
    deck.layerTimeArrived (12.5, 1000);
    deck.setBpm (bpm);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.title == title && deck.artist == "Artist" && deck.layerName == "Deck A"; }));
}

const juce::Colour white { 0xffffffff }, grey { 0xffc8c8c8 };
} // namespace

//==============================================================================
TEST (DeckSidebar, LaysTheDecksOutForItsHeight)
{
    DeckRig rig;
    auto& sidebar = *rig.sidebar;

    // Deck height H/4 - 20 and a gap of (H - 50 - 4h)/4 (always 7.5), the first deck half
    // a gap below the 50 px header; every position truncated.
    struct Case { int height; int deckHeight; int tops[4]; };
    const Case cases[] {
        { 600, 130, { 53, 191, 328, 466 } },
        { 700, 155, { 53, 216, 378, 541 } },
        { 400, 80, { 53, 141, 228, 316 } },
        { 1001, 230, { 53, 291, 529, 767 } },
        { 60, 0, { 53, 56, 58, 61 } }, // shorter than four decks: empty decks, never negative heights
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        sidebar.setSize (300, c.height);

        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (sidebar.getDeck (k).getBounds(), R (10, c.tops[k], 280, c.deckHeight)) << "deck " << k;
    }
}

TEST (DeckSidebar, PaintsTheLampAndTheMasterLine)
{
    DeckRig rig;
    auto& sidebar = *rig.sidebar;
    auto& node = sidebar.getNode();
    sidebar.setSize (400, 600);

    // Not connected: an orange-to-yellow lamp and "NOT CONNECTED" in grey, nothing at the right.
    auto image = ui_test::render (sidebar);
    const auto lamp = image.getPixelAt (18, 25);
    EXPECT_TRUE (lamp.getRed() == 255 && lamp.getBlue() < 40 && lamp.getGreen() > 165) << lamp.toDisplayString (true);
    EXPECT_GT (inkPixels (image, { 40, 10, 150, 30 }, grey), 20);
    EXPECT_TRUE (ui_test::isBlank (image.getClippedImage ({ 200, 0, 200, 45 })));

    node.masterConnected = true;
    node.masterName = "Mixer";
    node.masterVendor = "Vendor";
    node.masterDevice = "Device";
    node.masterAddress = "127.0.0.1";
    image = ui_test::render (sidebar);

    // Connected: a green lamp, the name in white, vendor, device and address in grey
    // right-aligned at the far side.
    const auto green = image.getPixelAt (18, 25);
    EXPECT_TRUE (green.getGreen() > green.getRed() + 60 && green.getGreen() > green.getBlue() + 60) << green.toDisplayString (true);
    EXPECT_GT (inkPixels (image, { 40, 10, 100, 30 }, white), 20);
    EXPECT_EQ (inkPixels (image, { 40, 10, 100, 30 }, grey), 0);
    EXPECT_GT (inkPixels (image, { 200, 10, 180, 15 }, grey, 40), 5) << "vendor and device";
    EXPECT_GT (inkPixels (image, { 200, 25, 180, 15 }, grey, 40), 5) << "address";
    EXPECT_EQ (inkPixels (image, { 380, 0, 20, 45 }, grey, 40), 0) << "right-aligned 20 px from the edge";
}

TEST (DeckSidebar, TheButtonAreaShowsTheLayersStateNormalAndHighlighted)
{
    DeckRig rig;
    auto& sidebar = *rig.sidebar;
    sidebar.setSize (400, 600);
    auto& deck = sidebar.getDeck (1);
    deck.setTrackTitle ("Intro"); // opaque: the title names a set
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.getAlpha() == 1.0f; }));

    struct Case { int source, status; juce::uint32 normal, highlighted; };
    const Case cases[] {
        { -1, 3, 0xff323232, 0xff3c3c3c }, // layer not in use: grey whatever the state
        { 9, 3, 0xff323232, 0xff3c3c3c },
        { 1, 3, 0xff32c832, 0xff3cd23c },
        { 8, 4, 0xffc89632, 0xffd2a03c },
        { 2, 8, 0xffc832c8, 0xffd23cd2 },
        { 2, 5, 0xff323264, 0xff3c3c6e },
        { 2, 0, 0xff323264, 0xff3c3c6e },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + "/" + juce::String (c.status));
        deck.setLayerSource (c.source);
        deck.layerStatusArrived (c.status);

        for (const bool highlighted : { false, true })
        {
            deck.selected = highlighted;
            const auto image = renderDeck (sidebar, 1);
            EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (20, 20), juce::Colour (highlighted ? c.highlighted : c.normal)));
            EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (20, image.getHeight() - 40), juce::Colour (highlighted ? c.highlighted : c.normal)));
        }
    }
}

TEST (DeckSidebar, ADeckInUseShowsItsFieldsAndSpeedAndTempoOnlyFrom131Pixels)
{
    DeckRig rig;
    auto& sidebar = *rig.sidebar;
    auto& deck = sidebar.getDeck (0);
    feedPlayingLayer (deck, 128.0f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.getAlpha() == 1.0f; }));

    // Sidebar heights giving decks of 155, 131, 130 and 230 px.
    struct Case { int sidebarHeight; bool speedShown; };
    for (const Case c : { Case { 700, true }, Case { 605, true }, Case { 600, false }, Case { 1001, true } })
    {
        sidebar.setSize (400, c.sidebarHeight);
        const int h = deck.getHeight();
        SCOPED_TRACE (h);
        const auto image = renderDeck (sidebar, 0);

        // The set bar in set 0's colour, one title line and one artist line high.
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, 12), juce::Colour (DeckRig::setColours[0])));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, 40 + 17), juce::Colour (DeckRig::setColours[0])));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, 40 + 19), juce::Colour (0)));
        // Title in white, artist in grey below it, the time and the layer name in white.
        EXPECT_GT (inkPixels (image, { 120, 10, 255, 30 }, white), 20) << "title";
        EXPECT_GT (inkPixels (image, { 120, 40, 255, 18 }, grey, 30), 5) << "artist";
        EXPECT_EQ (inkPixels (image, { 120, 40, 255, 18 }, white, 3), 0) << "the artist is not white";
        EXPECT_GT (inkPixels (image, { 110, h - 35, 270, 30 }, white), 20) << "time";
        EXPECT_GT (brightPixels (image, { 0, h - 25, 100, 20 }), 5) << "layer name";

        // Speed and tempo texts and the separator only from 131 px.
        const int speedInk = inkPixels (image, { 102, h - 60, 40, 20 }, white);
        const int tempoInk = inkPixels (image, { 162, h - 60, 75, 20 }, white);
        const int separator = inkPixels (image, { 155, h - 56, 4, 12 }, juce::Colour (0xff3c3c3c), 12, 60);
        EXPECT_EQ (speedInk > 5, c.speedShown);
        EXPECT_EQ (tempoInk > 5, c.speedShown);
        EXPECT_EQ (separator > 0, c.speedShown);
    }

    // A tempo of 0 shows neither tempo text nor separator; the speed stays.
    deck.setBpm (0.0f);
    sidebar.setSize (400, 700);
    const int h = deck.getHeight();
    const auto image = renderDeck (sidebar, 0);
    EXPECT_GT (inkPixels (image, { 102, h - 60, 40, 20 }, white), 5);
    EXPECT_EQ (inkPixels (image, { 162, h - 60, 75, 20 }, white), 0);
    EXPECT_EQ (inkPixels (image, { 150, h - 60, 12, 20 }, juce::Colour (0xff3c3c3c), 12, 60), 0);

    // A layer not in use shows only its number.
    deck.setLayerSource (-1);
    const auto idle = renderDeck (sidebar, 0);
    EXPECT_TRUE (ui_test::isBlank (idle.getClippedImage ({ 102, 2, 270, h - 4 })));
}

TEST (DeckSidebar, TitlesWrapOnlyInTallDecksWithATextColumn)
{
    // Lines of a text of this width in a deck of this size; the column is W - 120.
    struct Case { float textWidth; int w, h; int lines; };
    const Case cases[] {
        { 500.0f, 400, 179, 1 },  // below 180 px: one line whatever the width
        { 500.0f, 400, 180, 2 },
        { 280.0f, 400, 180, 1 },  // exactly the column
        { 280.5f, 400, 180, 2 },  // a fraction of a pixel more
        { 1.0e30f, 400, 300, 2 }, // never more than two
        { 0.0f, 400, 300, 1 },
        { 500.0f, 121, 300, 2 },
        { 500.0f, 120, 300, 1 },  // no column: one line, no division by zero
        { 500.0f, 60, 300, 1 },   // nor by a negative width
        { 500.0f, 0, 300, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TcNetDeck::textLineCount (c.textWidth, c.w, c.h), c.lines) << c.textWidth << " in " << c.w << "x" << c.h;

    // On screen: decks 140 and 120 px wide and 230 px high with a long title; the set bar
    // (what such a deck still shows of its track column) is as high as the title's lines.
    DeckRig rig;
    auto& sidebar = *rig.sidebar;
    auto& deck = sidebar.getDeck (0);
    const juce::String title ("A title far too long for any column of these decks");
    rig.tree.masterSets.getChild (0).setProperty (IDs::name, title, nullptr);
    feedPlayingLayer (deck, 0.0f, title);
    deck.setTrackArtist ({});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.artist.isEmpty() && deck.setIndex.load() == 0; }));

    for (const int deckWidth : { 140, 120 })
    {
        SCOPED_TRACE (deckWidth);
        sidebar.setSize (deckWidth + 20, 1001);
        const auto image = renderDeck (sidebar, 0);
        const int barBottom = 10 + 25 * (deckWidth > 120 ? 2 : 1) + 5;
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, barBottom - 2), juce::Colour (DeckRig::setColours[0])));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, barBottom + 2), juce::Colour (0)));
    }
}

TEST (DeckSidebar, ADeckWhoseTitleNamesNoSetIsFadedWithAGreySetBar)
{
    DeckRig rig;
    auto& sidebar = *rig.sidebar;
    sidebar.setSize (400, 700);
    auto& deck = sidebar.getDeck (2);
    feedPlayingLayer (deck, 120.0f, "Unknown");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.title == "Unknown"; }));

    auto image = renderDeck (sidebar, 2);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (20, 20), juce::Colour (0xff32c832).withAlpha (0.6f), 3));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, 12), juce::Colour (0xff323232).withAlpha (0.6f), 3));

    // Naming a set after the title re-maps the deck: opaque, the set's colour.
    rig.tree.masterSets.getChild (1).setProperty (IDs::name, "Unknown", nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.getAlpha() == 1.0f; }));
    image = renderDeck (sidebar, 2);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (20, 20), juce::Colour (0xff32c832)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, 12), juce::Colour (DeckRig::setColours[1])));

    // And back to faded when the set is renamed away.
    rig.tree.masterSets.getChild (1).setProperty (IDs::name, "Other", nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.getAlpha() == 0.6f; }));
}

TEST (DeckSidebar, HoverHighlightsTheButtonAreaAndAClickThereSelectsTheDeck)
{
    DeckRig rig;
    auto& sidebar = *rig.sidebar;
    sidebar.setSize (400, 700);
    ui_test::DesktopHost host (sidebar);
    auto& deck0 = sidebar.getDeck (0);
    auto& deck2 = sidebar.getDeck (2);
    const auto at = [&] (TcNetDeck& deck, int x, int y) { return sidebar.getLocalPoint (&deck, juce::Point<int> (x, y)).toFloat(); };
    const auto buttonColour = [&] (int k) { return renderDeck (sidebar, k).getPixelAt (20, 20); };
    // A faded deck's colours are drawn at 60 %: compare against the deck's own alpha.
    const auto idle = juce::Colour (0xff323232).withAlpha (0.6f), lit = juce::Colour (0xff3c3c3c).withAlpha (0.6f);

    struct Step { const char* what; juce::Point<float> where; bool hovered0, hovered2; };
    const Step steps[] {
        { "over deck 1's button", at (deck0, 50, 40), true, false },
        { "its right edge", at (deck0, 99, 40), true, false },
        { "the track area", at (deck0, 100, 40), false, false },
        { "deck 3's button", at (deck2, 5, 5), false, true },
        { "the header", { 200.0f, 20.0f }, false, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        host.move (step.where);
        EXPECT_EQ (deck0.hovered, step.hovered0);
        EXPECT_EQ (deck2.hovered, step.hovered2);
        EXPECT_TRUE (ui_test::colourNear (buttonColour (0), step.hovered0 ? lit : idle, 3));
        EXPECT_TRUE (ui_test::colourNear (buttonColour (2), step.hovered2 ? lit : idle, 3));
    }

    // Deck 1 is the selected deck by default: the bright border, without highlight.
    const auto border = [&] (int k) { return renderDeck (sidebar, k).getPixelAt (200, 0); };
    EXPECT_TRUE (ui_test::colourNear (border (0), grey.withAlpha (0.6f), 3));
    EXPECT_FALSE (ui_test::colourNear (border (2), grey.withAlpha (0.6f), 3));

    // Clicks: only a left click in the button area selects, without undo, and a second
    // click on the same deck notifies no one.
    juce::UndoManager undo;
    auto* const previousUndo = std::exchange (globalUndoManager, &undo);
    struct Counter : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { count += id == IDs::selectedDeck; }
        int count = 0;
    } counter;
    rig.settings.addListener (&counter);

    host.click (at (deck2, 150, 40));
    host.click (at (deck2, 50, 40), juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (rig.settings.hasProperty (IDs::selectedDeck)) << "neither the track area nor a right click";

    host.click (at (deck2, 50, 40));
    EXPECT_EQ (rig.settings[IDs::selectedDeck], juce::var (2));
    EXPECT_EQ (sidebar.getSelectedDeck(), &deck2);
    EXPECT_TRUE (deck2.selected);
    EXPECT_FALSE (deck0.selected);
    EXPECT_TRUE (ui_test::colourNear (border (2), grey.withAlpha (0.6f), 3));
    EXPECT_FALSE (ui_test::colourNear (border (0), grey.withAlpha (0.6f), 3));
    host.move ({ 200.0f, 20.0f });
    EXPECT_TRUE (ui_test::colourNear (buttonColour (2), lit, 3)) << "the selected deck stays highlighted";

    host.click (at (deck2, 60, 60));
    EXPECT_EQ (counter.count, 1);
    EXPECT_FALSE (undo.canUndo());

    rig.settings.removeListener (&counter);
    globalUndoManager = previousUndo;
}
