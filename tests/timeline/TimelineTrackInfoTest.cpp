/*
 * Checks which sections and rows the inspector shows for the various kinds of items and tracks,
 * and when it builds them anew. Two tables pair a node with its expected sections; a loop selects
 * the node and compares the panel with them. The rebuild count separates changes that existing
 * rows follow, such as a new duration, from those that need new rows, such as an added trigger.
 * The last tests follow the open or closed state of sections, which is remembered by title from
 * one selection to the next.
 */
#include "InspectorFixture.h"

#include "model/SharedHelpers.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"

#include <gtest/gtest.h>

namespace
{
using Sections = std::vector<SectionView>;

// Numbers the route channels from 1. A count of 0 gives a configuration node without children,
// which the panel treats differently from no configuration at all.
juce::ValueTree channelConfiguration (int channels)
{
    juce::ValueTree configuration (IDs::channelConfiguration);

    for (int i = 0; i < channels; ++i)
        configuration.appendChild (juce::ValueTree (IDs::fileChannel, { { IDs::routeChannel, i + 1 } }), nullptr);

    return configuration;
}

// In these tests types 1, 2 and 3 get the MIDI, OSC and special trigger rows, while 9 is a type
// the panel has no row for.
juce::ValueTree trigger (int type)
{
    return juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, type } });
}
} // namespace

// Adds an item for each case, completes its node, selects it and compares the sections. It also
// checks that showing an item leaves nothing to undo, even where the inspector adds a node to it.
TEST_F (InspectorSectionsTest, EachItemKindShowsItsSectionsRowsAndShadedFlags)
{
    open();

    struct Case
    {
        const char* what;
        juce::ValueTree lane;
        juce::Identifier type;
        // Completes the item's node after addItem has made it and before it is selected.
        std::function<void (juce::ValueTree&)> prepare;
        Sections expected;
    };

    const auto none = [] (juce::ValueTree&) {};
    // Makes a prepare function for a given channel count. The inner lambda captures n by value
    // because it runs after this call has returned.
    const auto channels = [] (int n) { return [n] (juce::ValueTree& item) { item.appendChild (channelConfiguration (n), nullptr); }; };

    // An empty channel configuration still brings the "Channel routing" section, without rows,
    // while a missing one leaves the section out. On a Go lane the Duration row goes away, and the
    // shading of the rows after it shifts: "combo:Status" is shaded on a plain note lane and
    // unshaded on the Go lane.
    const std::vector<Case> cases {
        { "audio clip with two file channels", audio, IDs::audioFileNode, channels (2),
          { { "General", true, { "name", "edit:Start *", "text:Duration", "colour" } },
            { "Channel routing", true, { "combo:File channel 1", "combo:File channel 2 *" } } } },
        { "audio clip with an empty channel configuration", audio, IDs::audioFileNode, channels (0),
          { { "General", true, { "name", "edit:Start *", "text:Duration", "colour" } }, { "Channel routing", true, {} } } },
        { "audio clip without a channel configuration", audio, IDs::audioFileNode, none,
          { { "General", true, { "name", "edit:Start *", "text:Duration", "colour" } } } },
        { "region", regionNode, IDs::regionContentNode, none,
          { { "General", true, { "name", "multiline:Comment *", "text:Duration", "colour" } } } },
        { "note with MIDI, OSC, unknown and special triggers", note, IDs::noteNode,
          [] (juce::ValueTree& item)
          {
              juce::ValueTree triggers (IDs::triggersNode);
              // Type 9 in the middle must be skipped without ending the list: four triggers give
              // three trigger rows, followed by the add row.
              for (int type : { 1, 2, 9, 3 })
                  triggers.appendChild (trigger (type), nullptr);
              item.appendChild (triggers, nullptr);
          },
          { { "General", true, { "name", "multiline:Comment *", "text:Duration", "combo:Status *", "colour" } },
            { "Triggers", true, { "midiTrigger", "oscTrigger", "specialTrigger", "addTrigger" } } } },
        { "note on a Go lane", noteGo, IDs::noteNode, none,
          { { "General", true, { "name", "multiline:Comment *", "combo:Status", "colour" } },
            { "Triggers", true, { "addTrigger" } } } },
        { "trigger item", triggerLane, IDs::triggerNodeType, none,
          { { "General", true, { "text:Duration" } } } },
        { "trigger item on a Go lane", triggerGo, IDs::triggerNodeType, none, { { "General", true, {} } } },
        { "timecode item", timecode, IDs::timecodeContentNode, none,
          { { "General", true, { "name", "time:Timecode Start *", "text:Duration", "colour" } } } },
        { "visual media item with two file channels", video, IDs::videoFileNodeType, channels (2),
          { { "General", true, { "name", "edit:Start *", "text:Duration", "colour", "combo:Rotation *" } },
            { "Channel routing", true, { "combo:File channel 1", "combo:File channel 2 *" } } } },
        { "video switcher shot", camera, IDs::cameraNode, none,
          { { "General", true, { "name", "text:Duration *", "multiline:Comment", "VideoSwitcherSourcePicker" } } } },
    };

    // Starts lie 2000 ticks apart and the items are 960 long, so cases that share a lane, such as
    // the three audio clips, do not overlap.
    int start = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* item = addItem (c.lane, c.type, start, 960);
        start += 2000;
        ASSERT_NE (item, nullptr);
        c.prepare (item->item);
        // Drops the steps made by the setup, so the action count checked below belongs to the
        // selection alone.
        undo.clearUndoHistory();

        select ({ item });
        EXPECT_EQ (shown(), c.expected);
        EXPECT_EQ (inspector->shownNode, item->item);
        EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0) << "nodes the inspector adds are no undo steps";
        // Reads as an implication: a note must have the node, and other types pass either way. The
        // case on the Go lane prepares no triggers, so it covers a note that is not given the node
        // by its case.
        EXPECT_TRUE (item->item.getChildWithName (IDs::triggersNode).isValid() || ! item->item.hasType (IDs::noteNode))
            << "a note gets its triggers node";
    }
}

// Changes the length and then the start of a shown item. The row keeps its identity and follows
// the data: 960 ticks read as 1.0 s and 1920 as 2.0 s, while the rebuild count and the row pointer
// stay the same.
TEST_F (InspectorSectionsTest, TheDurationRowShowsTheItemsLengthAndFollowsItWithoutARebuild)
{
    open();
    auto* item = addItem (note, IDs::noteNode, 0, 960);
    select ({ item });

    auto* duration = findRow<ZorPropertyComponent> ("General", 1);
    ASSERT_NE (duration, nullptr);
    EXPECT_EQ (duration->valueLabel.getText(), formatDuration (1.0, false));

    const int rebuilds = inspector->rebuildCount;
    item->item.setProperty (IDs::durationTick, 1920, &undo);
    ui_test::pump (30);
    EXPECT_EQ (duration->valueLabel.getText(), formatDuration (2.0, false));

    // A refresh for the same item (as a move on the timeline asks for) keeps the rows.
    item->item.setProperty (IDs::startTicks, 480, &undo);
    refresh();
    EXPECT_EQ (inspector->rebuildCount, rebuilds);
    EXPECT_EQ (findRow<ZorPropertyComponent> ("General", 1), duration);
    EXPECT_EQ (duration->valueLabel.getText(), formatDuration (2.0, false));
}

// Selects one track after another and compares its sections. The note lane gets a trigger before
// open(), so its "Triggers" section has a MIDI row, while the trigger lane has none and shows just
// the add row.
TEST_F (InspectorSectionsTest, EachTrackKindShowsItsSectionsRowsAndShadedFlags)
{
    juce::ValueTree triggers (IDs::triggersNode);
    triggers.appendChild (trigger (1), nullptr);
    note.appendChild (triggers, nullptr);
    open();

    // Tempo and signature tracks are expected to show no sections at all.
    const Sections none;
    const std::vector<std::pair<juce::ValueTree, Sections>> cases {
        { audio, { { "General", true, { "name", "colour", "audioOutput:Audio output *", "toggle:Quelvo Client" } } } },
        { video, { { "General", true, { "name", "colour", "audioOutput:Audio output *" } } } },
        { timecode, { { "General", true, { "name", "combo:Frame rate *", "colour" } },
                      { "Timecode source", true, { "toggle:Use set timecode" } },
                      { "LTC", true, { "toggle:LTC enabled", "audioOutput:Audio output *" } },
                      { "MTC", true, { "toggle:MTC enabled", "midiOutput:MIDI output *" } },
                      { "Art-Net timecode", true, { "toggle:Art-Net enabled", "edit:Art-Net IP-address *" } } } },
        { note, { { "General", true, { "name", "colour" } },
                  { "Track properties", true, { "twoOptions:Visibility:Global/Set", "combo:Content duration[Duration,Go,Span]",
                                                "edit:Trigger offset (ms) *", "toggle:Quelvo Client", "toggle:MA3 track *" } },
                  { "Triggers", true, { "midiTrigger", "addTrigger" } },
                  { "Input", true, { "inputTriggers" } } } },
        { triggerLane, { { "General", true, { "name", "colour", "combo:Content duration[Duration,Go] *",
                                              "edit:Trigger offset (ms)", "toggle:MA3 track *" } },
                         { "Triggers", true, { "addTrigger" } },
                         { "Input", true, { "inputTriggers" } } } },
        { camera, { { "General", true, { "name", "colour", "edit:Trigger offset (ms) *", "toggle:Quelvo Client" } },
                    { "Switcher", true, { "VideoSwitcher" } } } },
        { group, { { "General", true, { "name", "colour" } } } },
        { click, { { "Click track", true, { "name", "colour", "combo:Beat tick sample *", "combo:Bar tick sample",
                                            "audioOutput:Audio output *" } } } },
        { regionNode, { { "General", true, { "name (read-only)", "colour", "combo:Content duration[Duration,Go,Span] *",
                                             "toggle:Quelvo Client", "toggle:MA3 track *" } } } },
        { tempoNode, none },
        { signatureNode, none },
    };

    for (const auto& [node, expected] : cases)
    {
        SCOPED_TRACE (node.getType().toString() + " " + node[IDs::name].toString());
        // The region, tempo and signature tracks are taken from the timeline's own members, the
        // others are found by their node. The casts give the branches of the conditional the
        // common type TimelineTrack*.
        TimelineTrack* track = node == regionNode ? timeline->regionTrack
                             : node == tempoNode ? static_cast<TimelineTrack*> (timeline->bpmTrack)
                             : node == signatureNode ? static_cast<TimelineTrack*> (timeline->signatureTrack)
                                                     : laneObject (node);
        ASSERT_NE (track, nullptr);
        undo.clearUndoHistory();

        select ({}, { track });
        EXPECT_EQ (shown(), expected);
        // Asks the panel itself as well, so a section that the description leaves out would still
        // be noticed.
        EXPECT_EQ (inspector->propertyPanel.getNumSections(), (int) expected.size());
        EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
    }

    EXPECT_TRUE (triggerLane.getChildWithName (IDs::inputTriggers).isValid()) << "the input triggers node is made";
}

// Turns the flag on by a click, reselects the track and turns the flag off again. The extra
// section must appear between "Track properties" and "Triggers" both after the live change and
// after a fresh selection, and leave again with the flag.
TEST_F (InspectorSectionsTest, SwitchingMa3TrackBringsTheGrandMa3SectionInAndOutWithTheTracksMa3Node)
{
    open();
    select ({}, { laneObject (note) });
    EXPECT_EQ (section ("grandMA3"), nullptr);

    // Joins the titles in panel order, so a single comparison covers which sections exist and
    // where they stand.
    const auto titles = [this]
    {
        juce::StringArray names;
        for (auto* s : sections())
            names.add (s->getName());
        return names.joinIntoString ("|");
    };

    // The lane adds its `ma3Node` when the flag goes on; that child rebuilds the panel.
    auto* ma3Switch = findRow<ZorTogglePropertyComponent> ("Track properties", 1);
    ASSERT_NE (ma3Switch, nullptr);
    // Index 1 is the second toggle of the section, after "Quelvo Client"; the label check guards
    // against a change in the row order.
    ASSERT_EQ (ma3Switch->getNameLabel().getText(), "MA3 track");
    host->click (centreOf (ma3Switch->getSwitch()));
    ui_test::pump (50);
    ASSERT_TRUE ((bool) note[IDs::trackIsMa3]);
    EXPECT_EQ (titles(), "General|Track properties|grandMA3|Triggers|Input");

    auto* ma3 = findRow<Ma3PropertyComponent> ("grandMA3");
    ASSERT_NE (ma3, nullptr);
    // The row must work on the lane's own child node; an equal copy would not pass, as ValueTree
    // compares identity.
    EXPECT_EQ (ma3->node, note.getChildWithName (IDs::ma3Node));

    // Reselected, the track shows it in the same place.
    select ({});
    select ({}, { laneObject (note) });
    EXPECT_EQ (titles(), "General|Track properties|grandMA3|Triggers|Input");

    // The switch is looked up again because the panel was rebuilt and the track reselected since
    // the first click, so the earlier pointer must not be reused.
    host->click (centreOf (findRow<ZorTogglePropertyComponent> ("Track properties", 1)->getSwitch()));
    ui_test::pump (50);
    EXPECT_EQ (titles(), "General|Track properties|Triggers|Input");
}

// Adding and removing shots changes nodes below the shown track, yet its rows do not depend on
// them. The rebuild count must therefore stay the same, also when the track is selected again.
TEST_F (InspectorSectionsTest, TheShotsOfAShownVideoSwitcherTrackNeverRebuildThePanel)
{
    open();
    select ({}, { laneObject (camera) });
    const int rebuilds = inspector->rebuildCount;

    auto* shot = addItem (camera, IDs::cameraNode, 0, 960);
    select ({}, { laneObject (camera) });
    contentSetOf (camera, 0).removeChild (shot->item, &undo);
    ui_test::pump (30);
    EXPECT_EQ (inspector->rebuildCount, rebuilds);
}

// Adds and removes a trigger while the note is shown and scrolled down. Each change must cost
// exactly one rebuild, and the view must return to the same position although the rows are new.
TEST_F (InspectorSectionsTest, ATriggerAddedToTheShownNoteRebuildsThePanelAtTheSameScrollPosition)
{
    juce::ValueTree triggers (IDs::triggersNode);
    // The types cycle through 1, 2 and 3, which each have a row, so 30 triggers and the add row
    // make 31 rows.
    for (int i = 0; i < 30; ++i)
        triggers.appendChild (trigger (1 + i % 3), nullptr);

    open();
    auto* item = addItem (note, IDs::noteNode, 0, 960);
    item->item.appendChild (triggers, nullptr);
    select ({ item });

    auto& viewport = inspector->propertyPanel.viewport;
    // The content must be well over 300 pixels taller than the view, or at least leave room to
    // scroll, so that removing a row does not force the position to change.
    ASSERT_GT (inspector->propertyPanel.propertyHolderComponent->getHeight(), viewport.getHeight() + 300);
    host->wheel (centreOf (viewport), 0.0f, -0.6f);
    ui_test::pump (20);
    const int scrolled = viewport.getViewPositionY();
    ASSERT_GT (scrolled, 0);

    const int rebuilds = inspector->rebuildCount;
    // The handle still refers to the node that was appended to the item, so this changes the note
    // on show.
    triggers.appendChild (trigger (2), &undo); // as the add-trigger panel and "Paste" do
    ui_test::pump (30);

    EXPECT_EQ (inspector->rebuildCount, rebuilds + 1);
    EXPECT_EQ (section ("Triggers")->propertyComps.size(), 32);
    EXPECT_EQ (viewport.getViewPositionY(), scrolled);
    // The request for a rebuild must be used up, or a later refresh could rebuild the panel
    // without need.
    EXPECT_FALSE (inspector->forceRebuild);

    // Removing one does the same.
    triggers.removeChild (0, &undo);
    ui_test::pump (30);
    EXPECT_EQ (inspector->rebuildCount, rebuilds + 2);
    EXPECT_EQ (section ("Triggers")->propertyComps.size(), 31);
    EXPECT_EQ (viewport.getViewPositionY(), scrolled);
}

//==============================================================================
TEST_F (InspectorSectionsTest, SectionsOpenAsTheLastSectionOfTheirTitleWasLeft)
{
    open();
    auto* noteItem = addItem (note, IDs::noteNode, 0, 960);
    auto* clip = addItem (audio, IDs::audioFileNode, 0, 960);
    // One channel is enough to give the clip a "Channel routing" section, a title the note has not
    // shown.
    clip->item.appendChild (channelConfiguration (1), nullptr);

    select ({ noteItem });
    auto* general = section ("General");
    ASSERT_NE (general, nullptr);
    host->click (headerToggleOf (*general));
    ui_test::pump (20);
    ASSERT_FALSE (general->isOpen);

    select ({ clip });
    EXPECT_FALSE (section ("General")->isOpen) << "closed as the note's was left";
    // A closed section must hide its rows too, not just carry the flag.
    EXPECT_FALSE (section ("General")->propertyComps[0]->isVisible());
    EXPECT_TRUE (section ("Channel routing")->isOpen) << "a title never shown opens";

    // A double click anywhere on a header opens it again, and that is remembered too.
    host->letTimePass (1000);
    // A point on the header near its left edge, turned into inspector coordinates for the host.
    // The time let pass before it separates the earlier header click from these two, which follow
    // at once and count as a double click.
    const auto header = inspector->getLocalPoint (section ("General"), juce::Point<float> (30.0f, 8.0f));
    host->click (header);
    host->click (header);
    ui_test::pump (20);
    ASSERT_TRUE (section ("General")->isOpen);

    select ({ noteItem });
    EXPECT_TRUE (section ("General")->isOpen);
}

// "Sets" is closed at first, unlike "Set properties". Once opened it stays so while another thing
// is selected and the set view comes back.
TEST_F (InspectorSectionsTest, TheSetsSectionStartsClosedAndKeepsTheStateItWasLastGiven)
{
    open();
    auto* noteItem = addItem (note, IDs::noteNode, 0, 960);
    select ({});
    auto* sets = section ("Sets");
    ASSERT_NE (sets, nullptr);
    EXPECT_FALSE (sets->isOpen);
    EXPECT_TRUE (section ("Set properties")->isOpen);

    host->click (headerToggleOf (*sets));
    ui_test::pump (20);
    ASSERT_TRUE (sets->isOpen);

    select ({ noteItem });
    select ({});
    EXPECT_TRUE (section ("Sets")->isOpen);

    // A new inspector (a program started again) starts with it closed.
    host.reset();
    // The host is released before the inspector it worked on is replaced. The new inspector must
    // not take over the open state, so that state may not be kept in anything that outlives the
    // old one.
    inspector = std::make_unique<TimelineTrackInfo> (timeline.get(), &undo, juce::ValueTree());
    EXPECT_FALSE (section ("Sets")->isOpen);
}
