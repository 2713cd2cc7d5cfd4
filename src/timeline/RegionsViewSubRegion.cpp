#include "timeline/RegionsViewSubRegion.h"

#include "model/Identifiers.h"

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
} // namespace

RegionsViewSubRegion::RegionsViewSubRegion (juce::ValueTree node, int set, juce::UndoManager* undoManager)
    : regionNode (std::move (node)), setIndex (set)
{
    colourValue.referTo (regionNode.getPropertyAsValue (IDs::color, undoManager));

    nameLabel.getTextValue().referTo (regionNode.getPropertyAsValue (IDs::name, undoManager));
    nameLabel.setFont (juce::Font (20.0f, juce::Font::plain));
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    nameLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (nameLabel);

    juce::DrawableImage play, pause;
    play.setImage (playImage (false));
    pause.setImage (playImage (true));
    playButton.setImages (&play, nullptr, nullptr, nullptr, &pause);
    addAndMakeVisible (playButton);
}

RegionsViewSubRegion::~RegionsViewSubRegion() = default;

void RegionsViewSubRegion::paint (juce::Graphics& g)
{
    auto colour = juce::Colour ((juce::uint32) colourValue.toString().getHexValue32());

    if (colour.getBrightness() > 0.5f)
        colour = colour.darker();

    g.fillAll (colour.withAlpha (0.35f));
    nameLabel.setColour (juce::Label::textColourId, colour.brighter());
}

void RegionsViewSubRegion::resized()
{
    playButton.setBounds (0, 0, 40, getHeight());
    nameLabel.setBounds (40, 0, juce::jmax (0, getWidth() - 40), getHeight());
}
