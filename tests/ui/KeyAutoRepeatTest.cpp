#include "UiTestSupport.h"
#include "ui/KeyAutoRepeat.h"

#include <gtest/gtest.h>

// A held key's auto-repeat reaches the program as presses alone once it asked the
// server for that; before, each repeat came as a release and a press, which a
// loaded machine can read apart.
TEST (KeyAutoRepeat, TheDisplayServerSendsHeldKeysWithoutReleasesOnceAsked)
{
    juce::Component window;
    window.setSize (200, 100);
    ui_test::DesktopHost host (window);

    EXPECT_FALSE (keyRepeatsComeWithoutReleases()) << "the server's default";
    ASSERT_TRUE (reportKeyRepeatsWithoutReleases());
    EXPECT_TRUE (keyRepeatsComeWithoutReleases());
}
