#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zor
{
//==============================================================================
/**
    A saturation/brightness square beside a vertical hue strip, on a dark
    background, with an optional row of swatches supplied by a subclass.

    Every change made with the mouse sends an asynchronous change message. Message
    thread only.
*/
class ColourSelector : public juce::Component,
                       public juce::ChangeBroadcaster
{
public:
    /** Section flag: show the colour square and the hue strip. */
    static constexpr int showColourSpace = 16;
    /** Flag bit: keep the colour's alpha; when clear every colour is made opaque. */
    static constexpr int keepAlpha = 1;

    ColourSelector (int flags, int edgeGap, int gapAroundColourSpace);
    ~ColourSelector() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    virtual int getNumSwatches() const;
    virtual juce::Colour getSwatchColour (int index) const;
    virtual void setSwatchColour (int index, const juce::Colour& newColour);

    /** The current colour, opaque unless keepAlpha is set. */
    juce::Colour getCurrentColour() const;

    /** Takes a new colour; an equal colour (compared before alpha is forced) does nothing. */
    void setCurrentColour (juce::Colour newColour, juce::NotificationType = juce::sendNotification);

    /** Clamped to 0..1; ignored when it equals the current hue. */
    void setHue (float newHue);
    /** Both clamped to 0..1; ignored when both equal the current values. */
    void setSV (float newSaturation, float newBrightness);

    float getHue() const noexcept        { return hue; }
    float getSaturation() const noexcept { return saturation; }
    float getBrightness() const noexcept { return brightness; }

    class ColourSpaceView;
    class HueSelectorComp;
    class SwatchComponent;

    ColourSpaceView* getColourSpaceView() const noexcept { return colourSpace.get(); }
    HueSelectorComp* getHueSelector() const noexcept     { return hueSelector.get(); }

private:
    void update (juce::NotificationType);
    void updateHSV();

    juce::Colour colour { 0xffffffff };
    float hue = 0.0f, saturation = 0.0f, brightness = 1.0f;
    int flags;
    int edgeGap;
    std::unique_ptr<ColourSpaceView> colourSpace;
    std::unique_ptr<HueSelectorComp> hueSelector;
    juce::OwnedArray<SwatchComponent> swatches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourSelector)
};

//==============================================================================
/** The saturation/brightness square for the selector's hue. */
class ColourSelector::ColourSpaceView : public juce::Component
{
public:
    ColourSpaceView (ColourSelector& owner, float& hue, float& saturation, float& brightness, int edgeSize);
    ~ColourSpaceView() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Drops the cached image when the hue moved, and places the marker. */
    void updateIfNeeded();

    /** The cached square (empty until painted, dropped by a resize or a hue change). */
    const juce::Image& getCachedImage() const noexcept { return colours; }

    class ColourSpaceMarker;
    juce::Component& getMarker() noexcept;

private:
    void updateMarker();

    ColourSelector& owner;
    float& h;
    float& s;
    float& v;
    float lastHue = 0.0f;
    int edge;
    juce::Image colours;
    std::unique_ptr<ColourSpaceMarker> marker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourSpaceView)
};

class ColourSelector::ColourSpaceView::ColourSpaceMarker : public juce::Component
{
public:
    ColourSpaceMarker();
    ~ColourSpaceMarker() override;
    void paint (juce::Graphics&) override;
};

//==============================================================================
/** The vertical hue strip. */
class ColourSelector::HueSelectorComp : public juce::Component
{
public:
    HueSelectorComp (ColourSelector& owner, float& hue, int edgeSize);
    ~HueSelectorComp() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    class HueSelectorMarker;
    juce::Component& getMarker() noexcept;

private:
    ColourSelector& owner;
    float& h;
    int edge;
    std::unique_ptr<HueSelectorMarker> marker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HueSelectorComp)
};

class ColourSelector::HueSelectorComp::HueSelectorMarker : public juce::Component
{
public:
    HueSelectorMarker();
    ~HueSelectorMarker() override;
    void paint (juce::Graphics&) override;
};

//==============================================================================
/** One swatch of the selector's swatch row. */
class ColourSelector::SwatchComponent : public juce::Component
{
public:
    SwatchComponent (ColourSelector& owner, int index);
    ~SwatchComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void menuItemChosen (int itemId);

    ColourSelector& owner;
    int index;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwatchComponent)
};
} // namespace zor
