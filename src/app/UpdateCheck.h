#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

//==============================================================================
/**
    Asks a web endpoint whether a newer version of the program exists.

    One HTTP POST whose body is "version_check=" followed by the running version
    (19 bytes, no further encoding), with a 2000 ms connection time-out and up to
    5 redirects; nothing else is added. It is sent from a worker thread, so the
    message thread never waits for the network. The reply is read up to
    maxReplyBytes; a longer reply or any network failure ends the check silently.
    (JUCE's curl stream cannot rewind a POST body, so a redirected request ends
    with an error too.)

    The endpoint is the attribute `updateCheckUrl` of the preferences' "Settings"
    element, read but never written by the program, else builtInEndpoint. When the
    environment variable named by loopbackOnlyVariable is set (the test programs
    set it), only an endpoint on 127.0.0.0/8 or "localhost" is contacted, so that no
    test reaches past this machine.

    Owned by the project selector; start, cancel and the destructor run on the
    message thread. The destructor cancels a running request and joins its thread.
*/
class UpdateCheck
{
public:
    UpdateCheck();
    ~UpdateCheck();

    static constexpr const char* runningVersion = "1.5.1";
    static constexpr const char* requestBody = "version_check=1.5.1";
    static constexpr int connectionTimeoutMs = 2000;
    static constexpr int maxRedirects = 5;
    static constexpr int maxReplyBytes = 64;

    static constexpr const char* builtInEndpoint = "https://quelvo.example/version-check";
    static constexpr const char* builtInProductPage = "https://quelvo.example/";
    /** The web site's name, as the dialog shows it. */
    static constexpr const char* productSiteName = "quelvo.example";

    static constexpr const char* loopbackOnlyVariable = "QUELVO_UPDATE_CHECK_LOOPBACK_ONLY";

    //==============================================================================
    /** The version a reply names, when it is one to offer: the bytes, at most
        maxReplyBytes of them, trimmed of white space, are three dot-separated
        numbers (digits only, at most 9 each) higher than runningVersion. Empty
        otherwise. Any thread.
    */
    static juce::String newerVersionIn (const void* replyBytes, size_t numBytes);

    /** Whether `text` is exactly three dot-separated numbers of 1 to 9 ASCII digits. */
    static bool isThreePartVersion (const juce::String& text);

    /** The endpoint to ask, from the preferences' "Settings" tree: `updateCheckUrl`
        when present, else builtInEndpoint. None when the text is not well-formed
        UTF-8, the address is not an http or https address with a host, or not a
        loopback one while loopback-only.
    */
    static std::optional<juce::URL> endpointFrom (const juce::ValueTree& settings);

    /** The product page the dialog's first button opens: `productPageUrl` of the
        "Settings" tree when present, else builtInProductPage. */
    static juce::URL productPageFrom (const juce::ValueTree& settings);

    /** Whether `url`'s host is 127.0.0.0/8 or "localhost". */
    static bool isLoopbackAddress (const juce::URL& url);

    //==============================================================================
    enum class State
    {
        idle,
        running,
        finished ///< the request ended (or was cancelled) and its outcome reached the message thread
    };

    /** Sends the request. `onNewerVersion` runs later on the message thread, only
        when the reply names a newer version and the check was not cancelled.
        Does nothing unless idle.
    */
    void start (const juce::URL& endpoint, std::function<void (const juce::String& newerVersion)> onNewerVersion);

    /** Stops a running request without waiting for its thread; its outcome is
        dropped. */
    void cancel();

    State getState() const noexcept { return state; }

private:
    void run (juce::URL endpoint, juce::WeakReference<UpdateCheck> self);
    void finish (const juce::String& newerVersion);

    State state = State::idle;
    std::function<void (const juce::String&)> onNewer;

    std::mutex requestLock; // guards `activeRequest` against cancel()
    juce::WebInputStream* activeRequest = nullptr;
    std::atomic<bool> cancelled { false };
    std::thread worker;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateCheck)
    JUCE_DECLARE_NON_COPYABLE (UpdateCheck)
};
