/*
 * Builds note, trigger and camera items from value trees and checks what each one writes back to
 * its node and hands to the event thread. Edits on the message thread mark an item dirty, and
 * handleUpdateNowIfNeeded() then compiles actions or recomputes seconds at once instead of waiting
 * for the message loop. The event thread takes a name or an action record, uses it, and drops it
 * again. A replaced one stays in a retired list until it has been dropped and a further update has
 * run, so the order take, use, drop, update runs through the later cases.
 */
#include "tracks/ItemTestFixture.h"

#include <atomic>
#include <optional>
#include <thread>

namespace
{
juce::ValueTree triggerAction (int type, int moment, juce::NamedValueSet extra = {})
{
    // Type 1 ends up in the MIDI lists, 2 in the OSC lists and 3 in the special lists. Moments
    // count from 1 here, while the compiled lists count from 0.
    juce::ValueTree node (IDs::singleTrigger, { { IDs::triggerType, type }, { IDs::triggerMoment, moment } });

    // Set after the two fixed properties, so an extra with the same name would replace one of
    // them.
    for (const auto& p : extra)
        node.setProperty (p.name, p.value, nullptr);

    return node;
}

// Sums the three kinds of list over all moments, so a test can tell that nothing was compiled into
// a list it does not look at.
int countActions (const TriggerInfo& record)
{
    int n = 0;

    for (int m = 0; m < TriggerInfo::numMoments; ++m)
        n += (int) (record.oscActions[(size_t) m].size() + record.midiActions[(size_t) m].size()
                    + record.specialActions[(size_t) m].size());

    return n;
}

/** Reads the published record as the event thread does and copies it out. */
std::optional<TriggerInfo> readActions (TriggerNoteBase& item)
{
    // Taking marks the record as in use, so the pointer holds only until dropTriggerInfo() below.
    // The copy has to be made in between.
    const auto* record = item.takeTriggerInfo();
    std::optional<TriggerInfo> copy;

    // Items that publish no record give null, which becomes an empty optional. That differs from a
    // record without actions.
    if (record != nullptr)
        copy = *record;

    // Called after a null result too, so each take is paired with one drop.
    item.dropTriggerInfo();
    return copy;
}
} // namespace

//==============================================================================
TEST_F (ItemTest, ConstructionWritesMissingDefaultsWithoutUndo)
{
    // hasStatus tells whether this kind of item gets a default note status written into its node.
    struct Case
    {
        juce::ValueTree* track;
        juce::Identifier type;
        bool hasStatus;
    };

    const Case cases[] { { &noteTrack, IDs::noteNode, true }, { &triggerTrack, IDs::triggerNodeType, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type.toString());
        // The numbers after the type are set index, start and duration in ticks. This node lacks
        // the properties the model has to fill in; the next one brings its own, which must
        // survive.
        auto bare = addItemNode (*c.track, c.type, 0, 0, 480);
        auto kept = addItemNode (*c.track, c.type, 0, 480, 480,
                                 { { IDs::guid, "0123456789abcdef0123456789abcdef" }, { IDs::color, "ff112233" },
                                   { IDs::noteStatus, 2 } });
        auto a = model (bare);
        auto b = model (kept);

        EXPECT_EQ (bare.getProperty (IDs::guid).toString().length(), 32);
        // The default is stored as hex text and held in the model as a number, so both forms are
        // compared.
        EXPECT_EQ (bare.getProperty (IDs::color).toString(), "ffd2d2d2");
        EXPECT_EQ (a->colour, 0xffd2d2d2u);
        EXPECT_EQ (bare.hasProperty (IDs::noteStatus), c.hasStatus);
        // A note has 4 written into its node. A trigger item has nothing there, and the fallback
        // argument gives 4.
        EXPECT_EQ ((int) bare.getProperty (IDs::noteStatus, 4), 4);

        EXPECT_EQ (kept.getProperty (IDs::guid).toString(), "0123456789abcdef0123456789abcdef");
        EXPECT_EQ (b->colour, 0xff112233u);
        // An existing status stays even on a trigger item, which would not have been given one.
        EXPECT_EQ ((int) kept.getProperty (IDs::noteStatus), 2);
        EXPECT_FALSE (a->constructing);
    }

    EXPECT_FALSE (undo.canUndo()) << "opening a project makes no undo step";
}

//==============================================================================
TEST_F (ItemTest, NoteActionsCompileByMomentInNodeOrder)
{
    auto node = addItemNode (noteTrack, IDs::noteNode, 0, 0, 960);
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    // Moment 1 goes to list 0. The message holds the placeholder twice in lower case and once in
    // capitals, to show which of them are replaced.
    actions.appendChild (triggerAction (2, 1, { { IDs::oscMessage, "/$trackname/$trackname, s, $TRACKNAME" },
                                         { IDs::oscOutputIndex, 3 }, { IDs::oscOutputId, 700 }, { IDs::triggerConditions, 2 } }), nullptr);
    // The start value comes from the second property: 127 becomes 1.0, and the end value 0 becomes
    // 0.0.
    actions.appendChild (triggerAction (1, 8, { { IDs::midiTriggerType, 4 }, { IDs::midiChannel, 10 },
                                         { IDs::midiTriggerProperty1, 64 }, { IDs::midiTriggerProperty2, 127 },
                                         { IDs::midiTriggerEndValue, 0 }, { IDs::midiName, "Out A" }, { IDs::triggerConditions, 4 } }),
                         nullptr);
    actions.appendChild (triggerAction (3, 1, { { IDs::specialTriggerType, 2 }, { IDs::triggerConditions, 2 } }), nullptr);
    actions.appendChild (triggerAction (2, 1, { { IDs::oscMessage, "/second" } }), nullptr);

    // Each of these is left out.
    for (int moment : { 0, 9, 10 })
        actions.appendChild (triggerAction (2, moment, { { IDs::oscMessage, "/nope" } }), nullptr);
    // The moment is valid here, so it is the special type 3 that keeps this one out; type 2 above
    // is kept.
    actions.appendChild (triggerAction (3, 2, { { IDs::specialTriggerType, 3 } }), nullptr);
    // No list exists for action type 4.
    actions.appendChild (triggerAction (4, 2), nullptr);

    auto item = model (node);
    const auto record = readActions (*item);
    ASSERT_TRUE (record.has_value());
    // Nine nodes were appended and five are left out, which leaves two OSC, one MIDI and one
    // special action.
    EXPECT_EQ (countActions (*record), 4);

    ASSERT_EQ (record->oscActions[0].size(), 2u);
    const auto& osc = record->oscActions[0][0];
    EXPECT_EQ (osc.message, "/Lead/Lead, s, $TRACKNAME") << "every occurrence, case-sensitive";
    EXPECT_EQ (osc.outputIndex, 3);
    EXPECT_EQ (osc.outputId, 700);
    EXPECT_EQ (osc.conditions, 2);
    // The parsed form is built from the text after the lane's name was filled in. The address ends
    // at the first comma.
    EXPECT_EQ (osc.parsed.message.getAddressPattern().toString(), "/Lead/Lead");
    // The MIDI and special actions between the two OSC nodes do not disturb their order.
    EXPECT_EQ (record->oscActions[0][1].message, "/second");

    ASSERT_EQ (record->midiActions[7].size(), 1u) << "moment 8 is the last list";
    const auto& midi = record->midiActions[7][0];
    EXPECT_EQ (midi.type, 4);
    EXPECT_EQ (midi.channel, 10);
    EXPECT_EQ (midi.number, 64);
    EXPECT_FLOAT_EQ (midi.startValue, 1.0f);
    EXPECT_FLOAT_EQ (midi.endValue, 0.0f);
    EXPECT_EQ (midi.outputName, "Out A");
    EXPECT_NE (midi.id, 0u);
    EXPECT_EQ (midi.conditions, 4);

    ASSERT_EQ (record->specialActions[0].size(), 1u);
    EXPECT_EQ (record->specialActions[0][0].type, 2);
    EXPECT_EQ (record->specialActions[0][0].conditions, 2);
}

// A note publishes a record even if it has nothing to fire, while a trigger item publishes none
// even if its own node holds an action.
TEST_F (ItemTest, OnlyNotesPublishActions)
{
    auto withoutActions = model (addItemNode (noteTrack, IDs::noteNode, 0, 0, 480));
    auto emptyActions = addItemNode (noteTrack, IDs::noteNode, 0, 480, 480);
    emptyActions.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    auto empty = model (emptyActions);

    // A missing actions node and an empty one must look the same to the reader: a record that is
    // there but empty.
    for (auto* item : { withoutActions.get(), empty.get() })
    {
        const auto record = readActions (*item);
        ASSERT_TRUE (record.has_value());
        EXPECT_TRUE (record->isEmpty());
    }

    auto triggerNode = addItemNode (triggerTrack, IDs::triggerNodeType, 0, 0, 480);
    triggerNode.getOrCreateChildWithName (IDs::triggersNode, nullptr).appendChild (triggerAction (2, 1, { { IDs::oscMessage, "/x" } }), nullptr);
    auto trigger = model (triggerNode);
    EXPECT_FALSE (readActions (*trigger).has_value()) << "a trigger item fires its lane's record";
    EXPECT_TRUE (trigger->takePendingName().isEmpty());
    // Ends the use that takePendingName() began, even though the name was empty.
    trigger->dropLiveName();
}

// An action added, edited or removed inside the item's actions node must lead to a new record, but
// only once the pending update has run.
TEST_F (ItemTest, ActionsRecompileForNodesBelowTheItemOnly)
{
    auto node = addItemNode (noteTrack, IDs::noteNode, 0, 0, 480);
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    auto item = model (node);
    // Dereferencing the optional relies on a note having a record from construction on.
    ASSERT_EQ (countActions (*readActions (*item)), 0);

    actions.appendChild (triggerAction (2, 2, { { IDs::oscMessage, "/a" } }), nullptr);
    // The change only sets the flag; the old record stays published until the update on the next
    // line.
    EXPECT_TRUE (item->actionsDirty);
    item->handleUpdateNowIfNeeded();
    EXPECT_EQ (readActions (*item)->oscActions[1].size(), 1u);

    // An action's own change recompiles too.
    actions.getChild (0).setProperty (IDs::oscMessage, "/b", nullptr);
    item->handleUpdateNowIfNeeded();
    EXPECT_EQ (readActions (*item)->oscActions[1][0].message, "/b");

    // A second `triggersNode` straight under the item is no change below it, and the
    // first one stays the one compiled.
    juce::ValueTree second (IDs::triggersNode);
    // Filled before it is attached, so the item sees one child added directly under it and no
    // separate change further down.
    second.appendChild (triggerAction (2, 1, { { IDs::oscMessage, "/other" } }), nullptr);
    node.appendChild (second, nullptr);
    EXPECT_FALSE (item->actionsDirty);
    item->recomputeSeconds();
    item->handleUpdateNowIfNeeded();
    // Two actions now lie below the item, so a count of 1 shows that the two nodes are not merged.
    EXPECT_EQ (countActions (*readActions (*item)), 1);

    actions.removeChild (0, nullptr);
    item->handleUpdateNowIfNeeded();
    // Removing the last action publishes an empty record rather than none.
    EXPECT_EQ (countActions (*readActions (*item)), 0);
}

//==============================================================================
TEST_F (ItemTest, FiringTimesAndTheDerivedSecondsTheyWriteBack)
{
    // Positions go in as ticks and are expected back as seconds. writesDerived is true for items
    // that also store duration and fades in seconds in their node.
    struct Case
    {
        juce::ValueTree* track;
        juce::Identifier type;
        int setIndex, start, duration, fadeIn, fadeOut;
        float startS, endS, fadeInEndS, fadeOutStartS;
        bool writesDerived;
    };

    // In set 0, 960 ticks last one second: start 960 gives 1.0, length 1920 ends at 3.0, a fade-in
    // of 480 ends at 1.5 and a fade-out of 960 begins at 3.0 - 1.0 = 2.0. In set 1, 480 ticks last
    // one second, so 480 + 480 ends at 2.0 and both fades of 240 meet at 1.5. Without fades, the
    // fade points fall on start and end.
    const Case cases[] {
        { &noteTrack, IDs::noteNode, 0, 960, 1920, 0, 0, 1.0f, 3.0f, 1.0f, 3.0f, true },
        { &noteTrack, IDs::noteNode, 0, 960, 1920, 480, 960, 1.0f, 3.0f, 1.5f, 2.0f, true },
        { &noteTrack, IDs::noteNode, 1, 480, 480, 240, 240, 1.0f, 2.0f, 1.5f, 1.5f, true },
        { &triggerTrack, IDs::triggerNodeType, 0, 960, 1920, 480, 960, 1.0f, 3.0f, 1.5f, 2.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type.toString() + " " + juce::String (c.fadeIn));
        auto node = addItemNode (*c.track, c.type, c.setIndex, c.start, c.duration,
                                 { { IDs::fadeIn, c.fadeIn }, { IDs::fadeOut, c.fadeOut } });
        auto item = model (node);

        EXPECT_FLOAT_EQ (item->startS, c.startS);
        EXPECT_FLOAT_EQ (item->endS, c.endS);
        EXPECT_FLOAT_EQ (item->fadeInEndS, c.fadeInEndS);
        EXPECT_FLOAT_EQ (item->fadeOutStartS, c.fadeOutStartS);
        // Fade lengths are held beside the fade points and must agree with them.
        EXPECT_FLOAT_EQ (item->fadeInLengthS, c.fadeInEndS - c.startS);
        EXPECT_FLOAT_EQ (item->fadeOutLengthS, c.endS - c.fadeOutStartS);
        EXPECT_DOUBLE_EQ (item->getDurationSeconds(), c.endS - c.startS);

        // The start in seconds is written for both kinds of item, the other three values for notes
        // only.
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::startSeconds), c.startS);
        EXPECT_EQ (node.hasProperty (IDs::durationSeconds), c.writesDerived);
        EXPECT_EQ (node.hasProperty (IDs::fadeInS), c.writesDerived);
        EXPECT_EQ (node.hasProperty (IDs::fadeOutS), c.writesDerived);

        // A move is seen by the event thread after the next update only.
        node.setProperty (IDs::startTicks, c.start + 480, &undo);
        // Until the update runs, the node already has the new ticks while the seconds are still
        // the old ones.
        EXPECT_TRUE (item->timesDirty);
        item->handleUpdateNowIfNeeded();
        // The same 480 ticks are half a second in set 0 and a whole one in set 1, so only the
        // direction is checked.
        EXPECT_GT (item->startS.load(), c.startS);

        if (c.writesDerived)
        {
            // Only the start moved, so duration and fade-in keep their seconds.
            EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::startSeconds), item->startS.load());
            EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::durationSeconds), c.endS - c.startS);
            EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::fadeInS), c.fadeInEndS - c.startS);
        }
    }
}

// The offset is in milliseconds and moves all four times together, so lengths and fades keep their
// size.
TEST_F (ItemTest, TriggerOffsetShiftsEveryFiringTime)
{
    auto item = model (addItemNode (noteTrack, IDs::noteNode, 0, 960, 1920, { { IDs::fadeIn, 480 }, { IDs::fadeOut, 960 } }));

    // Offsets are limited to one second either way: 250 gives 0.25, but 2500 gives 1.0 and -7000
    // gives -1.0.
    const std::pair<int, double> cases[] { { 0, 0.0 }, { 250, 0.25 }, { -1000, -1.0 }, { 1000, 1.0 }, { 2500, 1.0 }, { -7000, -1.0 } };

    for (auto [offsetMs, shift] : cases)
    {
        SCOPED_TRACE (offsetMs);
        const auto t = item->getFiringTimes (offsetMs);
        // The unshifted times are 1.0, 3.0, 1.5 and 2.0, so an offset of 250 starts the item at
        // 1.25 and ends it at 3.25.
        EXPECT_DOUBLE_EQ (t.start, 1.0 + shift);
        EXPECT_DOUBLE_EQ (t.end, 3.0 + shift);
        EXPECT_DOUBLE_EQ (t.fadeInEnd, 1.5 + shift);
        EXPECT_DOUBLE_EQ (t.fadeOutStart, 2.0 + shift);
    }
}

//==============================================================================
TEST_F (ItemTest, ShotsFollowTheirSourceUntilRenamed)
{
    juce::ValueTree settings ("videoSwitcherSettings");
    auto sources = settings.getOrCreateChildWithName (IDs::videoSwitcherCameraSources, nullptr);

    for (auto [index, shot] : { std::pair { 1, "Wide" }, std::pair { 2, "Close" }, std::pair { 3, "Crowd" } })
        sources.appendChild (juce::ValueTree ("source", { { IDs::videoSwitcherSourceIndex, index }, { IDs::DefaultShot, shot } }),
                             nullptr);

    juce::ValueTree cameraNode (IDs::cameraTrackNode, { { IDs::name, "Cams" } }); // outside the project: no stand-in lane
    auto shotLane = std::make_shared<ShotLane> (timeline.get(), cameraNode, &undo, settings);
    undo.clearUndoHistory(); // what the lane itself writes is not the items' business

    // The index is given as text here and as a number further down; both must find their source.
    auto unnamed = addItemNode (cameraNode, IDs::cameraNode, 0, 0, 480, { { IDs::videoSwitcherSourceIndex, "1" } });
    auto noSource = addItemNode (cameraNode, IDs::cameraNode, 0, 480, 480);
    auto named = addItemNode (cameraNode, IDs::cameraNode, 0, 960, 480, { { IDs::videoSwitcherSourceIndex, 2 }, { IDs::name, "Kept" } });

    auto shot = model (unnamed, shotLane.get());
    auto sourceless = model (noSource, shotLane.get());
    auto loaded = model (named, shotLane.get());

    EXPECT_EQ (unnamed.getProperty (IDs::name).toString(), "Wide");
    EXPECT_EQ ((int) unnamed.getProperty (IDs::videoSwitcherSourceIndex), 1);
    EXPECT_EQ (shot->sourceIndex, 1);
    EXPECT_EQ ((int) noSource.getProperty (IDs::videoSwitcherSourceIndex), -1);
    // Without a source the node gets -1, while the model holds 255.
    EXPECT_EQ (sourceless->sourceIndex, 255);
    EXPECT_EQ (noSource.getProperty (IDs::name).toString(), "");
    // Source 2 would supply "Close", but a name already in the node wins on loading.
    EXPECT_EQ (named.getProperty (IDs::name).toString(), "Kept");
    EXPECT_FALSE (named.hasProperty (IDs::ShotNameExplicitlyChanged)) << "loading decides nothing";
    EXPECT_FALSE (undo.canUndo());
    EXPECT_FALSE (readActions (*shot).has_value()) << "shots carry no actions";

    // Follows its source while not renamed.
    unnamed.setProperty (IDs::videoSwitcherSourceIndex, 2, &undo);
    // No update is run in between: the name follows within the property change itself.
    EXPECT_EQ (unnamed.getProperty (IDs::name).toString(), "Close");
    EXPECT_FALSE ((bool) unnamed.getProperty (IDs::ShotNameExplicitlyChanged, false));

    // Typing the source's own text is no renaming.
    unnamed.setProperty (IDs::name, "Close", &undo);
    EXPECT_FALSE ((bool) unnamed.getProperty (IDs::ShotNameExplicitlyChanged, false));

    unnamed.setProperty (IDs::name, "Singer", &undo);
    // Only a text that differs from the source's own marks the shot as renamed, and the mark then
    // stops the name from following.
    EXPECT_TRUE ((bool) unnamed.getProperty (IDs::ShotNameExplicitlyChanged, false));
    unnamed.setProperty (IDs::videoSwitcherSourceIndex, 3, &undo);
    EXPECT_EQ (unnamed.getProperty (IDs::name).toString(), "Singer") << "a renamed shot keeps its name";
    EXPECT_EQ (shot->sourceIndex, 3);

    // Undo takes the rename back without marking anything anew.
    undo.beginNewTransaction();
    // The new transaction limits the undo to this one change. Without it, the earlier edits would
    // be taken back along with it.
    unnamed.setProperty (IDs::name, "Other", &undo);
    undo.undo();
    EXPECT_EQ (unnamed.getProperty (IDs::name).toString(), "Singer");
}

//==============================================================================
TEST_F (ItemTest, EventThreadSeesOnlyTheLastOfTwoNames)
{
    auto node = addItemNode (noteTrack, IDs::noteNode, 0, 0, 480, { { IDs::name, "First" } });
    auto item = model (node);

    // Taking makes the pending name the live one and marks it as in use; getLiveName() then
    // returns that same text.
    EXPECT_EQ (item->takePendingName(), "First");
    item->dropLiveName();

    node.setProperty (IDs::name, "Second", nullptr);
    // Nothing is taken between the two changes, so "Second" is replaced before the reader could
    // see it.
    node.setProperty (IDs::name, "Third", nullptr);
    EXPECT_EQ (item->takePendingName(), "Third");
    EXPECT_EQ (item->getLiveName(), "Third");

    // Renamed while the event thread uses the name: the text it holds stays whole.
    const auto* held = &item->getLiveName();
    // "Third" was taken above and not yet dropped, so this change has to retire it instead of
    // freeing it.
    node.setProperty (IDs::name, "Fourth, s, x", nullptr);
    EXPECT_TRUE (item->hasRetiredSnapshots());
    item->handleUpdateNowIfNeeded();
    EXPECT_EQ (*held, "Third");
    EXPECT_TRUE (item->hasRetiredSnapshots()) << "freed only once the event thread left it";
    // Dropping alone frees nothing; the update after it clears the retired text.
    item->dropLiveName();
    item->handleUpdateNowIfNeeded();
    EXPECT_FALSE (item->hasRetiredSnapshots());

    // The fourth name stayed pending all the while and is handed out at the next take.
    EXPECT_EQ (item->takePendingName(), "Fourth, s, x");
    item->dropLiveName();
}

// The same rule as for names, applied to action records: one that is being read must neither
// change nor vanish when a new one is published.
TEST_F (ItemTest, RecordInUseOutlivesItsReplacement)
{
    auto node = addItemNode (noteTrack, IDs::noteNode, 0, 0, 480);
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    actions.appendChild (triggerAction (1, 6, { { IDs::midiTriggerType, 4 }, { IDs::midiTriggerProperty2, 0 },
                                         { IDs::midiTriggerEndValue, 127 } }), nullptr);
    auto item = model (node);

    // Held without a drop across the edits below, as if the event thread were in the middle of
    // reading it.
    const auto* reading = item->takeTriggerInfo();
    ASSERT_NE (reading, nullptr);
    const auto readingId = reading->midiActions[5][0].id; // what the event thread notes its fade steps by

    actions.getChild (0).setProperty (IDs::midiTriggerProperty1, 7, nullptr);
    item->handleUpdateNowIfNeeded();
    // An edit publishes a new object and leaves the old one untouched, so the reader's pointer and
    // the published one differ.
    EXPECT_NE (item->getPublishedTriggerInfo().get(), reading);
    EXPECT_EQ (reading->midiActions[5][0].id, readingId) << "the record in use stays whole";
    EXPECT_NE (reading->midiActions[5][0].number, 7);
    EXPECT_TRUE (item->hasRetiredSnapshots());

    item->handleUpdateNowIfNeeded();
    EXPECT_TRUE (item->hasRetiredSnapshots()) << "a later update keeps it while marked";
    item->dropTriggerInfo();
    item->handleUpdateNowIfNeeded();
    EXPECT_FALSE (item->hasRetiredSnapshots());

    const auto fresh = readActions (*item);
    EXPECT_EQ (fresh->midiActions[5][0].number, 7);
    EXPECT_NE (fresh->midiActions[5][0].id, readingId) << "a new record starts unsent";
}

/** A stand-in event thread reads names and records while the message thread renames
    and edits: under AddressSanitizer any read of a freed text or record fails. */
TEST_F (ItemTest, EventThreadReadsWhileTheItemChanges)
{
    auto node = addItemNode (noteTrack, IDs::noteNode, 0, 0, 480, { { IDs::name, "n0" } });
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    // $notename stays in the compiled text and is filled in at each firing, because the name can
    // change without a new record.
    actions.appendChild (triggerAction (2, 1, { { IDs::oscMessage, "/cue/$notename, s, $notename" } }), nullptr);
    auto item = model (node);

    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };
    std::atomic<int> bad { 0 };

    std::thread eventThread ([&]
    {
        juce::OSCMessage filled ("/");

        while (! stop.load())
        {
            // Both stay marked until the drops at the end of the pass, since the name is also read
            // through a pointer while the message is filled.
            const auto& name = item->takePendingName();
            const auto* record = item->takeTriggerInfo();

            // The names run from "n0" to "n300", so any other first letter means a damaged text.
            if (! name.startsWith ("n"))
                ++bad;

            if (record != nullptr && ! record->oscActions[0].empty())
            {
                OscPlaceholderValues values;
                values.noteName = &name;

                // The message has one string argument after its address, so a good fill gives a
                // size of 1.
                if (! fillOscMessage (record->oscActions[0][0].parsed, values, OscFillStyle::momentAction, filled)
                    || filled.size() != 1)
                    ++bad;
            }

            // Must come after the last use: from here on the message thread may free the record,
            // and after the next line the name.
            item->dropTriggerInfo();
            item->dropLiveName();
            ++passes;
        }
    });

    for (int i = 1; i <= 300; ++i)
    {
        node.setProperty (IDs::name, "n" + juce::String (i), nullptr);
        // i % 7 differs from one round to the next, so each round is a real change; setting an
        // equal value would notify nobody.
        actions.getChild (0).setProperty (IDs::oscOutputIndex, i % 7, nullptr);
        item->handleUpdateNowIfNeeded();
    }

    // The loop above may end before the thread has got going, so this waits for a fair number of
    // reads.
    while (passes.load() < 100)
        std::this_thread::yield();

    stop = true;
    eventThread.join();
    // Runs after the join, when nothing is marked any more, so this update can free all that is
    // still retired.
    item->handleUpdateNowIfNeeded();

    EXPECT_EQ (bad.load(), 0);
    EXPECT_FALSE (item->hasRetiredSnapshots());
}
