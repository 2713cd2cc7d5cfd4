#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/ZorDrawableButton.h"

class ContentBase;

//==============================================================================
/**
    One region's row in the regions view: a play button, the region's name (bound
    to the node's `name`) and how far the playhead has got through the region.
    The region item builds one for its node and destroys it with itself; the
    regions view only places, shows and hides it. Message thread only.

    The play button jumps to the region's start in its set, makes that set the
    viewed and the played one and starts playback.
*/
class RegionsViewSubRegion : public juce::Component,
                             private juce::Value::Listener
{
public:
    /** `region` is the region item that owns the row: the row reads set times through
        that item's main timeline. */
    RegionsViewSubRegion (const ContentBase& region, juce::ValueTree regionNode, int setIndex,
                          juce::UndoManager* undoManager);
    ~RegionsViewSubRegion() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Recomputes `progress` from the playhead and repaints when it moved visibly. */
    void updateProgress();

    /** The region's start in seconds within its set, through the main timeline's tempo
        map (0 without one). */
    double getStartSeconds() const;

    /** The play button's action. */
    void playFromStart();

    /** Colour and playhead reach the row through these; also called once at construction. */
    void valueChanged (juce::Value&) override;

    /** A bright colour toned down: above brightness 0.5 the brightness becomes
        brightness × 0.3 + 0.35 (hue, saturation and alpha kept). */
    static juce::Colour adjustRegionColour (juce::Colour);

    juce::ValueTree regionNode;
    std::unique_ptr<ZorDrawableButton> playButton;
    juce::Value colourValue;   // the node's `color`
    juce::Value positionValue; // the playhead display value, seconds
    /** The set whose `contentSet` holds the node; kept up to date by the region lane. */
    int setIndex;
    /** 0..1: how far the playhead is through the region. */
    float progress = 0.0f;
    juce::Colour regionColour;
    juce::Label nameLabel;     // text bound to the node's `name`

private:
    const ContentBase& region;

    JUCE_DECLARE_NON_COPYABLE (RegionsViewSubRegion)
};
