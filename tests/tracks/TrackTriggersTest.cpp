/*
 * Checks how the actions stored under a track node become the record that the event thread reads.
 * A test writes action nodes, builds the timeline and calls rebuildTrackTriggers on the lane,
 * which compiles them into a TriggerInfo with one list per moment for each sort of action. The
 * reader gets the record with takeTrackTriggers and gives it back with dropTrackTriggers, and may
 * use the pointer only in between. A rebuild during that time publishes a new record and keeps the
 * old one until it is dropped.
 */
#include "tracks/TrackTestFixture.h"

#include <limits>

namespace
{
// The type decides which list an action ends up in: 1 is MIDI, 2 is OSC and 3 is special. Moments
// count from 1 while the record's arrays count from 0, so moment 4 is found at index 3. `extra`
// holds the properties that belong to the type.
juce::ValueTree action (int type, int moment, juce::NamedValueSet extra = {})
{
    juce::ValueTree node (IDs::singleTrigger);
    node.setProperty (IDs::triggerType, type, nullptr);
    node.setProperty (IDs::triggerMoment, moment, nullptr);

    for (const auto& p : extra)
        node.setProperty (p.name, p.value, nullptr);

    return node;
}

/** Publishes the track's record and reads it back as the event thread does. */
TriggerInfo readPublished (TimelineTrack& track)
{
    track.rebuildTrackTriggers();
    const auto* record = track.takeTrackTriggers();
    // Copied before the drop, because the record may be replaced and freed once it is given back.
    // A null record gives an empty copy.
    TriggerInfo copy = record != nullptr ? *record : TriggerInfo {};
    track.dropTrackTriggers();
    return copy;
}
} // namespace

TEST_F (TrackTest, TrackActionsAreCompiledPerMomentInNodeOrder)
{
    auto node = addTrackNode (IDs::triggerTrackNode, "Drums");
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    // `$trackname` stands for the node's name, so this address becomes "/Drums/go".
    actions.appendChild (action (2, 1, { { IDs::oscMessage, "/$trackname/go" }, { IDs::oscOutputIndex, 3 },
                                         { IDs::oscOutputId, 700 }, { IDs::triggerConditions, 2 } }), nullptr);
    actions.appendChild (action (2, 1, { { IDs::oscMessage, "/plain, s, x" } }), nullptr);
    actions.appendChild (action (1, 4, { { IDs::midiTriggerType, 4 }, { IDs::midiChannel, 10 },
                                         { IDs::midiTriggerProperty1, 64 }, { IDs::midiTriggerProperty2, 127 },
                                         { IDs::midiTriggerEndValue, 0 }, { IDs::midiName, "Out A" } }), nullptr);
    actions.appendChild (action (3, 8, { { IDs::specialTriggerType, 1 }, { IDs::triggerConditions, 4 } }), nullptr);
    // Left out: moments outside 1..8, an unknown type and an unknown special type.
    actions.appendChild (action (2, 0, { { IDs::oscMessage, "/zero" } }), nullptr);
    actions.appendChild (action (2, 9, { { IDs::oscMessage, "/nine" } }), nullptr);
    actions.appendChild (action (4, 2), nullptr);
    actions.appendChild (action (3, 2, { { IDs::specialTriggerType, 3 } }), nullptr);
    buildTimeline();

    const auto record = readPublished (*lane (node));

    // Both OSC actions share moment 1 and keep the order of their nodes, the one with the track
    // name first.
    ASSERT_EQ (record.oscActions[0].size(), 2u);
    EXPECT_EQ (record.oscActions[0][0].message, "/Drums/go");
    EXPECT_EQ (record.oscActions[0][0].parsed.message.getAddressPattern().toString(), "/Drums/go");
    EXPECT_EQ (record.oscActions[0][0].outputIndex, 3);
    EXPECT_EQ (record.oscActions[0][0].outputId, 700);
    EXPECT_EQ (record.oscActions[0][0].conditions, 2);
    // The message keeps its text as written, commas included; splitting it into address and
    // arguments concerns only `parsed`.
    EXPECT_EQ (record.oscActions[0][1].message, "/plain, s, x");

    ASSERT_EQ (record.midiActions[3].size(), 1u);
    const auto& midi = record.midiActions[3][0];
    EXPECT_EQ (midi.type, 4);
    EXPECT_EQ (midi.channel, 10);
    EXPECT_EQ (midi.number, 64);
    // MIDI values from 0 to 127 are stored as 0 to 1: property 2 is the start, 127 / 127 = 1, and
    // the end value 0 stays 0.
    EXPECT_FLOAT_EQ (midi.startValue, 1.0f);
    EXPECT_FLOAT_EQ (midi.endValue, 0.0f);
    EXPECT_EQ (midi.outputName, "Out A");
    EXPECT_NE (midi.id, 0u);

    ASSERT_EQ (record.specialActions[7].size(), 1u);
    EXPECT_EQ (record.specialActions[7][0].type, 1);
    EXPECT_EQ (record.specialActions[7][0].conditions, 4);

    // Counts over every moment and sort, since an action that should be left out could also turn
    // up in a list not looked at above. Of the eight nodes, two OSC, one MIDI and one special
    // action remain.
    int entries = 0;
    for (int m = 0; m < TriggerInfo::numMoments; ++m)
        entries += (int) (record.oscActions[(size_t) m].size() + record.midiActions[(size_t) m].size() + record.specialActions[(size_t) m].size());
    EXPECT_EQ (entries, 4);
}

TEST_F (TrackTest, TrackNameWithCommasCannotAddOscArguments)
{
    auto node = addTrackNode (IDs::noteTrackNode, "Lead, i, 66");
    // The text has to be split at its commas before the name is filled in. The other way round,
    // the commas in "Lead, i, 66" would be taken for separators and the name would bring in
    // arguments of its own.
    node.getOrCreateChildWithName (IDs::triggersNode, nullptr)
        .appendChild (action (2, 1, { { IDs::oscMessage, "/cue/$trackname,s,$trackname go,i,5" } }), nullptr);
    buildTimeline();

    const auto record = readPublished (*lane (node));
    ASSERT_EQ (record.oscActions[0].size(), 1u);
    // An OSCMessage needs a valid address from the start; this one is replaced when the message is
    // filled.
    juce::OSCMessage message ("/unfilled");
    ASSERT_TRUE (fillOscMessage (record.oscActions[0][0].parsed, {}, OscFillStyle::momentAction, message));

    // In the address the name's spaces become underscores and its commas stay. In the string
    // argument below, the name is kept as it is.
    EXPECT_EQ (message.getAddressPattern().toString(), "/cue/Lead,_i,_66");
    ASSERT_EQ (message.size(), 2);
    EXPECT_EQ (message[0].getString(), juce::String ("Lead, i, 66 go"));
    EXPECT_EQ (message[1].getInt32(), 5);
}

TEST_F (TrackTest, KindsWithoutTrackActionsPublishAnEmptyRecord)
{
    // Each of these lanes gets an OSC action that would be valid on a trigger or note lane, so the
    // empty record is due to the kind. The note lane added later is the opposite case, a kind that
    // can have actions but has none.
    const juce::Identifier* kinds[] { &IDs::cameraTrackNode, &IDs::audioTrackNode, &IDs::timecodeTrackNode };
    std::vector<juce::ValueTree> nodes;

    for (auto* kind : kinds)
    {
        auto node = addTrackNode (*kind);
        node.getOrCreateChildWithName (IDs::triggersNode, nullptr)
            .appendChild (action (2, 1, { { IDs::oscMessage, "/x" } }), nullptr);
        nodes.push_back (node);
    }

    auto withoutActions = addTrackNode (IDs::noteTrackNode);
    nodes.push_back (withoutActions);
    buildTimeline();

    for (auto& node : nodes)
    {
        SCOPED_TRACE (node.getType().toString());
        auto track = lane (node);
        EXPECT_EQ (track->takeTrackTriggers(), nullptr) << "nothing before the first rebuild";
        // A take is followed by a drop even when it returned null.
        track->dropTrackTriggers();
        EXPECT_TRUE (readPublished (*track).isEmpty());
    }
}

TEST_F (TrackTest, RebuildWhileTheEventThreadReadsKeepsItsRecord)
{
    auto node = addTrackNode (IDs::triggerTrackNode, "T");
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    actions.appendChild (action (2, 2, { { IDs::oscMessage, "/first" } }), nullptr);
    buildTimeline();
    auto track = lane (node);

    track->rebuildTrackTriggers();
    // Held across the next rebuild on purpose, to stand for an event thread that is in the middle
    // of a pass.
    const auto* reading = track->takeTrackTriggers();
    ASSERT_NE (reading, nullptr);

    actions.getChild (0).setProperty (IDs::oscMessage, "/second", nullptr);
    track->rebuildTrackTriggers();

    EXPECT_EQ (reading->oscActions[1][0].message, "/first") << "the record in use stays whole";
    // True means that a replaced record is still waiting, here because `reading` is in use. After
    // the drop the same call can let it go and returns false, and `reading` must not be used any
    // more.
    EXPECT_TRUE (track->releaseRetiredTrackTriggers());
    track->dropTrackTriggers();
    EXPECT_FALSE (track->releaseRetiredTrackTriggers());

    const auto* next = track->takeTrackTriggers();
    // The text set before the second rebuild shows up only with a new take; the record taken
    // earlier doesn't change under its reader.
    EXPECT_EQ (next->oscActions[1][0].message, "/second");
    track->dropTrackTriggers();
}

TEST_F (TrackTest, EveryRecordBuiltHasActionsOfItsOwn)
{
    auto node = addTrackNode (IDs::noteTrackNode, "N");
    node.getOrCreateChildWithName (IDs::triggersNode, nullptr)
        .appendChild (action (1, 6, { { IDs::midiTriggerType, 4 }, { IDs::midiTriggerProperty2, 0 },
                                      { IDs::midiTriggerEndValue, 127 } }), nullptr);
    buildTimeline();
    auto track = lane (node);
    track->rebuildTrackTriggers();

    // A fade sends each changed value once: the event thread notes what it sent by
    // the action's id, which stays with the record it reads and is new in a rebuilt one.
    const auto id = track->takeTrackTriggers()->midiActions[5][0].id;
    track->dropTrackTriggers();

    // Taking again without a rebuild gives the same action, so its id has to be the same. If it
    // changed with every take, a fade would lose track of what it has already sent.
    EXPECT_EQ (track->takeTrackTriggers()->midiActions[5][0].id, id);
    track->dropTrackTriggers();

    track->rebuildTrackTriggers();
    EXPECT_NE (track->takeTrackTriggers()->midiActions[5][0].id, id) << "a new record starts unsent";
    track->dropTrackTriggers();
}

TEST_F (TrackTest, DamagedActionNumbersReadWithinRange)
{
    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
    auto node = addTrackNode (IDs::triggerTrackNode);
    auto actions = node.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    // Converting a double to an int is undefined in C++ when the value doesn't fit or is NaN, so
    // these numbers have to be brought into range before the conversion.
    actions.appendChild (action (2, 1, { { IDs::oscMessage, "/go" }, { IDs::oscOutputIndex, 1.0e300 }, { IDs::oscOutputId, -1.0e300 },
                                         { IDs::triggerConditions, notANumber } }), nullptr);
    actions.appendChild (action (1, 2, { { IDs::midiChannel, std::numeric_limits<double>::infinity() },
                                         { IDs::midiTriggerType, "abc" },
                                         { IDs::midiTriggerProperty1, (juce::int64) 1 << 40 } }), nullptr);
    actions.appendChild (action (3, 3, { { IDs::specialTriggerType, 1.0e20 } }), nullptr);

    // Moments and types that are no number, or far out of range, are left out.
    auto noMoment = action (2, 1, { { IDs::oscMessage, "/go" } });
    // action() takes its type and moment as int, so values that no int can hold are set on the
    // finished node.
    noMoment.setProperty (IDs::triggerMoment, notANumber, nullptr);
    actions.appendChild (noMoment, nullptr);
    auto farMoment = action (2, 1, { { IDs::oscMessage, "/go" } });
    farMoment.setProperty (IDs::triggerMoment, -1.0e300, nullptr);
    actions.appendChild (farMoment, nullptr);
    auto noType = action (2, 1, { { IDs::oscMessage, "/go" } });
    noType.setProperty (IDs::triggerType, std::numeric_limits<double>::infinity(), nullptr);
    actions.appendChild (noType, nullptr);
    buildTimeline();

    const auto record = readPublished (*lane (node));

    // Only the first node may be here. The ones with a damaged moment or type carry a valid "/go",
    // so a second entry would mean that a bad number had been read as moment 1 or as a known type.
    ASSERT_EQ (record.oscActions[0].size(), 1u);
    // Each field has its own range: the output index stops at 255 and the output id at the
    // smallest 16-bit value, -32768, while a NaN reads as 0.
    EXPECT_EQ (record.oscActions[0][0].outputIndex, 255);
    EXPECT_EQ (record.oscActions[0][0].outputId, std::numeric_limits<juce::int16>::min());
    EXPECT_EQ (record.oscActions[0][0].conditions, 0);

    ASSERT_EQ (record.midiActions[1].size(), 1u);
    EXPECT_EQ (record.midiActions[1][0].channel, std::numeric_limits<int>::max());
    // Text without digits reads as 0, and the action is kept.
    EXPECT_EQ (record.midiActions[1][0].type, 0);
    EXPECT_EQ (record.midiActions[1][0].number, std::numeric_limits<int>::max());

    // A special type of 1.0e20 matches no known type, so the action is dropped instead of being
    // kept with a limited value.
    EXPECT_TRUE (record.specialActions[2].empty());
}
