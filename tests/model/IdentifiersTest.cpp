/*
 * Guards the names and numbers that project files depend on. Identifiers are written to a real
 * project file and read back, then the full list is searched for duplicates and for constants that
 * differ from their text. The shared tables and the mapping from track nodes to track types are
 * compared with literal values, so that a renamed or reordered entry shows up here before it makes
 * existing projects unreadable.
 */
#include "model/Identifiers.h"
#include "model/TrackKinds.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include <map>

namespace
{
// Goes through a file on disk, so the names pass through the same binary ValueTree format in both
// directions.
juce::ValueTree saveAndLoad (const juce::ValueTree& tree)
{
    const auto file = testing_support::freshFolder ("identifiers").getChildFile ("roundTrip.qvp");
    {
        // The inner scope closes the stream before the file is opened for reading;
        // FileOutputStream buffers, and without the flush on destruction the reader could see a
        // short file.
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        tree.writeToStream (out);
    }
    juce::FileInputStream in (file);
    EXPECT_TRUE (in.openedOk());
    return juce::ValueTree::readFromStream (in);
}
} // namespace

// Names whose spelling is odd but fixed by files already in the field: they must be
// written and read back byte for byte, both as node types and as property names.
TEST (Identifiers, OddlySpelledNamesKeepTheirTextThroughAProjectFile)
{
    // Pointers to the constants are paired with separate literals, so a changed spelling in the
    // header cannot change the expectation along with it.
    const std::vector<std::pair<const juce::Identifier*, const char*>> cases {
        { &IDs::midijuceIdentifier, "midijuce::Identifier" },
        { &IDs::autoCalulateTempo, "autoCalulateTempo" },
        { &IDs::InputTriggerPreferencesOscdOffline, "InputTriggerPreferencesOscdOffline" },
        { &IDs::InputTriggerPreferesPhonicMode, "InputTriggerPreferesPhonicMode" },
        { &IDs::InputTriggerPreferesPressMode, "InputTriggerPreferesPressMode" },
        { &IDs::SignatureBpmtView, "SignatureBpmtView" },
        { &IDs::starBarMarker, "starBarMarker" },
        { &IDs::TrackTypeDefaults_note, "TrackTypeDefaults_note" },
        { &IDs::restore_metadata, "restore_metadata" },
    };

    juce::ValueTree root (IDs::masterNode);
    for (const auto& [id, text] : cases)
    {
        EXPECT_EQ (id->toString(), juce::String (text));
        juce::ValueTree child (*id);
        // The same identifier serves as node type and as property name, with a value made from its
        // text, so a mix-up between two entries shows as well.
        child.setProperty (*id, juce::String (text) + " value", nullptr);
        root.appendChild (child, nullptr);
    }

    const auto loaded = saveAndLoad (root);
    ASSERT_TRUE (loaded.hasType ("masterNode"));
    ASSERT_EQ (loaded.getNumChildren(), (int) cases.size());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Children come back in the order they were appended, which lets the index pair each one
        // with its case. Each child has one property, hence the name at index 0.
        const auto [id, text] = cases[i];
        const auto child = loaded.getChild ((int) i);
        EXPECT_EQ (child.getType().toString(), juce::String (text));
        EXPECT_EQ (child.getPropertyName (0).toString(), juce::String (text));
        EXPECT_EQ (child[*id].toString(), juce::String (text) + " value");
    }
}

TEST (Identifiers, EveryNameIsDeclaredOnceAndSpelledAsItsConstant)
{
    const auto& all = IDs::all();
    // The loops below would pass on an empty list; the lower bound makes sure that there is
    // something to check.
    ASSERT_GT (all.size(), 300u);

    // Keyed by the text rather than the constant, since two constants with the same text would
    // read and write the same property.
    std::map<juce::String, juce::String> constantByText;
    for (const auto& entry : all)
    {
        const auto text = entry.identifier->toString();
        EXPECT_TRUE (entry.identifier->isValid()) << entry.constantName;

        // emplace leaves an existing entry alone and returns it, so the message can name both
        // constants.
        const auto [it, inserted] = constantByText.emplace (text, entry.constantName);
        EXPECT_TRUE (inserted) << "\"" << text << "\" is declared by both " << it->second << " and "
                               << entry.constantName;

        // The constant is named after its text; only texts that are no C++ name differ.
        if (entry.identifier != &IDs::midijuceIdentifier)
        {
            EXPECT_EQ (text, juce::String (entry.constantName));
        }
    }
}

TEST (Identifiers, SharedTablesHoldInitialisedIdentifiers)
{
    // exporterType indexes this list, so order and content are file format.
    const char* expected[] { "printerExporter", "grandMa3Exporter", "grandMa2Exporter", "reaperExporter", "csvExporter" };
    // The size is asserted before the loop indexes the list with the expected count.
    ASSERT_EQ (ProjectConstants::exporterIdentifiers.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (ProjectConstants::exporterIdentifiers[i].toString(), juce::String (expected[i]));

    EXPECT_EQ (ProjectConstants::cueListColumnTitles.size(), 14);
    EXPECT_EQ (ProjectConstants::noteStates[4 - 1], "N/A");
}

TEST (TrackKinds, EveryTrackNodeTypeMapsToItsKindAndItemType)
{
    struct Row
    {
        // A reference is enough for the track node, as the constants outlive the table. The item
        // type is held by value so that a row can give an empty one.
        const juce::Identifier& trackNode;
        int trackType;
        juce::Identifier itemNode;
    };
    // The track types run from 0 to 10 without a gap. A group track holds other tracks rather than
    // items, so its item type is the empty identifier.
    const Row rows[] {
        { IDs::audioTrackNode, 0, IDs::audioFileNode },
        { IDs::noteTrackNode, 1, IDs::noteNode },
        { IDs::timecodeTrackNode, 2, IDs::timecodeContentNode },
        { IDs::regionTrackNode, 3, IDs::regionContentNode },
        { IDs::tempoTrackNode, 4, IDs::bpmPoint },
        { IDs::groupTrackNode, 5, {} },
        { IDs::signatureTrackNode, 6, IDs::signaturePoint },
        { IDs::triggerTrackNode, 7, IDs::triggerNodeType },
        { IDs::clickTrackNode, 8, IDs::clickContentNode },
        { IDs::videoTrackNode, 9, IDs::videoFileNodeType },
        { IDs::cameraTrackNode, 10, IDs::cameraNode },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.trackNode.toString().toStdString());
        EXPECT_EQ (TrackKinds::trackTypeForNodeType (row.trackNode), row.trackType);
        EXPECT_EQ (TrackKinds::itemTypeForTrackNodeType (row.trackNode), row.itemNode);
    }

    // The named constants are checked against plain numbers too, because the table above does not
    // use them.
    EXPECT_EQ (TrackType::camera, 10);
    EXPECT_EQ (TrackType::video, 9);

    // Nodes that are not tracks, including an item type and an unset type.
    for (const auto& other : { IDs::contentSet, IDs::noteNode, IDs::masterNode, juce::Identifier() })
    {
        // An unknown node gives -1 and an invalid identifier rather than the type of some track; 0
        // would mean an audio track.
        EXPECT_EQ (TrackKinds::trackTypeForNodeType (other), -1);
        EXPECT_FALSE (TrackKinds::itemTypeForTrackNodeType (other).isValid());
    }
}
