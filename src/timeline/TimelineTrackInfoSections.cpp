// The sections of one selected item or one selected track.

#include "timeline/TimelineTrackInfo.h"

#include "export/Ma3PropertyComponent.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "ui/IntegerInputFilter.h"
#include "timeline/InspectorEditorRows.h"
#include "timeline/ItemStartValue.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"
#include "ui/MutliLinePropertyComponent.h"
#include "ui/ZorAudioComboPropertyComponent.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/ZorComboPropertyComponent.h"
#include "ui/ZorMidiPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"
#include "ui/ZorTimePropertyComponent.h"
#include "ui/ZorTogglePropertyComponent.h"
#include "ui/ZorTwoOptionsPropertyComponent.h"

#include <memory>

namespace
{
using Rows = juce::Array<juce::PropertyComponent*>;

// The order agrees with the values itemCovers() in TracksComponent.cpp switches on for a track's
// contentDurationType: 1 is the label box of a "Go" item, 2 the stretch without the fade-out, and
// other values the full duration. durationGo is the same list without its last entry, so the
// shared entries keep their positions.
const std::vector<juce::String> durationGoSpan { "Duration", "Go", "Span" };
const std::vector<juce::String> durationGo { "Duration", "Go" };

/** "Trigger offset (ms)": at most five characters of "-0123456789". */
juce::PropertyComponent* triggerOffsetRow (juce::Value value, bool shaded)
{
    // The limit of five counts the minus sign as well, so the typed value lies between -9999 and
    // 99999. The pointer is handed over as a named variable without a move, which a unique_ptr
    // allows only where the constructor takes it by reference.
    std::unique_ptr<juce::TextEditor::LengthAndCharacterRestriction> filter = std::make_unique<IntegerInputFilter> (5, true);
    return new ZorPropertyComponent ("Trigger offset (ms)", value, filter, shaded);
}
} // namespace

//==============================================================================
// Items

void TimelineTrackInfo::buildItemSections (ContentBase& item)
{
    // A ValueTree is a handle to shared data, so this copy and the rows bound through it work on
    // the item's own node.
    auto node = item.item;
    setShownNode (node);

    const auto type = node.getType();
    // Regions, notes and trigger items leave out their Duration row on such a track. The other
    // item types below show it either way.
    const bool goTrack = isOnGoTrack (item);

    // An item just built (one an undo brought back) times itself on its own update,
    // which may not have run yet: it runs now, so that the rows show its real length.
    if (auto* pending = dynamic_cast<juce::AsyncUpdater*> (&item))
        pending->handleUpdateNowIfNeeded();

    // Formatted after the forced update above; done earlier, it could show the length from before
    // that update. The Duration rows get this text instead of a property of the node.
    durationText = formatDuration (item.getDurationSeconds(), false);

    // Each of these lambdas makes a new component per call, so a branch creates just the rows it
    // lists. They capture by reference and must not be kept beyond this function.
    const auto nameRow = [&] { return new ZorPropertyComponent (bound (node, IDs::name), false, true); };
    const auto durationRow = [&] (bool shaded) { return new ZorPropertyComponent ("Duration", durationText, shaded, false); };
    const auto colourRow = [&] { return new ZorColorPropertyComponent (bound (node, IDs::color), undoManager); };
    // A clip is placed at a typed time.
    const auto startRow = [&] (bool shaded) { return new ZorPropertyComponent ("Start", makeItemStartValue (node, undoManager), shaded, true); };
    const auto commentRow = [&] (bool shaded) { return new MutliLinePropertyComponent ("Comment", bound (node, IDs::contentComment), shaded ? 1 : 0, false); };

    // One combo per file channel; `shadedWhenOdd` picks which alternate rows are shaded.
    const auto addChannelRouting = [&] (bool shadedWhenOdd)
    {
        // Items without a channel configuration get no routing section at all. A configuration
        // that exists but has no children still leads to a section, with no rows in it.
        const auto channels = node.getChildWithName (IDs::channelConfiguration);

        if (! channels.isValid())
            return;

        Rows rows;

        // Labels count from 1 and children from 0, so "File channel 1" is bound to child 0. With
        // shadedWhenOdd false, row 1 compares true with false and stays plain, while row 2
        // compares false with false and is shaded.
        for (int i = 1; i <= channels.getNumChildren(); ++i)
            rows.add (new ZorComboPropertyComponent ("File channel " + juce::String (i),
                                                     bound (channels.getChild (i - 1), IDs::routeChannel),
                                                     ComboBoxTypes::trackChannel, (i % 2 == 1) == shadedWhenOdd));

        addRememberedSection ("Channel routing", rows);
    };

    // The node type alone decides which sections appear. A type that none of the branches names
    // gets no section, although its node has already been set as the shown one.
    if (type == IDs::audioFileNode)
    {
        addRememberedSection ("General", { nameRow(), startRow (true), durationRow (false), colourRow() });
        addChannelRouting (false);
    }
    else if (type == IDs::regionContentNode)
    {
        // The rows are collected in a list instead of a braced argument because the Duration row
        // is conditional and has to sit between the comment and the colour.
        Rows rows { nameRow(), commentRow (true) };
        if (! goTrack)
            rows.add (durationRow (false));
        rows.add (colourRow());
        addRememberedSection ("General", rows);
    }
    else if (type == IDs::noteNode)
    {
        Rows rows { nameRow(), commentRow (true) };
        if (! goTrack)
            rows.add (durationRow (false));
        // The shading depends on the row above. With a Duration row this is the fourth row and is
        // shaded; on a "Go" track it moves up to third place, directly below the shaded comment,
        // and stays plain.
        rows.add (new ZorComboPropertyComponent ("Status", bound (node, IDs::noteStatus), ComboBoxTypes::status, ! goTrack));
        rows.add (colourRow());
        addRememberedSection ("General", rows);

        // A note without triggers gets its (empty) `triggersNode` here, without undo.
        Rows triggerRows;
        addTriggerRows (triggerRows, node.getOrCreateChildWithName (IDs::triggersNode, nullptr));
        addRememberedSection ("Triggers", triggerRows);
    }
    else if (type == IDs::triggerNodeType)
    {
        // On a "Go" track this list stays empty, and the "General" section is still requested.
        Rows rows;
        if (! goTrack)
            rows.add (durationRow (false));
        addRememberedSection ("General", rows);
    }
    else if (type == IDs::timecodeContentNode)
    {
        // The frame rate is kept on the item's parent, not on the item. getPropertyAsValue gives a
        // Value tied to that property rather than a copy of the number, and an item without a
        // parent gets an empty Value.
        auto parent = node.getParent();
        const juce::Value frameRate = parent.isValid() ? parent.getPropertyAsValue (IDs::framerate, nullptr) : juce::Value();

        addRememberedSection ("General", { nameRow(),
                                           new ZorTimePropertyComponent ("Timecode Start", bound (node, IDs::timecodeStart),
                                                                         frameRate, true),
                                           durationRow (false), colourRow() });
    }
    else if (type == IDs::videoFileNodeType)
    {
        addRememberedSection ("General", { nameRow(), startRow (true), durationRow (false), colourRow(),
                                           new ZorComboPropertyComponent ("Rotation", bound (node, IDs::videoRotation),
                                                                          ComboBoxTypes::rotation, true) });
        addChannelRouting (false);
    }
    else if (type == IDs::cameraNode)
    {
        addRememberedSection ("General", { nameRow(), durationRow (true), commentRow (false),
                                           InspectorEditorRows::makeSourcePicker (node, undoManager) });
    }
}

// Appends one editor per known trigger, in the order of the tree, and then the panel for adding
// another. An invalid node is accepted: iterating over it yields no children, so just the panel is
// added. Nothing is written to the tree here.
void TimelineTrackInfo::addTriggerRows (Rows& rows, const juce::ValueTree& triggersNode)
{
    for (const auto& trigger : triggersNode)
    {
        // A missing type is read as 0 and ends in the default case. Such a trigger, like one with
        // an unknown number, gets no row but stays in the tree.
        switch (readStoredInt (trigger.getProperty (IDs::triggerType), 0))
        {
            case 1: rows.add (InspectorEditorRows::makeMidiTriggerEditor (trigger, undoManager, false)); break;
            case 2: rows.add (InspectorEditorRows::makeOscTriggerEditor (trigger, undoManager)); break;
            case 3: rows.add (InspectorEditorRows::makeSpecialTriggerEditor (trigger, undoManager)); break;
            default: break;
        }
    }

    // Added after the loop whatever it found, so the caller's "Triggers" section has at least this
    // row.
    rows.add (InspectorEditorRows::makeAddTriggerPanel (triggersNode, undoManager, false));
}

//==============================================================================
// Tracks

void TimelineTrackInfo::buildTrackSections (TimelineTrack& track)
{
    auto node = track.trackNode;
    setShownNode (node);

    const auto type = node.getType();
    // The region track is the one type below that passes false here; the other track types pass
    // true.
    const auto nameRow = [&] (bool editable) { return new ZorPropertyComponent (bound (node, IDs::name), false, editable); };
    const auto colourRow = [&] { return new ZorColorPropertyComponent (bound (node, IDs::color), undoManager); };
    const auto audioOutputRow = [&] { return new ZorAudioComboPropertyComponent ("Audio output", bound (node, IDs::audioOutput), true); };
    const auto toggle = [&] (const juce::String& label, const juce::Identifier& property, bool shaded)
    {
        return new ZorTogglePropertyComponent (label, bound (node, property), shaded);
    };
    // The shading of this row and of the MA3 row is fixed, plain and shaded respectively. A
    // section that uses them has to place them so that the stripes still alternate.
    const auto clientRow = [&] { return toggle ("Quelvo Client", IDs::trackInClient, false); };
    const auto ma3Row = [&] { return toggle ("MA3 track", IDs::trackIsMa3, true); };
    const auto contentDuration = [&] (const std::vector<juce::String>& items, bool shaded)
    {
        return new ZorComboPropertyComponent ("Content duration", bound (node, IDs::contentDurationType), items, shaded);
    };

    // As with items, the node type picks the sections, and a track type without a branch gets
    // none. Sections appear in the order of the calls.
    if (type == IDs::audioTrackNode)
    {
        addRememberedSection ("General", { nameRow (true), colourRow(), audioOutputRow(), clientRow() });
    }
    else if (type == IDs::videoTrackNode)
    {
        addRememberedSection ("General", { nameRow (true), colourRow(), audioOutputRow() });
    }
    else if (type == IDs::timecodeTrackNode)
    {
        addRememberedSection ("General", { nameRow (true),
                                           new ZorComboPropertyComponent ("Frame rate", bound (node, IDs::fpsType),
                                                                          ComboBoxTypes::frameRate, true),
                                           colourRow() });
        // The timecode source and the three outputs, LTC, MTC and Art-Net, each get their own
        // section with their own switch. The switches are bound to separate properties, so turning
        // one on does not turn another off here.
        addRememberedSection ("Timecode source", { toggle ("Use set timecode", IDs::timecodeFromSetEnabled, false) });
        addRememberedSection ("LTC", { toggle ("LTC enabled", IDs::ltcEnabled, false), audioOutputRow() });
        addRememberedSection ("MTC", { toggle ("MTC enabled", IDs::midiEnabled, false),
                                       new ZorMidiPropertyComponent ("MIDI output", bound (node, IDs::midiName), node, true) });
        addRememberedSection ("Art-Net timecode", { toggle ("Art-Net enabled", IDs::artnetEnabled, false),
                                                    new ZorPropertyComponent ("Art-Net IP-address", bound (node, IDs::ip),
                                                                              true, true) });
    }
    else if (type == IDs::noteTrackNode)
    {
        addRememberedSection ("General", { nameRow (true), colourRow() });
        addRememberedSection ("Track properties",
                              { new ZorTwoOptionsPropertyComponent ("Visibility", "Global", "Set",
                                                                    bound (node, IDs::trackSetRestricted), false),
                                contentDuration (durationGoSpan, false),
                                triggerOffsetRow (bound (node, IDs::triggerOffsetMs, false), true),
                                clientRow(), ma3Row() });
        addMa3Section (node);
        addTrackTriggerSections (node);
    }
    else if (type == IDs::triggerTrackNode)
    {
        // Trigger tracks are offered the two-entry list, without "Span"; note and region tracks
        // get all three entries.
        addRememberedSection ("General", { nameRow (true), colourRow(), contentDuration (durationGo, true),
                                           triggerOffsetRow (bound (node, IDs::triggerOffsetMs, false), false),
                                           ma3Row() });
        addMa3Section (node);
        addTrackTriggerSections (node);
    }
    else if (type == IDs::cameraTrackNode)
    {
        addRememberedSection ("General", { nameRow (true), colourRow(),
                                           triggerOffsetRow (bound (node, IDs::triggerOffsetMs, false), true),
                                           clientRow() });
        addRememberedSection ("Switcher", { InspectorEditorRows::makeSwitcherDestinationEditor (node) });
    }
    else if (type == IDs::groupTrackNode)
    {
        addRememberedSection ("General", { nameRow (true), colourRow() });
    }
    else if (type == IDs::clickTrackNode)
    {
        addRememberedSection ("Click track",
                              { nameRow (true), colourRow(),
                                new ZorComboPropertyComponent ("Beat tick sample", bound (node, IDs::beatTickSample),
                                                               ComboBoxTypes::clickSound, true),
                                new ZorComboPropertyComponent ("Bar tick sample", bound (node, IDs::barTickSample),
                                                               ComboBoxTypes::clickSound, false),
                                audioOutputRow() });
    }
    else if (type == IDs::regionTrackNode)
    {
        addRememberedSection ("General", { nameRow (false), colourRow(), contentDuration (durationGoSpan, true),
                                           clientRow(), ma3Row() });
        addMa3Section (node);
    }
}

// Adds the section only for a track whose MA3 switch is on; a missing property counts as off. The
// switch is read while the sections are being built, so changing it shows or hides the section at
// the next build.
void TimelineTrackInfo::addMa3Section (juce::ValueTree trackNode)
{
    if (! (bool) trackNode.getProperty (IDs::trackIsMa3, false))
        return;

    // The child node is created on first need and without undo, so merely showing the section adds
    // no undo step. Tracks with the switch off do not get the node from here.
    addRememberedSection ("grandMA3", { new Ma3PropertyComponent (trackNode.getOrCreateChildWithName (IDs::ma3Node, nullptr)) });
}

void TimelineTrackInfo::addTrackTriggerSections (juce::ValueTree trackNode)
{
    // A track's triggers node is not made here: without one the add-trigger panel gets
    // an invalid node.
    Rows triggerRows;
    // getChildWithName returns an invalid tree when the child is missing, which addTriggerRows()
    // treats as a list without triggers.
    addTriggerRows (triggerRows, trackNode.getChildWithName (IDs::triggersNode));
    addRememberedSection ("Triggers", triggerRows);

    // In contrast to the triggers node above, this child is created when it is missing, again
    // without undo, so the editor receives a valid node.
    addRememberedSection ("Input", { InspectorEditorRows::makeInputTriggerEditor (
                                         trackNode.getOrCreateChildWithName (IDs::inputTriggers, nullptr), undoManager) });
}
