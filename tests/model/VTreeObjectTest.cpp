/*
 * Checks the wrapper that finds or creates a node from a start tree and a type or path, then
 * passes on changes of that node to callbacks. The first two tests cover the lookup: which node
 * results, whether it existed before and how many nodes were made on the way. The others change
 * the tree directly and compare the recorded calls with an exact list, so an extra call fails as
 * surely as a missing one. JUCE trees are handles to shared nodes, so an edit through one handle
 * is heard by a wrapper holding another.
 */
#include "model/VTreeObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// masterNode
//   timelineNode
//     regularTracksNode
//       audioTrackNode
//   projectSettings
juce::ValueTree makeProject()
{
    // Each call builds new nodes, five in all, so a test may change its project freely, and a
    // fresh one serves as the measure of the untouched size.
    juce::ValueTree root ("masterNode");
    juce::ValueTree timeline ("timelineNode");
    juce::ValueTree tracks ("regularTracksNode");
    tracks.appendChild (juce::ValueTree ("audioTrackNode"), nullptr);
    timeline.appendChild (tracks, nullptr);
    root.appendChild (timeline, nullptr);
    root.appendChild (juce::ValueTree ("projectSettings"), nullptr);
    return root;
}

// Walks down by type, taking the first child that matches. An empty path has no tokens and gives
// the root itself; a type that is not found gives an invalid tree, and so does every step after
// it.
juce::ValueTree nodeAt (juce::ValueTree root, const juce::String& typesBelowRoot)
{
    for (const auto& type : juce::StringArray::fromTokens (typesBelowRoot, "/", {}))
        root = root.getChildWithName (type);

    return root;
}

// "masterNode/timelineNode/..." from the root down to the node; "" for an invalid tree.
std::string typesFromRoot (juce::ValueTree node)
{
    juce::StringArray types;

    // Climbs from the node to its root, putting each type in front, so the path comes out from the
    // top down. A node without a parent gives just its own type.
    for (; node.isValid(); node = node.getParent())
        types.insert (0, node.getType().toString());

    return types.joinIntoString ("/").toStdString();
}

// Counts the given node as well, so a tree without children counts 1.
int countNodes (const juce::ValueTree& node)
{
    int count = 1;

    for (const auto& child : node)
        count += countNodes (child);

    return count;
}

// Null and "" are different starts: null means no tree at all, "" the project's root.
const char* const noStart = nullptr;
const char* const root = "";
const char* const track = "timelineNode/regularTracksNode/audioTrackNode";
} // namespace

//==============================================================================
TEST (VTreeObject, ResolvesTypesAndPaths)
{
    // Without a start tree only a single valid type gives a node, and a path gives nothing. With
    // one, "/" leads from the root, ".." goes up one level, "^type" looks for an ancestor of that
    // type, and plain names go down, creating what is missing. The start's own type or "." gives
    // the start itself.
    const struct
    {
        const char* start;  // node of the project below the root, or noStart for an invalid start tree
        const char* typeOrPath;
        std::string result; // types from the result's root down to it; "" for invalid
        // False only where a node was made. It is therefore also true for most failed lookups, so
        // it does not tell whether the result is valid.
        bool existedBefore;
        // Nodes made before a path fails stay in the project: "^timelineNode/made/^nowhere/more"
        // creates "made", then finds no ancestor "nowhere", so the result is invalid but one node
        // has been added.
        int nodesCreatedInProject;
    } cases[] = {
        { noStart, "masterNode",                          "masterNode",                                          false, 0 },
        { noStart, "a-Z_0:#@$%",                          "a-Z_0:#@$%",                                          false, 0 },
        { noStart, "bad type",                            "",                                                    true,  0 },
        { noStart, "",                                    "",                                                    true,  0 },
        { noStart, "/masterNode",                         "",                                                    true,  0 },
        { noStart, "masterNode/settingsNode",             "",                                                    true,  0 },
        { root,    "masterNode",                          "masterNode",                                          true,  0 },
        { root,    "timelineNode//regularTracksNode/./audioTrackNode", "masterNode/timelineNode/regularTracksNode/audioTrackNode", true, 0 },
        { root,    "bad type",                            "masterNode/bad type",                                 false, 1 },
        { root,    "../timelineNode",                     "",                                                    true,  0 },
        { track,   "/settingsNode/midiSettings",          "masterNode/settingsNode/midiSettings",                false, 2 },
        { track,   "/",                                   "masterNode",                                          true,  0 },
        { track,   ".",                                   "masterNode/timelineNode/regularTracksNode/audioTrackNode", true,  0 },
        { track,   "../..",                               "masterNode/timelineNode",                             true,  0 },
        { track,   "^timelineNode",                       "masterNode/timelineNode",                             true,  0 },
        { track,   "^^timelineNode/regularTracksNode",    "masterNode/timelineNode/regularTracksNode",           true,  0 },
        { track,   "^",                                   "",                                                    true,  0 },
        { track,   "contentSets/contentSet",              "masterNode/timelineNode/regularTracksNode/audioTrackNode/contentSets/contentSet", false, 2 },
        { track,   "^timelineNode/made/^nowhere/more",    "",                                                    false, 1 },
        { "projectSettings", "^timelineNode",             "",                                                    true,  0 },
        { "timelineNode/regularTracksNode", "audioTrackNode", "masterNode/timelineNode/regularTracksNode/audioTrackNode", true, 0 },
    };

    for (const auto& c : cases)
    {
        // A null start is replaced by a word, because building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE (std::string (c.start == nullptr ? "(none)" : c.start) + " + \"" + c.typeOrPath + "\"");
        // Built anew for every row, so nodes created by one path cannot be found or counted by the
        // next.
        const auto project = makeProject();
        const auto start = c.start == nullptr ? juce::ValueTree() : nodeAt (project, c.start);
        // Catches a mistyped start in the table, which would otherwise be tested as if no start
        // tree were given.
        ASSERT_EQ (start.isValid(), c.start != nullptr);

        vtree::Object object (c.typeOrPath, start);

        EXPECT_EQ (typesFromRoot (object.tree), c.result);
        EXPECT_EQ (object.existedBefore, c.existedBefore);
        // From the track, "/settingsNode/midiSettings" makes two nodes, so 5 + 2 = 7 are expected.
        EXPECT_EQ (countNodes (project), countNodes (makeProject()) + c.nodesCreatedInProject);
    }
}

TEST (VTreeObject, WrapsTheStartTreeItselfAndAppendsCreatedNodesLast)
{
    auto project = makeProject();

    // Comparing trees with == asks whether both are the same node, not whether their contents
    // match. A copy of the project would fail here.
    vtree::Object same ("masterNode", project);
    EXPECT_TRUE (same.tree == project);

    // The same type without a start tree makes a separate node with no parent, even though a
    // project of that type exists.
    vtree::Object fresh ("masterNode", {});
    EXPECT_FALSE (fresh.tree == project);
    EXPECT_FALSE (fresh.tree.getParent().isValid());

    vtree::Object midi ("/settingsNode/midiSettings", nodeAt (project, track));
    // The path makes "settingsNode" and, inside it, "midiSettings", so the parent is the node to
    // look for in the project. It follows "timelineNode" and "projectSettings" at index 2, the
    // last of three.
    EXPECT_EQ (project.indexOf (midi.tree.getParent()), project.getNumChildren() - 1);

    // The same path from another start finds the nodes made above instead of making a second pair.
    vtree::Object again ("/settingsNode/midiSettings", project);
    EXPECT_TRUE (again.existedBefore);
    EXPECT_TRUE (again.tree == midi.tree);
}

TEST (VTreeObject, PropertyCallbacksActOnlyForTheWrappedNode)
{
    auto project = makeProject();
    auto trackNode = nodeAt (project, track);
    auto contentSets = juce::ValueTree ("contentSets");
    trackNode.appendChild (contentSets, nullptr);

    vtree::Object object ("audioTrackNode", trackNode);
    std::vector<std::string> calls;
    // The entry is captured by value, as the parameter is gone once this returns; only the shared
    // list of calls is captured by reference.
    auto record = [&calls] (std::string entry)
    {
        return [&calls, entry] (const juce::Identifier& property) { calls.push_back (entry + ":" + property.toString().toStdString()); };
    };

    // The first entry with the property's name is used, so "second name" is never called. An entry
    // named after the node's own type takes the properties that have no entry of their own.
    object.propertyCallbacks = {
        { "name", record ("name") },
        { "audioTrackNode", record ("type") },
        { "muteTrack", {} },
        { "name", record ("second name") },
    };

    trackNode.setProperty ("name", "Drums", nullptr);
    trackNode.setProperty ("color", "ff3296ff", nullptr);
    trackNode.setProperty ("muteTrack", true, nullptr);   // entry without callback: no fallback
    trackNode.removeProperty ("color", nullptr);
    contentSets.setProperty ("name", "child", nullptr);  // deeper: ignored
    project.setProperty ("name", "root", nullptr);        // above: not heard at all

    // "name" finds its own entry; "color" has none and goes to the type's entry twice, once when
    // set and once when removed. "muteTrack" has an entry with an empty callback, which keeps it
    // silent.
    EXPECT_EQ (calls, (std::vector<std::string> { "name:name", "type:color", "type:color" }));
}

TEST (VTreeObject, ChildCallbacksActOnlyForTheWrappedNode)
{
    auto project = makeProject();
    auto tracks = nodeAt (project, "timelineNode/regularTracksNode");
    vtree::Object object ("regularTracksNode", tracks);

    std::vector<std::string> calls;
    auto record = [&calls] (const char* what)
    {
        return [&calls, what] (juce::ValueTree& child, int oldIndex, int newIndex)
        {
            // Both indices are recorded because they tell the events apart: an added child has no
            // old index and a removed one no new index, and -1 stands for the absent one.
            calls.push_back (std::string (what) + " " + (child.isValid() ? child["name"].toString().toStdString() : "invalid")
                             + " " + std::to_string (oldIndex) + " " + std::to_string (newIndex));
        };
    };
    object.onChildAdded = record ("added");
    object.onChildRemoved = record ("removed");
    object.onChildMoved = record ("moved");

    // Names the existing track so that it can be recognised in the record. This changes a
    // property, not the children, so it adds no entry.
    tracks.getChild (0).setProperty ("name", "A", nullptr);
    tracks.addChild (juce::ValueTree ("noteTrackNode", { { "name", "C" } }), -1, nullptr);
    tracks.addChild (juce::ValueTree ("noteTrackNode", { { "name", "B" } }), 1, nullptr);
    tracks.getChild (0).appendChild (juce::ValueTree ("contentSets"), nullptr);  // a grandchild: ignored
    tracks.moveChild (0, 2, nullptr);
    tracks.removeChild (1, nullptr);

    // The list goes from A to A C, then A B C once B is put in at 1. Moving A from 0 to 2 gives B
    // C A, so the child removed at index 1 is C.
    EXPECT_EQ (calls, (std::vector<std::string> { "added C -1 1", "added B -1 1", "moved A 0 2", "removed C 1 -1" }));
}

// Takes the wrapped node out of its parent, then points the wrapper at another node, and checks
// that property changes are heard from the new node alone.
TEST (VTreeObject, ReportsParentChangesAndRedirectionsAndKeepsListening)
{
    auto project = makeProject();
    auto trackNode = nodeAt (project, track);
    vtree::Object object ("audioTrackNode", trackNode);

    int parentChanges = 0, redirections = 0, propertyCalls = 0;
    object.onParentChanged = [&] (juce::ValueTree& t) { EXPECT_TRUE (t == trackNode); ++parentChanges; };
    object.onTreeRedirected = [&] (juce::ValueTree&) { ++redirections; };
    object.propertyCallbacks = { { "audioTrackNode", [&] (const juce::Identifier&) { ++propertyCalls; } } };

    // The local handle keeps the node alive after it leaves the project, so it can still be edited
    // further down to show that it is no longer heard.
    trackNode.getParent().removeChild (trackNode, nullptr);
    EXPECT_EQ (parentChanges, 1);

    juce::ValueTree replacement ("audioTrackNode");
    // Assigning to the wrapper's tree changes which node it refers to and leaves the old node's
    // contents alone. The wrapper's listening has to move along with it, without the callbacks
    // being set again.
    object.tree = replacement;
    EXPECT_EQ (redirections, 1);

    trackNode.setProperty ("name", "old node", nullptr);
    EXPECT_EQ (propertyCalls, 0);
    // There is no entry for "name", so the call arrives through the one for the node's type, which
    // the replacement shares with the old node.
    replacement.setProperty ("name", "new node", nullptr);
    EXPECT_EQ (propertyCalls, 1);
}
