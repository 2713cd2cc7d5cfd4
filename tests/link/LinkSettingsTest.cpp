/*
 * Checks how LinkSettings passes through a juce::ValueTree in both directions. A filled-in object
 * is stored, some of the resulting property texts are compared, and the tree is read back and
 * compared whole. An empty tree must then read as a default-constructed object. Last, a table
 * feeds in one edited property at a time, and a predicate per row judges the settings read from
 * it.
 */
#include "link/LinkSettings.h"

#include <gtest/gtest.h>

// The machine's link settings survive the preferences tree, and a hand-edited tree
// with values out of range or unknown reads as the defaults (the takeover time kept
// within its bounds).
TEST (LinkSettingsTest, StoredSettingsReadBackAndBadValuesReadAsDefaults)
{
    LinkSettings backup;
    backup.role = MachineRole::backup;
    backup.mainHost = "fd00::7";
    backup.mainPort = 4100;
    backup.port = 4200;
    backup.keyFile = "/home/show/show.key";
    backup.takeoverMs = 1500;
    backup.autoTakeover = false;
    backup.takeOverUnreachable = true;
    backup.takeOverNote = { 16, 60 };
    // Note 0 is a real note and must survive storing; a note that is turned down reads back as a
    // negative number instead.
    backup.handOverNote = { 0, 0 };
    // Keep this order: reading does not follow the order of the text (the last table row lists
    // tcNet before osc and gets osc first), and vector equality depends on it.
    backup.alwaysOnBackup = { LinkOutputKind::midiTimecode, LinkOutputKind::tcNet };

    juce::ValueTree settings ("Settings");
    backup.storeInPreferences (settings);
    // The brackets keep the colons of the IPv6 host apart from the colon before the port.
    EXPECT_EQ (settings["linkMainAddress"].toString(), "[fd00::7]:4100");
    EXPECT_EQ (settings["linkAlwaysOutputs"].toString(), "midiTimecode,tcNet");
    EXPECT_EQ (settings["linkTakeOverNote"].toString(), "16:60");
    EXPECT_EQ (settings["linkUnreachable"].toString(), "takeOver");
    // A field missing from the stored tree is caught here only if its value above differs from the
    // default.
    EXPECT_EQ (LinkSettings::fromPreferences (settings), backup);

    EXPECT_EQ (LinkSettings::fromPreferences (juce::ValueTree ("Settings")), LinkSettings());

    struct Case
    {
        const char* property;
        // Holds numbers as well as text, so conversions are covered too: "soon" converts to 0,
        // which is then raised to minTakeoverMs rather than replaced by the default.
        juce::var value;
        std::function<bool (const LinkSettings&)> holds;
    } cases[] {
        { "linkRole", "chief", [] (const LinkSettings& s) { return s.role == MachineRole::standAlone; } },
        { "linkRole", "main", [] (const LinkSettings& s) { return s.role == MachineRole::main; } },
        { "linkTakeoverMs", 20, [] (const LinkSettings& s) { return s.takeoverMs == LinkSettings::minTakeoverMs; } },
        { "linkTakeoverMs", 60000, [] (const LinkSettings& s) { return s.takeoverMs == LinkSettings::maxTakeoverMs; } },
        { "linkTakeoverMs", "soon", [] (const LinkSettings& s) { return s.takeoverMs == LinkSettings::minTakeoverMs; } },
        { "linkAutoTakeover", 0, [] (const LinkSettings& s) { return ! s.autoTakeover; } },
        { "linkAutoTakeover", "yes", [] (const LinkSettings& s) { return s.autoTakeover; } },
        { "linkUnreachable", "hold", [] (const LinkSettings& s) { return ! s.takeOverUnreachable; } },
        { "linkUnreachable", "take over", [] (const LinkSettings& s) { return ! s.takeOverUnreachable; } },
        { "linkUnreachable", " takeOver ", [] (const LinkSettings& s) { return s.takeOverUnreachable; } },
        { "linkTakeOverNote", "61", [] (const LinkSettings& s) { return s.takeOverNote == LinkSettings::MidiNote { 0, 61 }; } },
        { "linkTakeOverNote", " 2 : 7 ", [] (const LinkSettings& s) { return s.takeOverNote == LinkSettings::MidiNote { 2, 7 }; } },
        { "linkTakeOverNote", "17:60", [] (const LinkSettings& s) { return s.takeOverNote.note < 0; } },
        { "linkHandOverNote", "1:128", [] (const LinkSettings& s) { return s.handOverNote.note < 0; } },
        { "linkHandOverNote", "-1:5", [] (const LinkSettings& s) { return s.handOverNote.note < 0; } },
        { "linkHandOverNote", "C4", [] (const LinkSettings& s) { return s.handOverNote.note < 0; } },
        { "linkPort", 70000, [] (const LinkSettings& s) { return s.port == defaultLinkPort; } },
        { "linkPort", -3, [] (const LinkSettings& s) { return s.port == defaultLinkPort; } },
        { "linkMainAddress", "main host:12", [] (const LinkSettings& s) { return s.mainHost.isEmpty() && s.mainPort == defaultLinkPort; } },
        { "linkMainAddress", "main-host", [] (const LinkSettings& s) { return s.mainHost == "main-host" && s.mainPort == defaultLinkPort; } },
        { "linkAlwaysOutputs", "tcNet, bogus,osc,osc", [] (const LinkSettings& s)
          { return s.alwaysOnBackup == std::vector<LinkOutputKind> { LinkOutputKind::osc, LinkOutputKind::tcNet }; } },
    };

    for (const auto& c : cases)
    {
        // A fresh tree per row leaves every other property missing, so rows cannot affect one
        // another.
        juce::ValueTree edited ("Settings");
        edited.setProperty (c.property, c.value, nullptr);
        // The predicate cannot be printed, so the property and value identify the failing row.
        EXPECT_TRUE (c.holds (LinkSettings::fromPreferences (edited))) << c.property << " = " << c.value.toString();
    }
}
