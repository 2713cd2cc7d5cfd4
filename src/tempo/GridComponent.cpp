#include "tempo/GridComponent.h"

GridComponent::GridComponent (juce::ValueTree gridNode)
    : node (std::move (gridNode))
{
    setInterceptsMouseClicks (false, false);
}
