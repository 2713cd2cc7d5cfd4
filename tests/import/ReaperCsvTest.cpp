/*
 * Feeds small CSV texts through ReaperCsvData, which splits them into columns and rows, and then
 * through importReaperCsvRows, which turns rows into timeline items. Parsing keeps the fields as
 * written, quotes included; times, colours and names are interpreted during the import. importInto
 * joins the two stages with a fixed tempo, so that the expected ticks can be worked out by hand.
 */
#include "import/ReaperCsv.h"
#include "model/Identifiers.h"

#include "../support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A file on disk with exactly these bytes. */
juce::File csvFile (const juce::String& name, const std::string& bytes)
{
    // Static, so the folder is prepared once and shared by the calls that follow.
    static const auto folder = testing_support::freshFolder ("reaper_csv");
    const auto file = folder.getChildFile (name);
    // The length is passed along, so NUL bytes are written too. For zero bytes JUCE deletes the
    // file and writes nothing, so asking for "gone.csv" with no content yields a path to a file
    // that does not exist.
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

/** 120 bpm throughout: 960 ticks per second. */
int ticksAt120 (double seconds)
{
    // Rounds down: 1.48 s gives 1420.8 and so 1420. The small addition keeps a product that lands
    // just below a whole tick through floating-point error from losing that tick.
    return (int) std::floor (seconds * 960.0 + 0.00001);
}

struct Imported
{
    bool ok = false;
    juce::ValueTree regular;
    juce::StringArray unplaced;

    // Takes the first content set of the track, which is enough for a track the import has just
    // made. If track or set is missing, the result is an invalid tree without children.
    juce::ValueTree items (int track) const
    {
        return regular.getChild (track).getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
    }
};

// The choices come in by value, so the caller's own stay untouched, while `regular` is a handle
// and the import writes into the caller's tree. With no target chosen, a new track is added to it.
Imported importInto (const ReaperCsvData& data, ReaperCsvChoices choices, juce::ValueTree regular = juce::ValueTree (IDs::regularTracksNode))
{
    Imported result;
    result.regular = regular;
    choices.regularTracks = regular;
    choices.secondsToTicks = ticksAt120;
    result.ok = importReaperCsvRows (data, choices, nullptr, result.unplaced);
    return result;
}

//==============================================================================
TEST (ReaperCsv, LinesEndInEveryWayQuotedCommasStayInOneFieldAndWrongFieldCountsAreSkipped)
{
    // Six columns. Of the five lines below, "M3" has seven fields and the empty one has none, so
    // three rows remain; "M4" counts as six because the fields after its last commas are empty but
    // present.
    const std::string header = "#,NAME,Start,End,Length,Color";
    const std::string lines[] {
        "M1,\"Intro, part one\",0:01.000,,,FF0000",
        "R2,Verse,0:02.000,0:04.000,0:02.000,00ff00",
        "M3,Too,many,fields,here,x,y",
        "",
        "M4,Last,0:03.500,,,",
    };

    for (const auto& [end, why] : std::initializer_list<std::pair<std::string, const char*>> {
             { "\n", "LF" }, { "\r", "CR" }, { "\r\n", "CR LF" }, { std::string (1, '\0'), "NUL" } })
    {
        std::string bytes = header;
        for (const auto& line : lines)
            bytes += end + line; // the last line has no end

        const auto data = ReaperCsvData::read (csvFile ("markers.csv", bytes));
        EXPECT_EQ (data.columns.joinIntoString ("|"), "#|name|start|end|length|color") << why;
        ASSERT_EQ (data.rows.size(), 3u) << why;
        // The quotes are still there after parsing; the import removes them later.
        EXPECT_EQ (data.rows[0].at ("name"), "\"Intro, part one\"") << why;
        EXPECT_EQ (data.rows[2].at ("name"), "Last") << why;
        EXPECT_EQ (data.rows[2].at ("color"), "") << why;
    }

    // Empty fields count, also the one after the last comma, but an empty line has no fields at
    // all. Blanks around a field are kept.
    EXPECT_EQ (ReaperCsvData::splitLine ("a,,b,").size(), 4);
    EXPECT_EQ (ReaperCsvData::splitLine ("").size(), 0);
    EXPECT_EQ (ReaperCsvData::splitLine ("\"a,b\" , c").joinIntoString ("|"), "\"a,b\" | c");

    const auto repeated = ReaperCsvData::parse ("name,start,name\nfirst,1,second", 30);
    EXPECT_EQ (repeated.rows.at (0).at ("name"), "second") << "a repeated column keeps the later field";

    EXPECT_TRUE (ReaperCsvData::read (csvFile ("gone.csv", "")).rows.empty());
    EXPECT_TRUE (ReaperCsvData::read (juce::File ("/nonexistent/markers.csv")).rows.empty());
}

TEST (ReaperCsv, TimesFollowTheFrameRateOffsetAndSpanningAndColoursNeedSixHexDigits)
{
    // The rows cover a missing end, an end after the start, an end before it, and an end that is
    // no readable time. Both ways of writing a time occur, with frames and with decimals.
    const auto data = ReaperCsvData::read (csvFile ("times.csv",
        "#,Name,Start,End,Color\n"
        "M1,\"A, quoted\",00:00:01:12,,FF0000\n"
        "M2,B,1:02.500,1:04.000,zzzzzz\n"
        "R3,C,00:00:03:00,00:00:02:00,#FF0000\n"
        "M4,D,00:00:03:00,9,00ff00"));
    ASSERT_EQ (data.rows.size(), 4u);

    struct Case
    {
        int fps;
        double offset;
        bool span;
        std::vector<std::pair<int, int>> expected; // start, duration per item, in import order
        const char* why;
    };

    // Without spanning, an end that is missing or unreadable gives 480 ticks and an end before the
    // start gives 60. The start moves with frame rate and offset: 12 frames at 25 fps are 0.48 s,
    // so the first item starts at 1420, or with 10 s added at 11020. With spanning, the duration
    // is the distance to the next start: 2880 - 1344 = 1536.
    const Case cases[] {
        { 1, 0.0, false, { { 1420, 480 }, { 60000, 1440 }, { 2880, 60 }, { 2880, 480 } }, "25 fps: 1.48 s; ends: none, 1.5 s later, before the start, too short" },
        { 1, 10.0, false, { { 11020, 480 }, { 69600, 1440 }, { 12480, 60 }, { 12480, 480 } }, "with the playhead at 10 s" },
        { 0, 0.0, false, { { 1440, 480 }, { 60000, 1440 }, { 2880, 60 }, { 2880, 480 } }, "24 fps: 1.5 s" },
        { 3, 0.0, true, { { 1344, 1536 }, { 2880, 480 }, { 2880, 57120 }, { 60000, 1440 } },
          "spanning at 30 fps: start order, equal starts give 480, the last follows its end" },
    };

    for (const auto& c : cases)
    {
        ReaperCsvChoices choices;
        choices.newTrackName = "times";
        choices.fpsType = c.fps;
        choices.offsetSeconds = c.offset;
        choices.spanToNext = c.span;
        const auto result = importInto (data, choices);
        ASSERT_TRUE (result.ok) << c.why;

        const auto items = result.items (0);
        // Has to stop on a mismatch, since the loop uses the item number as an index into
        // `expected`.
        ASSERT_EQ (items.getNumChildren(), (int) c.expected.size()) << c.why;

        for (int i = 0; i < items.getNumChildren(); ++i)
        {
            EXPECT_TRUE (items.getChild (i).hasType (IDs::noteNode)) << c.why;
            EXPECT_EQ ((int) items.getChild (i)[IDs::startTicks], c.expected[(size_t) i].first) << c.why << " item " << i;
            EXPECT_EQ ((int) items.getChild (i)[IDs::durationTick], c.expected[(size_t) i].second) << c.why << " item " << i;
        }
    }

    ReaperCsvChoices choices;
    const auto result = importInto (data, choices);
    const auto items = result.items (0);
    EXPECT_EQ (items.getChild (0)[IDs::name].toString(), "A, quoted");
    // Six hex digits get FF put in front as alpha, and their upper or lower case is kept.
    EXPECT_EQ (items.getChild (0)[IDs::color].toString(), "FFFF0000");
    EXPECT_FALSE (items.getChild (1).hasProperty (IDs::color)) << "zzzzzz is no colour";
    EXPECT_FALSE (items.getChild (2).hasProperty (IDs::color)) << "#FF0000 is seven characters";
    EXPECT_EQ (items.getChild (3)[IDs::color].toString(), "FF00ff00");
}

TEST (ReaperCsv, TargetsGetTheirItemKindInTheViewedSetAndUndoTakesTheImportBack)
{
    const auto data = ReaperCsvData::parse ("#,Name,Start,End\n1,Intro,0:01.000,0:02.000\n", 40);

    // The region track stays outside the regular tracks, so the check for two regular tracks at
    // the end counts the existing note track and the new one.
    juce::ValueTree regular (IDs::regularTracksNode);
    juce::ValueTree region (IDs::regionTrackNode);
    regular.appendChild (juce::ValueTree (IDs::noteTrackNode), nullptr);
    const auto before = regular.createCopy();
    const auto regionBefore = region.createCopy();

    juce::UndoManager undo;
    juce::StringArray unplaced;

    ReaperCsvChoices choices;
    choices.setIndex = 7;
    choices.secondsToTicks = ticksAt120;
    choices.regularTracks = regular;

    // A region track, an existing note track and no target, which asks for a new track. No new
    // undo transaction is begun in between, so the three imports are taken back by one undo.
    for (auto target : { region, regular.getChild (0), juce::ValueTree() })
    {
        choices.target = target;
        choices.newTrackName = "markers";
        ASSERT_TRUE (importReaperCsvRows (data, choices, &undo, unplaced));
    }

    const auto regionItems = region.getChildWithName (IDs::contentSets).getChild (0);
    EXPECT_EQ ((int) regionItems[IDs::setIndex], 7);
    EXPECT_TRUE (regionItems.getChild (0).hasType (IDs::regionContentNode));
    EXPECT_TRUE (regular.getChild (0).getChildWithName (IDs::contentSets).getChild (0).getChild (0).hasType (IDs::noteNode));
    ASSERT_EQ (regular.getNumChildren(), 2);
    EXPECT_EQ (regular.getChild (1)[IDs::name].toString(), "markers");
    EXPECT_TRUE (unplaced.isEmpty());

    undo.undo();
    EXPECT_TRUE (regular.isEquivalentTo (before));
    EXPECT_TRUE (region.isEquivalentTo (regionBefore));

    // An empty file still gives the new, empty track.
    auto empty = importInto (ReaperCsvData::parse ("#,Name,Start\n", 13), ReaperCsvChoices { {}, "empty" });
    ASSERT_TRUE (empty.ok);
    EXPECT_EQ (empty.regular.getNumChildren(), 1);
}

TEST (ReaperCsv, RowsWithoutANameOrStartColumnFailBeforeAnythingIsAttached)
{
    // Each text still yields at least one row, so the failure comes from the missing columns. A
    // file with a proper header and no rows is accepted, as the test above shows.
    for (const auto& [text, why] : std::initializer_list<std::pair<const char*, const char*>> {
             { "#, Name, Start\n1, A, 0:01.000\n", "blanks after the commas name no column \"start\"" },
             { "#,Start\n1,0:01\n", "no name column" },
             { "\n\n\n", "an empty first line: every later empty line is a row without columns" } })
    {
        const auto data = ReaperCsvData::parse (text, strlen (text));
        ASSERT_FALSE (data.rows.empty()) << why;
        auto result = importInto (data, ReaperCsvChoices { {}, "broken" });
        EXPECT_FALSE (result.ok) << why;
        EXPECT_EQ (result.regular.getNumChildren(), 0) << why;
    }
}
} // namespace
