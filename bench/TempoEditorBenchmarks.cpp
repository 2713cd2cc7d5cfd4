// Cost of one paint of the tempo editor, 1920 pixels wide, over an audio clip with
// 1,000 bar and beat markers: all of them in view (every flag crowded), and a view
// of 60 s of a 500 s stretch (the others skipped). The editor repaints on every
// pointer move over its lanes and every drag step, so one paint must stay well
// inside a display frame (target: under 25 % of 16.7 ms).
//
// Arguments: all markers in view; the maps derived first (the editor then also
// draws the 998 derived bar lines, as it does once the operator has calculated);
// the paint clipped as a window clips it (JUCE leaves out the areas of opaque
// children, here the ruler and the timecode strip) instead of the whole picture.

#include "process/ProcessWideState.h"
#include "engine/AudioFileBufferThread.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/TempoEditor.h"
#include "tracks/ViewAxis.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "ui/DialogService.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
/** A derivation that fails would ask through the dialog service; nothing is shown here. */
class SilentDialogs : public DialogService
{
public:
    void showMessageBox (const DialogMessage&, std::function<void (int)>) override {}
    void chooseFiles (const FileChoice&, std::function<void (const juce::Array<juce::File>&)>) override {}
    void showPopupMenu (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>) override {}
};

/** A main timeline with one audio lane holding one clip of a 60 s stereo file, and a
    tempo editor for it with 1,000 markers: a first bar at 0, its next beat at
    0.25 s, then a bar line every 0.5 s (2/4 at 240 bpm, which derives cleanly). */
struct EditorProject
{
    juce::ValueTree root { IDs::masterNode };
    juce::UndoManager undoManager;
    AudioFileBufferThread readAhead;
    std::shared_ptr<QuelvoThumbnailCache> cache = std::make_shared<QuelvoThumbnailCache> (4);
    juce::File file = juce::File::createTempFile (".wav");
    std::unique_ptr<MainTimeline> timeline;
    std::shared_ptr<AudioFile> clip;
    std::unique_ptr<TempoEditor> editor;

    EditorProject()
    {
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;
        writeFile();

        juce::ValueTree timelineNode (IDs::timelineNode);
        juce::ValueTree special (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        timelineNode.appendChild (special, nullptr);
        juce::ValueTree regular (IDs::regularTracksNode);
        timelineNode.appendChild (regular, nullptr);
        root.appendChild (timelineNode, nullptr);
        timeline = std::make_unique<MainTimeline> (nullptr, root, &undoManager, transportState);

        juce::ValueTree lane (IDs::audioTrackNode);
        regular.appendChild (lane, nullptr);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        lane.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 },
                                                                { IDs::contentStart, 0.0 }, { IDs::contentEnd, 60.0 },
                                                                { IDs::filePath, file.getFullPathName() } }),
                         nullptr);

        auto* audio = dynamic_cast<AudioTrack*> (timeline->findTrack (lane).get());

        for (int i = 0; i < 2000 && (audio == nullptr || audio->getItems (0).empty()); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        clip = audio->getItems (0).front();

        for (int i = 0; i < 4000 && (clip->clip.thumbnail == nullptr || ! clip->clip.thumbnail->isFullyLoaded()); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        editor = std::make_unique<TempoEditor> (nullptr, juce::ValueTree ("TempoEditor"), &undoManager, transportState, clip.get());
        editor->setSize (1920, 820);

        auto markers = editor->markersNode;
        for (int i = 0; i < 1000; ++i)
        {
            const auto type = i == 0 ? IDs::starBarMarker : i == 1 ? IDs::nextBeatMarker : IDs::nextBarMarker;
            markers.appendChild (juce::ValueTree (type, { { IDs::startTime, i == 1 ? 0.25 : 0.5 * std::max (0, i - 1) } }), nullptr);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    ~EditorProject()
    {
        editor.reset();
        clip.reset();
        timeline.reset();
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
        file.deleteFile();
    }

    void writeFile()
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
        out.release();

        juce::AudioBuffer<float> block (2, 48000);
        for (int s = 0; s < 60; ++s)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (c, i, i % 12000 < 200 ? 0.8f : 0.01f * (float) ((i * 7) % 13 - 6));

            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
    }
};

void BM_TempoEditorPaint (benchmark::State& state)
{
    auto previousDialogs = DialogService::setInstance (std::make_unique<SilentDialogs>());
    EditorProject project;
    auto& editor = *project.editor;
    absoluteTimeMode = 1;
    viewStartSeconds = 0.0;
    viewEndSeconds = state.range (0) != 0 ? 500.0 : 60.0;

    if (state.range (1) != 0)
        editor.calculateTempo();

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    const bool asAWindowClips = state.range (2) != 0;

    for (auto _ : state)
    {
        juce::Graphics g (image);

        if (asAWindowClips)
            for (auto* child : editor.getChildren())
                if (child->isVisible() && child->isOpaque())
                    g.excludeClipRegion (child->getBounds());

        editor.paint (g);
    }

    state.counters["flags"] = (double) editor.markerFlags.size();
    state.counters["gridLines"] = (double) editor.grid->lineX.size();
    state.counters["barLines"] = (double) editor.derivation->barLines.size();
    const auto label = juce::String (state.range (0) != 0 ? "all 1000 markers in view" : "60 s of 500 s in view")
                       + (state.range (1) != 0 ? ", derived" : "") + (asAWindowClips ? ", clipped as in a window" : "");
    state.SetLabel (label.toStdString());

    project.editor.reset();
    DialogService::setInstance (std::move (previousDialogs));
}
} // namespace

BENCHMARK (BM_TempoEditorPaint)->Args ({ 1, 0, 0 })->Args ({ 0, 0, 0 })->Args ({ 1, 1, 0 })->Args ({ 1, 1, 1 })->Unit (benchmark::kMicrosecond);
