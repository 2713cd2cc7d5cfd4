// The tempo editor's heavy operations:
// - "Analyze click track" over a 10-minute stereo 48 kHz click track, 16-bit and
//   32-bit float, against reading the same samples through the same reader (target:
//   within 1.5 times);
// - the tempo derivation over 100 and 1,000 bars whose tempo changes every bar (two
//   points per bar), against appending the same points through the undo manager
//   (targets: 1,000 bars within 15 times 100 bars and within 3 times the appends).

#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "tempo/BpmTrack.h"
#include "tempo/ClickTrackAnalysis.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoDerivation.h"
#include "timeline/Timeline.h"
#include "ui/DialogService.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
//==============================================================================
// Click analysis

/** A 10-minute stereo click track at 48 kHz: every beat (0.5 s) on channel 0,
    every downbeat (2 s) on channel 1; written once per run. */
juce::File clickTrack (bool asFloat)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile (juce::String ("quelvo_bench_clicks_") + (asFloat ? "float" : "pcm16") + ".wav");
    // The flags last one process and start false, so a file left in the temp directory by an
    // earlier run is written anew. Index 0 is the 16-bit file, index 1 the float one, and the
    // existence check covers a file deleted in between.
    static bool written[2] = { false, false };
    if (written[asFloat ? 1 : 0] && file.existsAsFile())
        return file;

    constexpr int rate = 48000;
    constexpr juce::int64 length = 600LL * rate;
    // A JUCE file output stream appends to an existing file, so an old one has to go first or the
    // new WAV would land behind its data.
    file.deleteFile();

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, asFloat ? 32 : 16, {}, 0));
    // The writer owns the stream from here on and deletes it, so the smart pointer must let go.
    stream.release();

    // One block is one beat: 24,000 samples, or 0.5 s. The 28,800,000 samples make exactly 1,200
    // blocks, so the last one ends on the intended length.
    juce::AudioBuffer<float> block (2, rate / 2);
    for (juce::int64 at = 0; at < length; at += block.getNumSamples())
    {
        block.clear();
        for (int i = 0; i < 48; ++i)
        {
            // A click is 48 samples (1 ms) at a constant level, starting 2,400 samples (50 ms)
            // into its block, so the beats fall at 0.05 s, 0.55 s, 1.05 s and so on.
            block.setSample (0, 2400 + i, 0.5f);
            // The divisor works out to 96,000 samples (2 s). Since `at` moves in steps of 24,000,
            // every fourth block matches, which gives 300 downbeats against 1,200 beats.
            if (at % (4 * rate / 2 * 1) == 0)
                block.setSample (1, 2400 + i, 0.3f);
        }
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    // Destroying the writer completes the WAV header and closes the file, which has to happen
    // before a reader opens it.
    writer.reset();

    written[asFloat ? 1 : 0] = true;
    return file;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; `true` has the format delete it if no reader can
    // be made.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

void analyzeClickTrack (benchmark::State& state)
{
    auto reader = openReader (clickTrack (state.range (0) != 0));
    std::size_t clicks = 0;

    for (auto _ : state)
    {
        const auto found = ClickTrackAnalysis::findClicks (*reader);
        clicks = found.onChannel0.size() + found.onChannel1.size();
        benchmark::DoNotOptimize (clicks);
    }

    state.counters["clicks"] = static_cast<double> (clicks);
    // Counts 4 bytes per sample and channel whatever the file's own format, as readClickTrack
    // does, so the two throughputs compare directly: 230,400,000 bytes per iteration.
    state.SetBytesProcessed (state.iterations() * reader->lengthInSamples * 2 * (juce::int64) sizeof (int));
}

/** The same samples through the same reader, as the analysis reads them (32-bit, both channels). */
void readClickTrack (benchmark::State& state)
{
    auto reader = openReader (clickTrack (state.range (0) != 0));
    std::vector<int> left (65536), right (65536);
    int* channels[2] = { left.data(), right.data() };

    for (auto _ : state)
    {
        // The length is no multiple of 65,536: the 440th read starts at 28,770,304 with 29,696
        // samples left, and JUCE fills the rest of the buffers with zeros.
        for (juce::int64 at = 0; at < reader->lengthInSamples; at += 65536)
            reader->read (channels, 2, at, 65536, false);
        benchmark::DoNotOptimize (left.data());
    }

    state.SetBytesProcessed (state.iterations() * reader->lengthInSamples * 2 * (juce::int64) sizeof (int));
}

//==============================================================================
// Derivation

class SilentDialogs : public DialogService
{
public:
    // The callbacks are dropped, so the call returns at once and no answer ever arrives.
    void showMessageBox (const DialogMessage&, std::function<void (int)>) override {}
    void chooseFiles (const FileChoice&, std::function<void (const juce::Array<juce::File>&)>) override {}
    void showPopupMenu (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>) override {}
};

/** A tempo editor's tree and lanes with `bars` bars marked, alternately 2.0 s and
    1.5 s long: every bar is a run of its own. */
struct MarkedClip
{
    // Members are destroyed in reverse order, so the undo manager and the trees outlive the
    // objects below that were built on them.
    juce::UndoManager undoManager;
    juce::ValueTree timelineNode { IDs::timelineNode };
    juce::ValueTree tempoNode { IDs::tempoTrackNode }, signatureNode { IDs::signatureTrackNode };
    juce::ValueTree metadata { IDs::metadata }, markers { IDs::metadataTempoMarkers };
    std::unique_ptr<Timeline> timeline;
    std::unique_ptr<BpmTrack> tempo;
    std::unique_ptr<SignatureTrack> signatures;
    std::unique_ptr<TempoDerivation> derivation;

    // Gives the track a content set with index 0 and returns it. A ValueTree is a handle to shared
    // data, so points added to the returned set appear in the track.
    static juce::ValueTree setZero (juce::ValueTree track)
    {
        juce::ValueTree sets (IDs::contentSets), set (IDs::contentSet);
        set.setProperty (IDs::setIndex, 0, nullptr);
        sets.appendChild (set, nullptr);
        track.appendChild (sets, nullptr);
        return set;
    }

    explicit MarkedClip (int bars)
    {
        juce::ValueTree special (IDs::specialTracksNode);
        timelineNode.appendChild (special, nullptr);
        special.appendChild (tempoNode, nullptr);
        special.appendChild (signatureNode, nullptr);
        metadata.appendChild (markers, nullptr);

        TempoDerivation::Target target;
        target.tempoPoints = setZero (tempoNode);
        target.signaturePoints = setZero (signatureNode);

        // The timeline comes first because both tracks take its pointer; it then gets raw pointers
        // back to them, which the destructor has to clear.
        timeline = std::make_unique<Timeline> (timelineNode, &undoManager, transportState, 1);
        tempo = std::make_unique<BpmTrack> (timeline.get(), &undoManager, tempoNode);
        signatures = std::make_unique<SignatureTrack> (timeline.get(), signatureNode, &undoManager);
        timeline->bpmTrack = tempo.get();
        timeline->signatureTrack = signatures.get();

        double t = 0.0;
        auto add = [this] (const juce::Identifier& type, double time)
        {
            juce::ValueTree m (type);
            m.setProperty (IDs::startTime, time, nullptr);
            markers.appendChild (m, nullptr);
        };
        add (IDs::starBarMarker, 0.0);
        add (IDs::nextBeatMarker, 0.5);
        for (int bar = 0; bar < bars; ++bar)
        {
            // Even bars last 2.0 s and odd ones 1.5 s, so the bar lines fall at 2.0, 3.5, 5.5, 7.0
            // and so on; 100 bars end at 175 s.
            t += bar % 2 == 0 ? 2.0 : 1.5;
            add (IDs::nextBarMarker, t);
        }

        target.metadataNode = metadata;
        target.markersNode = markers;
        target.tempoTrack = tempo.get();
        target.signatureTrack = signatures.get();
        target.undoManager = &undoManager;
        derivation = std::make_unique<TempoDerivation> (target);
        derivation->calculateTempo();   // first run: sorted, at zero
        // The timed runs start with an empty history, without the actions of this first
        // derivation.
        undoManager.clearUndoHistory();
    }

    ~MarkedClip()
    {
        // The derivation points to both tracks, so it goes first. The timeline's pointers are
        // cleared before the tracks are freed, and the timeline goes last because the tracks were
        // built on it.
        derivation.reset();
        timeline->bpmTrack = nullptr;
        timeline->signatureTrack = nullptr;
        signatures.reset();
        tempo.reset();
        timeline.reset();
    }
};

void deriveTempo (benchmark::State& state)
{
    auto previous = DialogService::setInstance (std::make_unique<SilentDialogs>());
    {
        // The inner scope destroys the clip while the silent dialogs are still installed.
        MarkedClip clip (static_cast<int> (state.range (0)));

        for (auto _ : state)
        {
            clip.undoManager.beginNewTransaction();
            clip.derivation->calculateTempo();

            state.PauseTiming();
            // Clearing is left out of the timing and keeps recorded actions from piling up over
            // the iterations.
            clip.undoManager.clearUndoHistory();
            state.ResumeTiming();
        }

        state.counters["points"] = clip.derivation->target.tempoPoints.getNumChildren();
    }
    DialogService::setInstance (std::move (previous));
}

/** The points the derivation writes, replaced through the undo manager as plain appends. */
void appendDerivedPoints (benchmark::State& state)
{
    auto previous = DialogService::setInstance (std::make_unique<SilentDialogs>());
    {
        MarkedClip clip (static_cast<int> (state.range (0)));
        auto points = clip.derivation->target.tempoPoints;
        // Detached deep copies, because the loop removes the originals from the set.
        std::vector<juce::ValueTree> copies;
        for (auto p : points)
            copies.push_back (p.createCopy());

        for (auto _ : state)
        {
            clip.undoManager.beginNewTransaction();
            // Going backwards keeps the remaining indices valid. The first iteration removes the
            // derived points, later ones the copies appended before, so the count stays the same.
            for (int i = points.getNumChildren(); --i >= 0;)
                points.removeChild (i, &clip.undoManager);
            // A tree can have only one parent, so each iteration appends fresh copies and keeps
            // the templates unattached.
            for (auto& p : copies)
                points.appendChild (p.createCopy(), &clip.undoManager);

            state.PauseTiming();
            clip.undoManager.clearUndoHistory();
            state.ResumeTiming();
        }

        state.counters["points"] = points.getNumChildren();
    }
    DialogService::setInstance (std::move (previous));
}
} // namespace

// Argument 0 selects the 16-bit file, 1 the float file; in the derivation pair below, the argument
// is the number of bars.
BENCHMARK (analyzeClickTrack)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (readClickTrack)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (deriveTempo)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (appendDerivedPoints)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond);
