#include "engine_alloc/AllocationCounting.h"
#include "switchers/CameraEventPassFixture.h"

// The ATEM client is not connected here: its ring takes the commands, as while the
// link is down, and nothing leaves the process.
TEST_F (CameraEventPassTest, SwitcherCuesAllocateNothing)
{
    ASSERT_NE (configuration().getClient(), nullptr);

    EXPECT_EQ (allocationsOnThisThreadDuring ([this] {
        playTo (3.5);
        stopPass();
        locate (2.2); // a jump into the fade
        ev().runPass (++clockMs);
        playTo (2.4);
    }), 0);
}
