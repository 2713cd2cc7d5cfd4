#pragma once

#include "tracks/TrackTestFixture.h"

#include "timeline/MarkerTableContainer.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

/** Records whether each item of a menu was ticked, then answers it from the script. */
class TickRecordingDialogs : public ScriptedDialogService
{
public:
    void showPopupMenu (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                        std::function<void (int)> onResult) override
    {
        juce::StringArray ticked;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isTicked)
                ticked.add (it.getItem().text);

        tickedItems.push_back (ticked);
        ScriptedDialogService::showPopupMenu (menu, options, std::move (onResult));
    }

    /** Per menu shown, the texts of its ticked items. */
    std::vector<juce::StringArray> tickedItems;
};

/**
    A project with a tempo lane (set 0 at 120 bpm, so 480 ticks are 0.5 s) and three
    sets whose timecode starts put set 1 first, then set 2, then set 0; its main
    timeline built, the item table in a real window. Menus are answered from a
    script that also records which items were ticked.
*/
class MarkerTableTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        auto dialogs = std::make_unique<TickRecordingDialogs>();
        scripted = dialogs.get();
        menus = dialogs.get();
        DialogService::setInstance (std::move (dialogs));

        juce::ValueTree tempo (IDs::tempoTrackNode);
        specialTracks().appendChild (tempo, nullptr);

        for (int set = 0; set < 3; ++set)
            contentSetOf (tempo, set).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }),
                                                   nullptr);

        juce::ValueTree sets (IDs::masterSets);
        for (auto [index, start] : { std::pair { 0, 100.0 }, std::pair { 1, 10.0 }, std::pair { 2, 50.0 } })
            sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, index }, { IDs::timecodeStart, start } }),
                              nullptr);
        timelineNode.appendChild (sets, nullptr);
    }

    void TearDown() override
    {
        host.reset();
        table.reset();
        TrackTest::TearDown();
    }

    juce::ValueTree specialTracks() { return timelineNode.getChildWithName (IDs::specialTracksNode); }

    static juce::ValueTree addItem (juce::ValueTree trackNode, int setIndex, const juce::Identifier& type, int start,
                                    int duration = 480, juce::NamedValueSet extra = {})
    {
        juce::ValueTree node (type, { { IDs::startTicks, start }, { IDs::durationTick, duration } });

        for (const auto& p : extra)
            node.setProperty (p.name, p.value, nullptr);

        contentSetOf (trackNode, setIndex).appendChild (node, nullptr);
        return node;
    }

    /** Builds the main timeline and the table over the tree as it is, in a window. */
    MarkerTableContainer& show (int width = 825, int height = 600)
    {
        buildTimeline();
        table = std::make_unique<MarkerTableContainer> (timelineNode, timeline.get(), &undo);
        table->setSize (width, height);
        host = std::make_unique<ui_test::DesktopHost> (*table);
        settle();
        return *table;
    }

    /** Lets the deferred layout (and any menu answer) run. */
    static void settle (int ms = 60) { testing_support::runMessageLoopUntil ([] { return false; }, ms); }

    /** The items of the shown rows, top to bottom, as the last layout placed them. */
    std::vector<juce::ValueTree> shownItems() const
    {
        std::vector<std::pair<int, juce::ValueTree>> rows;

        for (const auto& row : table->entries)
            if (row.shown && row.y >= 0)
                rows.emplace_back (row.y, row.item);

        std::sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<juce::ValueTree> items;
        for (auto& r : rows)
            items.push_back (r.second);
        return items;
    }

    /** The component of an item's row, scrolled into view; nullptr when the item has no shown row. */
    MarkerTableEntry* rowOf (const juce::ValueTree& item) const { return table->showRow (item); }

    /** The column names of the shown headers, left to right. */
    juce::StringArray shownHeaders() const
    {
        std::vector<std::pair<int, juce::String>> shown;

        for (const auto& [name, header] : table->headers)
            if (header->isVisible())
                shown.emplace_back (header->getX(), name);

        std::sort (shown.begin(), shown.end());
        juce::StringArray names;
        for (auto& s : shown)
            names.add (s.second);
        return names;
    }

    juce::StringArray storedColumnOrder() const
    {
        juce::StringArray names;
        for (const auto& column : table->tableFilter)
            names.add (column[IDs::columnName].toString());
        return names;
    }

    /** Clicks a header (or the column button) with the mouse and answers its menu;
        returns the texts the menu offered. */
    juce::StringArray chooseFromMenu (juce::Component& button, const juce::String& answer)
    {
        scripted->addAnswer (answer);
        const auto asked = scripted->getRequests().size();
        host->click (table->getLocalArea (&button, button.getLocalBounds()).getCentre().toFloat());
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return scripted->getRequests().size() > asked; }))
            << "no menu";
        settle();
        return scripted->getRequests().size() > asked ? scripted->getRequests().back().choices : juce::StringArray();
    }

    std::unique_ptr<MarkerTableContainer> table;
    std::unique_ptr<ui_test::DesktopHost> host;
    TickRecordingDialogs* menus = nullptr;
};
