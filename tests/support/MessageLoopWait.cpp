// The wait of the tests and of the benchmark program, which compiles this file too:
// the message loop runs while a condition is awaited.

#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

namespace testing_support
{
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace testing_support
