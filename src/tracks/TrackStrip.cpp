/*
 * Builds, lays out, paints and handles the mouse for the header strip of one lane. The constructor
 * ties its controls to properties of the lane's tree node, so edits travel through the tree, and
 * the strip listens to that node for what needs a new layout or repaint. The resize step picks the
 * controls to show from the strip's height, and painting fits its own drawing to the same heights.
 * Timecode lanes also remember which rate and missing-item state was last shown, which the display
 * refresh compares with the lane. Drags either set the lane's height or move its node through the
 * track tree; clicks change the view's selection or open the menu.
 */
#include "tracks/TrackStrip.h"

#include "ui/SimpleContentEditor.h"

#include "engine/PlayedSet.h"
#include "process/ProcessWideState.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "model/SharedHelpers.h"
#include "tracks/LaneView.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"
#include "ui/SimpleContentEditor.h"

#include <cmath>

namespace
{
constexpr juce::uint32 buttonOffColour = 0x803C3C3C;
constexpr float darkFactor = 0.71428573f;

// Artwork is drawn once and kept in the image cache under these keys, so painting
// never scales or decodes images.
constexpr juce::int64 foldImageKeyBase = 0x51764c5f466f6c64;   // + 0 down, + 1 right
// A glyph's index in the table is added to this, so the seven icons use base + 0 to base + 6, well
// clear of the two fold keys.
constexpr juce::int64 kindIconKeyBase = 0x51764c5f49636f6e;

// Looks in the image cache first and draws only on a miss, so strips built later share the same
// pixels. The caller must give a different key for each direction.
juce::Image makeChevron (bool pointingDown, juce::int64 key)
{
    auto image = juce::ImageCache::getFromHashCode (key);

    if (image.isValid())
        return image;

    // The last argument clears the image: without it the area around the triangle would hold
    // undefined pixels instead of transparency.
    image = juce::Image (juce::Image::ARGB, 24, 24, true);
    juce::Graphics g (image);
    juce::Path p;

    if (pointingDown)
        p.addTriangle (5.0f, 8.0f, 19.0f, 8.0f, 12.0f, 16.0f);
    else
        p.addTriangle (8.0f, 5.0f, 16.0f, 12.0f, 8.0f, 19.0f);

    g.setColour (juce::Colours::white);
    g.fillPath (p);
    juce::ImageCache::addImageToCache (image, key);
    return image;
}

/** The kind's glyph, drawn in white on transparent; only its alpha is used. */
juce::Image makeKindIcon (const juce::Identifier& type)
{
    // Holds pointers to the identifiers and compares what they point to. A row's position is part
    // of its cache key, so two kinds must not end up on one index.
    static const std::pair<const juce::Identifier*, const char*> glyphs[] {
        { &IDs::timecodeTrackNode, "TC" }, { &IDs::audioTrackNode, "A" },  { &IDs::noteTrackNode, "N" },
        { &IDs::triggerTrackNode, "T" },   { &IDs::clickTrackNode, "C" },  { &IDs::videoTrackNode, "V" },
        { &IDs::cameraTrackNode, "SW" },
    };

    for (size_t i = 0; i < std::size (glyphs); ++i)
    {
        if (*glyphs[i].first != type)
            continue;

        const auto key = kindIconKeyBase + (juce::int64) i;
        auto image = juce::ImageCache::getFromHashCode (key);

        if (! image.isValid())
        {
            image = juce::Image (juce::Image::ARGB, 48, 48, true);
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.drawEllipse (2.0f, 2.0f, 44.0f, 44.0f, 3.0f);
            g.setFont (juce::Font (20.0f, juce::Font::bold));
            g.drawText (glyphs[i].second, image.getBounds(), juce::Justification::centred);
            juce::ImageCache::addImageToCache (image, key);
        }

        return image;
    }

    // A kind without a row, such as a group, gets a null image; the constructor and paint test for
    // that with isValid.
    return {};
}

std::unique_ptr<juce::Drawable> drawableOf (const juce::Image& image)
{
    auto d = std::make_unique<juce::DrawableImage>();
    d->setImage (image);
    return d;
}

// Scales red, green and blue towards black and drops the fraction, keeping alpha: a channel of 200
// becomes 142.86, stored as 142.
juce::Colour darkened (juce::Colour c)
{
    return juce::Colour ((juce::uint8) (int) ((float) c.getRed() * darkFactor),
                         (juce::uint8) (int) ((float) c.getGreen() * darkFactor),
                         (juce::uint8) (int) ((float) c.getBlue() * darkFactor),
                         c.getAlpha());
}

// The mirror of darkened: the distance to 255 is what shrinks. A channel of 200 is 55 away, which
// becomes 39.29, so the result is 215; 255 stays 255 and 0 rises to 72.
juce::Colour lightened (juce::Colour c)
{
    const auto lift = [] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (float) (255 - v) * darkFactor); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

// Weighted brightness, with green counting most. The weights add up to 1, so a grey gives its own
// level: 127 of 255 is 0.498 and reads dark, 128 is 0.502 and does not.
bool readsDark (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) < 0.5f;
}

bool isGroup (const juce::ValueTree& n) { return n.hasType (IDs::groupTrackNode); }
// A group without the property counts as folded, because a void var converts to false; the
// constructor therefore stores true when it is missing.
bool isUnfoldedGroup (const juce::ValueTree& n) { return isGroup (n) && (bool) n.getProperty (IDs::groupUnfold); }
int wholeNumber (const juce::var& v) { return readStoredInt (v, 0); }
} // namespace

//==============================================================================
TrackStrip::TrackStrip (TimelineTrack* owner)
    : ownerTrack (owner),
      ownerView (owner->getLaneView()),
      trackNode (owner->trackNode)
{
    foldImages[0] = makeChevron (true, foldImageKeyBase);
    foldImages[1] = makeChevron (false, foldImageKeyBase + 1);

    const auto type = trackNode.getType();
    // Volume and name edits are recorded here, in the view's undo manager or the owner's own when
    // there is no view. Pan goes to the project's, while fold, mute, solo and block are bound
    // without undo.
    auto* timelineUndo = ownerView != nullptr ? ownerView->laneUndoManager() : owner->undoManager;
    auto* projectUndo = owner->getProjectUndoManager();

    if (type == IDs::groupTrackNode)
    {
        foldButton = std::make_unique<ZorDrawableButton>();
        auto down = drawableOf (foldImages[0]);
        auto right = drawableOf (foldImages[1]);
        // Toggled off shows the right chevron and toggled on the down one; the null states fall
        // back to these. juce::DrawableButton keeps copies, so the local drawables may go at the
        // end of this block.
        foldButton->setImages (right.get(), nullptr, nullptr, down.get(), down.get(), nullptr, nullptr, down.get());
        foldButton->setButtonText ({});
        foldButton->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x33464646u));
        foldButton->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x33A0A0A0u));
        foldButton->setClickingTogglesState (true);

        // Stored without undo, so that merely building a strip leaves nothing to undo.
        if (! trackNode.hasProperty (IDs::groupUnfold))
            trackNode.setProperty (IDs::groupUnfold, true, nullptr);

        foldButton->setToggleState (true, juce::dontSendNotification);
        // The binding used for the controls below as well: a member Value refers to the tree
        // property and the control's own Value refers to the member. All three then share one
        // source, and a change on either side reaches the other with no handler here.
        foldValue.referTo (trackNode.getPropertyAsValue (IDs::groupUnfold, nullptr));
        // From here on the stored property decides the toggle state, replacing the true set above,
        // so a group stored as folded comes up folded.
        foldButton->getToggleStateValue().referTo (foldValue);
        addAndMakeVisible (foldButton.get());
    }
    else
    {
        kindIcon = makeKindIcon (type);
    }

    // Scaled once to 34 pixels wide with its proportions kept, 48 by 48 becoming 34 by 34, so
    // paint can draw it as it is. The validity test also keeps a null image's zero width out of
    // the division.
    if (kindIcon.isValid())
        kindIcon = kindIcon.rescaled (34, (int) (34.0 * kindIcon.getHeight() / kindIcon.getWidth()),
                                      juce::Graphics::highResamplingQuality);

    if (type == IDs::videoTrackNode || type == IDs::audioTrackNode || type == IDs::clickTrackNode)
    {
        volumeSlider = std::make_unique<ZorSlider>();
        volumeSlider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

        // A missing volume would reach the slider as a void var, which converts to 0, so full
        // volume is stored before the binding is made.
        if (! trackNode.hasProperty (IDs::volume))
            trackNode.setProperty (IDs::volume, 1.0, nullptr);

        volumeValue.referTo (trackNode.getPropertyAsValue (IDs::volume, timelineUndo));
        volumeSlider->getValueObject().referTo (volumeValue);
        addAndMakeVisible (volumeSlider.get());
    }

    if (isStereoCapable())
    {
        panKnob = std::make_unique<ZorPanRotarySlider>();
        panKnob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        panKnob->setRange (-1.0, 1.0, 0.0);
        panKnob->setSkewFactor (0.9, false);
        // No default is stored, unlike volume: a missing pan converts to 0, which is the centre of
        // -1 to 1.
        panValue.referTo (trackNode.getPropertyAsValue (IDs::pan, projectUndo));
        panKnob->getValueObject().referTo (panValue);
        // Added hidden; valueTreePropertyChanged shows it once the lane's output is found to be
        // stereo.
        addChildComponent (panKnob.get());
    }

    nameLabel.setEditable (true, false, false);
    nameLabel.setMinimumHorizontalScale (1.0f);
    nameLabel.setFont (juce::Font (14.0f));
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    nameValue.referTo (trackNode.getPropertyAsValue (IDs::name, timelineUndo));
    nameLabel.getTextValue().referTo (nameValue);
    // Clicks pass through the label to the strip, so a press on the name still selects or drags
    // the lane. mouseDoubleClick opens the editor instead.
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.onEditorShow = [this]
    {
        if (auto* editor = nameLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);

        // The editor is a child of the label, so it gets no clicks until the label lets them in
        // again; hiding the editor restores the pass-through.
        nameLabel.setInterceptsMouseClicks (true, true);
    };
    nameLabel.onEditorHide = [this] { nameLabel.setInterceptsMouseClicks (false, false); };
    addAndMakeVisible (nameLabel);

    const auto makeButton = [] (const char* text, juce::uint32 onColour, int edges)
    {
        auto b = std::make_unique<ZorTextButton> (text);
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (buttonOffColour));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (onColour));
        b->setConnectedEdges (edges);
        b->setClickingTogglesState (true);
        return b;
    };

    muteButton = makeButton ("M", 0xCCFF0000, juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);
    soloButton = makeButton ("S", 0xCC008000, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
    triggerBlockButton = makeButton ("B", 0xCCFF0000, juce::Button::ConnectedOnRight);

    muteValue.referTo (trackNode.getPropertyAsValue (IDs::muteTrack, nullptr));
    soloValue.referTo (trackNode.getPropertyAsValue (IDs::soloTrack, nullptr));
    blockValue.referTo (trackNode.getPropertyAsValue (IDs::triggersBlocked, nullptr));
    muteButton->getToggleStateValue().referTo (muteValue);
    soloButton->getToggleStateValue().referTo (soloValue);
    triggerBlockButton->getToggleStateValue().referTo (blockValue);

    // The three buttons exist on every strip whatever its kind, which lets other methods use them
    // without null checks. resized decides which of them show.
    addAndMakeVisible (muteButton.get());
    addAndMakeVisible (soloButton.get());
    addAndMakeVisible (triggerBlockButton.get());

    // Called by hand to take over the stored output, since no change will announce it. It can
    // reach applyStereoConnections and resized, so it must come after the buttons and the knob are
    // made.
    valueTreePropertyChanged (trackNode, IDs::audioOutput);
    trackNode.addListener (this);
    // An opaque component promises to cover its whole area, which paint keeps by filling
    // everything first.
    setOpaque (true);
}

TrackStrip::~TrackStrip()
{
    trackNode.removeListener (this);
}

bool TrackStrip::isStereoCapable() const
{
    // Decides whether a pan knob is made. A video lane is left out: it has a volume slider but no
    // pan.
    return trackNode.hasType (IDs::audioTrackNode) || trackNode.hasType (IDs::clickTrackNode);
}

bool TrackStrip::isSpecialLane() const
{
    return trackNode.getParent().hasType (IDs::specialTracksNode);
}

//==============================================================================
void TrackStrip::followLaneEdit()
{
    // Asks for no repaint itself: it only wakes the refresh, where refreshForDisplay compares the
    // timecode row with the lane and repaints what differs.
    if (trackNode.hasType (IDs::timecodeTrackNode))
        wakeDisplayRefresh();
}

// A ValueTree listener also hears changes in nodes below the one it was added to, hence the test
// on the node before a colour change repaints the strip.
void TrackStrip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    followLaneEdit();

    if (property == IDs::audioOutput && panKnob != nullptr)
    {
        // Only the start of the output's text counts; a missing or empty output is therefore not
        // stereo.
        const bool stereo = tree.getProperty (IDs::audioOutput).toString().startsWith ("Stereo");

        // Going from one stereo output to another changes nothing in the layout, so it stops here.
        if (stereo != stereoOutput)
        {
            stereoOutput = stereo;
            panKnob->setVisible (stereo);
            applyStereoConnections();
            // The controls' places depend on stereoOutput, but the strip's size has not changed,
            // so JUCE would not call this by itself.
            resized();
        }
    }
    else if (property == IDs::color && tree == trackNode)
    {
        repaint();
    }
}

// In JUCE's stock drawing a connected edge has square corners. With the pan knob below them both
// buttons are squared off all round; without it mute keeps its bottom left corner round and solo
// its bottom right.
void TrackStrip::applyStereoConnections()
{
    if (stereoOutput)
    {
        const int all = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop;
        muteButton->setConnectedEdges (all);
        soloButton->setConnectedEdges (all);
    }
    else
    {
        soloButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
        muteButton->setConnectedEdges (juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);
    }
}

//==============================================================================
void TrackStrip::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const auto type = trackNode.getType();
    const bool group = type == IDs::groupTrackNode;

    if (volumeSlider != nullptr)
    {
        // Tall strips stack slider, buttons and, for stereo, the knob. At a height of 91 the
        // slider starts at 35, or at 30 with stereo, which puts the buttons at 51 and the knob at
        // 72 to 82, inside the strip.
        if (h >= 91)
        {
            const int e = (int) ((h - 20) * 0.5 - (stereoOutput ? 5 : 0));
            volumeSlider->setBounds (w - 150, e, 80, 20);
            volumeSlider->setVisible (true);
            muteButton->setBounds (w - 150, e + 21, 40, 20);
            // Mute's 40 pixels, a gap of 1 and solo's 39 add up to the 80 of the slider above.
            soloButton->setBounds (w - 109, e + 21, 39, 20);
            muteButton->setVisible (true);
            soloButton->setVisible (true);

            if (panKnob != nullptr && stereoOutput)
            {
                panKnob->setBounds (w - 150, e + 42, 80, 10);
                panKnob->setVisible (true);
                // The middle band below sets the edges back to the form without a knob, so they
                // are applied again when the strip is tall.
                applyStereoConnections();
            }
        }
        else if (h >= 51)
        {
            // From 51 to 90 pixels only the slider has room beneath the name: at 51 it starts at
            // 25 and the name ends at 20.
            volumeSlider->setVisible (true);
            volumeSlider->setBounds (w - 150, (int) ((h - 20) * 0.5 + 10), 80, 20);
            muteButton->setVisible (false);
            soloButton->setVisible (false);

            if (panKnob != nullptr)
                panKnob->setVisible (false);

            soloButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
            muteButton->setConnectedEdges (juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);
        }
        else
        {
            volumeSlider->setVisible (false);
        }
    }
    else
    {
        // Without a volume slider the lane has no mute or solo at any height.
        muteButton->setVisible (false);
        soloButton->setVisible (false);
    }

    // A group's name ends at w - 50, where the fold button begins; other names may run on to 10
    // pixels from the right edge.
    nameLabel.setBounds (5, 1, w - (group ? 55 : 15), 19);

    const bool hasBlockButton = type == IDs::noteTrackNode || type == IDs::triggerTrackNode
                             || type == IDs::cameraTrackNode || group;

    if (hasBlockButton)
    {
        // Takes the left half of the 80-pixel control column; paint fills the right half with an
        // empty well.
        triggerBlockButton->setBounds (w - 150, (int) ((h - 20) * 0.5 + 11), 39, 20);
        triggerBlockButton->setVisible (h >= 51);
    }
    else
    {
        triggerBlockButton->setVisible (false);
    }

    // The jmax keeps the button's left edge at 0 when the strip is narrower than 50 pixels.
    if (foldButton != nullptr)
        foldButton->setBounds (juce::jmax (w, 50) - 50, 0, 50, h);
}

//==============================================================================
juce::ValueTree TrackStrip::findNeighbourTrack (bool next) const
{
    // Walks the siblings in one direction and returns the first that is shown alongside this lane,
    // or an invalid tree. It stays within one parent, so the end of a group counts as having no
    // neighbour.
    auto parent = trackNode.getParent();

    if (! parent.isValid())
        return {};

    // Read once, so that the whole walk judges the siblings against the same set.
    const int viewed = viewedSetIndex.load();
    const int step = next ? 1 : -1;

    for (int i = parent.indexOf (trackNode) + step; i >= 0 && i < parent.getNumChildren(); i += step)
    {
        auto sibling = parent.getChild (i);

        // Pinned and unpinned lanes do not count as neighbours of each other, even when they are
        // adjacent in the tree.
        if ((bool) sibling.getProperty (IDs::pinToTop) != ownerTrack->pinnedToTop)
            continue;

        const int restricted = readStoredInt (sibling.getProperty (IDs::trackVisibleInSet, -1), -1);

        // A negative value means no restriction. With set 0 viewed, a sibling restricted to set 2
        // is passed over, while one holding -1 or 0 is accepted.
        if (restricted >= 0 && restricted != viewed)
            continue;

        return sibling;
    }

    return {};
}

bool TrackStrip::refreshForDisplay()
{
    // The result is true when something was repainted, or when a timecode lane must go on being
    // polled because the transport runs.
    bool repainted = false;

    // A timecode lane's row follows its outputs, items, rate and the played set as well.
    if (trackNode.hasType (IDs::timecodeTrackNode))
    {
        const bool lacksItem = ownerTrack->lacksTimecodeItem();
        const int fpsIndex = ownerTrack->getTimecodeFpsIndex();
        const bool changed = lacksItem != shownLacksItem || fpsIndex != shownFpsIndex;
        // Paint writes these two as well, so the comparison is with what was last shown, whichever
        // of the two showed it.
        shownLacksItem = lacksItem;
        shownFpsIndex = fpsIndex;

        // The running timecode alone moves with the play-head; the rate beside it and
        // the "no timecode item" text change only with the lane.
        const bool moved = repaintPending.exchange (false);

        // The row's area is at least as wide as the timecode's, so one repaint covers both. The
        // pending flag has been taken either way and does not cause a second repaint next time.
        if (changed)
            repaint (timecodeRowArea());
        else if (moved)
            repaint (timecodeArea);

        repainted = changed || moved;
    }
    else if (repaintPending.exchange (false))
    {
        repaint();
        repainted = true;
    }

    // Only a timecode lane's running timecode moves with the transport (raised from the
    // event thread, which cannot wake the refresh): other strips let the window's
    // refresh timer sleep while the show plays.
    if (repainted || ! trackNode.hasType (IDs::timecodeTrackNode))
        return repainted;

    auto* view = ownerTrack->getLaneView();
    return view != nullptr && view->isTransportPlaying();
}

juce::Rectangle<int> TrackStrip::timecodeRowArea() const
{
    // The row reaches to 55 pixels from the strip's right edge, 245 wide on a strip of 300, but is
    // not made narrower than the timecode itself.
    return timecodeArea.withWidth (std::max (timecodeArea.getWidth(), getWidth() - 55));
}

// Gives as text what paint draws in the row. The rate and the missing-item state are those last
// shown, while the frame count is read now; a negative count leaves just the rate.
juce::String TrackStrip::getTimecodeRowText() const
{
    if (! trackNode.hasType (IDs::timecodeTrackNode))
        return {};

    if (shownLacksItem)
        return noTimecodeItemText;

    const int frames = ownerTrack->getTimecodeFrameCount();
    const juce::String rate (frameRateText (shownFpsIndex));
    return frames >= 0 ? timecodeText (frames, shownFpsIndex) + " " + rate : rate;
}

void TrackStrip::showMeterLevel()
{
    // The added 1 keeps silence at 0 instead of taking the logarithm of zero. A level of 0.1 gives
    // about 0.3, 0.9 gives 1, and full level 1.0 slightly more, about 1.04.
    if (volumeSlider != nullptr)
        volumeSlider->showMeterLevel ((float) std::log10 (10.0 * ownerTrack->getOutputLevel() + 1.0));
}

// Only the left corners can be round, and only where a run of lanes begins or ends. The height is
// one pixel short to leave room for the dividing line.
juce::Path TrackStrip::getOutline() const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight() - 1.0f;
    bool curveTop = false, curveBottom = false;

    if (ownerTrack->pinnedToTop || isSpecialLane())
    {
        // In these blocks the position alone decides: 0 rounds the top, 1 the bottom, 3 both, and
        // any other value neither.
        curveTop = blockPosition == 0 || blockPosition == 3;
        curveBottom = blockPosition == 1 || blockPosition == 3;
    }
    else
    {
        const auto previous = findNeighbourTrack (false);
        const auto next = findNeighbourTrack (true);
        // An open group with lanes in it puts those lanes between itself and its next sibling, so
        // a new run starts after it. For the same reason such a group rounds its own bottom.
        curveTop = ! previous.isValid() || (isUnfoldedGroup (previous) && previous.getNumChildren() > 0);
        // While the resize mark shows, the bottom left corner stays square, because paint draws a
        // triangle into it.
        curveBottom = ! resizeHover && (! next.isValid() || (isUnfoldedGroup (trackNode) && trackNode.getNumChildren() > 0));
    }

    juce::Path p;
    p.addRoundedRectangle (0.0f, 0.0f, w, h, 7.0f, 7.0f, curveTop, false, curveBottom, false);
    return p;
}

void TrackStrip::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto colour = juce::Colour (ownerTrack->colourArgb);
    const bool selected = ownerView != nullptr && ownerView->isLaneSelected (ownerTrack);

    g.fillAll (juce::Colour (0xFF0F0F0Fu));

    const auto outline = getOutline();
    g.setColour (selected ? lightened (colour) : colour);
    g.fillPath (outline);

    const auto dark = darkened (colour);
    // Judged against the darkened colour, which is also the fill behind the running timecode.
    const auto textColour = readsDark (dark) ? juce::Colours::white : juce::Colours::black;
    // Done on every paint so that the name follows the lane's colour. Setting an unchanged colour
    // does not notify the label, so this does not set off endless repaints.
    nameLabel.setColour (juce::Label::textColourId, textColour);
    nameLabel.setColour (juce::Label::textWhenEditingColourId, textColour);

    g.setColour (juce::Colour (0xFF141414u));
    g.drawLine (0.0f, (float) h, (float) w, (float) h);

    // The row's text box runs from 28 to 48, so lower strips leave it out.
    if (trackNode.hasType (IDs::timecodeTrackNode) && h >= 48)
    {
        const int frames = ownerTrack->getTimecodeFrameCount();
        // Stored here so that refreshForDisplay and getTimecodeRowText work from what this paint
        // shows.
        shownLacksItem = ownerTrack->lacksTimecodeItem();
        shownFpsIndex = ownerTrack->getTimecodeFpsIndex();

        if (shownLacksItem)
        {
            // Nothing goes out although an output is on: said where the timecode would run.
            g.setColour (dark);
            g.fillRoundedRectangle (5.0f, 24.0f, (float) std::max (80, w - 60), 20.0f, 5.0f);
            g.setColour (juce::Colour (0xFFFFA500u));
            g.drawText (noTimecodeItemText, juce::Rectangle<int> (10, 28, std::max (75, w - 65), 20),
                        juce::Justification::topLeft, true);
        }
        else
        {
            // A negative count means there is no timecode to run: the box is left out, but the
            // rate is still drawn at its usual place.
            if (frames >= 0)
            {
                g.setColour (dark);
                g.fillRoundedRectangle (5.0f, 24.0f, 80.0f, 20.0f, 5.0f);
                g.setColour (textColour);
                g.drawText (timecodeText (frames, shownFpsIndex), juce::Rectangle<int> (10, 28, 80, 20),
                            juce::Justification::topLeft, true);
            }

            // The lane's own rate: it may differ from the project's, which the clock shows.
            g.setColour (textColour);
            // The text ends at w - 55, just short of the band at the right; on narrow strips the
            // width stops at 0 rather than going negative.
            g.drawText (frameRateText (shownFpsIndex), juce::Rectangle<int> (90, 28, std::max (0, w - 145), 20),
                        juce::Justification::topLeft, true);
        }
    }

    g.setColour (colour.interpolatedWith (juce::Colours::black, 0.1f));
    g.fillRect (w - 50, 0, 50, h - 1);

    if (h >= 91 && kindIcon.isValid())
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
        // The last argument uses the image's alpha as a mask for the current colour, so the glyph
        // comes out half-transparent white. At 34 pixels wide it has 8 pixels on either side
        // within the 50-pixel band.
        g.drawImageAt (kindIcon, w - 42, (int) ((h - 20) * 0.5 + 20 - kindIcon.getHeight() * 0.5), true);
    }

    // A lane being moved shows its outline only; the resize mark is left out even if the pointer
    // is in that zone.
    if (dragging)
    {
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.strokePath (outline, juce::PathStrokeType (2.5f));
    }
    else if (! isSpecialLane() && resizeHover)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (mouseIsDown ? 0x80 : 0x40)));
        g.fillRect (0, h - 4, w, 4);
        juce::Path corner;
        corner.addTriangle (0.0f, (float) h - 13.0f, 0.0f, (float) h - 4.0f, 9.0f, (float) h - 4.0f);
        g.fillPath (corner);
    }

    const auto type = trackNode.getType();

    if ((type == IDs::noteTrackNode || type == IDs::triggerTrackNode || type == IDs::cameraTrackNode
         || type == IDs::groupTrackNode) && h >= 51)
    {
        juce::Path well;
        // Starts at w - 109, where solo sits on other lanes, and rounds only its right corners, so
        // that it closes the shape begun by the block button.
        well.addRoundedRectangle ((float) (w - 109), (float) ((h - 20) * 0.5 + 11), 39.0f, 20.0f, 5.0f, 5.0f,
                                  false, true, false, true);
        g.setColour (juce::Colour (0x4C3C3C3Cu));
        g.fillPath (well);
    }

    if (type == IDs::cameraTrackNode && h >= 91)
    {
        // Green while the switcher is connected, orange otherwise. The bar ends one pixel above
        // the bottom line.
        g.setColour (juce::Colour (ownerTrack->isSwitcherConnected() ? 0xFF008000u : 0xFFFFA500u));
        g.fillRect (w - 50, h - 6, 50, 5);
    }
}

juce::String TrackStrip::timecodeText (int frames, int fpsIndex)
{
    const auto time = timecodeOfLabel (frames, framesPerSecond (fpsIndex));
    // Two digits to a field and a dot before the frames: 1 hour, 2 minutes, 3 seconds and frame 4
    // read 01:02:03.04.
    return juce::String::formatted ("%02d:%02d:%02d.%02d", time.hours, time.minutes, time.seconds, time.frames);
}

//==============================================================================
void TrackStrip::mouseMove (const juce::MouseEvent& e)
{
    const bool inZone = e.y > getHeight() - resizeZone;

    // Repaints only when the pointer crosses the zone's edge, not on every move.
    if (inZone != resizeHover)
    {
        resizeHover = inZone;
        repaint();
    }
}

void TrackStrip::mouseExit (const juce::MouseEvent&)
{
    // With the button held the mark stays, since a resize may carry the pointer outside the strip;
    // mouseUp clears it.
    if (resizeHover && ! mouseIsDown)
    {
        resizeHover = false;
        repaint();
    }
}

void TrackStrip::mouseDown (const juce::MouseEvent& e)
{
    mouseIsDown = true;
    // Kept from the press because the strip's height changes during a resize: mouseDrag must judge
    // where the drag began, not where the edge is now.
    downHeight = getHeight();
    downY = juce::roundToInt (e.position.y);

    if (resizeHover)
        repaint();
}

void TrackStrip::mouseDrag (const juce::MouseEvent& e)
{
    // Special lanes can be neither resized nor moved by dragging.
    if (isSpecialLane())
        return;

    if (downY >= downHeight - resizeZone)
    {
        const int limit = trackNode.hasType (IDs::videoTrackNode) ? 150 : 400;
        // The strip's top is 0, so the pointer's y is the new height. It is held between 20 and
        // the limit: 7 gives 20, and 500 gives 400, or 150 on a video lane. No undo step is made.
        trackNode.setProperty (IDs::height, juce::jmin (juce::jmax (e.y, 20), limit), nullptr);
        resizeHover = true;
        return;
    }

    // Comes after the resize branch, so a pinned lane can still change height but not place.
    if (ownerTrack->pinnedToTop)
        return;

    int y = e.y;

    // The strip moves with its lane during the drag, so y is taken relative to the lane area,
    // which the stored track positions are compared in.
    if (ownerView != nullptr)
        y = e.getEventRelativeTo (&ownerView->laneArea (false)).y;

    moveTrackForDragY (y);
}

void TrackStrip::mouseUp (const juce::MouseEvent& e)
{
    mouseIsDown = false;

    if (dragging || resizeHover)
    {
        dragging = false;
        resizeHover = false;
        repaint();
    }

    // What follows is for plain clicks: the end of a move or resize must not change the selection
    // or open the menu.
    if (e.mouseWasDraggedSinceMouseDown())
        return;

    if (e.mods.isLeftButtonDown() && ownerView != nullptr)
    {
        // A click on the lane that alone is selected takes the selection away again, as
        // Ctrl+click does on a lane among others.
        const bool wasSelected = ownerView->isLaneSelected (ownerTrack);
        // Must be worked out before the clear below, which may empty the lists it reads.
        const bool aloneSelected = wasSelected && ownerView->selectedLaneList().size() == 1
                                && ownerView->selectedItemList().empty();

        if (! e.mods.isCommandDown())
            ownerView->clearSelectionForLaneClick();

        // With Command down this toggles the lane and leaves the others alone. A plain click on
        // the only selected lane goes to the first branch through aloneSelected; any other plain
        // click adds the lane to what the clear left.
        if (ownerView->isLaneSelected (ownerTrack) || (aloneSelected && ! e.mods.isCommandDown()))
            ownerView->deselectLane (ownerTrack);
        else
            ownerView->selectedLaneList().push_back (ownerTrack);

        repaint();
        ownerView->laneSelectionChanged();
    }
    else if (e.mods.isRightButtonDown() && ! trackNode.hasProperty (IDs::specialTrack))
    {
        const int y = ownerView != nullptr ? e.getEventRelativeTo (&ownerView->laneArea (false)).y : e.y;
        showContextMenu (y);
    }
}

void TrackStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The label passes its clicks on, so the strip has to find out by position that the name was
    // hit.
    if (nameLabel.getBounds().contains (e.getPosition()))
    {
        nameLabel.grabKeyboardFocus();
        nameLabel.showEditor();
        return;
    }

    if (e.mods.isShiftDown())
    {
        ownerTrack->selectAllContents();
        return;
    }

    // The quick editor stands in for the inspector: only while that is hidden or narrow.
    if (ownerView == nullptr || ! ownerView->quickEditorStandsInForInspector())
        return;

    openQuickEditor (e);
}

void TrackStrip::openQuickEditor (const juce::MouseEvent& e)
{
    SimpleContentEditor::showInCallOut (trackNode, ownerTrack != nullptr ? ownerTrack->undoManager : nullptr, *this, e);
}

//==============================================================================
void TrackStrip::moveTrackForDragY (int y)
{
    // Runs for every drag event and makes at most one step per call, so a long drag carries the
    // lane past its neighbours one by one. The pointer is compared with the middle and end
    // positions stored on the nodes.
    auto node = trackNode;
    auto parent = node.getParent();

    if (! parent.isValid())
        return;

    if (! dragging)
    {
        dragging = true;
        repaint();
    }

    auto* um = ownerTrack->getProjectUndoManager();
    const int index = parent.indexOf (node);

    juce::ValueTree previous, next;

    // Pinned siblings are passed over here: they neither set a limit nor take the lane in.
    for (int i = index - 1; i >= 0 && ! previous.isValid(); --i)
        if (! (bool) parent.getChild (i).getProperty (IDs::pinToTop))
            previous = parent.getChild (i);

    for (int i = index + 1; i < parent.getNumChildren() && ! next.isValid(); ++i)
        if (! (bool) parent.getChild (i).getProperty (IDs::pinToTop))
            next = parent.getChild (i);

    // swap trades places within the parent, enter moves into an unfolded group, and none means
    // there is no neighbour on that side, so the lane may leave its group.
    enum class Kind { none, swap, enter };
    const bool parentIsGroup = isGroup (parent);

    Kind up = Kind::none;

    if (previous.isValid())
    {
        // A folded group behaves like a single lane and cannot be entered. An unfolded one takes
        // the lane in, except that a group already inside a group swaps with it.
        if (! isUnfoldedGroup (previous))
            up = Kind::swap;
        else if (! isGroup (node))
            up = Kind::enter;
        else
            up = parentIsGroup ? Kind::swap : Kind::enter;
    }

    Kind down = Kind::none;

    if (next.isValid())
    {
        if (! isUnfoldedGroup (next))
            down = Kind::swap;
        else
            down = (isGroup (node) && parentIsGroup) ? Kind::swap : Kind::enter;
    }

    int upper;

    // An open group above is entered as soon as the pointer crosses its end; other neighbours must
    // be passed to their middle. The first lane at the top level gets a limit far out of reach,
    // and the first lane in a group leaves it above the group's own middle.
    if (previous.isValid())
        upper = wholeNumber (previous.getProperty (up == Kind::enter ? IDs::trackEndY : IDs::trackMidY));
    else if (parent.hasType (IDs::regularTracksNode) || parent.hasType (IDs::specialTracksNode))
        upper = -100000;
    else
        upper = wholeNumber (parent.getProperty (IDs::trackMidY));

    // With a limit of 120 above and 260 below, a y of 110 moves the lane up, 270 moves it down,
    // and 200 leaves it. The last lane has no neighbour to pass, so its own end is the limit.
    const int lower = next.isValid() ? wholeNumber (next.getProperty (IDs::trackMidY))
                                     : wholeNumber (node.getProperty (IDs::trackEndY));

    // Must run before the node leaves its parent, because tree listeners are called during the
    // removal and the insertion. A swap keeps the node under the same parent and sets no marks.
    const auto markMove = [&node]
    {
        node.setProperty (IDs::suppressDeletion, true, nullptr);
        node.setProperty (IDs::suppressCreation, true, nullptr);
    };

    if (y < upper)
    {
        if (up == Kind::swap)
        {
            parent.moveChild (index, index - 1, um);
        }
        else if (up == Kind::enter)
        {
            markMove();
            parent.removeChild (node, um);
            // Coming from below, the lane becomes the group's last; the way down inserts at 0 to
            // make it the first.
            previous.appendChild (node, um);
        }
        else
        {
            auto grandParent = parent.getParent();

            if (! grandParent.isValid())
                return;

            markMove();
            const int groupIndex = grandParent.indexOf (parent);
            parent.removeChild (node, um);
            // Taking over the group's index puts the lane directly above it: with the group at 3,
            // the lane lands at 3 and the group moves to 4.
            grandParent.addChild (node, groupIndex, um);
        }

        if (ownerView != nullptr)
            ownerView->laneOrderChanged();
    }
    else if (y > lower)
    {
        if (down == Kind::swap)
        {
            parent.moveChild (index, index + 1, um);
        }
        else if (down == Kind::enter)
        {
            markMove();
            parent.removeChild (node, um);
            next.addChild (node, 0, um);
        }
        else
        {
            auto grandParent = parent.getParent();

            // Leaving downwards is allowed only into the regular tracks or an outer group;
            // elsewhere the last lane stays put and no order change is reported.
            if (! (grandParent.hasType (IDs::regularTracksNode) || isGroup (grandParent)))
                return;

            markMove();
            parent.removeChild (node, um);
            // One past the group's index, so the lane lands directly beneath the group it left.
            grandParent.addChild (node, grandParent.indexOf (parent) + 1, um);
        }

        if (ownerView != nullptr)
            ownerView->laneOrderChanged();
    }
}

//==============================================================================
void TrackStrip::deleteTrack()
{
    // Taking the node out destroys the lane and this strip: only locals after that.
    auto node = trackNode;
    // Both undo managers are fetched while the lane still exists, as they are needed up to the
    // removal.
    auto* projectUndo = ownerTrack->getProjectUndoManager();
    auto* timelineUndo = ownerView != nullptr ? ownerView->laneUndoManager() : ownerTrack->undoManager;

    if (! node.getParent().isValid())
        return;

    // Cleared while the node is still in the tree. This goes to the project's undo manager, the
    // removal below to the lane's.
    clearTrackContentSets (node, projectUndo);

    // Asked for again, since listeners may have run during the clearing.
    auto parent = node.getParent();

    if (parent.isValid())
        parent.removeChild (node, timelineUndo);
}

void TrackStrip::duplicateTrack()
{
    auto parent = trackNode.getParent();

    if (! parent.isValid())
        return;

    auto copy = trackNode.createCopy();
    const auto name = trackNode.getProperty (IDs::name).toString();
    auto* view = ownerTrack->getLaneView();
    // The name and the ids are renewed while the copy is still detached and without undo, so the
    // insertion is the only change recorded here.
    copy.setProperty (IDs::name, view != nullptr ? view->uniqueLaneName (name, nullptr) : name, nullptr);
    renewGuids (copy);

    const int index = parent.indexOf (trackNode);
    // The copy goes right after its source: a lane at index 2 gets its duplicate at 3.
    parent.addChild (copy, index >= 0 ? index + 1 : 0, ownerTrack->getProjectUndoManager());
}

void TrackStrip::setPinned (bool pinned)
{
    trackNode.setProperty (IDs::pinToTop, pinned, ownerTrack->getProjectUndoManager());
}

void TrackStrip::showContextMenu (int yInTrackArea)
{
    // Ids start at 1 because a JUCE popup menu answers 0 when it is dismissed.
    enum { deleteId = 1, duplicateId, pinId };

    juce::PopupMenu menu;
    menu.addItem (deleteId, "Delete track");
    menu.addItem (duplicateId, "Duplicate track");

    // Pinning is offered only to lanes directly under the regular tracks: not to groups, nor to
    // lanes inside one.
    const bool offersPin = ! isGroup (trackNode) && trackNode.getParent().hasType (IDs::regularTracksNode);

    if (offersPin)
        menu.addItem (pinId, ownerTrack->pinnedToTop ? "Unpin track from top" : "Pin track to top");

    if (ownerView != nullptr)
        ownerView->addLaneMenuOptions (menu, trackNode, yInTrackArea);

    // The answer comes after this method has returned, and the strip may be gone by then; the
    // pointer then reads null.
    juce::Component::SafePointer<TrackStrip> self (this);

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(), [self] (int chosen)
    {
        auto* strip = self.getComponent();

        if (strip == nullptr)
            return;

        // Deleting destroys this strip with its lane: act last.
        if (chosen == duplicateId)
            strip->duplicateTrack();
        else if (chosen == pinId)
            strip->setPinned (! strip->ownerTrack->pinnedToTop);

        // Also reached when the menu was dismissed. The focus is taken only while the strip is on
        // screen, which JUCE requires for it.
        if (chosen != deleteId && strip->isShowing())
            strip->grabKeyboardFocus();

        if (chosen == deleteId)
            strip->deleteTrack();
    });
}
