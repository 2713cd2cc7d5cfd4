// Decodes a list of bar and beat markers and a clip's tempo metadata from the input
// (any node type, NaN, infinities, huge times, zero and huge signatures), runs the
// tempo derivation over the markers and "Apply tempo and signature" with the decoded
// metadata, then once more with the maps the derivation made.
//
// - Nothing may crash, hang or trip a sanitizer.
// - A derivation leaves its markers sorted, and moves the zero by the first marker's
//   time: every marker keeps its place in the audio.
// - An apply whose check fails changes nothing.
//
// Components are made, so it needs a display. Run, from a fuzz build:
//   xvfb-run -a ./fuzz/fuzz_tempo_derivation -max_len=4096 -timeout=10 fuzz/corpus/tempo_derivation

#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "tempo/BpmTrack.h"
#include "tempo/ClipTempoApply.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoDerivation.h"
#include "timeline/Timeline.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
/** Takes values from the input; zeros once it is used up. */
struct Input
{
    const std::uint8_t* data;
    std::size_t size, at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }

    double number()
    {
        // Mostly sensible times, sometimes raw bits (NaN, infinities, huge, tiny).
        static constexpr double specials[] = { 0.0, 0.5, 2.0, -1.0, 1.0e300, -1.0e300, 86400.0, 1.0e-300,
                                               std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::infinity(),
                                               -std::numeric_limits<double>::infinity(), 0.1, 8.0, 350.0 };
        const auto kind = byte();
        if (kind < 128)
            return (kind * 256 + byte()) / 1000.0;
        if (kind < 192)
            return specials[kind % std::size (specials)];

        double raw = 0.0;
        std::uint8_t bytes[8];
        for (auto& b : bytes)
            b = byte();
        std::memcpy (&raw, bytes, sizeof raw);
        return raw;
    }

    int integer()
    {
        const auto kind = byte();
        if (kind < 200)
            return kind % 40;
        std::int32_t raw = 0;
        for (int i = 0; i < 4; ++i)
            raw = static_cast<std::int32_t> ((static_cast<std::uint32_t> (raw) << 8) | byte());
        return raw;
    }
};

class SilentDialogs : public DialogService
{
public:
    void showMessageBox (const DialogMessage&, std::function<void (int)> onResult) override
    {
        if (onResult)
            onResult (0);   // "OK"
    }
    void chooseFiles (const FileChoice&, std::function<void (const juce::Array<juce::File>&)>) override {}
    void showPopupMenu (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>) override {}
};

juce::ValueTree setZero (juce::ValueTree trackNode)
{
    auto sets = trackNode.getOrCreateChildWithName (IDs::contentSets, nullptr);
    for (auto set : sets)
        if ((int) set.getProperty (IDs::setIndex) == 0)
            return set;
    juce::ValueTree set (IDs::contentSet);
    set.setProperty (IDs::setIndex, 0, nullptr);
    sets.appendChild (set, nullptr);
    return set;
}

/** A timeline with its tempo and signature tracks over a private tree. */
struct View
{
    juce::UndoManager undoManager;
    juce::ValueTree root { "Root" }, timelineNode { IDs::timelineNode };
    juce::ValueTree tempoNode { IDs::tempoTrackNode }, signatureNode { IDs::signatureTrackNode };
    std::unique_ptr<Timeline> timeline;
    std::shared_ptr<BpmTrack> tempo;
    std::shared_ptr<SignatureTrack> signatures;

    explicit View (bool tempoEditor)
    {
        root.appendChild (timelineNode, nullptr);
        juce::ValueTree special (IDs::specialTracksNode);
        timelineNode.appendChild (special, nullptr);
        special.appendChild (tempoNode, nullptr);
        special.appendChild (signatureNode, nullptr);
        juce::ValueTree masterSets (IDs::masterSets), set (IDs::masterSet);
        set.setProperty (IDs::setIndex, 0, nullptr);
        masterSets.appendChild (set, nullptr);
        timelineNode.appendChild (masterSets, nullptr);

        timeline = std::make_unique<Timeline> (timelineNode, &undoManager, transportState, tempoEditor ? 1 : 0);
        tempo = std::make_shared<BpmTrack> (timeline.get(), &undoManager, tempoNode);
        signatures = std::make_shared<SignatureTrack> (timeline.get(), signatureNode, &undoManager);
        timeline->bpmTrack = tempo.get();
        timeline->signatureTrack = signatures.get();
    }

    void reset()
    {
        undoManager.clearUndoHistory();
        setZero (tempoNode).removeAllChildren (nullptr);
        setZero (signatureNode).removeAllChildren (nullptr);
    }

    void rebuild()
    {
        tempo->rebuildTempoMap();
        signatures->rebuildSignatureMap();
    }
};

juce::Identifier markerType (std::uint8_t code)
{
    switch (code % 5)
    {
        case 0: case 1: return IDs::nextBarMarker;
        case 2:         return IDs::starBarMarker;
        case 3:         return IDs::nextBeatMarker;
        default:        return IDs::bpmPoint;   // a node that is no marker
    }
}

void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_tempo_derivation: %s\n", what);
    std::abort();
}

std::vector<juce::var> propertiesOf (const juce::ValueTree& node)
{
    std::vector<juce::var> values;
    for (auto child : node)
        for (int i = 0; i < child.getNumProperties(); ++i)
            values.push_back (child.getProperty (child.getPropertyName (i)));
    values.push_back (node.getNumChildren());
    return values;
}

bool sameValues (const std::vector<juce::var>& a, const std::vector<juce::var>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! (a[i].equalsWithSameType (b[i]) || (a[i].isDouble() && b[i].isDouble() && std::isnan ((double) a[i]) && std::isnan ((double) b[i]))))
            return false;
    return true;
}

void applyAndCheck (View& main, juce::ValueTree clip, Input& in)
{
    main.reset();
    auto tempoSet = setZero (main.tempoNode);
    juce::ValueTree point (IDs::bpmPoint);
    point.setProperty (IDs::bpm, 120.0, nullptr);
    point.setProperty (IDs::startTicks, 0, nullptr);
    tempoSet.appendChild (point, nullptr);
    auto signatureSet = setZero (main.signatureNode);
    juce::ValueTree part (IDs::signaturePoint);
    part.setProperty (IDs::bars, 0, nullptr);
    part.setProperty (IDs::numerator, 1 + (in.byte() % 12), nullptr);
    part.setProperty (IDs::denominator, 4, nullptr);
    signatureSet.appendChild (part, nullptr);
    main.rebuild();

    juce::ValueTree clipSet (IDs::contentSet);
    clipSet.setProperty (IDs::setIndex, 0, nullptr);
    clipSet.appendChild (clip, nullptr);

    ClipTempoApply::ClipState state;
    state.item = clip;
    state.contentStartSeconds = in.number();
    state.contentEndSeconds = in.number();
    // Off the beat grid (× 97), and up to the ends of the range: in 64 bits, since the
    // product of a raw integer overflows an int.
    state.startTicks = static_cast<int> (std::clamp<std::int64_t> (static_cast<std::int64_t> (in.integer()) * 97,
                                                                   std::numeric_limits<int>::min(),
                                                                   std::numeric_limits<int>::max()));
    state.startSeconds = in.number();
    state.endSeconds = in.number();
    clip.setProperty (IDs::startTicks, state.startTicks, nullptr);

    const auto tempoBefore = propertiesOf (tempoSet);
    const auto signaturesBefore = propertiesOf (signatureSet);

    if (! ClipTempoApply::applyNow (*main.timeline, state))
    {
        if (! sameValues (propertiesOf (tempoSet), tempoBefore) || ! sameValues (propertiesOf (signatureSet), signaturesBefore)
            || (int) clip.getProperty (IDs::startTicks) != state.startTicks || main.undoManager.canUndo())
            fail ("an apply that failed its check changed the set");
    }

    (void) ClipTempoApply::alignmentTarget (*main.timeline, state.startTicks, in.integer());
    clipSet.removeChild (clip, nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never shut down: JUCE's own statics may be gone by the time a static initialiser
    // would run its shutdown at exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    static auto dialogs = [] { DialogService::setInstance (std::make_unique<SilentDialogs>()); return 0; }();
    static View editor (true), main (false);
    juce::ignoreUnused (dialogs);

    Input in { data, size };

    // The markers, a clip's metadata and offset.
    juce::ValueTree clip (IDs::audioFileNode), metadata (IDs::metadata), markers (IDs::metadataTempoMarkers);
    clip.appendChild (metadata, nullptr);
    metadata.appendChild (markers, nullptr);
    metadata.setProperty (IDs::offsetSeconds, in.number(), nullptr);

    const int numMarkers = in.byte() % 64;
    for (int i = 0; i < numMarkers; ++i)
    {
        juce::ValueTree marker (markerType (in.byte()));
        marker.setProperty (IDs::startTime, in.number(), nullptr);
        markers.appendChild (marker, nullptr);
    }

    editor.reset();
    editor.rebuild();

    TempoDerivation::Target target;
    target.metadataNode = metadata;
    target.markersNode = markers;
    target.tempoPoints = setZero (editor.tempoNode);
    target.signaturePoints = setZero (editor.signatureNode);
    target.tempoTrack = editor.tempo.get();
    target.signatureTrack = editor.signatures.get();
    target.undoManager = &editor.undoManager;

    TempoDerivation derivation (target);
    derivation.tolerance = TempoDerivation::toleranceForSetting (in.integer());

    const double offsetBefore = metadata.getProperty (IDs::offsetSeconds);
    std::vector<double> audioTimes;
    for (auto m : markers)
        audioTimes.push_back ((double) m.getProperty (IDs::startTime));

    editor.undoManager.beginNewTransaction();
    derivation.calculateTempo();

    // A time that is no number has no place in the order; without one the order is total.
    bool anyNaN = false;
    for (auto m : markers)
        anyNaN = anyNaN || std::isnan ((double) m.getProperty (IDs::startTime));

    for (int i = 1; i < markers.getNumChildren() && ! anyNaN; ++i)
        if (compareMarkersByStartTime (markers.getChild (i), markers.getChild (i - 1)))
            fail ("markers left unsorted");

    // Only finite times move: with a finite first marker every finite marker keeps its place.
    const double offsetAfter = metadata.getProperty (IDs::offsetSeconds);
    if (std::isfinite (offsetBefore) && std::isfinite (offsetAfter) && std::abs (offsetBefore) < 1.0e12 && std::abs (offsetAfter) < 1.0e12)
    {
        const double shift = offsetAfter - offsetBefore;
        for (auto m : markers)
        {
            const double t = m.getProperty (IDs::startTime);
            if (std::isfinite (t) && std::abs (t) < 1.0e12 && std::abs (shift) < 1.0e12)
            {
                bool found = false;
                for (auto original : audioTimes)
                    found = found || std::abs (original - (t + shift)) <= 1.0e-6 * std::max (1.0, std::abs (original));
                if (! found)
                    fail ("a marker moved in the audio");
            }
        }
    }

    // Apply with the decoded metadata: clip tempo and signature points from the input.
    auto clipTempo = setZero (metadata.getOrCreateChildWithName (IDs::metadataTempo, nullptr));
    auto clipSignature = setZero (metadata.getOrCreateChildWithName (IDs::metadataSignature, nullptr));
    for (int i = in.byte() % 8; --i >= 0;)
    {
        juce::ValueTree p (IDs::bpmPoint);
        p.setProperty (IDs::startTime, in.number(), nullptr);
        p.setProperty (IDs::bpm, in.number(), nullptr);
        p.setProperty (IDs::beats, in.number(), nullptr);
        p.setProperty (IDs::startTicks, in.number(), nullptr);
        clipTempo.appendChild (p, nullptr);
    }
    for (int i = in.byte() % 5; --i >= 0;)
    {
        juce::ValueTree p (IDs::signaturePoint);
        p.setProperty (IDs::beginSeconds, in.number(), nullptr);
        p.setProperty (IDs::beats, in.number(), nullptr);
        p.setProperty (IDs::bars, in.integer(), nullptr);
        p.setProperty (IDs::numerator, in.integer(), nullptr);
        p.setProperty (IDs::denominator, in.integer(), nullptr);
        clipSignature.appendChild (p, nullptr);
    }
    applyAndCheck (main, clip, in);

    // And with the maps the derivation made, as the editor stores them at close.
    clipTempo.removeAllChildren (nullptr);
    clipSignature.removeAllChildren (nullptr);
    for (auto p : target.tempoPoints)
        clipTempo.appendChild (p.createCopy(), nullptr);
    for (auto p : target.signaturePoints)
        clipSignature.appendChild (p.createCopy(), nullptr);
    applyAndCheck (main, clip, in);

    return 0;
}
