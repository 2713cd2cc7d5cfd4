#include "model/FpsType.h"

#include "model/StoredNumbers.h"

FpsType fpsTypeFromProperty (const juce::var& storedValue)
{
    // Limited before it becomes an int: a damaged value beyond the int range must not
    // wrap round to another rate.
    return readStoredInt (storedValue, 1, 1, 4) - 1;
}

std::optional<FpsType> fpsTypeFromPropertyIfValid (const juce::var& storedValue)
{
    // 0 stands for "no rate": the default for a missing or unreadable value, and what
    // values beyond the int range are limited to.
    const auto stored = readStoredInt (storedValue, 0, 0, 5);

    if (stored < 1 || stored > 4)
        return std::nullopt;

    return stored - 1;
}

int fpsTypeToProperty (FpsType fpsType) noexcept
{
    if (fpsType < FpsTypes::fps24 || fpsType > FpsTypes::fps30)
        return FpsTypes::fps30 + 1;

    return fpsType + 1;
}
