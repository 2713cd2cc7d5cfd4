#include "export/ExportItemTiming.h"

#include "ExportTestProject.h"

using namespace export_test;

namespace
{
/** Sets 0 (timecode 100 s, starting at tick 960) and 1 (timecode 200 s). */
ExportJob twoSetJob()
{
    auto job = fixedJob();
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    addSet (job, 0, "A", 100.0, 960);
    addSet (job, 1, "B", 200.0);
    return job;
}

/** An item of `type` in set `set` of a note track. */
juce::ValueTree placed (int set, int startTicks, const juce::Identifier& type = IDs::noteNode)
{
    // The tracks are kept: an item finds its set through its parents.
    static std::vector<juce::ValueTree> tracks;
    auto& t = tracks.emplace_back();
    t = track (IDs::noteTrackNode, "T", "ffff0000", { { set, { item (type, "i", startTicks, 960, "ff00ff00") } } });
    return t.getChildWithName (IDs::contentSets).getChild (0).getChild (0);
}
} // namespace

TEST (ExportItemTiming, ProjectTimecodePlacesItemsOnTheirSetAndCutsAtTheNextSet)
{
    const auto job = twoSetJob();
    // Set 0 plays tick 0 at 100 − 1 s = 99 s; the next set starts at 200 s = tick 96 000.
    struct Case { int set; int startTicks; bool exported; double start; };
    const Case cases[] {
        { 0, 0, true, 99.0 },
        { 0, 96000, true, 199.0 },
        { 0, 96960, true, 200.0 },        // exactly at the next set's start
        { 0, 96961, false, 0.0 },         // one tick later
        { 1, 0, true, 200.0 },
        { 1, 86400 * 960 - 200 * 960, true, 86400.0 },  // the last set accepts up to 86 400 s
        { 1, 86400 * 960 - 200 * 960 + 1, false, 0.0 },
    };

    for (auto& c : cases)
    {
        const auto copy = makeExportCopy (job, placed (c.set, c.startTicks));
        EXPECT_EQ (copy.isValid(), c.exported) << c.set << " " << c.startTicks;
        if (copy.isValid())
        {
            EXPECT_DOUBLE_EQ (itemStartSeconds (copy, c.set, job.ticksToSeconds), c.start) << c.startTicks;
        }
    }

    auto early = twoSetJob();
    early.sets.slots[0].timecodeStart = 0.5;    // tick 0 now plays at −0.5 s
    EXPECT_FALSE (makeExportCopy (early, placed (0, 479)).isValid());
    EXPECT_TRUE (makeExportCopy (early, placed (0, 480)).isValid());

    // A slot not in use counts timecode 0 and tick 0.
    EXPECT_DOUBLE_EQ ((double) makeExportCopy (job, placed (7, 960))[IDs::exportOffsetSeconds], 0.0);
}

TEST (ExportItemTiming, OnlyNoteTriggerAndRegionItemsOfFilteredSetsHaveCopies)
{
    auto job = twoSetJob();
    EXPECT_TRUE (makeExportCopy (job, placed (0, 960, IDs::triggerNodeType)).isValid());
    EXPECT_TRUE (makeExportCopy (job, placed (0, 960, IDs::regionContentNode)).isValid());
    EXPECT_FALSE (makeExportCopy (job, placed (0, 960, IDs::timecodeTrackNode)).isValid());
    EXPECT_FALSE (makeExportCopy (job, {}).isValid());

    job.settings.setProperty (IDs::filterRegions, false, nullptr);
    job.filterRows = { { 0, false }, { 1, true } };
    EXPECT_FALSE (isSetExported (job, 0));
    EXPECT_TRUE (isSetExported (job, 1));
    EXPECT_FALSE (makeExportCopy (job, placed (0, 960)).isValid());
    EXPECT_TRUE (makeExportCopy (job, placed (1, 960)).isValid());

    // The copy is detached, childless and carries every property plus the offset.
    auto original = placed (1, 960);
    original.appendChild (juce::ValueTree ("child"), nullptr);
    auto copy = makeExportCopy (job, original);
    EXPECT_FALSE (copy.getParent().isValid());
    EXPECT_EQ (copy.getNumChildren(), 0);
    EXPECT_EQ (copy.getNumProperties(), original.getNumProperties() + 1);
    copy.setProperty (IDs::name, "changed", nullptr);
    EXPECT_EQ (original[IDs::name].toString(), "i");
}

TEST (ExportItemTiming, ATimecodeTrackReferencePlacesItemsOnTheItemThatHoldsTheirStart)
{
    auto job = twoSetJob();
    auto reference = track (IDs::timecodeTrackNode, "TC", "ff000000",
                            { { 0, { item (IDs::noteNode, "r1", 960, 960, ""), item (IDs::noteNode, "r2", 1440, 960, ""),
                                     item (IDs::noteNode, "r3", 9600, 960, "") } } });
    auto refs = reference.getChildWithName (IDs::contentSets).getChild (0);
    refs.getChild (0).setProperty (IDs::timecodeStart, 3600.0, nullptr);
    refs.getChild (1).setProperty (IDs::timecodeStart, 7200.0, nullptr);
    refs.getChild (2).setProperty (IDs::timecodeStart, 10.0, nullptr);
    job.referenceTracks = { reference };
    job.timecodeReferenceChoice = 2;

    struct Case { int startTicks; bool exported; double start; };
    const Case cases[] {
        { 1920, true, 3601.0 },     // the end tick of the first item: still the first (overlaps go to it)
        { 2400, true, 7201.0 },     // only the second holds it
        { 5000, false, 0.0 },       // between two items
        { 9600, true, 10.0 },       // no next-set limit and no negative test with a track
    };

    for (auto& c : cases)
    {
        const auto copy = makeExportCopy (job, placed (0, c.startTicks));
        EXPECT_EQ (copy.isValid(), c.exported) << c.startTicks;
        if (copy.isValid())
        {
            EXPECT_DOUBLE_EQ (itemStartSeconds (copy, 0, job.ticksToSeconds), c.start) << c.startTicks;
        }
    }

    EXPECT_FALSE (makeExportCopy (job, placed (1, 960)).isValid()) << "the track has no content in set 1";
    EXPECT_DOUBLE_EQ (earliestTimecodeStart (reference, 0), 10.0);
    EXPECT_DOUBLE_EQ (earliestTimecodeStart (reference, 1), 0.0);
    EXPECT_DOUBLE_EQ (earliestTimecodeStart (reference, -1), 10.0);
}

TEST (ExportItemTiming, FadesAreMeasuredThroughTheTempoMapAndNotClamped)
{
    const TicksToSeconds ramp = rampedTempo;
    const auto node = item (IDs::noteNode, "n", 4800, 960, "", 480, 1920);

    EXPECT_DOUBLE_EQ (itemStartSeconds (node, 0, ramp), rampedTempo (4800, 0));
    EXPECT_DOUBLE_EQ (itemEndSeconds (node, 0, ramp), rampedTempo (5760, 0));
    EXPECT_DOUBLE_EQ (itemFadeInSeconds (node, 0, ramp), rampedTempo (5280, 0) - rampedTempo (4800, 0));
    EXPECT_DOUBLE_EQ (itemFadeOutStartSeconds (node, 0, ramp), rampedTempo (3840, 0));   // before the start
    EXPECT_DOUBLE_EQ (itemFadeOutSeconds (node, 0, ramp), rampedTempo (5760, 0) - rampedTempo (3840, 0));

    // The same fade length later in the ramp is shorter in seconds.
    const auto later = item (IDs::noteNode, "n", 48000, 960, "", 480);
    EXPECT_LT (itemFadeInSeconds (later, 0, ramp), itemFadeInSeconds (node, 0, ramp));

    // Without a tempo map every time is the offset alone and every fade 0.
    auto offsetOnly = node.createCopy();
    offsetOnly.setProperty (IDs::exportOffsetSeconds, 5.0, nullptr);
    EXPECT_DOUBLE_EQ (itemStartSeconds (offsetOnly, 0, nullptr), 5.0);
    EXPECT_DOUBLE_EQ (itemFadeInSeconds (offsetOnly, 0, nullptr), 0.0);
    EXPECT_DOUBLE_EQ (itemFadeOutSeconds (offsetOnly, 0, nullptr), 0.0);

    // Damaged ticks at the ends of the range do not overflow their sums.
    const auto huge = item (IDs::noteNode, "n", std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), "");
    EXPECT_GE (itemEndSeconds (huge, 0, steadyTempo), itemStartSeconds (huge, 0, steadyTempo));
}

TEST (ExportItemTiming, SortsAreStable)
{
    juce::ValueTree set (IDs::contentSet);
    for (auto [name, ticks] : { std::pair { "c", 30 }, { "a1", 10 }, { "b", 20 }, { "a2", 10 } })
        set.appendChild (item (IDs::noteNode, name, ticks, 1, ""), nullptr);

    sortItemsByStartTicks (set);
    juce::StringArray order;
    for (const auto& i : set)
        order.add (i[IDs::name].toString());
    EXPECT_EQ (order.joinIntoString (","), "a1,a2,b,c");

    ExportSetTable sets;
    sets.slots[3] = { true, "x", 50.0, 0 };
    const juce::ValueTree s3 (IDs::contentSet, { { IDs::setIndex, 3 } }), s9 (IDs::contentSet, { { IDs::setIndex, 9 } });
    EXPECT_EQ (compareSetsByTimecodeStart (sets, s9, s3), -1);   // not in use counts 0
    EXPECT_EQ (compareSetsByTimecodeStart (sets, s3, s9), 1);
    EXPECT_EQ (compareSetsByTimecodeStart (sets, s9, s9), 0);
}
