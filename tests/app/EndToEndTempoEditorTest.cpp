// The tempo editor in the real program, driven by real X input on an X server of its
// own: a clip's tempo found from its click track, stored in the clip, applied to its
// set and saved.

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <vector>

using namespace e2e;

namespace
{
/** The click track: 4/4 at 100 bpm (the set runs at 120, so the applied tempo shows),
    48 kHz stereo 16-bit, six bars and a little silence. */
constexpr int clickRate = 48000;
constexpr double beatSeconds = 0.6, barSeconds = 4 * beatSeconds;
constexpr int clickBars = 6;
constexpr double clickSeconds = clickBars * barSeconds + 0.5;

/** Every beat clicks on channel 0, the downbeat louder; the downbeats click on
    channel 1 too. A click is 24 samples of one level from its beat's sample on. */
bool writeClickTrack (const juce::File& file)
{
    const auto frames = (int) std::llround (clickSeconds * clickRate);
    juce::AudioBuffer<float> samples (2, frames);
    samples.clear();

    for (int beat = 0; beat < clickBars * 4; ++beat)
    {
        const auto start = (int) std::llround (beat * beatSeconds * clickRate);
        const bool downbeat = beat % 4 == 0;

        for (int i = start; i < start + 24 && i < frames; ++i)
        {
            samples.setSample (0, i, downbeat ? 0.8f : 0.5f);

            if (downbeat)
                samples.setSample (1, i, 0.3f);
        }
    }

    file.deleteFile();
    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), clickRate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (samples, 0, frames);
}

/** The first audio clip of the first audio lane. */
juce::ValueTree clipOf (const juce::ValueTree& project)
{
    for (const auto& track : project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode))
        if (track.hasType (IDs::audioTrackNode))
            return track.getChildWithName (IDs::contentSets).getChild (0).getChildWithName (IDs::audioFileNode);

    return {};
}

/** The `contentSet` of set `setIndex` under `node`'s `contentSets`, or an invalid tree (none is made). */
juce::ValueTree existingContentSetOf (const juce::ValueTree& node, int setIndex)
{
    for (const auto& set : node.getChildWithName (IDs::contentSets))
        if ((int) set[IDs::setIndex] == setIndex)
            return set;

    return {};
}

juce::ValueTree specialTrack (const juce::ValueTree& project, const juce::Identifier& type)
{
    return project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::specialTracksNode).getChildWithName (type);
}

/** A set's tempo points as "bpm@tick", its signature points as "n/d@bar". */
juce::StringArray tempoPointsOf (const juce::ValueTree& project, int setIndex)
{
    juce::StringArray points;

    for (const auto& p : existingContentSetOf (specialTrack (project, IDs::tempoTrackNode), setIndex))
        points.add (juce::String ((double) p[IDs::bpm], 3) + "@" + juce::String ((int) p[IDs::startTicks]));

    return points;
}

juce::StringArray signaturePointsOf (const juce::ValueTree& project, int setIndex)
{
    juce::StringArray points;

    for (const auto& p : existingContentSetOf (specialTrack (project, IDs::signatureTrackNode), setIndex))
        points.add (juce::String ((int) p[IDs::numerator]) + "/" + juce::String ((int) p[IDs::denominator]) + "@"
                    + juce::String ((int) p[IDs::bars]));

    return points;
}

juce::String centreOf (const juce::Rectangle<int>& r)
{
    return juce::String (r.getCentreX()) + " " + juce::String (r.getCentreY());
}

juce::Rectangle<int> parseBounds (const juce::String& reply)
{
    if (! reply.startsWith ("ok "))
        return {};

    juce::StringArray v;
    v.addTokens (reply.substring (3), " ", "");
    return { v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue(), v[3].getIntValue() };
}
} // namespace

//==============================================================================
// The clip's menu opens the editor (answers scripted), "Analyze click track" and
// "Back" are pressed, the menu's "Apply tempo and signature" moves the clip (the
// question answered "OK") and Ctrl+S saves: the saved clip holds the markers and
// the maps, the set the applied points, and the clip starts on the set's bar.
TEST_F (EndToEndWithXInput, ATempoFoundFromAClickTrackIsAppliedToTheSetAndSaved)
{
    const auto file = savedNewProject ("Clicks");
    ASSERT_TRUE (file.existsAsFile()) << "the program made and saved the project";

    const auto wav = home.getChildFile ("click-4-4-100bpm.wav");
    ASSERT_TRUE (writeClickTrack (wav));

    // The fixture: one audio lane whose clip starts a quarter into bar 2 (tick 2400,
    // 2.5 s at the set's 120 bpm), the left sidebar shown (it holds the editor's tool
    // strip), the musical axis from tick 0.
    const auto guid = juce::Uuid().toString();
    juce::StringArray tempoBefore, signatureBefore;
    {
        auto tree = MainWindow::readProjectFile (file);
        ASSERT_TRUE (tree.isValid());
        tempoBefore = tempoPointsOf (tree, 0);
        signatureBefore = signaturePointsOf (tree, 0);

        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        emptiedRegularLanes (timeline).appendChild (
            laneWithItems (IDs::audioTrackNode, "Clicks", { mediaItem (IDs::audioFileNode, guid, 2400, clickSeconds, wav) }), nullptr);

        tree.setProperty (IDs::leftSidebarVisible, true, nullptr);
        viewFromTickZero (timeline);
        ASSERT_TRUE (rewriteProjectFile (file, tree));
    }
    ASSERT_FALSE (tempoBefore.isEmpty()) << "a new project's set has a tempo";

    AppProcess app (home, { "Edit tempo and signature", "Apply tempo and signature", "OK" }, file.getFullPathName(),
                    onDisplay);
    ASSERT_TRUE (app.waitForProject());
    settleApp (app);

    const auto until = [&app] (std::function<bool()> condition, int timeoutMs = 30000)
    {
        return testing_support::runMessageLoopUntil ([&] { juce::Thread::sleep (50); return app.isRunning() && condition(); },
                                                     timeoutMs);
    };

    juce::Rectangle<int> clip;
    ASSERT_TRUE (until ([&] { return ! (clip = parseBounds (app.send ("item-bounds " + guid))).isEmpty(); }))
        << app.send ("item-bounds " + guid);

    const auto viewBefore = app.send ("view");

    // Without a window manager the first click only gives the window the focus; it
    // selects the clip.
    ASSERT_TRUE (xdotool ("mousemove " + centreOf (clip) + " click 1"));
    settleApp (app);
    ASSERT_TRUE (xdotool ("click 3"));
    ASSERT_TRUE (until ([&] { return app.send ("tempo-editor") == "ok 1"; })) << app.dialogLog();
    ASSERT_TRUE (app.dialogLog().contains ("Edit tempo and signature")) << app.dialogLog();
    ASSERT_TRUE (clipOf (app.dump()).getChildWithName (IDs::metadata).isValid()) << "opening gives the clip its metadata";

    // "Analyze click track" in the editor's tool strip.
    const auto analyze = parseBounds (app.send ("tempo-editor-bounds button Analyze click track"));
    ASSERT_FALSE (analyze.isEmpty()) << app.send ("tempo-editor-bounds button Analyze click track");
    ASSERT_TRUE (xdotool ("mousemove " + centreOf (analyze) + " click 1"));

    const auto markersOf = [] (const juce::ValueTree& project)
    {
        return clipOf (project).getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempoMarkers);
    };
    ASSERT_TRUE (until ([&] { return markersOf (app.dump()).getNumChildren() == clickBars + 1; }))
        << markersOf (app.dump()).toXmlString() << app.dialogLog();
    EXPECT_FALSE (app.dialogLog().contains ("Error")) << app.dialogLog();

    // "Back": the main timeline again, the maps stored in the clip.
    const auto back = parseBounds (app.send ("tempo-editor-bounds button Back"));
    ASSERT_FALSE (back.isEmpty()) << app.send ("tempo-editor-bounds button Back");
    ASSERT_TRUE (xdotool ("mousemove " + centreOf (back) + " click 1"));
    ASSERT_TRUE (until ([&] { return app.send ("tempo-editor") == "ok 0"; }));
    EXPECT_EQ (app.send ("view"), viewBefore) << "the main timeline's view is as the editor found it";

    // "Apply tempo and signature" from the clip's menu; off its bar, the clip is moved
    // after the question.
    ASSERT_TRUE (until ([&] { return ! (clip = parseBounds (app.send ("item-bounds " + guid))).isEmpty(); }))
        << app.send ("item-bounds " + guid);
    ASSERT_TRUE (xdotool ("mousemove " + centreOf (clip) + " click 3"));
    ASSERT_TRUE (until ([&] { return (int) clipOf (app.dump())[IDs::startTicks] != 2400; }))
        << app.dialogLog() << clipOf (app.dump()).toXmlString();
    EXPECT_TRUE (app.dialogLog().contains ("Apply tempo and signature")) << app.dialogLog();
    EXPECT_TRUE (app.dialogLog().contains ("Do you want to move the audio file to the nearest bar?")) << app.dialogLog();

    // Ctrl+S, with the pointer resting over the lanes.
    ASSERT_TRUE (until ([&] { return app.send ("state").contains ("|1|"); })) << "the edits are unsaved: " << app.send ("state");
    ASSERT_TRUE (xdotool ("key ctrl+s"));
    ASSERT_TRUE (until ([&] { return app.send ("state").contains ("|0|"); })) << app.send ("state");
    ASSERT_TRUE (app.quit());

    //==============================================================================
    const auto saved = MainWindow::readProjectFile (file);
    ASSERT_TRUE (saved.isValid());
    const auto savedClip = clipOf (saved);
    ASSERT_TRUE (savedClip.isValid()) << saved.toXmlString();
    const auto metadata = savedClip.getChildWithName (IDs::metadata);

    // The markers: the first bar and its second beat, then every further bar line.
    const auto markers = metadata.getChildWithName (IDs::metadataTempoMarkers);
    ASSERT_EQ (markers.getNumChildren(), clickBars + 1) << metadata.toXmlString();
    EXPECT_TRUE (markers.getChild (0).hasType (IDs::starBarMarker));
    EXPECT_NEAR ((double) markers.getChild (0)[IDs::startTime], 0.0, 1.0e-4);
    EXPECT_TRUE (markers.getChild (1).hasType (IDs::nextBeatMarker));
    EXPECT_NEAR ((double) markers.getChild (1)[IDs::startTime], beatSeconds, 1.0e-4);

    for (int bar = 1; bar < clickBars; ++bar)
    {
        EXPECT_TRUE (markers.getChild (bar + 1).hasType (IDs::nextBarMarker)) << bar;
        EXPECT_NEAR ((double) markers.getChild (bar + 1)[IDs::startTime], bar * barSeconds, 1.0e-4) << bar;
    }

    EXPECT_NEAR ((double) metadata.getProperty (IDs::offsetSeconds, 0.0), 0.0, 1.0e-9) << "the first click is at 0";
    EXPECT_NEAR ((double) markers[IDs::validStart], 0.0, 1.0e-4);
    EXPECT_NEAR ((double) markers[IDs::validEnd], (clickBars - 1) * barSeconds, 1.0e-4) << "up to the last bar line";

    // The maps the editor derived: 100 bpm from the first bar line to the last one
    // (20 quarters on), 4/4 from bar 0.
    juce::StringArray clipTempo;
    for (const auto& point : existingContentSetOf (metadata.getChildWithName (IDs::metadataTempo), 0))
        clipTempo.add (juce::String ((double) point[IDs::bpm], 3) + "@" + juce::String ((double) point[IDs::beats], 3) + "q/"
                       + juce::String ((double) point[IDs::startTime], 3) + "s");
    EXPECT_EQ (clipTempo.joinIntoString (" "), "100.000@0.000q/0.000s 100.000@20.000q/12.000s") << metadata.toXmlString();

    juce::StringArray clipSignature;
    for (const auto& point : existingContentSetOf (metadata.getChildWithName (IDs::metadataSignature), 0))
        clipSignature.add (juce::String ((int) point[IDs::numerator]) + "/" + juce::String ((int) point[IDs::denominator]) + "@"
                           + juce::String ((int) point[IDs::bars]));
    EXPECT_EQ (clipSignature.joinIntoString (" "), "4/4@0") << metadata.toXmlString();

    // The set: at the start of bar 2 (tick 1920) the tempo that led there, then the
    // clip's, and the clip's last point 20 quarters later; the clip's 4/4 from that
    // bar on. The clip starts on that bar line.
    auto tempoAfter = tempoBefore;
    tempoAfter.addArray ({ "120.000@1920", "100.000@1920", "100.000@11520" });
    EXPECT_EQ (tempoPointsOf (saved, 0).joinIntoString (" "), tempoAfter.joinIntoString (" "));

    auto signatureAfter = signatureBefore;
    signatureAfter.add ("4/4@1");
    EXPECT_EQ (signaturePointsOf (saved, 0).joinIntoString (" "), signatureAfter.joinIntoString (" "));

    EXPECT_EQ ((int) savedClip[IDs::startTicks], 1920) << "the clip's first bar lies on the set's bar 2";
}
