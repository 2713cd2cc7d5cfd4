/*
 * Draws one row for a region and lets its button start playback there. Two bound values drive it:
 * a change of the node's colour or of the shared playhead display lands in valueChanged(), which
 * recolours the button or has updateProgress() work out a new `progress`. paint() then chooses its
 * look from that number and the transport state. The button takes a separate path through
 * playFromStart(), which sets the played set, the viewed set, the playhead and the transport in
 * turn.
 */
#include "timeline/RegionsViewSubRegion.h"

#include "model/StoredNumbers.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "tracks/ViewAxis.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "timeline/MasterSets.h"
#include "timeline/Timeline.h"
#include "tracks/ContentBase.h"
#include "tracks/ItemTimes.h"

namespace
{
// Play and pause artwork, drawn once and shared through the image cache.
constexpr juce::int64 playImageKey = 0x51764c5f506c6179;
constexpr juce::int64 pauseImageKey = 0x51764c5f50617573;

juce::Image playImage (bool pause)
{
    const auto key = pause ? pauseImageKey : playImageKey;
    auto image = juce::ImageCache::getFromHashCode (key);

    if (image.isValid())
        return image;

    image = juce::Image (juce::Image::ARGB, 144, 144, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    if (pause)
    {
        g.fillRect (36, 28, 26, 88);
        g.fillRect (82, 28, 26, 88);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (40.0f, 24.0f, 40.0f, 120.0f, 120.0f, 72.0f);
        g.fillPath (triangle);
    }

    juce::ImageCache::addImageToCache (image, key);
    return image;
}

/** Timecode start of a set; 0 for a set not in use or without a set list. */
double setTimecodeStart (MainTimeline* mainTimeline, int setIndex)
{
    if (mainTimeline == nullptr)
        return 0.0;

    const auto& slot = mainTimeline->getSetList()[setIndex & 255];
    return slot.inUse.load() ? slot.timecodeStart.load() : 0.0;
}
} // namespace

//==============================================================================
RegionsViewSubRegion::RegionsViewSubRegion (const ContentBase& owner, juce::ValueTree node, int set,
                                            juce::UndoManager* undoManager)
    : regionNode (std::move (node)), setIndex (set), region (owner)
{
    colourValue.referTo (regionNode.getPropertyAsValue (IDs::color, undoManager));
    colourValue.addListener (this);
    positionValue.referTo (positionDisplayValue);
    positionValue.addListener (this);

    nameLabel.getTextValue().referTo (regionNode.getPropertyAsValue (IDs::name, undoManager));
    nameLabel.setFont (juce::Font (20.0f, juce::Font::plain));
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    nameLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (nameLabel);

    playButton = std::make_unique<ZorDrawableButton>();
    juce::DrawableImage play, pause;
    play.setImage (playImage (false));
    pause.setImage (playImage (true));
    playButton->setImages (&play, &play, &play, nullptr, &pause, &pause, &pause);
    playButton->setButtonText ({});
    playButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    playButton->onClick = [this] { playFromStart(); };
    addAndMakeVisible (*playButton);

    // Binding a value doesn't call the listener, so both branches are run by hand to set the first
    // colour and progress. This has to follow the creation of playButton, which the colour branch
    // dereferences.
    valueChanged (colourValue);
    valueChanged (positionValue);
}

RegionsViewSubRegion::~RegionsViewSubRegion()
{
    colourValue.removeListener (this);
    positionValue.removeListener (this);
}

juce::Colour RegionsViewSubRegion::adjustRegionColour (juce::Colour colour)
{
    const auto brightness = (float) juce::jmax (colour.getRed(), colour.getGreen(), colour.getBlue()) / 255.0f;

    if (brightness <= 0.5f)
        return colour;

    // The formula meets the untouched range without a jump: 0.5 gives 0.5 * 0.3 + 0.35 = 0.5,
    // while full brightness 1.0 comes down to 0.65.
    return juce::Colour::fromHSV (colour.getHue(), colour.getSaturation(), brightness * 0.3f + 0.35f, colour.getFloatAlpha());
}

void RegionsViewSubRegion::valueChanged (juce::Value& value)
{
    if (value.refersToSameSourceAs (colourValue))
    {
        // The colour is stored as hexadecimal text; the cast keeps the low 32 bits, which
        // juce::Colour reads as alpha, red, green and blue.
        regionColour = adjustRegionColour (juce::Colour ((juce::uint32) colourValue.toString().getHexValue64()));
        playButton->setColour (juce::TextButton::buttonColourId, regionColour);
        playButton->setColour (juce::TextButton::buttonOnColourId, regionColour);
        playButton->repaint();
        return;
    }

    if (value.refersToSameSourceAs (positionValue))
        updateProgress();
}

void RegionsViewSubRegion::updateProgress()
{
    const int regionSet = getContentSetIndex (regionNode);
    const int viewed = viewedSetIndex.load();
    float p = 0.0f;

    if (regionSet == viewed)
    {
        const double start = itemStartSeconds (regionNode, regionSet, currentTicksToSeconds);
        const double end = itemEndSeconds (regionNode, regionSet, currentTicksToSeconds);
        const double position = (double) positionValue.getValue();

        // With a region from 10 s to 20 s, a playhead at 15 s gives 0.5 and one at 25 s is limited
        // to 1. The test also keeps a region without length from dividing by zero; that one
        // switches from 0 to 1 at its start.
        if (end > start)
            p = (float) juce::jlimit (0.0, 1.0, (position - start) / (end - start));
        else
            p = position >= start ? 1.0f : 0.0f;
    }
    else
    {
        auto* mainTimeline = region.getMainTimeline();
        // The playhead isn't in this region's set, so the sets' places on the timecode decide: a
        // later set counts as not reached yet, an earlier one, or one with the same start, as
        // fully played.
        p = setTimecodeStart (mainTimeline, regionSet) > setTimecodeStart (mainTimeline, viewed) ? 0.0f : 1.0f;
    }

    const float step = 1.0f / (float) juce::jmax (1, getWidth());

    // `progress` is the last value accepted, so small moves add up until they exceed one pixel's
    // worth: in a row 200 wide that is 0.005. Reaching or leaving 0 skips the threshold because
    // paint() changes its look there.
    if (p != progress && (p == 0.0f || progress == 0.0f || std::abs (p - progress) > step))
    {
        progress = p;
        repaint();
    }
}

double RegionsViewSubRegion::getStartSeconds() const
{
    const int ticks = (int) regionNode.getProperty (IDs::startTicks, 0);

    auto* mainTimeline = region.getMainTimeline();

    if (mainTimeline == nullptr || mainTimeline->bpmTrack == nullptr)
        return 0.0;

    return mainTimeline->bpmTrack->ticksToSeconds (ticks, setIndex & 255);
}

void RegionsViewSubRegion::playFromStart()
{
    const double seconds = getStartSeconds();
    const int set = setIndex & 255;
    auto* mainTimeline = region.getMainTimeline();

    requestPlayedSet (set);

    if (mainTimeline == nullptr)
        return;

    // The set is switched before the playhead is placed, since `seconds` is measured within that
    // set.
    mainTimeline->setViewedSet (set);
    mainTimeline->setPlayHeadPositionS (seconds, true);

    if (auto* owner = mainTimeline->getOwner())
        owner->setTransportState (0, true);
}

void RegionsViewSubRegion::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (progress > 0.0f && progress < 1.0f)
    {
        auto* mainTimeline = region.getMainTimeline();
        const bool playing = mainTimeline != nullptr && mainTimeline->transport.load() == 0;
        const auto base = playing ? juce::Colour (0xff008000) : juce::Colour (0xffc67e00);
        g.setColour (base.interpolatedWith (juce::Colour (0xff000000), 0.7f));
        g.fillRect (40, 0, w - 40, h);
        g.setColour (base);
        // The first 40 pixels belong to the button. A row 240 wide at progress 0.25 gets a bright
        // bar of 200 * 0.25 = 50 pixels over the dark one.
        g.fillRect (40, 0, (int) ((float) (w - 40) * progress), h);
    }
    else if (progress >= 1.0f)
    {
        g.setColour (juce::Colour (0xff282828));
        g.fillRect (40, 0, (int) ((float) (w - 40) * progress), h);
    }
    else
    {
        g.setColour (juce::Colour (0xff282828));
        // The line is centred on the bottom edge, so only its upper half, one pixel, falls inside
        // the row; the label ends a pixel short to leave it visible.
        g.drawLine (40.0f, (float) h, (float) w, (float) h, 2.0f);
    }
}

void RegionsViewSubRegion::resized()
{
    playButton->setBounds (0, 0, 40, getHeight());
    nameLabel.setBounds (45, 0, juce::jmax (0, getWidth() - 60), juce::jmax (0, getHeight() - 1));
}
