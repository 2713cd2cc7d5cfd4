// Opening the Export window at show size (the wizard, its pane with one row per track,
// the set filter and the settings, laid out) on 400 tracks and 256 sets, next to one
// component holding as many combo boxes (filled with the same items), labels and
// toggle buttons; target: within 3 times that.

#include "export/ExportWindow.h"
#include "model/Identifiers.h"
#include "ui/IosLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int numNoteTracks = 300, numTriggerTracks = 100, numSets = 256;

/** 300 note tracks and 100 trigger tracks, 256 sets, grandMA3 chosen (the longest lists). */
struct ShowProject
{
    juce::ValueTree root { "project" };
    juce::ValueTree timeline { IDs::timelineNode };

    ShowProject()
    {
        root.appendChild (juce::ValueTree (IDs::exporterDefaults, { { IDs::exporterType, 1 } }), nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        root.appendChild (timeline, nullptr);
        timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
        juce::ValueTree regular (IDs::regularTracksNode);

        for (int t = 0; t < numNoteTracks + numTriggerTracks; ++t)
        {
            const bool trigger = t % 4 == 3;
            regular.appendChild (juce::ValueTree (trigger ? IDs::triggerTrackNode : IDs::noteTrackNode,
                                                  { { IDs::guid, juce::Uuid().toString() },
                                                    { IDs::name, (trigger ? "Hits " : "Cues ") + juce::String (t) },
                                                    { IDs::color, t % 2 == 0 ? "ff1280d3" : "fff39778" } }),
                                 nullptr);
        }

        timeline.appendChild (regular, nullptr);
        juce::ValueTree sets (IDs::masterSets, { { IDs::selectedSetIndex, 0 } });

        for (int i = 0; i < numSets; ++i)
            sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i }, { IDs::name, "Set " + juce::String (i + 1) },
                                                                 { IDs::color, "ff319cbd" } }),
                              nullptr);

        timeline.appendChild (sets, nullptr);
    }
};

void fill (juce::ComboBox& box, const std::vector<ExportChoice>& choices)
{
    for (auto& c : choices)
    {
        if (c.id == 0)
            box.addSeparator();
        else
            box.addItem (c.text, c.id);
    }
}

void BM_ExportWindowOpen (benchmark::State& state)
{
    IosLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    ShowProject project;

    for (auto _ : state)
    {
        auto wizard = std::make_unique<ExporterWizard> (project.timeline, nullptr);
        benchmark::DoNotOptimize (wizard->pane->rowsNotesAndRegions.size());
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_ExportWindowOpen)->Unit (benchmark::kMillisecond);

/** The same number of framework controls in one component: a row's two boxes (the
    grandMA3 action and reference lists), its number label and its toggle per track,
    a toggle per set, and the settings' two boxes and two labels. */
void BM_ComponentWithAsManyControls (benchmark::State& state)
{
    IosLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    constexpr int numTracks = numNoteTracks + numTriggerTracks;

    for (auto _ : state)
    {
        juce::Component holder;
        std::vector<std::unique_ptr<juce::Component>> controls;

        const auto add = [&] (std::unique_ptr<juce::Component> c, juce::Rectangle<int> bounds)
        {
            holder.addAndMakeVisible (*c);
            c->setBounds (bounds);
            controls.push_back (std::move (c));
        };

        for (int t = 0; t < numTracks; ++t)
        {
            auto action = std::make_unique<juce::ComboBox>();
            fill (*action, exportActionChoices (ExporterType::grandMa3));
            action->setSelectedId (5, juce::dontSendNotification);
            auto reference = std::make_unique<juce::ComboBox>();
            fill (*reference, exportReferenceChoices (ExporterType::grandMa3));
            reference->setSelectedId (2, juce::dontSendNotification);
            auto number = std::make_unique<juce::Label>();
            number->setText ("1", juce::dontSendNotification);
            auto toggle = std::make_unique<juce::ToggleButton> ("Cues " + juce::String (t));
            toggle->setToggleState (true, juce::dontSendNotification);

            const int y = t * 33;
            add (std::move (toggle), { 0, y, 245, 28 });
            add (std::move (reference), { 249, y, 73, 28 });
            add (std::move (number), { 328, y, 58, 28 });
            add (std::move (action), { 392, y, 98, 28 });
        }

        for (int i = 0; i < numSets; ++i)
            add (std::make_unique<juce::ToggleButton> ("Set " + juce::String (i + 1)), { 500, i * 33, 240, 28 });

        for (int i = 0; i < 2; ++i)
        {
            auto box = std::make_unique<juce::ComboBox>();
            box->addItem ("Project Timecode", 1);
            add (std::move (box), { 800, i * 40, 200, 30 });
            add (std::make_unique<juce::Label>(), { 800, 100 + i * 40, 200, 30 });
        }

        holder.setSize (1000, 700);
        benchmark::DoNotOptimize (holder.getNumChildComponents());
        controls.clear();
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_ComponentWithAsManyControls)->Unit (benchmark::kMillisecond);

} // namespace
