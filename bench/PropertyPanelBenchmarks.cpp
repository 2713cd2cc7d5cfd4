// Cost of the inspector's rebuild on a selection change: clearing a panel, building
// an item's usual sections (name field, text rows, time rows, choice rows and a
// colour row's worth of height) plus a set list of 256 rows, and laying it out.
// ZorPropertyPanel against juce::PropertyPanel with the very same rows, measured in
// the same run; target: within 1.5x of the framework's panel.
//
// Rows that are built elsewhere in parallel (the set row, the colour row) are stood
// in for by plain rows of their heights.

#include "ui/ZorComboPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"
#include "ui/ZorPropertyPanel.h"
#include "ui/ZorSimpleTimePropertyComponent.h"
#include "ui/ZorTimePropertyComponent.h"

#include <benchmark/benchmark.h>

namespace
{
struct PlainRow : public juce::PropertyComponent
{
    explicit PlainRow (int height) : juce::PropertyComponent ("row", height) {}
    void refresh() override {}
};

/** An item and a project's 256 sets, as the inspector binds its rows to them. */
struct InspectedItem
{
    juce::UndoManager undo;
    juce::ValueTree item { "noteNode", { { "name", "Intro" }, { "contentComment", "" }, { "startSeconds", 3723.5 },
                                         { "fpsType", 1 }, { "status", 2 }, { "rotation", 1 }, { "offset", "120" } } };
    juce::ValueTree set { "masterSet", { { "setStart", 100 }, { "frameRate", 2 } } };

    juce::Value bound (const juce::Identifier& id, juce::ValueTree& node) { return node.getPropertyAsValue (id, &undo); }

    template <typename Panel>
    void fill (Panel& panel)
    {
        panel.addSection ("Item", { new ZorPropertyComponent (bound ("name", item), false, true),
                                    new ZorPropertyComponent ("Comment", bound ("contentComment", item), false, true),
                                    new ZorPropertyComponent ("Offset", bound ("offset", item), false, true,
                                                              ZorPropertyComponent::integer),
                                    new ZorPropertyComponent ("Items", "12", true) });
        panel.addSection ("Timing", { new ZorTimePropertyComponent ("Timecode Start", bound ("startSeconds", item),
                                                                    bound ("fpsType", item), true),
                                      new ZorSimpleTimePropertyComponent ("Set start", bound ("setStart", set), true) });
        panel.addSection ("Options", { new ZorComboPropertyComponent ("Frame rate", bound ("frameRate", set), ComboBoxTypes::frameRate, false),
                                       new ZorComboPropertyComponent ("Status", bound ("status", item), ComboBoxTypes::status, false),
                                       new ZorComboPropertyComponent ("Rotation", bound ("rotation", item), ComboBoxTypes::rotation, false) });
        // A colour row with 21 presets: three rows of seven swatches under the colour field.
        panel.addSection ("Colour", { new PlainRow (35 + 3 * 30) });

        juce::Array<juce::PropertyComponent*> sets;
        for (int i = 0; i < 256; ++i)
            sets.add (new PlainRow (30));
        panel.addSection ("Sets", sets);
    }
};

template <typename Panel>
void rebuildInspector (benchmark::State& state)
{
    InspectedItem inspected;
    Panel panel;
    panel.setSize (320, 800);
    inspected.fill (panel);

    for (auto _ : state)
    {
        panel.clear();
        inspected.fill (panel);
        panel.resized();
        benchmark::DoNotOptimize (panel.getSectionNames());
    }
}

void BM_InspectorRebuild_ZorPropertyPanel (benchmark::State& state) { rebuildInspector<zor::ZorPropertyPanel> (state); }
void BM_InspectorRebuild_JucePropertyPanel (benchmark::State& state) { rebuildInspector<juce::PropertyPanel> (state); }
} // namespace

BENCHMARK (BM_InspectorRebuild_JucePropertyPanel)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_InspectorRebuild_ZorPropertyPanel)->Unit (benchmark::kMicrosecond);
