#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/*
    Opens web pages in the desktop's default browser by running `xdg-open` (found
    on PATH) as a child process with the address as its only argument; no shell is
    involved. The child is waited for on a worker thread, never on the message
    thread, and the launch counts as failed when the child cannot be started or
    exits with a status other than 0. Some desktops' `xdg-open` runs the browser
    itself and only returns when it closes: a child still running after
    stillRunningCountsAsLaunchedMs has started the browser.

    Only "http" and "https" addresses with a host are opened; anything else is a
    failed launch without a child.
*/

/** Whether `url` is an address the launcher opens: http or https with a host,
    without white space or control characters. */
bool isBrowsableAddress (const juce::URL& url);

/** Starts the browser for `url` and returns at once. `onFinished` runs later on
    the message thread with the outcome (true: launched). Message thread.
*/
void launchInDefaultBrowserAsync (const juce::URL& url, std::function<void (bool launched)> onFinished);

/** Starts the browser for `url` and returns the outcome. Off the message thread
    it waits for the child; on the message thread it keeps the message loop
    running while the worker waits, and a quit request ends the wait (the launch
    then counts as started).
*/
bool launchInDefaultBrowser (const juce::URL& url);

/** Shows a folder in the desktop's file browser: `xdg-open` with the folder's full
    path as its only argument, started the same way (no shell reads the path, so a
    folder named "$(…)" is only a name). A file shows the folder that holds it.
    False when there is no such folder or `xdg-open` cannot be started. The child is
    reaped by the worker thread. Any thread.
*/
bool showInFileBrowser (const juce::File& fileOrFolder);

/** Opens `target` with the desktop's default handler, started the same way: a web
    address the launcher opens (isBrowsableAddress), or the full path of an existing
    file or folder. False when the target is refused or `xdg-open` cannot be started;
    the child is reaped by the worker thread. Any thread.
*/
bool openWithDesktopHandler (const juce::String& target);

/** The same, telling `onFinished` later on the message thread whether the handler
    opened it: `xdg-open` ended with status 0 (it finds no handler, or the handler
    fails, with another status), or still ran after stillRunningCountsAsLaunchedMs.
    False at once (posted) for a refused target or when `xdg-open` cannot be
    started. Message thread.
*/
void openWithDesktopHandlerAsync (const juce::String& target, std::function<void (bool opened)> onFinished);

/** Whether the routing tables, as the kernel lists them in /proc/net/route and
    /proc/net/ipv6_route, hold a usable default route (up, not a reject route, not on
    the loopback interface): without one no address outside this computer can be
    reached, and a web page can only fail. */
bool routesReachOutside (const juce::String& ipv4Routes, const juce::String& ipv6Routes);

/** routesReachOutside() on the tables in `procNet` ("route" and "ipv6_route"). */
bool machineReachesOutside (const juce::File& procNet = juce::File ("/proc/net"));

/** How long a running `xdg-open` may take before it counts as a launch. */
inline constexpr int stillRunningCountsAsLaunchedMs = 5000;
