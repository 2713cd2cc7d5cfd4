#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

//==============================================================================
/**
    The bar/beat ruler of the main timeline over its `gridComponentNode`.

    For now it holds what the playback engine reads of the ruler: the longest
    time a locate may reach and whether the operator is dragging on it. The
    ruler's drawing, grid lines and snapping grow here.
*/
class GridComponent : public juce::Component
{
public:
    /** The ruler's maximum time: 24 hours. */
    static constexpr double maxTimeSeconds = 86400.0;

    explicit GridComponent (juce::ValueTree gridNode);
    ~GridComponent() override = default;

    /** Recomputes the grid lines after the tempo map or the view changed. */
    void recalculateGrid() {}

    /** Raised while the operator drags on the ruler; the audio callback reads it. */
    std::atomic<bool> dragInProgress { false };

    juce::ValueTree node;

private:
    JUCE_DECLARE_NON_COPYABLE (GridComponent)
};
