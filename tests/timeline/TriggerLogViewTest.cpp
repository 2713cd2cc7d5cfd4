/*
 * Checks a message log and the view that shows it. Messages enter through the log's two logging
 * calls, are let in or dropped by its switches, and land in a ring of 1000 slots; a timer tick,
 * made by hand here, then brings the list of entries up to date. The fixture holds the log, the
 * settings node and the view, and build() has to run before anything that reaches into the view.
 * The checks read the log's count, entry bounds, scroll position and rendered pixels. The last
 * test uses the log without a view.
 */
#include "model/Identifiers.h"
#include "timeline/TriggerLogComponentVp.h"
#include "timeline/TriggerLogFont.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// The arguments are the ints 0, 1, 2 and so on. The address has to be a valid OSC pattern, because
// OSCAddressPattern throws on a malformed one.
juce::OSCMessage oscWithArguments (const juce::String& address, int numArguments)
{
    juce::OSCMessage m { juce::OSCAddressPattern (address) };

    for (int i = 0; i < numArguments; ++i)
        m.addInt32 (i);

    return m;
}

/** The log view in a real window (400 x 600), its settings node in a project tree. */
class TriggerLogViewTest : public ui_test::LookAndFeelTest
{
protected:
    TriggerLogViewTest()
    {
        root.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);
        // A ValueTree is a handle to a shared node, so what a test sets here is seen by the view,
        // and what a click changes is seen by the test.
        logSettings = root.getChildWithName (IDs::settingsNode).getOrCreateChildWithName (IDs::logSettings, nullptr);
    }

    // Called once per test, after presetting any property that the view should find in place.
    TriggerLogComponentVp& build()
    {
        view = std::make_unique<TriggerLogComponentVp> (log, transport, logSettings);
        view->setSize (400, 600);
        host = std::make_unique<ui_test::DesktopHost> (*view);
        return *view;
    }

    // Dereferences view, so build() has to come first; the same goes for tick(), centreOf() and
    // shownSlots().
    TriggerLogComponent& list() { return view->list; }

    /** One timer tick of the list. */
    void tick() { list().pollDisplay(); }

    juce::Point<float> centreOf (juce::Component& c)
    {
        return view->getLocalArea (&c, c.getLocalBounds()).getCentre().toFloat();
    }

    /** Slots whose entry is shown, top to bottom. */
    std::vector<int> shownSlots()
    {
        std::vector<std::pair<int, int>> byY;

        for (int i = 0; i < TriggerLog::capacity; ++i)
            if (list().getEntry (i).isVisible())
                byY.push_back ({ list().getEntry (i).getY(), i });

        // Pairs compare by y first, so the result is in screen order, not slot order. Once the
        // ring has wrapped, slot 0 can come last.
        std::sort (byY.begin(), byY.end());
        std::vector<int> slots;

        for (auto& p : byY)
            slots.push_back (p.second);

        return slots;
    }

    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree logSettings;
    TriggerLog log;
    std::atomic<int> transport { 1 }; // stopped
    // Members are destroyed in reverse order: the host goes first, then the view it shows, and
    // only then the transport, log and settings the view was built on.
    std::unique_ptr<TriggerLogComponentVp> view;
    std::unique_ptr<ui_test::DesktopHost> host;
};
} // namespace

//==============================================================================
TEST_F (TriggerLogViewTest, DefaultsLogOscBothWaysAndMidiOnlyOnceItsToggleIsClicked)
{
    logSettings.setProperty (IDs::logInput, false, nullptr); // kept as it is
    build();

    EXPECT_TRUE ((bool) logSettings[IDs::logOsc]);
    EXPECT_FALSE ((bool) logSettings[IDs::logMidi]);
    EXPECT_FALSE ((bool) logSettings[IDs::logInput]);
    EXPECT_TRUE ((bool) logSettings[IDs::logOutput]);
    // The preset logInput plus the three defaults that building the view filled in.
    EXPECT_EQ (logSettings.getNumProperties(), 4);

    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    // The first flag marks a message as received, the second says whether something took it. Of
    // these three, the note and the received /in are dropped, so only /a counts.
    log.logMidiMessage (false, true, 1000, "Out", note);
    log.logOscMessage (false, true, 1001, oscWithArguments ("/a", 0), 0x0A000005u, 9000);
    log.logOscMessage (true, true, 1002, oscWithArguments ("/in", 0), 0, 0);
    EXPECT_EQ (log.getNumWritten(), 1u) << "MIDI is off by default; inputs are off here";

    host->click (centreOf (view->inButton));
    host->click (centreOf (view->midiButton));
    EXPECT_TRUE ((bool) logSettings[IDs::logMidi]);
    EXPECT_TRUE ((bool) logSettings[IDs::logInput]);

    // The note needed the MIDI switch and /in the input switch. Both are on now, so the count goes
    // from 1 to 3.
    log.logMidiMessage (false, true, 1003, "Out", note);
    log.logOscMessage (true, true, 1004, oscWithArguments ("/in", 0), 0, 0);
    EXPECT_EQ (log.getNumWritten(), 3u);

    host->click (centreOf (view->oscButton));
    EXPECT_FALSE ((bool) logSettings[IDs::logOsc]);
    // Output is still on, but a message has to pass both its type and its direction switch, so the
    // count stays at 3.
    log.logOscMessage (false, true, 1005, oscWithArguments ("/b", 0), 0, 0);
    EXPECT_EQ (log.getNumWritten(), 3u);
}

TEST_F (TriggerLogViewTest, HeightsGapsAndTheListHeightFollowTheEntries)
{
    build();
    // Changed in the tree after the build and without a click. The log has to pick this up, or the
    // note below would be dropped and the blob message would move up to slot 2.
    logSettings.setProperty (IDs::logMidi, true, nullptr);

    log.logOscMessage (false, true, 1000, oscWithArguments ("/none", 0), 0, 0);
    log.logOscMessage (false, true, 1001, oscWithArguments ("/three", 3), 0, 0);
    log.logMidiMessage (true, true, 1002, "Pads", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    juce::OSCMessage withBlob { juce::OSCAddressPattern ("/blob") };
    withBlob.addBlob (juce::MemoryBlock (4, true));
    withBlob.addInt32 (7);
    log.logOscMessage (false, true, 1003, withBlob, 0, 0);
    tick();

    struct Case { int slot, y, height; };
    // An OSC entry is 60 px plus 20 per argument, a MIDI entry 55, and each is followed by a 10 px
    // gap. Slot 1 starts at 60 + 10 = 70 and is 60 + 3 * 20 = 120 high, slot 2 starts at 70 + 120
    // + 10 = 200, and slot 3 at 200 + 55 + 10 = 265. The blob counts as an argument, so slot 3 is
    // 60 + 2 * 20 = 100 high.
    const Case cases[] = { { 0, 0, 60 }, { 1, 70, 120 }, { 2, 200, 55 }, { 3, 265, 100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slot);
        EXPECT_EQ (list().getEntry (c.slot).getBounds(), juce::Rectangle<int> (0, c.y, list().getWidth(), c.height));
    }

    // The gap after the last entry is counted too: 265 + 100 + 10 = 375.
    EXPECT_EQ (log.ring.getTotalHeight(), 375);
    EXPECT_EQ (list().getHeight(), 375);
    EXPECT_EQ (list().getWidth(), view->viewport.getWidth()) << "no scroll bar for 375 px in 530";

    // An argument of another type leaves its 20 px row empty: no type pill at row 0.
    auto& blobEntry = list().getEntry (3);
    const auto image = ui_test::render (blobEntry);
    // Argument rows start at y 55, 20 px apart, and 11 px down is about mid-row. Row 0 shows bare
    // background, while the int in row 1 still gets its violet pill.
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (8, 55 + 11), juce::Colour (0xff0f0f14), 2));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (8, 75 + 11), juce::Colour (0xffee82ee), 2));
}

// Messages 0 to 999 fill the slots of the same number, and message 1000 wraps round to slot 0.
// Position follows age, so the list then starts with slot 1.
TEST_F (TriggerLogViewTest, TheThousandAndFirstMessageReplacesTheOldestInSlotZero)
{
    build();

    for (int i = 0; i < 1001; ++i)
        log.logOscMessage (false, true, 10'000 + i, oscWithArguments ("/m/" + juce::String (i), 0), 0, 0);

    tick();
    const auto slots = shownSlots();
    ASSERT_EQ (slots.size(), 1000u);
    EXPECT_EQ (list().getEntry (0).data.oscAddress, "/m/1000");
    EXPECT_EQ (slots.front(), 1) << "the oldest left is message 1";
    EXPECT_EQ (slots.back(), 0) << "the newest, at the bottom";
    // The replaced entry's 70 px have to leave the total when the new one's are added, or it would
    // read 70070.
    EXPECT_EQ (list().getHeight(), 1000 * 70);
    EXPECT_EQ (log.ring.getTotalHeight(), 1000 * 70);
}

TEST_F (TriggerLogViewTest, ClearEmptiesAndHidesTheListUntilTheNextTickAndRestartsAtSlotZero)
{
    build();

    for (int i = 0; i < 5; ++i)
        log.logOscMessage (false, true, 1000 + i, oscWithArguments ("/x", 1), 0, 0);

    tick();
    ASSERT_EQ (shownSlots().size(), 5u);

    host->click (centreOf (view->clearButton));
    // Clearing empties the log at once, ahead of the next tick. With the list hidden, no old
    // entries show in between.
    EXPECT_FALSE (list().isVisible());
    EXPECT_EQ (log.ring.getTotalHeight(), 0);
    EXPECT_TRUE (log.copyEntries().empty());

    tick();
    EXPECT_TRUE (list().isVisible());
    EXPECT_TRUE (shownSlots().empty());
    EXPECT_EQ (list().getHeight(), 0);

    log.logOscMessage (false, true, 2000, oscWithArguments ("/after", 0), 0, 0);
    tick();
    // The earlier messages used slots 0 to 4, so slot 0 shows that writing started over and did
    // not carry on at 5.
    EXPECT_EQ (shownSlots(), std::vector<int> { 0 });
    EXPECT_EQ (list().getEntry (0).data.oscAddress, "/after");
}

TEST_F (TriggerLogViewTest, TheViewFollowsTheNewestEntryOnlyWhileAtTheBottom)
{
    build();

    const auto append = [this] (int count)
    {
        // Static, so the numbering runs on from one call to the next and the third argument keeps
        // rising.
        static int n = 0;

        for (int i = 0; i < count; ++i, ++n)
            log.logOscMessage (false, true, 1000 + n, oscWithArguments ("/f", 0), 0, 0);

        tick();
    };

    append (20); // 1400 px in a 530 px viewport
    auto& viewport = view->viewport;
    // The lowest scroll position is content height minus view height, here 1400 - 530 = 870.
    EXPECT_EQ (viewport.getViewPositionY(), list().getHeight() - viewport.getViewHeight());
    EXPECT_EQ (list().getWidth(), viewport.getWidth() - viewport.getScrollBarThickness());

    append (3);
    EXPECT_EQ (viewport.getViewPositionY(), list().getHeight() - viewport.getViewHeight()) << "followed";

    // Scrolled up by the operator: new entries leave the view where it is.
    host->wheel (centreOf (viewport), 0.0f, 1.0f);
    const int scrolledTo = viewport.getViewPositionY();
    // Guards the next check: within 10 px of the bottom the view would rightly follow.
    ASSERT_LT (scrolledTo, list().getHeight() - viewport.getViewHeight() - 10);

    append (3);
    // The list grew from 23 to 26 entries, 1610 to 1820 px, yet the distance from the top is
    // unchanged.
    EXPECT_EQ (viewport.getViewPositionY(), scrolledTo);

    // Back within 10 px of the bottom: it follows again.
    viewport.setViewPosition (0, list().getHeight() - viewport.getViewHeight() - 8);
    // Nearness to the bottom is judged against the old height: the view is 8 px short of the old
    // bottom, but would be 8 + 70 = 78 px short of the new one.
    append (1);
    EXPECT_EQ (viewport.getViewPositionY(), list().getHeight() - viewport.getViewHeight());
}

//==============================================================================
TEST_F (TriggerLogViewTest, EntriesShowSourceDirectionAndTheMessageInTheEmbeddedMonoFont)
{
    build();
    logSettings.setProperty (IDs::logMidi, true, nullptr);

    log.logOscMessage (true, true, 1000, oscWithArguments ("/in", 0), 0, 0);
    log.logOscMessage (false, true, 1001, oscWithArguments ("/out", 0), 0x0A000005u, 9000);
    log.logMidiMessage (true, false, 1002, "Pads", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // MIDI treats a note-on with velocity 0 as a note-off, and the entry's text has to say so.
    log.logMidiMessage (true, true, 1003, "Pads", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));
    tick();

    EXPECT_EQ (list().getEntry (0).data.source, "") << "a received OSC message has no source";
    // The address is packed with its first part in the top byte: 0x0A, 0x00, 0x00, 0x05 gives
    // 10.0.0.5.
    EXPECT_EQ (list().getEntry (1).data.source, "10.0.0.5 : 9000");

    // Arrows: received points left, orange when nothing took it, light green when
    // something did; sent points right in grey. Pixels inside the arrow heads.
    struct ArrowCase { int slot; int x; juce::uint32 colour; };
    const ArrowCase arrows[] = { { 2, 7, 0xffffa500 }, { 3, 7, 0xff90ee90 }, { 1, 18, 0xffb4b4b4 } };

    for (const auto& c : arrows)
    {
        SCOPED_TRACE (c.slot);
        const auto image = ui_test::render (list().getEntry (c.slot));
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (c.x, 12), juce::Colour (c.colour), 40));
    }

    // The message line, drawn in DejaVu Sans Mono taken from the program itself.
    auto typeface = getTriggerLogMonoTypeface();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "DejaVu Sans Mono");
    const juce::Font mono = juce::Font (typeface).withHeight (14.0f);
    // Equal widths for a narrow and a wide letter show that a fixed-width face is in use and not a
    // proportional fallback.
    EXPECT_EQ (mono.getStringWidthFloat ("iiii"), mono.getStringWidthFloat ("WWWW"));

    struct TextCase { int slot; const char* text; };
    const TextCase texts[] = { { 2, "Note on C3 Velocity 100 Channel 1" }, { 3, "Note off C3 Velocity 0 Channel 1" },
                               { 1, "/out" } };

    for (const auto& c : texts)
    {
        SCOPED_TRACE (c.text);
        auto& entry = list().getEntry (c.slot);
        const int w = entry.getWidth();
        // Only the message line is compared: a strip 25 px high from y 25, inset 10 px on both
        // sides.
        const auto shown = ui_test::render (entry).getClippedImage ({ 10, 25, w - 20, 25 });
        const auto expected = ui_test::draw (w - 20, 25, [&] (juce::Graphics& g)
        {
            // The reference needs the entry's own background colour, because the smoothed edges of
            // the letters blend into it.
            g.fillAll (juce::Colour (0xff0f0f14));
            g.setColour (juce::Colours::white);
            g.setFont (mono);
            g.drawText (c.text, 0, 0, w - 20, 25, juce::Justification::centredLeft, true);
        });
        // A clipped image still shares the pixels of the full render; the copy is an image of its
        // own, the same size as the reference.
        EXPECT_TRUE (ui_test::sameImage (shown.createCopy(), expected));
    }
}

TEST (TriggerLog, LongMessagesAreKeptCutToFitAndArgumentsTurnIntoText)
{
    // No settings node is involved here: the log accepts OSC from the start, while MIDI has to be
    // switched on in the ring further down.
    TriggerLog log;
    const auto longText = juce::String::repeatedString ("\xc3\xa9", 400); // 800 bytes of two-byte characters
    juce::OSCMessage m { juce::OSCAddressPattern ("/cue") };
    m.addFloat32 (0.5f);
    m.addInt32 (-42);
    m.addString ("  padded  ");

    for (int i = 0; i < 3; ++i)
        m.addString (juce::CharPointer_UTF8 (longText.toRawUTF8()));

    log.logOscMessage (false, true, 5, m, 0x7F000001u, 8000);

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_TRUE (e.cut);
    EXPECT_EQ (e.oscAddress, "/cue");
    // Six arguments go in. The three short ones and at least part of the first long string have to
    // survive, but not all six.
    ASSERT_GE (e.oscArguments.size(), 4u);
    EXPECT_LT (e.oscArguments.size(), 6u);
    EXPECT_EQ (e.oscArguments[0].text, juce::String (0.5f));
    EXPECT_EQ (e.oscArguments[1].text, "-42");
    EXPECT_EQ (e.oscArguments[2].text, "padded");
    // A cut in the middle of a two-byte character would leave a broken one, and the text would no
    // longer be a prefix of the original.
    EXPECT_TRUE (longText.startsWith (e.oscArguments[3].text)) << "cut at a whole character";
    // The height counts the arguments kept, not those sent: four kept give 60 + 4 * 20 = 140.
    EXPECT_EQ (e.entryHeight, 60 + 20 * (int) e.oscArguments.size());
    EXPECT_EQ (e.source, "127.0.0.1 : 8000");

    // A SysEx longer than a record is kept by its first bytes.
    log.ring.logMidi = true;
    std::vector<juce::uint8> sysex (1000, 0x11);
    // The call wraps the 1000 data bytes in a start and an end byte, so 1002 are offered and
    // bodyCapacity of them are kept.
    log.logMidiMessage (false, true, 6, "Out", juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()));
    const auto midi = log.copyEntries();
    ASSERT_EQ (midi.size(), 2u);
    EXPECT_TRUE (midi[1].cut);
    EXPECT_EQ (midi[1].midiMessage->getRawDataSize(), TriggerLogRecord::bodyCapacity);
    EXPECT_EQ (midi[1].entryHeight, 55);
}
