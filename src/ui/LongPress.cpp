/*
 * Once a press has been held long enough, hands a made-up right-button press and release straight
 * to the component the gesture began in.
 */
#include "ui/LongPress.h"

namespace LongPress
{
void releaseAsRightClick (const juce::MouseEvent& e, juce::int64 pressTimeMs, const juce::Component* window)
{
    auto* target = e.originalComponent;

    if (target == nullptr || target == window || e.eventTime.toMilliseconds() - pressTimeMs <= heldMs)
        return;

    const auto position = e.getEventRelativeTo (target).getPosition().toFloat();
    const juce::MouseEvent rightClick (juce::Desktop::getInstance().getMainMouseSource(), position,
                                       juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                       1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target, e.eventTime,
                                       position, e.eventTime, 2, false);
    // Handling the press may delete the component, for instance when it closes its own panel, so
    // the release is sent only if it still exists.
    juce::Component::SafePointer<juce::Component> safeTarget (target);
    target->mouseDown (rightClick);

    if (safeTarget != nullptr)
        target->mouseUp (rightClick);
}
} // namespace LongPress
