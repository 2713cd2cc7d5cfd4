// Cost of the inspector's rebuild on a selection change: clearing a panel, building
// an item's usual sections (name field, text rows, time rows, choice rows and a
// colour row with the project's 21 default presets) plus a set list of 256 set rows,
// and laying it out. ZorPropertyPanel against juce::PropertyPanel with the very same
// rows, measured in the same run; target: within 1.5x of the framework's panel.

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/ZorComboPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"
#include "ui/ZorPropertyPanel.h"
#include "timeline/ZorSetListItemPropertyComponent.h"
#include "ui/ZorSimpleTimePropertyComponent.h"
#include "ui/ZorTimePropertyComponent.h"

#include <benchmark/benchmark.h>

namespace
{
// The project's default presets, stored with a leading "#".
const char* const defaultPresets[] = {
    "#ff9722ab", "#ffcf2fb0", "#fff863a5", "#fff68298", "#fff39778", "#ffdcb955", "#ff8bd26b",
    "#ff2dd197", "#ff1cb4ae", "#ff319cbd", "#ff1280d3", "#ff3b5cdb", "#ff7a52f9", "#ff9457e2",
    "#ffffffff", "#ffd2d2d2", "#ffaaaaaa", "#ff828282", "#ff5a5a5a", "#ff323232", "#ff0a0a0a"
};

/** An item, a project's 256 sets and its colour presets, as the inspector binds its rows to them. */
struct InspectedItem
{
    InspectedItem()
    {
        for (int i = 0; i < 256; ++i)
            masterSets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i },
                                                                      { IDs::name, "Set " + juce::String (i + 1) },
                                                                      { IDs::color, defaultPresets[i % 21] } }),
                                    nullptr);

        for (auto* colour : defaultPresets)
            presets.appendChild (juce::ValueTree (IDs::colorPreset, { { IDs::color, colour } }), nullptr);

        // The colour row reads the open project's presets and undo manager.
        globalUndoManager = &undo;
        globalColorPresets = presets;
    }

    ~InspectedItem()
    {
        globalUndoManager = nullptr;
        globalColorPresets = juce::ValueTree();
    }

    juce::UndoManager undo;
    juce::ValueTree item { "noteNode", { { "name", "Intro" }, { "contentComment", "" }, { "startSeconds", 3723.5 },
                                         { "fpsType", 1 }, { "status", 2 }, { "rotation", 1 }, { "offset", "120" },
                                         { "color", "#ff1280d3" } } };
    juce::ValueTree set { "masterSet", { { "setStart", 100 }, { "frameRate", 2 } } };
    juce::ValueTree masterSets { IDs::masterSets };
    juce::ValueTree presets { IDs::colorPresets };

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
        panel.addSection ("Colour", { new ZorColorPropertyComponent (bound ("color", item), &undo) });

        juce::Array<juce::PropertyComponent*> sets;
        for (auto masterSet : masterSets)
            sets.add (new ZorSetListItemPropertyComponent (masterSet));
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
