#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace testing_support
{
/** The private folder that stands in for HOME during this test run. */
juce::File testHome();

/** A fresh, empty folder below the private HOME. */
juce::File freshFolder (const juce::String& name);

/** Runs the message loop until `done` returns true or `timeoutMs` passes; returns `done()`.
    The default is what a crowded machine may take (a video lane's open took over 5 s
    beside 16 busy processes on 8 cores): a wait that is met returns at once, so only a
    failing case waits it out. A case that checks that something does not happen gives
    its own window. */
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 30000);

/** Runs the message loop for `ms` milliseconds: lets posted work and short timers run. */
inline void pump (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs `work` on a thread of its own and waits up to `limit` for it to return.
    When it does not, the case fails and the program ends there (status 1): a
    thread that never returns cannot be stopped, and would hold the rest of the run
    and the machine's core. For readers that once never returned on bad input. */
void expectReturnsWithin (std::chrono::milliseconds limit, std::function<void()> work);

/** Makes a bare X server (no window manager) usable by a test program: creates the
    window-manager atoms before JUCE opens its first window and lets X errors be
    printed instead of ending the program, as in the application. Does nothing
    without a DISPLAY. */
void prepareXForTests();

/** When the cases asked for (the gtest filter ctest passes) type into windows (suite
    names ending in "KeyboardTest"), starts an X server of the program's own and points
    DISPLAY at it, so no other program's window can take their keyboard focus. Call
    before anything opens the display. */
void usePrivateDisplayForKeyboardCases (int argc, char** argv);

/** Whether the X server maps (shows) the window whose native handle is given.
    Asked on a connection of the tests' own, so it tells what the program has
    actually sent to the server. False without a display. */
bool isMappedOnXServer (void* nativeWindow);

/** The title (WM_NAME) that the X server holds for the window whose native handle
    is given, which is what a window manager shows; asked on the tests' own
    connection. Empty without a display. */
juce::String titleOnXServer (void* nativeWindow);

/** The bytes of a file, as text (empty when it cannot be read). */
juce::String fileBytes (const juce::File& file);

/** The permission bits of a file or folder itself (a link is not followed), or -1. */
int fileMode (const juce::File& file);

/** Folder of the test sources (fixtures live below it). */
juce::File testSourceDir();
} // namespace testing_support
