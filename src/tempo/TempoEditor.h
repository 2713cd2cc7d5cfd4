#pragma once

#include "engine/TransportCommands.h"
#include "tempo/TempoDerivation.h"
#include "timeline/Timeline.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AudioFile;
class TempoEditorToolbarComponent;
class ToolbarComponent;

//==============================================================================
/** What the tempo editor asks of the window that shows it: the transport (the clip
    sounds through the audio engine) and the tool strip slot in its sidebar. */
class TempoEditorOwner : public TransportCommands
{
public:
    /** Puts the editor's tool strip into the sidebar (null: empties the slot). */
    virtual void showToolbar (ToolbarComponent* toolbar) = 0;
};

//==============================================================================
/**
    The tempo editor: a second timeline, opened for one audio clip, in which the
    operator marks where bars and beats fall in the clip's audio. From top to
    bottom: its own ruler, tempo lane and signature lane (in seconds), the
    first-bar, next-beat and next-bar marker lanes, the lane of the range the tempo
    could be derived over, the clip's waveform and the timecode strip.

    The markers live under the clip's `metadata` node (saved with the project);
    every marker and offset edit goes through the project's undo manager. The
    derived maps live in the editor's private tree and are copied into the clip's
    `metadata` when the editor is destroyed.

    The clip is held weakly: when its node leaves the project tree (undo of its
    addition, its track or set deleted) `onClipRemoved` is called on a later
    message-loop turn, and the main component closes the editor as "Back" does.

    Message thread only, except setPlayHeadPositionS, which any thread may call.
*/
class TempoEditor : public Timeline,
                    public juce::ValueTree::Listener
{
public:
    /** `node` is the main component's own node for this view; the editor builds its
        private tree in place of it. `owner` may be null (no transport).
        `transport` is the shell's transport state (0 playing, 1 stopped). */
    TempoEditor (TempoEditorOwner* owner, juce::ValueTree node, juce::UndoManager* undoManager,
                 const std::atomic<int>& transport, AudioFile* clip);
    TempoEditor (TempoEditorOwner*, juce::ValueTree, juce::UndoManager*, const std::atomic<int>&&, AudioFile*) = delete;
    ~TempoEditor() override;

    //==============================================================================
    /** Appends a marker of `type` (`starBarMarker`, `nextBeatMarker`, `nextBarMarker`)
        at `seconds` from the editor's zero, through the undo manager. */
    void addMarker (const juce::Identifier& type, double seconds);

    /** Derives the tempo and signature maps from the markers. */
    void calculateTempo();

    /** The edited clip, or null once it has been deleted. */
    AudioFile* getClip() const noexcept;

    /** Called (once, on a later message-loop turn) when the clip's node has left the
        project tree or the clip object is gone. */
    std::function<void()> onClipRemoved;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Stores the playhead and positions the clip's sound there: the sample position
        is handed to the audio callback as an atomic request. Any thread. */
    void setPlayHeadPositionS (double seconds, bool takeTransport) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;

    //==============================================================================
    /** The editor's private tree ("TempoEditor"), its ruler view and the two lanes' nodes. */
    juce::ValueTree privateTree, gridComponentNode, tempoTrackNode, signatureTrackNode;

    juce::ValueTree clipNode, metadataNode, markersNode, hoveredMarker;
    float dragOffset = 0.0f;
    juce::ValueTree tempoPoints, signaturePoints;
    /** Markers built from the clip file's tempo cues; invalid when it has none. */
    juce::ValueTree metadataMarkers;

    float hoverSeconds = 0.0f;
    /** -1 none, 0 first-bar lane, 1 next-beat lane, 2 next-bar lane. */
    int hoverLane = -1;

    struct MarkerFlag
    {
        juce::ValueTree marker;
        /** The flag's area in this component. */
        juce::Rectangle<float> flag;
    };

    /** The flags as last painted: the markers' hit areas. */
    std::vector<MarkerFlag> markerFlags;
    /** First-bar, next-beat and next-bar lanes, valid-range lane, waveform area. */
    std::array<juce::Rectangle<int>, 5> laneBounds;
    bool constructed = false;

    /** The derivation of the maps from the markers; its `barLines` are painted. */
    std::unique_ptr<TempoDerivation> derivation;

    juce::PropertyPanel propertyPanel;
    float tolerance = 0.1f;
    std::unique_ptr<TempoEditorToolbarComponent> toolbar;
    juce::Value showMetadataLines;
    double offsetSecondsCopy = 0.0;
    /** `offsetSecondsCopy` for seeks from any thread. */
    std::atomic<double> playOffsetSeconds { 0.0 };

    static constexpr float toleranceSteps[3] { 0.1f, 0.01f, 0.001f };
    static constexpr float maxBpm = 350.0f;

    /** Lane rectangles (the flags' lanes and the areas below them). */
    static constexpr int firstBarLaneY = 350, nextBeatLaneY = 380, nextBarLaneY = 410,
                         validRangeLaneY = 440, waveformY = 470, laneHeight = 29, waveformHeight = 300;
    static constexpr int flagWidth = 100, crowdedFlagWidth = 20;

    /** Paints the editor's own drawing as one picture composed pixel by pixel (true),
        or element by element through the graphics context (false, and always under a
        scaling transform). Both give the same pixels. */
    bool composesPicture = true;

    /** Seconds at x of this component, and x of a time, over the shared view range. */
    double secondsAtX (double x) const noexcept;
    double xAtSeconds (double seconds) const noexcept;

    /** Builds the markers of the clip file's tempo cues, or an invalid node without
        cues ({time, bpm} pairs sorted by time). */
    static juce::ValueTree buildMetadataMarkers (const std::vector<std::pair<double, float>>& cues);

protected:
    /** Repaints the editor. */
    void handleAsyncUpdate() override;

private:
    TempoEditorOwner* const owner;
    juce::Component::SafePointer<juce::Component> clipComponent;
    AudioFile* const clipPointer;
    bool clipRemovalPosted = false;

    /** The picture of a flag of kind `styleIndex` (first bar, next beat, next bar),
        narrow and without text when crowded; drawn once. */
    const juce::Image& flagImage (int styleIndex, bool crowded);
    std::array<std::array<juce::Image, 2>, 3> flagImages;

    /** The waveform as last drawn, and what for. */
    struct WaveformKeys
    {
        double start = 0.0, end = 0.0;
        int width = 0, height = 0;
        const void* thumbnail = nullptr;
        juce::int64 samplesFinished = 0;
        bool valid = false;

        bool operator== (const WaveformKeys&) const = default;
    };
    WaveformKeys waveformKeys;
    juce::Image waveformImage;

    /** Worked out by each paint before it draws: x of the ruler's grid lines, the
        derived bar lines and the file's tempo cues, and each flag's kind (0 first
        bar, 1 next beat, 2 next bar). */
    std::vector<int> gridLineX, barLineX, metadataLineX, flagStyles;

    /** A vertical line (bar, tempo cue or marker line) down to `bottom`; x is -1 for a
        marker line outside the painted columns. A marker's line comes with its flag, at
        `flagX` in the lane of `flagStyle` (-1 for other lines). */
    struct LineOp
    {
        int x, bottom;
        juce::PixelARGB colour;
        int flagX, flagStyle;
    };

    /** Working space of paintPicture, kept between paints. */
    std::vector<LineOp> lineOps;
    std::vector<int> columnStart, columnOps, lineBottoms;
    std::vector<juce::PixelARGB> bandPixels, rowPixels;
    juce::Image picture;

    void paintThroughGraphics (juce::Graphics&, juce::Rectangle<int> clipArea, bool crowded, bool waveformShown);
    void paintPicture (juce::Graphics&, juce::Rectangle<int> area, bool crowded, bool waveformShown);

    /** The panel's "General" section; nothing yet. */
    void addGeneralRows();
    void runAutoCalculation();
    void checkClipStillInProject();
    void writeMaps();

    JUCE_DECLARE_NON_COPYABLE (TempoEditor)
};
