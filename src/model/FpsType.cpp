#include "model/FpsType.h"

FpsType fpsTypeFromProperty (const juce::var& storedValue)
{
    const int stored = static_cast<int> (storedValue);
    return juce::jlimit (1, 4, stored) - 1;
}

int fpsTypeToProperty (FpsType fpsType) noexcept
{
    if (fpsType < FpsTypes::fps24 || fpsType > FpsTypes::fps30)
        return FpsTypes::fps30 + 1;

    return fpsType + 1;
}

int framesPerSecond (FpsType fpsType) noexcept
{
    switch (fpsType)
    {
        case FpsTypes::fps24: return 24;
        case FpsTypes::fps25: return 25;
        default:              return 30;
    }
}

double exactFramesPerSecond (FpsType fpsType) noexcept
{
    if (fpsType == FpsTypes::fps2997DropFrame)
        return 29.970029970029973;

    return static_cast<double> (framesPerSecond (fpsType));
}
