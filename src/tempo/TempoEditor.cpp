/*
 * Edits the tempo of one clip: the markers under the clip's metadata node feed a TempoDerivation,
 * which fills set 0 of a tempo lane and a signature lane kept in a private tree, and closing the
 * editor copies both lanes back into the clip. Listener callbacks turn a changed offset or
 * tolerance into cached values, a new derivation or a repaint. paint() first works out columns,
 * flags and the waveform image into members, then hands them to one of two drawing routes that
 * share these layers and their order. The nodes and lanes must exist before the derivation, which
 * holds raw pointers to the lanes.
 */
#include "tempo/TempoEditor.h"

#include "engine/AudioEngine.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoEditorToolbar.h"
#include "tracks/ViewAxis.h"
#include "tracks/AudioFile.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

namespace
{
/** The child of `parent` of `type`, appended without undo when there is none. */
juce::ValueTree childOrNew (juce::ValueTree parent, const juce::Identifier& type)
{
    return parent.getOrCreateChildWithName (type, nullptr);
}

/** The `contentSet` with `setIndex` 0 under a lane node, made without undo. */
juce::ValueTree setZeroOf (juce::ValueTree trackNode)
{
    auto sets = childOrNew (trackNode, IDs::contentSets);

    // A set without a `setIndex` reads as -1, so it is not taken for set 0.
    for (auto set : sets)
        if ((int) set.getProperty (IDs::setIndex, -1) == 0)
            return set;

    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    sets.appendChild (set, nullptr);
    return set;
}

// Look and lane of one kind of marker; `laneY` is the top of the lane its flags stand in.
struct MarkerStyle
{
    juce::Identifier type;
    juce::uint32 colour;
    const char* text;
    int laneY;
};

// The order is a contract: an index into this table is also the index of the lane in `laneBounds`,
// of the flag images and of the value styleIndexOf() returns. A reordering has to be made in all
// of them.
const MarkerStyle markerStyles[] {
    { IDs::starBarMarker, 0x4cff3296, "First beat in bar", TempoEditor::firstBarLaneY },
    { IDs::nextBeatMarker, 0x4c96ff96, "Next beat in bar", TempoEditor::nextBeatLaneY },
    { IDs::nextBarMarker, 0x4cff96ff, "Next bar", TempoEditor::nextBarLaneY },
};

// An unknown type falls back to the next-bar style, the same choice as index 2 in styleIndexOf().
const MarkerStyle& styleOf (const juce::Identifier& type)
{
    for (const auto& s : markerStyles)
        if (s.type == type)
            return s;

    return markerStyles[2];
}

const juce::Colour backgroundColour (0xff141414), gridLineColour (0xff191919);
const juce::Colour barLineColour = juce::Colour (0xff0000ff).withAlpha ((juce::uint8) 0x66);
const juce::Colour metadataLineColour (0x4cffffff);

/** The tempo cues' lines end here, whatever the editor's height. */
constexpr int metadataLineBottom = 1000;

/** First-bar, next-beat, next-bar, valid-range and waveform lane bands. */
constexpr juce::uint32 laneColours[] { 0x1a9696ff, 0x1aff3296, 0x1aff96ff, 0x1ac8ffc8, 0x1affffff };

/** What lane band `i` gives blended over the background and over a grid line,
    blended once by the renderer itself so that the fills match it to the bit. */
const std::pair<juce::Colour, juce::Colour>& laneColoursOver (size_t i)
{
    // Built on the first call and kept, as the inputs are constants. The background is opaque, so
    // the blended results are opaque too and can replace a blend with a plain fill.
    static const auto blended = []
    {
        std::array<std::pair<juce::Colour, juce::Colour>, std::size (laneColours)> result;
        for (size_t k = 0; k < result.size(); ++k)
        {
            // Two pixels are enough: x = 0 holds the bare background, x = 1 the grid line, and the
            // lane colour is then laid over both. They become `first` and `second` of the pair.
            juce::Image pixels (juce::Image::ARGB, 2, 1, true);
            {
                juce::Graphics g (pixels);
                g.fillAll (backgroundColour);
                g.setColour (gridLineColour);
                g.fillRect (1, 0, 1, 1);
                g.setColour (juce::Colour (laneColours[k]));
                g.fillAll();
            }
            result[k] = { pixels.getPixelAt (0, 0), pixels.getPixelAt (1, 0) };
        }
        return result;
    }();

    return blended[i];
}

int styleIndexOf (const juce::Identifier& type)
{
    return type == IDs::starBarMarker ? 0 : type == IDs::nextBeatMarker ? 1 : 2;
}
} // namespace

//==============================================================================
TempoEditor::TempoEditor (TempoEditorOwner* ownerToUse, juce::ValueTree node, juce::UndoManager* um,
                          const std::atomic<int>& transportToUse, AudioFile* clip)
    : Timeline (std::move (node), um, transportToUse, 1),
      owner (ownerToUse),
      clipComponent (clip),
      clipPointer (clip)
{
    // The steps below build on each other: the lane nodes come first, then the listeners and the
    // derivation that take them, then the toolbar and the stored tolerance, and last the first
    // calculation. `constructed` stays false until then, so no callback on the way can start a
    // derivation.
    jassert (clip != nullptr);

    // The editor reads set times through the main timeline the clip plays in.
    joinMainTimelineOf (clip->getLaneTimeline());

    if (owner != nullptr)
        owner->setTransportState (1, true);

    absoluteTimeMode = 1;
    // While this is 0 the lanes span the full width, and resized() gives the property panel a
    // width of 0.
    headerWidth = 0;

    // The base's lane areas stay empty here: the editor's lanes are its own children.
    pinnedViewport.setVisible (false);
    regularViewport.setVisible (false);

    propertyPanel.setMessageWhenEmpty ({});
    addAndMakeVisible (propertyPanel);

    clipNode = clip->item;

    privateTree = juce::ValueTree ("TempoEditor");
    timelineNode = privateTree;

    gridComponentNode = juce::ValueTree (IDs::gridComponentNode, { { IDs::visibleStartSecond, 0 }, { IDs::timelineScale, 1 } });
    privateTree.appendChild (gridComponentNode, nullptr);
    grid = std::make_unique<GridComponent> (this, gridComponentNode);
    addAndMakeVisible (*grid);
    // A clip whose length is 0 still gets a range of 1 s, so the grid never works with an empty
    // one.
    grid->maxSeconds = juce::jmax (1.0, clip->clip.mediaLengthSeconds);

    tempoTrackNode = juce::ValueTree (IDs::tempoTrackNode);
    privateTree.appendChild (tempoTrackNode, nullptr);
    auto tempo = std::make_shared<BpmTrack> (this, um, tempoTrackNode);
    bpmTrack = tempo.get();
    // The row list shares ownership of the lane; `bpmTrack` is a plain pointer into it and is
    // valid only as long as the list holds the lane.
    specialTrackRows.push_back (tempo);
    addAndMakeVisible (*tempo);
    tempoPoints = setZeroOf (tempoTrackNode);

    signatureTrackNode = juce::ValueTree (IDs::signatureTrackNode);
    privateTree.appendChild (signatureTrackNode, nullptr);
    auto signatures = std::make_shared<SignatureTrack> (this, signatureTrackNode, um);
    signatureTrack = signatures.get();
    specialTrackRows.push_back (signatures);
    addAndMakeVisible (*signatures);
    signaturePoints = setZeroOf (signatureTrackNode);

    // Opening leaves no undo step: the metadata nodes are the clip's own from now on.
    metadataNode = clipNode.getChildWithName (IDs::metadata);
    if (! metadataNode.isValid())
    {
        metadataNode = juce::ValueTree (IDs::metadata);
        metadataNode.appendChild (juce::ValueTree (IDs::metadataTempo), nullptr);
        metadataNode.appendChild (juce::ValueTree (IDs::metadataSignature), nullptr);
        clipNode.appendChild (metadataNode, nullptr);
    }

    markersNode = childOrNew (metadataNode, IDs::metadataTempoMarkers);
    // Both nodes are let go again in the destructor, before it writes to them.
    metadataNode.addListener (this);
    markersNode.addListener (this);

    addGeneralRows();

    viewScale = 0.00001f;

    // Cues without a positive tempo are dropped here because buildMetadataMarkers() divides 60 by
    // the tempo.
    std::vector<std::pair<double, float>> cues;
    for (const auto& cue : clip->clip.cueMarkers)
        if (cue.bpm > 0.0f)
            cues.emplace_back (cue.seconds, cue.bpm);

    if (! cues.empty())
    {
        // The default is written only where the clip has no setting yet, so a choice already
        // stored with the clip survives reopening.
        if (! metadataNode.hasProperty (IDs::showMetaDataTempo))
            metadataNode.setProperty (IDs::showMetaDataTempo, true, nullptr);

        metadataMarkers = buildMetadataMarkers (cues);
    }

    // Nothing has changed yet, so no notification comes for the stored offset. Calling the handler
    // by hand loads it into the editor, the playback offset and the grid, which already exists at
    // this point.
    valueTreePropertyChanged (metadataNode, IDs::offsetSeconds);
    showMetadataLines.referTo (metadataNode.getPropertyAsValue (IDs::showMetaDataTempo, nullptr));

    derivation = std::make_unique<TempoDerivation> (TempoDerivation::Target { metadataNode, markersNode, tempoPoints, signaturePoints,
                                                                              bpmTrack, signatureTrack, um });
    derivation->maxBpm = maxBpm;
    // Capturing `this` is sound because the editor owns the derivation and destroys it in its own
    // destructor. The grid is worked out again only when the view really moved.
    derivation->onCalculated = [this]
    {
        if (viewStartSeconds < 0.0)
        {
            viewStartSeconds = 0.0;
            if (grid != nullptr)
                grid->recalculateGrid();
        }

        triggerAsyncUpdate();
    };

    toolbar = std::make_unique<TempoEditorToolbarComponent> (*this);
    if (owner != nullptr)
        owner->showToolbar (toolbar.get());

    // Also called by hand to load a stored value. As `constructed` is still false, this sets
    // `tolerance` and derives nothing, even with automatic calculation switched on; the one
    // calculation follows below, without undo.
    valueTreePropertyChanged (metadataNode, IDs::tempoTolerance);

    constructed = true;

    // What opening derives is the editor's own starting state, not an edit: it leaves
    // no undo step (the first undo after opening takes back the operator's last edit).
    derivation->target.undoManager = nullptr;
    calculateTempo();
    derivation->target.undoManager = um;
}

TempoEditor::~TempoEditor()
{
    // The owner lets go of the toolbar here, before the toolbar itself is destroyed further down.
    if (owner != nullptr)
    {
        owner->setTransportState (1, true);
        owner->showToolbar (nullptr);
    }

    // The listeners go before writeMaps(), whose tree writes below the metadata node would
    // otherwise call back into an editor that is being taken apart.
    metadataNode.removeListener (this);
    markersNode.removeListener (this);

    writeMaps();

    // Taken down in reverse of construction: the toolbar refers to the editor, and the derivation
    // points at the lanes, so both go before the rows that keep the lanes alive. The plain lane
    // pointers are cleared before the rows are released.
    toolbar = nullptr;
    derivation = nullptr;
    bpmTrack = nullptr;
    signatureTrack = nullptr;
    specialTrackRows.clear();
    grid = nullptr;
}

void TempoEditor::writeMaps()
{
    // The derived maps go to the clip whatever the last calculation gave, without undo.
    const auto copyInto = [] (juce::ValueTree target, const juce::ValueTree& source)
    {
        // A metadata node that came without a tempo or signature child is left as it is; such
        // children are made only together with a new metadata node in the constructor.
        if (! target.isValid())
            return;

        target.removeAllChildren (nullptr);
        // The children are copied, so the lanes keep their own nodes in the private tree and later
        // edits to one side do not reach the other.
        target.copyPropertiesAndChildrenFrom (source, nullptr);
    };

    copyInto (metadataNode.getChildWithName (IDs::metadataTempo), tempoTrackNode);
    copyInto (metadataNode.getChildWithName (IDs::metadataSignature), signatureTrackNode);
}

// The panel takes ownership of the row components created here, so they are not kept or deleted
// elsewhere.
void TempoEditor::addGeneralRows()
{
    // The clip's name and colour, each edit one undoable step of the project.
    propertyPanel.addSection ("General", { new ZorPropertyComponent ("Name", clipNode.getPropertyAsValue (IDs::name, undoManager), false, true),
                                           new ZorColorPropertyComponent (clipNode.getPropertyAsValue (IDs::color, undoManager), undoManager) });
}

// Draws a flag at its first request and returns the kept image afterwards. `styleIndex` must be 0
// to 2. A crowded flag is narrower and carries no text.
const juce::Image& TempoEditor::flagImage (int styleIndex, bool crowded)
{
    auto& image = flagImages[(size_t) styleIndex][crowded ? 1 : 0];

    if (image.isNull())
    {
        static const juce::Identifier* types[] { &IDs::starBarMarker, &IDs::nextBeatMarker, &IDs::nextBarMarker };
        const auto& style = styleOf (*types[styleIndex]);
        const auto width = crowded ? crowdedFlagWidth : flagWidth;

        // The image starts out transparent, so the pixels outside the rounded corners leave the
        // lane visible when the flag is drawn.
        image = juce::Image (juce::Image::ARGB, width, laneHeight, true);
        juce::Graphics g (image);
        g.setColour (juce::Colour (style.colour));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) laneHeight, 5.0f);

        if (! crowded)
        {
            g.setColour (juce::Colours::black);
            g.drawText (style.text, juce::Rectangle<float> (0.0f, 0.0f, (float) flagWidth, (float) laneHeight),
                        juce::Justification::centred, true);
        }
    }

    return image;
}

AudioFile* TempoEditor::getClip() const noexcept
{
    // `clipComponent` is the test and `clipPointer` the result: once the former reads null the
    // pointer is no longer handed out, so callers have to check for null.
    return clipComponent != nullptr ? clipPointer : nullptr;
}

// Turns (seconds, bpm) cues into one passage: an accepted cue gives the first bar and its beat,
// and each cue after it a next bar. With cues at 0.5, 0.8, 1.0 and 3.0 s, all at 120 bpm, a beat
// lasts 0.5 s: 0.5 and 0.8 are cut short and skipped, 1.0 becomes the bar start with its beat at
// 1.5, and 3.0 a next bar. Every tempo must be above 0.
juce::ValueTree TempoEditor::buildMetadataMarkers (const std::vector<std::pair<double, float>>& cues)
{
    if (cues.empty())
        return {};

    juce::ValueTree markers (IDs::metadataTempoMarkers);
    bool expectFirstBar = true;

    const auto append = [&markers] (const juce::Identifier& type, double t)
    {
        markers.appendChild (juce::ValueTree (type, { { IDs::startTime, t } }), nullptr);
    };

    for (size_t i = 0; i < cues.size(); ++i)
    {
        const auto t = cues[i].first;

        if (! expectFirstBar)
        {
            append (IDs::nextBarMarker, t);
            continue;
        }

        // A cue whose beat the next cue cuts short is not a bar start.
        const auto beatEnd = (float) t + 60.0f / cues[i].second;

        // The last cue has no follower to cut it short and is accepted; testing that first also
        // keeps the read of `cues[i + 1]` inside the list. A bar start found only at the last cue
        // yields two markers, fewer than copyFromMetadata() accepts.
        if (i + 1 == cues.size() || cues[i + 1].first > beatEnd)
        {
            append (IDs::starBarMarker, t);
            append (IDs::nextBeatMarker, beatEnd);
            expectFirstBar = false;
        }
    }

    return markers;
}

//==============================================================================
double TempoEditor::secondsAtX (double x) const noexcept
{
    // Linear map from the columns right of the header to the view. With no header, a width of 1000
    // and a view from 10 to 20 s, x = 250 gives 12.5 s. An editor no wider than its header gives
    // the view start instead of dividing by zero. Results are not clamped to the view.
    const double w = getWidth(), h = headerWidth;
    return w > h ? viewStartSeconds + (viewEndSeconds - viewStartSeconds) * (x - h) / (w - h) : viewStartSeconds;
}

// Inverse of secondsAtX(): in the same view 12.5 s gives 250. An empty view maps every time to the
// header's edge. Times outside the view give columns outside the editor, which callers have to
// filter.
double TempoEditor::xAtSeconds (double t) const noexcept
{
    const double w = getWidth(), h = headerWidth;
    const double span = viewEndSeconds - viewStartSeconds;
    return span != 0.0 ? h + (w - h) * (t - viewStartSeconds) / span : h;
}

void TempoEditor::addMarker (const juce::Identifier& type, double seconds)
{
    // The transaction opened here also takes in the derivation that may run below, since that one
    // never begins its own.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    // The time is set before the marker joins the tree, so listeners see a complete marker. It is
    // appended at the end whatever its time; the derivation sorts the markers when it runs.
    juce::ValueTree marker (type);
    marker.setProperty (IDs::startTime, seconds, undoManager);
    markersNode.appendChild (marker, undoManager);

    runAutoCalculation();
    triggerAsyncUpdate();
}

// The path for changes that derive only if the operator switched automatic calculation on; an
// unset property counts as off. calculateTempo() itself does not ask.
void TempoEditor::runAutoCalculation()
{
    if (constructed && (bool) metadataNode.getProperty (IDs::autoCalulateTempo, false))
        calculateTempo();
}

void TempoEditor::calculateTempo()
{
    if (derivation == nullptr)
        return;

    // The derivation keeps its own copy of the tolerance, so it is handed over before each run; a
    // changed setting has no effect until then.
    derivation->tolerance = tolerance;
    derivation->calculateTempo();
    triggerAsyncUpdate();
}

//==============================================================================
void TempoEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasType (IDs::gridComponentNode) && property == IDs::visibleTimings)
    {
        triggerAsyncUpdate();
        if (grid != nullptr)
            grid->repaint();
        return;
    }

    // A ValueTree listener also hears changes in the nodes below its own. Marker times and the
    // valid range that the derivation writes therefore arrive here as well, and end at this test
    // instead of starting another calculation.
    if (tree != metadataNode)
        return;

    if (property == IDs::offsetSeconds)
    {
        offsetSecondsCopy = (double) metadataNode.getProperty (IDs::offsetSeconds, 0.0);
        if (! std::isfinite (offsetSecondsCopy))
            offsetSecondsCopy = 0.0;
        // The plain copy serves painting; this atomic one is read by setPlayHeadPositionS(), which
        // allows for callers on other threads.
        playOffsetSeconds.store (offsetSecondsCopy);
        if (grid != nullptr)
            grid->leadInSeconds = offsetSecondsCopy;
        triggerAsyncUpdate();
    }
    else if (property == IDs::tempoTolerance)
    {
        // Clamped while still a double, so the cast to int stays in range for huge values, then
        // narrowed to 1..3 as a step number. A stored 0 selects index 0, 2.7 is cut to 2 and
        // selects index 1, and 7 selects index 2. A value that is not finite counts as 1.
        const auto stored = (double) metadataNode.getProperty (IDs::tempoTolerance, 0);
        const auto k = std::isfinite (stored) ? (int) juce::jlimit (-1.0, 3.0, stored) : 1;
        tolerance = toleranceSteps[juce::jlimit (1, 3, k) - 1];
        runAutoCalculation();
    }
    else if (property == IDs::showMetaDataTempo)
    {
        triggerAsyncUpdate();
    }
}

void TempoEditor::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // A ValueTree is a reference to its node: without this, hovering would go on referring to a
    // marker that has left the list, for instance through an undo.
    if (parent == markersNode && child == hoveredMarker)
        hoveredMarker = {};

    triggerAsyncUpdate();
}

void TempoEditor::valueTreeParentChanged (juce::ValueTree&)
{
    // Sent for every ancestor of the metadata that joins or leaves a parent: a clip
    // moved to another lane leaves and joins again in one go, so the verdict waits.
    if (clipRemovalPosted)
        return;

    // The message may arrive after the editor is gone, which the SafePointer turns into a null
    // check.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<TempoEditor> (this)]
    {
        if (safe != nullptr)
            safe->checkClipStillInProject();
    });
}

void TempoEditor::checkClipStillInProject()
{
    // Several checks may be queued before the first one runs; the flag makes sure the removal is
    // reported once.
    if (clipRemovalPosted)
        return;

    // A valid parent alone is not enough: a clip inside a lane that was removed still has its
    // parent, but its root is then no longer the project's master node.
    const bool inProject = clipNode.getParent().isValid() && clipNode.getRoot().hasType (IDs::masterNode);

    if (clipComponent != nullptr && inProject)
        return;

    clipRemovalPosted = true;

    // The callback may delete this editor: it runs from a copy, and nothing follows it.
    if (auto removed = onClipRemoved)
        removed();
}

//==============================================================================
void TempoEditor::handleAsyncUpdate()
{
    // Triggers that come in before the message loop gets here are merged, so a calculation that
    // touches many markers ends in one repaint.
    repaint();
}

void TempoEditor::resized()
{
    const auto h = headerWidth;
    const auto w = getWidth();

    bottomGrid.setBounds (h, getHeight() - 50, w - h, 50);
    if (grid != nullptr)
        grid->setBounds (h, 0, w - h, 100);
    if (bpmTrack != nullptr)
        bpmTrack->setBounds (h, 100, w - h, 200);
    if (signatureTrack != nullptr)
        signatureTrack->setBounds (h, 300, w - h, 50);
    propertyPanel.setBounds (0, 0, h, getHeight());

    // The first three lanes stand in the order of `markerStyles`; index 3 is the valid range and
    // index 4 the waveform. paintPicture() tells the kind of a row by these indices.
    const int ys[] { firstBarLaneY, nextBeatLaneY, nextBarLaneY, validRangeLaneY };
    for (size_t i = 0; i < 4; ++i)
        laneBounds[i] = { h, ys[i], w - h, laneHeight };
    laneBounds[4] = { h, waveformY, w - h, waveformHeight };
}

void TempoEditor::paint (juce::Graphics& g)
{
    const auto h = (double) headerWidth;
    const auto w = (double) getWidth();

    //==============================================================================
    // What is drawn, worked out once before drawing.
    gridLineX.clear();
    // Values that are not finite are dropped, as they cannot be rounded to a column.
    if (grid != nullptr)
        for (const auto x : grid->lineX)
            if (std::isfinite (x))
                gridLineX.push_back (juce::roundToInt (x + h));

    bool waveformShown = false;
    if (auto* clip = getClip(); clip != nullptr && clip->clip.thumbnail != nullptr
                                 && clip->clip.thumbnail->getTotalLength() > 0.0)
    {
        // View times count from the editor's zero, the thumbnail from the start of the audio. With
        // an offset of 2.5 s, a view of 0 to 10 s shows the audio from 2.5 to 12.5 s.
        const auto s0 = viewStartSeconds + offsetSecondsCopy;
        const auto s1 = viewEndSeconds + offsetSecondsCopy;
        const auto& area = laneBounds[4];
        auto* thumbnail = clip->clip.thumbnail.get();

        if (s1 > s0 && ! area.isEmpty())
        {
            // Drawn again only when what it shows changes: marker drags and hovering
            // repaint the editor many times over the same stretch of audio.
            const WaveformKeys keys { s0, s1, area.getWidth(), area.getHeight(), thumbnail,
                                      thumbnail->getNumSamplesFinished(), true };

            // The number of finished samples is part of the key, so the image is drawn again as a
            // thumbnail that is still loading fills up.
            if (! (keys == waveformKeys))
            {
                waveformKeys = keys;
                waveformImage = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
                juce::Graphics wg (waveformImage);
                wg.setColour (juce::Colours::black);
                thumbnail->drawChannels (wg, waveformImage.getBounds(), s0, s1, 0.5f);
            }

            waveformShown = true;
        }
    }

    barLineX.clear();
    for (const auto b : derivation->barLines)
    {
        const auto x = xAtSeconds (b);
        if (x > 0.0 && x < w)
            barLineX.push_back (juce::roundToInt (x));
    }

    metadataLineX.clear();
    if (metadataMarkers.isValid() && (bool) metadataNode.getProperty (IDs::showMetaDataTempo, false))
    {
        // The cues are times in the file; the editor's zero lies `offsetSeconds` into it.
        for (const auto& m : metadataMarkers)
        {
            const auto x = xAtSeconds ((double) m.getProperty (IDs::startTime, 0.0) - offsetSecondsCopy);
            if (x > h && x < w)
                metadataLineX.push_back (juce::roundToInt (x));
        }
    }

    // Flags too close to the previous one of their kind shrink, all of them. Every
    // flag in view is a hit area, also where a paint covers only part of the editor.
    bool crowded = false;
    markerFlags.clear();
    markerFlags.reserve ((size_t) markersNode.getNumChildren());
    flagStyles.clear();
    {
        int previous[3] { -200, -200, -200 };
        for (const auto& marker : markersNode)
        {
            const auto x = xAtSeconds ((double) marker.getProperty (IDs::startTime, 0.0));
            // Uses the full flag width, because whether the flags shrink is not known until the
            // loop ends. Written as a negated condition so that a time that is not a number is
            // skipped too.
            if (! (x + flagWidth > h && x < w))
                continue;

            const auto styleIndex = styleIndexOf (marker.getType());
            auto& prev = previous[styleIndex];
            const auto xi = (int) x;
            // The distance runs from left edge to left edge within one kind: 300 and 399 are
            // crowded, 300 and 400 are not. It is taken in tree order, so a marker lying before
            // its predecessor gives a negative distance and counts as crowded as well. The start
            // value -200 keeps a first flag at column 0 from counting.
            if (xi - prev <= 99)
                crowded = true;
            prev = xi;

            // The width stays 0 here and is filled in below, once `crowded` is settled for all
            // flags.
            markerFlags.push_back ({ marker, { (float) juce::roundToInt (x), (float) markerStyles[(size_t) styleIndex].laneY,
                                               0.0f, (float) laneHeight } });
            // Runs parallel to `markerFlags`: both drawing routes read the two lists with the same
            // index, so an entry has to go into both.
            flagStyles.push_back (styleIndex);
        }
    }

    const auto flagW = (float) (crowded ? crowdedFlagWidth : flagWidth);
    for (auto& f : markerFlags)
        f.flag.setWidth (flagW);

    //==============================================================================
    const auto clipArea = g.getClipBounds().getIntersection (getLocalBounds());

    // The picture is composed at one pixel per unit: under a scaling transform the
    // graphics context draws each element itself, at the display's resolution.
    if (composesPicture && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
        paintPicture (g, clipArea, crowded, waveformShown);
    else
        paintThroughGraphics (g, clipArea, crowded, waveformShown);

    // A negative lane means nothing is hovered; otherwise it must be 0 to 2, as it also picks the
    // text.
    if (hoverLane >= 0)
    {
        const auto x = xAtSeconds (hoverSeconds);
        if (x >= h && x < w)
        {
            const char* texts[] { "First beat in bar", "Next beat", "Next bar" };
            const juce::Rectangle<float> box ((float) x, (float) laneBounds[(size_t) hoverLane].getY(), (float) flagWidth, (float) laneHeight);
            g.setColour (juce::Colour (0x1aff96ff));
            g.fillRoundedRectangle (box, 3.0f);
            g.setColour (juce::Colours::black);
            g.drawText (texts[hoverLane], box, juce::Justification::centred, true);
            g.setColour (juce::Colour (0x4cff32ff));
            g.drawVerticalLine (juce::roundToInt (x), 0.0f, 1000.0f);
        }
    }

    const auto validStart = (double) markersNode.getProperty (IDs::validStart, 0.0);
    const auto validEnd = (double) markersNode.getProperty (IDs::validEnd, 0.0);
    // Missing properties read as 0 and 0, and a failed calculation writes the same empty range, so
    // in both cases no band is drawn.
    if (validStart < validEnd)
    {
        const auto x0 = xAtSeconds (validStart), x1 = xAtSeconds (validEnd);
        g.setColour (juce::Colour (0x3300ff00));
        g.fillRoundedRectangle (juce::Rectangle<double> (x0, validRangeLaneY, x1 - x0, laneHeight).toFloat(), 3.0f);
    }
}

//==============================================================================
void TempoEditor::paintThroughGraphics (juce::Graphics& g, juce::Rectangle<int> clipArea, bool crowded, bool waveformShown)
{
    const auto height = getHeight();

    // Lines from the top of the editor down to `bottom`, over the rows being painted
    // only: a full-height line is a column of single-pixel blends, a thousand of
    // them the bulk of a paint.
    auto verticalLine = [&g, &clipArea] (int x, int bottom)
    {
        const int top = std::max (0, clipArea.getY());
        bottom = std::min (bottom, clipArea.getBottom());
        if (x >= clipArea.getX() && x < clipArea.getRight() && top < bottom)
            g.fillRect (x, top, 1, bottom - top);
    };

    // The layers follow in the same order as in paintPicture(): background, grid lines, lane
    // bands, waveform, bar lines, cue lines, markers. A layer changed in one route has to change
    // in the other, or the look depends on the display's scale.
    g.fillAll (backgroundColour);

    g.setColour (gridLineColour);
    for (const auto x : gridLineX)
        verticalLine (x, height);

    // The lane bands are see-through colours over the background and the grid lines:
    // filled with the colours that blending gives there, they are plain fills.
    for (size_t i = 0; i < laneBounds.size(); ++i)
    {
        const auto lane = laneBounds[i].getIntersection (clipArea);
        if (lane.isEmpty())
            continue;

        const auto& colours = laneColoursOver (i);
        g.setColour (colours.first);
        g.fillRect (lane);

        g.setColour (colours.second);
        for (const auto x : gridLineX)
            if (x >= lane.getX() && x < lane.getRight())
                g.fillRect (x, lane.getY(), 1, lane.getHeight());
    }

    if (waveformShown)
    {
        g.setOpacity (1.0f);
        g.drawImageAt (waveformImage, laneBounds[4].getX(), laneBounds[4].getY());
    }

    g.setColour (barLineColour);
    for (const auto x : barLineX)
        verticalLine (x, height);

    g.setColour (metadataLineColour);
    for (const auto x : metadataLineX)
        verticalLine (x, metadataLineBottom);

    // A marker's line and flag are drawn before the next marker's, so a later line crosses an
    // earlier flag. The line stands at the left edge of its flag.
    for (size_t i = 0; i < markerFlags.size(); ++i)
    {
        const auto styleIndex = flagStyles[i];
        const auto flag = markerFlags[i].flag.toNearestInt();

        g.setColour (juce::Colour (markerStyles[(size_t) styleIndex].colour));
        verticalLine (flag.getX(), height);

        // One picture per kind and width: a thousand flags are blits, not text layouts.
        // The picture carries the flag's own colour: it is drawn fully opaque.
        if (flag.intersects (clipArea))
        {
            g.setOpacity (1.0f);
            g.drawImageAt (flagImage (styleIndex, crowded), flag.getX(), flag.getY());
        }
    }
}

// Composes the visible area row by row in memory and draws it as one image. Lines and flags become
// a list of operations, the layers under them one ready row per lane, and most rows are then
// copied from a row above instead of being blended again.
void TempoEditor::paintPicture (juce::Graphics& g, juce::Rectangle<int> area, bool crowded, bool waveformShown)
{
    if (area.isEmpty())
        return;

    // The image is kept between paints and not cleared when made: each row of `area` is written
    // below before the drawing, and what lies outside `area` is clipped away.
    if (picture.getWidth() != getWidth() || picture.getHeight() != getHeight())
        picture = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);

    const int x0 = area.getX(), x1 = area.getRight(), span = area.getWidth();
    const auto inView = [x0, x1] (int x) { return x >= x0 && x < x1; };

    //==============================================================================
    // The lines in the order they are drawn, each marker's line followed by its flag.
    lineOps.clear();
    {
        const auto bar = barLineColour.getPixelARGB(), cue = metadataLineColour.getPixelARGB();

        for (const auto x : barLineX)
            if (inView (x))
                lineOps.push_back ({ x, getHeight(), bar, 0, -1 });

        for (const auto x : metadataLineX)
            if (inView (x))
                lineOps.push_back ({ x, metadataLineBottom, cue, 0, -1 });

        for (size_t i = 0; i < markerFlags.size(); ++i)
        {
            const auto colour = juce::Colour (markerStyles[(size_t) flagStyles[i]].colour).getPixelARGB();
            const auto x = markerFlags[i].flag.toNearestInt().getX();
            // A marker whose line lies outside the area stays in the list with x = -1, because its
            // flag may still reach in: in an area starting at 200, a 100 wide flag at 150 shows
            // its right half.
            lineOps.push_back ({ inView (x) ? x : -1, getHeight(), colour, x, flagStyles[i] });
        }
    }

    lineBottoms.clear();
    for (const auto& op : lineOps)
        if (std::find (lineBottoms.begin(), lineBottoms.end(), op.bottom) == lineBottoms.end())
            lineBottoms.push_back (op.bottom);

    // The same lines by column (in drawing order within a column), for recomposing
    // single pixels.
    columnStart.assign ((size_t) span + 1, 0);
    // Counts the lines per column, one slot further on, so that the running sum below turns the
    // counts into start positions. For an area of 4 columns from x = 10 and lines at 11, 13 and
    // 11, the counts 0 0 2 0 1 become 0 0 2 2 3: column 11 owns entries 0 and 1, column 12 none,
    // column 13 entry 2.
    for (const auto& op : lineOps)
        if (op.x >= 0)
            ++columnStart[(size_t) (op.x - x0 + 1)];
    for (size_t c = 1; c < columnStart.size(); ++c)
        columnStart[c] += columnStart[c - 1];
    columnOps.resize ((size_t) columnStart.back());
    {
        // A copy serves as write cursors, since `columnStart` is still needed as it is. Walking
        // `lineOps` from the front keeps the drawing order within a column.
        auto next = columnStart;
        for (const auto& op : lineOps)
            if (op.x >= 0)
                columnOps[(size_t) next[(size_t) (op.x - x0)]++] = (int) (&op - lineOps.data());
    }

    //==============================================================================
    // What lies under the lines in each kind of row: the background with its grid
    // lines (band 0), and each lane band over them (bands 1 to 5).
    bandPixels.resize ((size_t) span * (laneBounds.size() + 1));
    // Shifted by one against the lane index: a row outside the lanes has lane -1 and reads row 0,
    // lane 0 reads row 1. Callers therefore pass the lane plus one.
    const auto bandRow = [this, span] (int band) { return bandPixels.data() + (size_t) span * (size_t) band; };
    {
        const auto background = backgroundColour.getPixelARGB(), gridLine = gridLineColour.getPixelARGB();
        auto* base = bandRow (0);
        std::fill (base, base + span, background);
        for (const auto x : gridLineX)
            if (inView (x))
                base[x - x0] = gridLine;

        for (size_t i = 0; i < laneBounds.size(); ++i)
        {
            auto* row = bandRow ((int) i + 1);
            std::copy (base, base + span, row);

            const auto& colours = laneColoursOver (i);
            const auto overBackground = colours.first.getPixelARGB(), overGridLine = colours.second.getPixelARGB();
            const auto from = std::max (x0, laneBounds[i].getX()), to = std::min (x1, laneBounds[i].getRight());
            for (int x = from; x < to; ++x)
                row[x - x0] = overBackground;
            for (const auto x : gridLineX)
                if (x >= from && x < to)
                    row[x - x0] = overGridLine;
        }
    }

    //==============================================================================
    juce::Image::BitmapData out (picture, x0, area.getY(), span, area.getHeight(), juce::Image::BitmapData::writeOnly);

    std::optional<juce::Image::BitmapData> wave;
    const auto& waveArea = laneBounds[4];
    if (waveformShown)
        wave.emplace (waveformImage, juce::Image::BitmapData::readOnly);
    const int waveFrom = std::max (x0, waveArea.getX());
    // Without a waveform this equals `waveFrom`, so the loops over the waveform's columns do
    // nothing.
    const int waveTo = wave ? std::min (x1, waveArea.getX() + wave->width) : waveFrom;

    std::array<std::optional<juce::Image::BitmapData>, 3> flags;
    for (size_t s = 0; s < flags.size(); ++s)
        flags[s].emplace (flagImage ((int) s, crowded), juce::Image::BitmapData::readOnly);

    rowPixels.resize ((size_t) span);
    auto* const row = rowPixels.data();

    // Gives null for a row the waveform image does not cover, and when there is no waveform;
    // callers rely on that to skip the layer.
    const auto waveLine = [&] (int y) -> const juce::PixelARGB*
    {
        const auto r = y - waveArea.getY();
        if (! wave || r < 0 || r >= wave->height)
            return nullptr;
        return reinterpret_cast<const juce::PixelARGB*> (wave->getLinePointer (r));
    };

    const auto flagLine = [&] (int lane, int y) -> const juce::PixelARGB*
    {
        const auto& data = *flags[(size_t) lane];
        const auto r = y - laneBounds[(size_t) lane].getY();
        if (r < 0 || r >= data.height)
            return nullptr;
        return reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (r));
    };

    const auto store = [&] (int y)
    {
        auto* dest = reinterpret_cast<juce::PixelRGB*> (out.getLinePointer (y - area.getY()));
        for (int i = 0; i < span; ++i)
            dest[i].set (row[i]);
    };

    // `from` must be a row already written in this pass, since other rows may still hold pixels of
    // an earlier paint.
    const auto copyRow = [&] (int from, int y)
    {
        std::memcpy (out.getLinePointer (y - area.getY()), out.getLinePointer (from - area.getY()),
                     (size_t) (span * out.pixelStride));
    };

    // Every pixel of a row, in the order the elements are drawn.
    const auto compose = [&] (int y, int band)
    {
        std::copy (bandRow (band + 1), bandRow (band + 1) + span, row);

        if (const auto* w = waveLine (y); w != nullptr && band == 4)
            for (int x = waveFrom; x < waveTo; ++x)
                row[x - x0].blend (w[x - waveArea.getX()]);

        const auto* flag = band >= 0 && band < 3 ? flagLine (band, y) : nullptr;
        const int flagW = flag != nullptr ? flags[(size_t) band]->width : 0;

        for (const auto& op : lineOps)
        {
            if (op.x >= 0 && y < op.bottom)
                row[op.x - x0].blend (op.colour);

            // Plain lines carry the style -1, which is also the lane of rows outside all lanes;
            // the null test keeps them from drawing a flag there.
            if (op.flagStyle == band && flag != nullptr)
            {
                const auto fx = op.flagX;
                const auto from = std::max (x0, fx), to = std::min (x1, fx + flagW);
                for (int x = from; x < to; ++x)
                    row[x - x0].blend (flag[x - fx]);
            }
        }

        store (y);
    };

    //==============================================================================
    // Rows of one kind whose own layer (a flag's or the waveform's row) is the same
    // look the same: most rows are copies of a row above (in a flag lane, of any row
    // above with the same flag row: the flags' corners are alike top and bottom), and
    // in the waveform only the pixels whose waveform differs from the row above are
    // composed again.
    int previousBand = -2;
    // A lane has `laneHeight` rows, so there is room for one entry per row even if no two flag
    // rows are alike.
    std::array<int, laneHeight> composedFlagRows {};
    size_t numComposedFlagRows = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        int band = -1;
        for (size_t i = 0; i < laneBounds.size(); ++i)
            if (! laneBounds[i].isEmpty() && y >= laneBounds[i].getY() && y < laneBounds[i].getBottom())
                band = (int) i;

        // A row where a line ends starts a new kind of row.
        const bool lineEnds = std::find (lineBottoms.begin(), lineBottoms.end(), y) != lineBottoms.end();
        // A line covers the rows above its `bottom` only. For cue lines ending at 1000, row 1000
        // is composed anew, because a copy of row 999 would carry the lines on downwards.
        const bool continues = y > area.getY() && band == previousBand && ! lineEnds;
        previousBand = band;

        // The kept rows hold only for the lane and the set of lines they were composed with, so
        // they are forgotten when either changes.
        if (! continues)
            numComposedFlagRows = 0;

        if (band >= 0 && band < 3)
        {
            const auto* here = flagLine (band, y);
            int sameAs = -1;

            // Searches from the latest composed row upwards. The flags in a lane share one image,
            // so equal image rows mean equal finished rows, wherever the flags stand.
            for (auto k = numComposedFlagRows; k > 0 && here != nullptr && sameAs < 0; --k)
                if (std::memcmp (flagLine (band, composedFlagRows[k - 1]), here, (size_t) flags[(size_t) band]->width * sizeof (juce::PixelARGB)) == 0)
                    sameAs = composedFlagRows[k - 1];

            if (sameAs >= 0)
            {
                copyRow (sameAs, y);
            }
            else
            {
                compose (y, band);
                if (here != nullptr && numComposedFlagRows < composedFlagRows.size())
                    composedFlagRows[numComposedFlagRows++] = y;
            }
        }
        else if (! continues)
        {
            compose (y, band);
        }
        else if (const auto* here = waveLine (y); band == 4 && here != nullptr)
        {
            const auto* above = waveLine (y - 1);
            // The row above may belong to the lane but lie outside the waveform image; there is
            // then nothing to compare with, and the row is composed in full.
            if (above == nullptr)
            {
                compose (y, band);
                continue;
            }

            // Starts from the finished row above, which can differ only where the waveform
            // differs, and repairs just those columns.
            copyRow (y - 1, y);
            auto* dest = reinterpret_cast<juce::PixelRGB*> (out.getLinePointer (y - area.getY()));
            const auto* base = bandRow (band + 1);

            for (int x = waveFrom; x < waveTo; ++x)
            {
                const auto i = x - waveArea.getX();
                if (here[i].getNativeARGB() == above[i].getNativeARGB())
                    continue;

                // Repeats the layers of compose() for one pixel: lane colour, waveform, then the
                // lines of this column in drawing order. Flags play no part, as this lane has
                // none.
                auto pixel = base[x - x0];
                pixel.blend (here[i]);
                for (auto k = columnStart[(size_t) (x - x0)]; k < columnStart[(size_t) (x - x0 + 1)]; ++k)
                {
                    const auto& op = lineOps[(size_t) columnOps[(size_t) k]];
                    if (y < op.bottom)
                        pixel.blend (op.colour);
                }

                row[x - x0] = pixel;
                dest[x - x0].set (pixel);
            }
        }
        else
        {
            // Rows without a layer of their own, in the valid-range lane or outside the lanes,
            // equal the row above as long as no line ends.
            copyRow (y - 1, y);
        }
    }

    // An RGB picture is copied onto the window's pixels, not blended.
    g.setColour (juce::Colours::black);
    g.drawImageAt (picture, 0, 0);
}

//==============================================================================
void TempoEditor::setPlayHeadPositionS (double seconds, bool takeTransport)
{
    Timeline::setPlayHeadPositionS (seconds, takeTransport);

    if (owner == nullptr)
        return;

    // The clip's sound follows: the sample position is a request the audio callback
    // applies at its next block.
    auto& engine = owner->getAudioEngine();
    // The engine counts from the start of the clip's audio: with an offset of 1.5 s, a jump to 4 s
    // in the editor asks for 5.5 s. The owner below gets the editor's own time instead.
    engine.tempoEditorClip.seekSeconds (seconds + playOffsetSeconds.load());
    // Raised after the position has been handed over, so the flag does not announce a jump whose
    // target is still to come.
    engine.tempoEditorJumpFlag.store (true);
    owner->setPlaybackPosition (seconds, true);

    // Scrolling and the position displays belong to the message thread; a call from another thread
    // ends after informing the engine and the owner. The view scrolls only for a jump to before
    // its start.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (seconds < viewStartSeconds)
            scrollToPlayhead();
        updatePositionDisplays (seconds);
    }
}
