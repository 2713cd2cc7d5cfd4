#include "support/TestSupport.h"
#include "ui/DelayedCall.h"

#include <gtest/gtest.h>

#include <memory>

TEST (DelayedCall, ComesOnceAfterItsDelayAndNeverOnceItsOwnerIsGone)
{
    juce::ScopedJuceInitialiser_GUI gui;

    int kept = 0, dropped = 0;
    DelayedCall keptCall;
    auto droppedCall = std::make_unique<DelayedCall>();

    // The dropped call was due first: had it outlived its owner, it would have come
    // before the kept one.
    droppedCall->start (1, [&] { ++dropped; });
    keptCall.start (40, [&] { ++kept; });
    droppedCall.reset();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return kept > 0; }));
    EXPECT_EQ (dropped, 0);

    // Once only: a later call, started after it, comes after nothing more from the first.
    int later = 0;
    DelayedCall laterCall;
    laterCall.start (80, [&] { ++later; });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return later > 0; }));
    EXPECT_EQ (kept, 1);
}
