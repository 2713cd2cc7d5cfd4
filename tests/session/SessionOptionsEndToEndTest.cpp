// Built only with the program's test-only control channel (which defines the binary's path).
#if defined (QUELVO_APP_BINARY)

#include "SessionTestSupport.h"

#include "../app/EndToEndSupport.h"
#include "app/MainWindow.h"

using namespace session_test;

namespace
{
// The real program on an X server of its own, in the test's own network namespace
// (its session port is free there), driven by xdotool.
class SessionOptionsEndToEnd : public e2e::EndToEndWithXInput
{
protected:
    bool clickAt (juce::Rectangle<int> r)
    {
        const auto c = r.getCentre();
        return ! r.isEmpty() && xdotool ("mousemove " + juce::String (c.x) + " " + juce::String (c.y) + " click 1");
    }

    /** Clicks what `target` names until `shows` is on the screen; a first click into a
        window just mapped may only give it the focus. */
    bool clickUntilShown (e2e::AppProcess& app, const juce::String& target, const juce::String& shows)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (clickAt (e2e::boundsFromReply (app.send (target)))
                && testing_support::runMessageLoopUntil ([&] { return app.send (shows).startsWith ("ok "); }, 5000))
                return true;
        return false;
    }

    /** Chooses an item of the open pop-up menu: the menu takes a click for the item it has
        highlighted, so the pointer rests on the item until it is, then clicks. */
    bool choosePopupItem (e2e::AppProcess& app, const juce::String& text)
    {
        const auto query = "menu-bounds popup " + text;

        // A click that a busy program did not take leaves the menu open: highlight and
        // click again.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const bool highlighted = testing_support::runMessageLoopUntil ([&]
            {
                const auto reply = app.send (query);
                const auto r = e2e::boundsFromReply (reply);
                if (r.isEmpty())
                    return false;
                if (reply.endsWith (" 1"))
                    return true;
                const auto c = r.getCentre();
                xdotool ("mousemove " + juce::String (c.x + juce::Random::getSystemRandom().nextInt ({ -3, 4 })) + " " + juce::String (c.y));
                return false;
            }, 10000);

            if (! highlighted || ! xdotool ("click 1"))
                return false;

            if (testing_support::runMessageLoopUntil ([&] { return ! app.send (query).startsWith ("ok "); }, 5000))
                return true;
        }

        return false;
    }

    bool openSessionOptions (e2e::AppProcess& app)
    {
        // Once more when the menu did not take the choice (a busy machine).
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (clickUntilShown (app, "menu-bounds bar Options", "menu-bounds popup Session options")
                && choosePopupItem (app, "Session options"))
                return true;
            xdotool ("key Escape");
        }
        return false;
    }

    bool waitForRow (e2e::AppProcess& app, const juce::String& key)
    {
        return testing_support::runMessageLoopUntil ([&] { return app.send ("session-bounds preset " + key).startsWith ("ok "); }, 10000);
    }
};
}

TEST_F (SessionOptionsEndToEnd, AClientListedFromTheOptionsMenuGetsAPresetByClicksThatASaveKeeps)
{
    const auto file = savedNewProject ("Live");
    ASSERT_TRUE (file.existsAsFile());
    const auto foh = guid ("foh");
    {
        auto project = MainWindow::readProjectFile (file);
        auto settings = project.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                               .getOrCreateChildWithName (IDs::synchronizerSettings, nullptr);
        settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
        settings.getOrCreateChildWithName (IDs::presets, nullptr)
                .appendChild (juce::ValueTree (IDs::preset, { { IDs::guid, foh }, { IDs::name, "FOH" } }), nullptr);
        ASSERT_TRUE (rewriteProjectFile (file, project));
    }

    const juce::String key = "127.0.0.1 / phone";
    {
        e2e::AppProcess app (home, { "No" }, file.getFullPathName(), onDisplay);
        ASSERT_TRUE (app.waitForProject());
        ASSERT_TRUE (waitForMappedWindow());
        ASSERT_TRUE (openSessionOptions (app));

        PythonClient python;
        python.command ("connect C ws://127.0.0.1:51561/?id=phone");
        ASSERT_TRUE (waitForRow (app, key));

        ASSERT_TRUE (clickAt (e2e::boundsFromReply (app.send ("session-bounds remember " + key))));
        ASSERT_TRUE (clickUntilShown (app, "session-bounds preset " + key, "menu-bounds popup FOH"));
        ASSERT_TRUE (choosePopupItem (app, "FOH"));
        EXPECT_EQ (PythonClient::payload (python.command ("expect C 33"), 33)["guid"], foh.toStdString());

        ASSERT_EQ (app.send ("save"), "ok");
        EXPECT_TRUE (app.quit());
    }

    const auto saved = MainWindow::readProjectFile (file).getChildWithName (IDs::settingsNode)
                           .getChildWithName (IDs::synchronizerSettings).getChildWithName ("RememberedConnections");
    const auto node = saved.getChildWithProperty (IDs::ip, key);
    ASSERT_TRUE (node.isValid()) << saved.toXmlString();
    EXPECT_TRUE (static_cast<bool> (node[IDs::connectionRemembered]));
    EXPECT_EQ (node[IDs::name].toString(), key);
    EXPECT_EQ (node[IDs::guid].toString(), foh);

    // Reopened: the remembered client is listed while away and gets its preset when it comes back.
    e2e::AppProcess app (home, { "No" }, file.getFullPathName(), onDisplay);
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitForMappedWindow());
    ASSERT_TRUE (openSessionOptions (app));
    ASSERT_TRUE (waitForRow (app, key));
    PythonClient python;
    EXPECT_EQ (PythonClient::payload (python.connectExpecting ("connect C ws://127.0.0.1:51561/?id=phone", "C", 33), 33)["guid"],
               foh.toStdString());
    EXPECT_TRUE (app.quit());
}

#endif
