/*
 * Tests the version check in layers: first the functions that judge a reply and choose an
 * endpoint, then real windows talking to a local HTTP server. The window tests share one path: set
 * the server's reply, write the preferences, open a project selector, and pump the message loop
 * until the check gets where it should. What happened is then read from the server's request log,
 * the dialog service and the preferences file. The preferences must be written before the selector
 * opens, because a new selector takes its endpoint from them.
 */
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "app/ProjectSelectorWizard.h"
#include "app/ScopedScriptedDialogs.h"
#include "app/UpdateCheck.h"
#include "model/UserFolders.h"
#include "LocalUpdateServer.h"
#include "XdgOpenStandIn.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The size is passed along, so the block holds exactly the text's bytes with no terminator added.
juce::MemoryBlock bytesOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

// These labels serve both as the scripted answers and as the expected choices, so wording and
// order (visit, continue, stop) must match the dialog exactly.
const juce::String visitButton = "Visit quelvo.example";
const juce::String continueButton = "Continue to Quelvo";
const juce::String stopButton = "Don't check for updates anymore";
} // namespace

//==============================================================================
TEST (UpdateCheckReply, OnlyThreeNumbersNewerThanTheRunningVersionAreOffered)
{
    // The running version is 1.5.1, so 1.5.2 is offered and 1.5.1 itself is not. Blanks around the
    // number count towards the 64-byte limit: 5 characters plus 59 spaces pass, 5 plus 60 do not.
    // A part may have nine digits but not ten. The literal "1.\0" "6.0" is split because "\06"
    // would be read as a single octal escape.
    const struct
    {
        // A std::string with a length of its own, because two replies contain a NUL byte that
        // would end a C string early.
        std::string reply;
        const char* offered; // empty: nothing offered
    } cases[] = {
        { "1.6.0", "1.6.0" },
        { "2.0.0", "2.0.0" },
        { "1.5.2", "1.5.2" },
        { "1.5.10", "1.5.10" },
        { "1.5.1", "" },
        { "1.4.9", "" },
        { "0.9.99", "" },
        { "1.6", "" },
        { "1.6.0.0", "" },
        { " \t1.6.0\r\n", "1.6.0" },
        { "1.6.0" + std::string (59, ' '), "1.6.0" },  // 64 bytes
        { "1.6.0" + std::string (60, ' '), "" },       // 65 bytes: too long
        { std::string (59, ' ') + "1.6.0", "1.6.0" },
        { "<html>1.6.0</html>", "" },
        { "1.6.0\n<script>", "" },
        { "v1.6.0", "" },
        { "1.6.0-beta", "" },
        { "1. 6.0", "" },
        { "1..6", "" },
        { ".1.6", "" },
        { "1.6.", "" },
        { "-1.6.0", "" },
        { "+2.0.0", "" },
        { "1.6.1234567890", "" },
        { "1.6.123456789", "1.6.123456789" },
        { std::string ("1.6.0\0", 6), "" },
        { std::string ("1.\0" "6.0", 6), "" },
        { "\xd9\xa1.\xd9\xa6.\xd9\xa0", "" }, // Arabic-Indic digits
        { "", "" },
        { "   ", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("reply \"" + c.reply + "\"");
        EXPECT_EQ (UpdateCheck::newerVersionIn (c.reply.data(), c.reply.size()), juce::String (c.offered));
    }
}

// Runs one table twice, with the loopback-only variable set and then unset. The variable is shared
// by the whole process, so it has to be set again before the test ends.
TEST (UpdateCheckReply, TheEndpointIsAWebAddressFromTheSettingsOrTheBuiltInOne)
{
    ASSERT_NE (std::getenv (UpdateCheck::loopbackOnlyVariable), nullptr) << "the test main keeps every check on this machine";

    // A null setting leaves the property out, while "" stores an empty one. The two differ:
    // without the property the built-in endpoint is used, but an empty value gives no endpoint at
    // all.
    const auto endpoint = [] (const char* setting)
    {
        juce::ValueTree settings ("Settings");
        // CharPointer_UTF8 is needed for the cases with bytes above 127, which juce::String's
        // plain char constructor does not accept.
        if (setting != nullptr)
            settings.setProperty (IDs::updateCheckUrl, juce::String (juce::CharPointer_UTF8 (setting)), nullptr);
        const auto url = UpdateCheck::endpointFrom (settings);
        return url.has_value() ? url->toString (true) : juce::String ("none");
    };

    const struct
    {
        const char* setting;
        const char* loopbackOnly;
        const char* anywhere;
    } cases[] = {
        { nullptr, "none", UpdateCheck::builtInEndpoint },
        { "http://127.0.0.1:8080/check", "http://127.0.0.1:8080/check", "http://127.0.0.1:8080/check" },
        { "http://127.1.2.3/check", "http://127.1.2.3/check", "http://127.1.2.3/check" },
        { "http://localhost:9/v", "http://localhost:9/v", "http://localhost:9/v" },
        { "https://updates.example.org/v", "none", "https://updates.example.org/v" },
        { "http://10.0.0.1/v", "none", "http://10.0.0.1/v" },
        { "http://128.0.0.1/v", "none", "http://128.0.0.1/v" },
        { "file:///etc/passwd", "none", "none" },
        { "ftp://127.0.0.1/v", "none", "none" },
        { "127.0.0.1/check", "none", "none" },
        { "", "none", "none" },
        { "http://127.0.0.1/\xc1\x97\xc1\x97", "none", "none" },   // overlong forms
        { "http://127.0.0.1/\xed\xa0\x80", "none", "none" },        // a surrogate
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting != nullptr ? c.setting : "(no setting)");
        EXPECT_EQ (endpoint (c.setting), c.loopbackOnly);
    }

    ::unsetenv (UpdateCheck::loopbackOnlyVariable); // only addresses are compared: nothing is sent
    // EXPECT rather than ASSERT matters in this loop: a fatal failure would return from the test
    // with the variable still unset, and later tests would run without the restriction.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting != nullptr ? c.setting : "(no setting)");
        EXPECT_EQ (endpoint (c.setting), c.anywhere);
    }
    ::setenv (UpdateCheck::loopbackOnlyVariable, "1", 1);
}

//==============================================================================
namespace
{
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its server.
        ASSERT_TRUE (server.isRunning()) << "the local HTTP server did not start: " << server.whyNotRunning();
        UserFolders::createAll();
        window = std::make_unique<MainWindow> ("Quelvo Director");
        // The window brings up its first selector from the message loop, not in its constructor,
        // so the loop has to run before getProjectSelector() can be relied on.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return window->getProjectSelector() != nullptr; }));
    }

    /** Writes the preferences file as an operator would: the endpoint and recent projects. */
    static void writePreferences (const juce::String& endpoint, const juce::StringArray& recent = {})
    {
        juce::XmlElement settings ("Settings");
        // An empty endpoint leaves the attribute out instead of writing an empty one, which would
        // count as a setting.
        if (endpoint.isNotEmpty())
            settings.setAttribute ("updateCheckUrl", endpoint);
        settings.setAttribute ("recentProjects", recent.joinIntoString ("\n"));
        // A failed ASSERT returns from this helper only; the calling test carries on with whatever
        // file is there.
        ASSERT_TRUE (getPreferencesFile().replaceWithText (settings.toString()));
    }

    // Returns the full path, the form in which the recent list stores a project. The content is a
    // placeholder, as the tests only list these files.
    static juce::String makeProject (const juce::String& name)
    {
        const auto file = testing_support::freshFolder (name).getChildFile (name + ".qvp");
        file.replaceWithText ("x");
        return file.getFullPathName();
    }

    /** Shows a new start screen, as at start-up, and waits for its check to end. */
    ProjectSelectorWizard& openSelectorAndWait()
    {
        window->openProjectSelector();
        auto& selector = *window->getProjectSelector();
        // ASSERT cannot be used in a function that returns a value, so a timeout is recorded here
        // and the caller still gets its selector.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return selector.getUpdateCheck().getState() == UpdateCheck::State::finished;
        }, 15000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // the dialog's posted answer
        return selector;
    }

    static void expectTheRequest (const LocalUpdateServer::Request& request, const juce::String& path)
    {
        EXPECT_EQ (request.method, "POST");
        EXPECT_EQ (request.path, path); // no query
        // "version_check=" is 14 characters and "1.5.1" is 5, so 19 bytes leave no room for a line
        // end or a second field.
        EXPECT_EQ (request.body.getSize(), 19u);
        EXPECT_EQ (request.body.toString(), "version_check=1.5.1");

        // What curl sends with any POST, nothing of ours.
        const juce::StringArray expectedHeaders { "host", "user-agent", "accept", "content-length", "content-type" };
        // Fails on a header outside the list but not on one that is absent; only content-type must
        // be there, since its value is compared below.
        for (const auto& name : request.headers.getAllKeys())
            EXPECT_TRUE (expectedHeaders.contains (name)) << name;
        EXPECT_EQ (request.headers["content-type"], "application/x-www-form-urlencoded");
    }

    static void expectNewVersionDialog (const ScriptedDialogService::Request& request, const juce::String& version)
    {
        EXPECT_EQ (request.kind, "message");
        EXPECT_EQ (request.title, "New version available");
        EXPECT_EQ (request.message, "Version " + version + " is available now at quelvo.example.");
        EXPECT_EQ (request.choices, juce::StringArray (visitButton, continueButton, stopButton));
    }

    // Declared before the window so that it is destroyed after it: a check still running when the
    // window goes has a live server to the end.
    LocalUpdateServer server { testing_support::freshFolder ("server") };
    std::unique_ptr<MainWindow> window;
};
} // namespace

// Sends each reply through a complete check and looks at the request, the dialog and the
// preferences file. The window and server stay the same for all cases; only the selector and the
// scripted dialogs are new each time.
TEST_F (UpdateCheckTest, OnePostPerSelectorAndOnlyANewerReplyShowsTheDialog)
{
    const struct
    {
        const char* label;
        std::string reply;
        const char* path;
        // Null means that no dialog may appear.
        const char* offered;
    } cases[] = {
        { "newer", "1.6.0", "/check", "1.6.0" },
        { "newer major", "2.0.0", "/check", "2.0.0" },
        { "equal", "1.5.1", "/check", nullptr },
        { "older", "1.4.9", "/check", nullptr },
        { "two parts", "1.6", "/check", nullptr },
        { "padded", "  1.6.0\r\n", "/check", "1.6.0" },
        { "garbage", "<!DOCTYPE html><p>1.6.0</p>", "/check", nullptr },
        { "oversized", "1.6.0" + std::string (4000, ' '), "/check", nullptr },
        // JUCE's curl stream sends the body through a read callback it cannot rewind,
        // so curl gives up on a redirected POST: the check ends without a word.
        { "redirected", "1.7.0", "/moved", nullptr },
    };

    // The server's log grows over the whole loop, so this index marks where the current case
    // begins. It can start at 0 because the server's address is not in the preferences until the
    // first case writes it.
    size_t requestsBefore = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ScopedScriptedDialogs dialogs { juce::StringArray (continueButton) };
        server.setReply (bytesOf (c.reply));
        writePreferences (server.address (c.path));
        // Taken after the test's own write and before the selector opens, so any later difference
        // comes from the program.
        const auto preferencesBefore = testing_support::fileBytes (getPreferencesFile());

        openSelectorAndWait();

        const auto requests = server.requests();
        const auto redirected = juce::String (c.path) == "/moved";
        // The eight cases before the redirected one add one request each, so that case starts at
        // index 8 and must leave ten in the log: the POST to /moved and the GET to /check.
        ASSERT_EQ (requests.size(), requestsBefore + (redirected ? 2 : 1));
        expectTheRequest (requests[requestsBefore++], c.path);
        if (redirected)
        {
            // curl goes on to the new address (as a GET) before it gives up.
            EXPECT_EQ (requests[requestsBefore].method, "GET");
            EXPECT_EQ (requests[requestsBefore++].path, "/check");
        }

        if (c.offered == nullptr)
        {
            EXPECT_TRUE (dialogs->getRequests().empty());
        }
        else
        {
            ASSERT_EQ (dialogs->getRequests().size(), 1u);
            expectNewVersionDialog (dialogs->getRequests()[0], c.offered);
        }

        // "Continue" and the replies that show nothing leave the preferences alone.
        EXPECT_EQ (testing_support::fileBytes (getPreferencesFile()), preferencesBefore);
    }
}

// Exit status 0 stands for a browser that opened, 4 for a failure that must bring up a warning as
// the second dialog.
TEST_F (UpdateCheckTest, VisitOpensTheProductPageOrSaysTheBrowserCouldNotBeOpened)
{
    server.setReply ("1.6.0");
    writePreferences (server.address());

    for (const int exitStatus : { 0, 4 })
    {
        SCOPED_TRACE ("xdg-open exits with " + juce::String (exitStatus));
        XdgOpenStandIn standIn (testing_support::freshFolder ("browser"), exitStatus);
        // "OK" answers the warning, so it is used only in the failing case.
        ScopedScriptedDialogs dialogs (juce::StringArray (visitButton, "OK"));

        openSelectorAndWait();
        const auto expectedDialogs = exitStatus == 0 ? 1u : 2u;
        // The answer "Visit" starts xdg-open; the warning, when it fails, comes once it ended.
        testing_support::runMessageLoopUntil ([&]
        {
            // The result is not checked here, since the assertions below report more precisely
            // what is absent.
            return dialogs->getRequests().size() >= expectedDialogs && standIn.runs().size() >= 1;
        }, 10000);
        // Gives a surplus dialog or a second browser start time to show up before the exact counts
        // are compared.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        ASSERT_EQ (standIn.runs().size(), 1);
        EXPECT_EQ (standIn.runs()[0], juce::StringArray (UpdateCheck::builtInProductPage));

        ASSERT_EQ (dialogs->getRequests().size(), expectedDialogs);
        expectNewVersionDialog (dialogs->getRequests()[0], "1.6.0");
        if (exitStatus != 0)
        {
            const auto& warning = dialogs->getRequests()[1];
            EXPECT_EQ (warning.title, "The browser could not be opened");
            EXPECT_EQ (warning.message, "");
        }
    }
}

// Covers two writers of one file: the recent list is saved while the dialog's answer is still to
// come, and saving that answer must not bring back the older list.
TEST_F (UpdateCheckTest, DontCheckKeepsTheRecentProjectsAndTheNextStartSendsNothing)
{
    const auto first = makeProject ("First");
    const auto second = makeProject ("Second");

    server.setReply ("1.6.0");
    writePreferences (server.address(), { first });
    loadPreferences(); // as at start-up

    ScopedScriptedDialogs dialogs { juce::StringArray (stopButton) };
    // Opened directly instead of through openSelectorAndWait(), which would run the message loop
    // and let the answer be handled before the second project is saved.
    window->openProjectSelector();

    // A project opened after the selector read the file goes onto the recent list.
    globalRecentProjects.addFile (juce::File (second));
    ASSERT_TRUE (saveRecentProjects());

    // writePreferences() puts no checkVersion in the file, so its appearance shows that the answer
    // has been saved.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return getPreferencesFile().loadFileAsString().contains ("checkVersion");
    }, 15000));

    ASSERT_EQ (dialogs->getRequests().size(), 1u);
    const auto saved = juce::parseXML (getPreferencesFile());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("checkVersion"), "0");
    // The newest project comes first. If the settings read when the selector opened had been
    // written back, only the first project would be here.
    EXPECT_EQ (saved->getStringAttribute ("recentProjects"), second + "\n" + first);
    EXPECT_EQ (saved->getStringAttribute ("updateCheckUrl"), server.address()); // kept as the operator wrote it

    // The next start reads the file again and asks nobody.
    loadPreferences();
    const auto requestsBefore = server.requests().size();
    window->openProjectSelector();
    // A check that never starts gives no event to wait for, so the loop runs for a fixed time in
    // which a request or dialog could appear.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    // Idle, not finished: the check was never started.
    EXPECT_EQ (window->getProjectSelector()->getUpdateCheck().getState(), UpdateCheck::State::idle);
    EXPECT_EQ (server.requests().size(), requestsBefore);
    EXPECT_EQ (dialogs->getRequests().size(), 1u);
}

// The toolkit's own box, closed with Escape: no choice, so the check stays on and the
// next start asks again (Escape once pressed the last button, "Don't check...").
TEST_F (UpdateCheckTest, EscapeOnTheDialogLeavesTheCheckOnAndTheNextStartAsksAgain)
{
    // Returns the first modal alert, or null when there is none, so the same lambda can wait for
    // the box to open and to close.
    const auto openAlert = []() -> juce::AlertWindow*
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (i)))
                return alert;
        return nullptr;
    };

    // The toolkit's boxes, for this case only.
    struct ScopedToolkitDialogs
    {
        // setInstance() hands back the service it replaces; the destructor reinstates it even when
        // an ASSERT leaves the test early.
        std::unique_ptr<DialogService> previous = DialogService::setInstance (std::make_unique<JuceDialogService>());
        ~ScopedToolkitDialogs() { DialogService::setInstance (std::move (previous)); }
    } toolkitDialogs;

    server.setReply ("1.6.0");
    writePreferences (server.address());
    loadPreferences(); // as at start-up
    const auto preferencesBefore = testing_support::fileBytes (getPreferencesFile());

    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE ("start " + juce::String (start));
        window->openProjectSelector();

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return openAlert() != nullptr; }, 15000));
        auto* alert = openAlert();
        EXPECT_EQ (alert->getName(), "New version available");
        ASSERT_NE (alert->getPeer(), nullptr);
        // The peer passes a key to the component that has the focus, so the alert must take it
        // before Escape is sent.
        alert->grabKeyboardFocus();
        alert->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return openAlert() == nullptr; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // a write would be on its way by now

        EXPECT_EQ (testing_support::fileBytes (getPreferencesFile()), preferencesBefore);
        // The default of true makes an absent property count as "on", which is the state Escape
        // should leave.
        EXPECT_TRUE ((bool) globalSettings.getProperty (IDs::checkVersion, true));
        // The log is cumulative: one request after the first start, two after the second.
        EXPECT_EQ (server.requests().size(), (size_t) start) << "each start asks";

        // As at the next start.
        loadPreferences();
    }
}

TEST_F (UpdateCheckTest, AReplyAfterTheSelectorClosedShowsNothing)
{
    ScopedScriptedDialogs dialogs;
    // With this reply the request arrives but the check stays running, which leaves time to hide
    // the selector in the middle of it.
    server.setReply ("<silent>");
    writePreferences (server.address());

    window->openProjectSelector();
    auto* selector = window->getProjectSelector();
    // Hiding the selector before the request has arrived would not test a check that is under way.
    ASSERT_TRUE (server.waitForRequests (1));
    EXPECT_EQ (selector->getUpdateCheck().getState(), UpdateCheck::State::running);

    // A project starts loading: the selector is hidden and its check is dropped.
    selector->setVisible (false);
    EXPECT_FALSE (selector->isOpen());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        // No answer ends this check; it must reach finished because it was dropped, and within the
        // time limit.
        return selector->getUpdateCheck().getState() == UpdateCheck::State::finished;
    }, 10000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (dialogs->getRequests().empty());
}

//==============================================================================
namespace
{
// Adds nothing to the fixture, but gives its test a suite name that a googletest filter can select
// separately.
class UpdateCheckKeyboardTest : public UpdateCheckTest
{
};
} // namespace

// Starts the program against an endpoint that refuses and one that stays silent, and checks that
// neither holds up the arrow keys or closing the window.
TEST_F (UpdateCheckKeyboardTest, TheSelectorTakesKeysAndClosesWhileTheEndpointRefusesOrNeverAnswers)
{
    // A port that nobody listens on.
    int closedPort = 0;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of this block,
        // so connecting to that port is then refused.
        juce::StreamingSocket listener;
        ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
        closedPort = listener.getBoundPort();
    }

    const struct
    {
        const char* label;
        juce::String endpoint;
        // True when the request reaches the server, not when a reply comes back, which is why the
        // silent endpoint has true.
        bool answered;
    } cases[] = {
        { "refused", "http://127.0.0.1:" + juce::String (closedPort) + "/check", false },
        { "never answers", server.address(), true },
    };

    server.setReply ("<silent>");
    const juce::StringArray recent { makeProject ("A"), makeProject ("B"), makeProject ("C") };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ScopedScriptedDialogs dialogs;
        const auto requestsBefore = server.requests().size();

        // A start of the program with these preferences.
        window = nullptr;
        writePreferences (c.endpoint, recent);
        window = std::make_unique<MainWindow> ("Quelvo Director");
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
        {
            auto* selector = window->getProjectSelector();
            // Ready means that the check has started, all three recent projects have buttons and
            // the first is selected, the position from which the key presses count.
            return selector != nullptr && selector->getUpdateCheck().getState() != UpdateCheck::State::idle
                   && selector->recentButtons.size() == 3 && selector->recentButtons[0]->getToggleState();
        }));
        auto& selector = *window->getProjectSelector();

        if (c.answered)
        {
            ASSERT_TRUE (server.waitForRequests (requestsBefore + 1));
        }

        selector.grabKeyboardFocus();
        // The selection starts at button 0, so two presses of Down must reach buttons 1 and 2 in
        // turn.
        for (int step = 1; step <= 2; ++step)
        {
            ASSERT_NE (selector.getPeer(), nullptr);
            selector.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::downKey));
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return selector.recentButtons[step]->getToggleState(); }, 2000))
                << "step " << step;
        }

        // Quitting: the window goes, with the selector and its check.
        const auto closing = juce::Time::getMillisecondCounter();
        window = nullptr;
        // The subtraction is unsigned, so it stays right even if the millisecond counter wraps in
        // between.
        EXPECT_LT (juce::Time::getMillisecondCounter() - closing, 5000u);
        EXPECT_TRUE (dialogs->getRequests().empty());
        EXPECT_EQ (server.requests().size(), requestsBefore + (c.answered ? 1 : 0));
    }
}
