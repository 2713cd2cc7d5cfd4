// The preferences in the real program, end to end.

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
/** The `singleTrigger` nodes under `node`, in tree order. */
void collectTriggers (const juce::ValueTree& node, juce::Array<juce::ValueTree>& into)
{
    for (const auto& child : node)
    {
        if (child.hasType (IDs::singleTrigger))
            into.add (child);

        collectTriggers (child, into);
    }
}

juce::Array<juce::ValueTree> triggersOf (const juce::ValueTree& project)
{
    juce::Array<juce::ValueTree> triggers;
    collectTriggers (project.getChildWithName (IDs::timelineNode), triggers);
    return triggers;
}

juce::ValueTree oscOutputsOf (const juce::ValueTree& project)
{
    return project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::oscSettings).getChildWithName (IDs::oscOutputs);
}
} // namespace

//==============================================================================
// A project saved by version 1.4.2 kept each OSC trigger's destination in the trigger.
// The fixture's OSC triggers, in tree order: the "Cues" lane's own (10.0.0.5:8000),
// two of its note "Intro" (10.0.0.6:8000, 10.0.0.5:8000), next to a MIDI trigger, and
// one of the "Hits" lane inside the group "Band" (10.0.0.7:9000). Opened by the program
// and saved, the project holds one output per destination, and every OSC trigger
// names its output; opened and saved again, nothing is migrated twice.
TEST_F (EndToEnd, AVersion142ProjectIsSavedWithItsTriggerDestinationsAsOutputs)
{
    const auto fixture = testing_support::testSourceDir().getChildFile ("fixtures/projects/OscDestinations_1_4_2.qvp");
    const auto stored = MainWindow::readProjectFile (fixture);
    ASSERT_TRUE (stored.isValid());
    ASSERT_EQ (stored[IDs::quelvoVersion].toString(), "1.4.2");
    ASSERT_EQ (triggersOf (stored).size(), 5);
    ASSERT_FALSE (oscOutputsOf (stored).isValid());

    const auto file = projectFolder ("Stage142").getChildFile ("Stage142.qvp");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (fixture.copyFileTo (file));

    const auto openAndSave = [&]
    {
        AppProcess app (home, {}, file.getFullPathName());
        ASSERT_TRUE (app.waitForProject()) << app.dialogLog();
        ASSERT_EQ (app.send ("save"), "ok") << app.dialogLog();
        ASSERT_TRUE (app.quit()) << app.dialogLog();
    };

    openAndSave();
    if (HasFatalFailure())
        return;

    const auto saved = MainWindow::readProjectFile (file);
    ASSERT_TRUE (saved.isValid());
    EXPECT_NE (saved[IDs::quelvoVersion].toString(), "1.4.2");

    const auto outputs = oscOutputsOf (saved);
    ASSERT_EQ (outputs.getNumChildren(), 3) << outputs.toXmlString();
    EXPECT_EQ ((int) outputs[IDs::nextId], 259);

    struct Output { const char* name; const char* ip; int port, id, index; };
    const Output expectedOutputs[] = {
        { "New Output", "10.0.0.5", 8000, 256, 0 },
        { "New Output 2", "10.0.0.6", 8000, 257, 1 },
        { "New Output 3", "10.0.0.7", 9000, 258, 2 },
    };

    for (int i = 0; i < 3; ++i)
    {
        const auto o = outputs.getChild (i);
        const auto& e = expectedOutputs[i];
        EXPECT_EQ (o[IDs::name].toString(), e.name) << i;
        EXPECT_EQ (o[IDs::oscIp].toString(), e.ip) << i;
        EXPECT_EQ ((int) o[IDs::oscPort], e.port) << i;
        EXPECT_EQ ((int) o[IDs::oscOutputId], e.id) << i;
        EXPECT_EQ ((int) o[IDs::oscOutputIndex], e.index) << i;
        EXPECT_EQ (o[IDs::oscPrefix].toString(), "") << i;
        EXPECT_FALSE ((bool) o[IDs::oscOutputBlocked]) << i;
    }

    // Per trigger: the output it names (-1: none) and whether it kept its old
    // destination (only a trigger that found its output already made keeps it).
    struct Trigger { const char* message; int outputId, outputIndex; bool keepsDestination; };
    const Trigger expectedTriggers[] = {
        { "/lane/go", 256, 0, false },
        { "/intro", 257, 1, false },
        { "/intro/again", 256, 0, true },
        { "", -1, -1, false }, // the MIDI trigger
        { "/hit", 258, 2, false },
    };

    const auto checkTriggers = [&] (const juce::ValueTree& project)
    {
        const auto triggers = triggersOf (project);
        ASSERT_EQ (triggers.size(), 5);

        for (int i = 0; i < 5; ++i)
        {
            const auto t = triggers[i];
            const auto& e = expectedTriggers[i];
            EXPECT_EQ (t[IDs::oscMessage].toString(), e.message) << i;
            EXPECT_EQ ((int) t.getProperty (IDs::oscOutputId, -1), e.outputId) << i;
            EXPECT_EQ ((int) t.getProperty (IDs::oscOutputIndex, -1), e.outputIndex) << i;
            EXPECT_EQ (t.hasProperty (IDs::oscIpAddress), e.keepsDestination) << i;
        }

        EXPECT_EQ (triggers[2][IDs::oscIpAddress].toString(), "10.0.0.5");
        EXPECT_EQ ((int) triggers[2][IDs::oscPort], 8000);
        EXPECT_EQ (triggers[3][IDs::midiName].toString(), "Desk");
    };

    checkTriggers (saved);

    // The saved project is of this version: a second opening migrates nothing.
    openAndSave();
    if (HasFatalFailure())
        return;

    const auto again = MainWindow::readProjectFile (file);
    EXPECT_TRUE (oscOutputsOf (again).isEquivalentTo (outputs)) << oscOutputsOf (again).toXmlString();
    checkTriggers (again);
}
