#include "SessionTestSupport.h"

#include "process/ProcessWideState.h"
#include "app/XdgOpenStandIn.h"
#include "session/SessionConfiguration.h"
#include "support/OpenMenus.h"
#include "ui/PropertyRowTestSupport.h"
#include "ui/ScriptedDialogService.h"
#include "ui/UiTestSupport.h"

using namespace session_test;
using testing_support::findOpenMenu;
using testing_support::runMessageLoopUntil;

namespace
{
juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}

/** A PNG of noise (which compresses badly), `w` x `h` pixels. */
juce::File noisePng (const juce::File& file, int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    juce::Random random (w * 7919 + h);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

juce::File plainPng (const juce::File& file, int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

juce::MemoryBlock storedLogo (const juce::ValueTree& settings)
{
    if (const auto* block = settings[IDs::image].getBinaryData())
        return *block;
    return {};
}

/** The session page of a project (hosting as given) in a window of its own, handed
    the project's undo manager, with the `projectSettings` handle as the program sets it. */
class SessionPageFixture : public ::testing::Test
{
protected:
    explicit SessionPageFixture (bool hosting = false) : project (hosting) {}

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            FAIL() << "needs an X display (DISPLAY; xvfb, scripts/install-deps.sh)";
        project.root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        globalProjectSettings = project.root.getChildWithName (IDs::projectSettings);
        auto scripted = std::make_unique<ScriptedDialogService>();
        dialogs = scripted.get();
        previousDialogs = DialogService::setInstance (std::move (scripted));
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
        host = nullptr;
        page = nullptr;
        server = nullptr;
        DialogService::setInstance (std::move (previousDialogs));
        globalProjectSettings = {};
    }

    void openPage()
    {
        page = std::make_unique<SynchronizerPreferences> (project.settings, &undo);
        page->setSize (800, 555);
        host = std::make_unique<ui_test::DesktopHost> (*page);
    }

    void click (juce::Component& target, juce::Point<int> local)
    {
        ui_test::clickThroughPeer (*target.getTopLevelComponent(),
                                   target.getTopLevelComponent()->getLocalPoint (&target, local).toFloat());
    }
    void click (juce::Component& target) { click (target, target.getLocalBounds().getCentre()); }

    /** Opens a combo box by a click and clicks the item with this text in its menu. */
    void choose (juce::ComboBox& box, const juce::String& itemText)
    {
        // Once more when a loaded machine's menu closed without taking the choice.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            click (box);
            ASSERT_TRUE (testing_support::clickOpenMenuItem (itemText)) << itemText;
            if (box.getText() == itemText)
                break;
        }
    }

    /** The texts of the QR codes that "Open QR" shows, read from the screen by zbarimg. */
    juce::StringArray qrCodesOnScreen()
    {
        click (page->openQrButton);
        QrSheet* sheet = nullptr;
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
                    if (box->isShowing() && box->getNumChildComponents() > 0)
                        sheet = dynamic_cast<QrSheet*> (box->getChildComponent (0));
            return sheet != nullptr;
        }, 5000)) << "the call-out opens";
        if (sheet == nullptr)
            return {};

        juce::StringArray texts;
        for (auto& code : sheet->codes)
        {
            const auto area = code->getScreenBounds();
            EXPECT_EQ (area.getWidth(), 300);
            const auto image = testing_support::freshFolder ("qr").getChildFile ("screen.png");
            const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
            juce::String text;
            // The window reaches the screen a few turns of the loop after it opens: read
            // until the code decodes. The capture gets a white margin (the code has none).
            runMessageLoopUntil ([&]
            {
                image.deleteFile();
                runToEnd ({ "ffmpeg", "-loglevel", "error", "-probesize", "32", "-analyzeduration", "0", "-f", "x11grab", "-video_size", "300x300",
                            "-i", display + "+" + juce::String (area.getX()) + "," + juce::String (area.getY()),
                            "-frames:v", "1", "-vf", "pad=340:340:20:20:white", "-y", image.getFullPathName() });
                text = runToEnd ({ "zbarimg", "--raw", "-q", image.getFullPathName() }).trimEnd();
                return text.isNotEmpty();
            }, 8000);
            texts.add (text);
        }

        sheet->findParentComponentOfClass<juce::CallOutBox>()->dismiss();
        runMessageLoopUntil ([&]
        {
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                    return false;
            return true;
        }, 3000);
        return texts;
    }

    FixtureProject project;
    juce::UndoManager undo;
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<DialogService> previousDialogs;
    std::unique_ptr<SynchronizerClass> server;
    std::unique_ptr<SynchronizerPreferences> page;
    std::unique_ptr<ui_test::DesktopHost> host;
};

class SessionPage : public SessionPageFixture {};
} // namespace

TEST_F (SessionPage, DefaultsTheCoverTheAdaptersBothAddressesAndTheQrCode)
{
    project.settings.removeProperty (IDs::synchronizerEnabled, nullptr);
    openPage();
    auto& settings = project.settings;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return settings[IDs::synchronizerIp].toString() == "All adapters"; }));
    EXPECT_FALSE (static_cast<bool> (settings[IDs::synchronizerEnabled]));
    EXPECT_TRUE (static_cast<bool> (settings[IDs::requirePin]));
    for (auto id : { IDs::code1, IDs::code2, IDs::code3, IDs::code4 })
        EXPECT_TRUE (settings[id].toString().containsOnly ("0123456789") && settings[id].toString().length() == 1);
    EXPECT_TRUE (settings.getChildWithName (rememberedConnectionsType).isValid());

    // A second page on the same node writes nothing.
    const auto before = settings.createCopy();
    {
        SynchronizerPreferences again (settings, &undo);
        testing_support::pump (50);
    }
    EXPECT_TRUE (settings.isEquivalentTo (before));

    // The namespace's addresses, in the order the system lists them.
    juce::StringArray addresses { "All adapters" };
    for (const auto& line : juce::StringArray::fromLines (runToEnd ({ "ip", "-o", "-4", "addr", "show" })))
        if (line.contains (" inet "))
            addresses.add (line.fromFirstOccurrenceOf (" inet ", false, false).upToFirstOccurrenceOf ("/", false, false));
    ASSERT_EQ (addresses.size(), 4) << addresses.joinIntoString (" ");
    EXPECT_EQ (itemsOf (page->adapterBox), addresses);
    EXPECT_EQ (page->clientUrl, "http://127.0.0.1:51561");
    // Every adapter serves: each address but the machine's own is handed out.
    const juce::StringArray handedOut { "http://" + addresses[2] + ":51561", "http://" + addresses[3] + ":51561" };
    EXPECT_EQ (page->clientUrls, handedOut);
    EXPECT_EQ (page->qrUrl, handedOut[0]);

    // Hosting off: the grey cover lies over everything below the switch and takes the clicks.
    EXPECT_TRUE (page->blockOverlay.isVisible());
    EXPECT_EQ (page->blockOverlay.getBounds(), juce::Rectangle<int> (0, 50, 800, 505));
    EXPECT_EQ (page->getComponentAt (page->adapterBox.getBounds().getCentre()), &page->blockOverlay);
    click (page->adapterBox);
    testing_support::pump (200);
    EXPECT_EQ (findOpenMenu(), nullptr);
    click (page->hostingSwitch);
    EXPECT_TRUE (static_cast<bool> (settings[IDs::synchronizerEnabled]));
    EXPECT_FALSE (page->blockOverlay.isVisible());

    // "Open client in browser" runs the desktop's opener with the client address; when
    // the opener fails or is missing the operator is told, with the address. (A launch
    // that worked tells nothing, whenever its outcome arrives.)
    const auto toldBefore = dialogs->getRequests().size();
    const struct { const char* label; int exitStatus; bool onPath; bool told; } openers[] = {
        { "opened", 0, true, false },
        { "the opener fails", 3, true, true },
        { "no opener", 0, false, true },
    };
    size_t failures = 0;
    for (const auto& o : openers)
    {
        SCOPED_TRACE (o.label);
        XdgOpenStandIn opener (testing_support::freshFolder ("opener"), o.exitStatus, 0, o.onPath);
        click (page->openBrowserButton);

        if (o.onPath)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return opener.runs().size() == 1; }));
            EXPECT_EQ (opener.runs()[0], juce::StringArray ("http://127.0.0.1:51561"));
        }

        if (o.told)
        {
            ++failures;
            ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs->getRequests().size() >= toldBefore + failures; }, 10000));
            const auto& told = dialogs->getRequests().back();
            EXPECT_EQ (told.title, "The browser could not be opened");
            EXPECT_TRUE (told.message.contains ("http://127.0.0.1:51561")) << told.message;
        }
    }
    EXPECT_EQ (dialogs->getRequests().size(), toldBefore + failures);

    EXPECT_TRUE (page->clientAddressesLabel.isShowing());
    EXPECT_EQ (page->clientAddressesLabel.getText(), "Client addresses: " + handedOut.joinIntoString ("   "));
    EXPECT_TRUE (page->getLocalBounds().contains (page->clientAddressesLabel.getBounds()));
    EXPECT_EQ (qrCodesOnScreen(), handedOut);

    choose (page->adapterBox, "10.9.0.2");
    EXPECT_EQ (settings[IDs::synchronizerIp].toString(), "10.9.0.2");
    EXPECT_EQ (page->clientUrl, "http://10.9.0.2:51561");
    EXPECT_EQ (page->qrUrl, "http://10.9.0.2:51561");
    EXPECT_EQ (page->clientAddressesLabel.getText(), "Client address: http://10.9.0.2:51561");
    EXPECT_EQ (qrCodesOnScreen(), juce::StringArray ("http://10.9.0.2:51561"));

    choose (page->adapterBox, "127.0.0.1");
    EXPECT_EQ (page->clientUrl, "http://127.0.0.1:51561");
    EXPECT_FALSE (page->openQrButton.isEnabled());
    EXPECT_FALSE (page->clientAddressesLabel.isVisible());

    EXPECT_FALSE (undo.canUndo()) << "hosting and adapter are no undoable edits";
}

TEST_F (SessionPage, TheLogoIsChosenKeptOrClearedAndShownFitted)
{
    project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);   // no cover over the buttons
    openPage();
    const auto folder = testing_support::freshFolder ("logos");
    auto& settings = project.settings;
    const auto lastUsed = [&] { return globalProjectSettings.getChildWithName (IDs::lastUsedPaths)[IDs::importPath].toString(); };
    auto select = [&] (const juce::String& answer)
    {
        const auto asked = dialogs->getRequests().size();
        dialogs->addAnswer (answer);
        click (page->selectButton);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return dialogs->getRequests().size() == asked + 1; }));
        testing_support::pump (50);
    };

    const auto red = plainPng (folder.getChildFile ("red.png"), 60, 20, juce::Colours::red);
    select (red.getFullPathName());
    EXPECT_EQ (dialogs->getRequests().back().title, "Select image");
    EXPECT_EQ (dialogs->getRequests().back().message, "*.png");
    juce::MemoryBlock redBytes;
    red.loadFileAsData (redBytes);
    EXPECT_EQ (storedLogo (settings), redBytes);
    EXPECT_EQ (lastUsed(), folder.getFullPathName());
    // Fitted whole into the logo box (510, 80, 270, 90) and centred: 270 x 90.
    EXPECT_EQ (page->logoArea(), juce::Rectangle<int> (510, 80, 270, 90));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->logoImage.isValid(); }));
    const auto shown = ui_test::render (*page);
    EXPECT_TRUE (ui_test::colourNear (shown.getPixelAt (645, 125), juce::Colours::red));
    EXPECT_TRUE (ui_test::colourNear (shown.getPixelAt (515, 125), juce::Colours::red));

    // A cancelled chooser keeps the remembered folder and the logo.
    select (ScriptedDialogService::dismissAnswer);
    EXPECT_EQ (lastUsed(), folder.getFullPathName());
    EXPECT_EQ (storedLogo (settings), redBytes);

    // A large file that does not decode, and one that reads as nothing, leave the logo as it was.
    const auto junk = folder.getChildFile ("junk.png");
    junk.replaceWithText (juce::String::repeatedString ("x", 1000001));
    select (junk.getFullPathName());
    EXPECT_EQ (storedLogo (settings), redBytes);
    const auto empty = folder.getChildFile ("empty.png");
    empty.create();
    select (empty.getFullPathName());
    EXPECT_EQ (storedLogo (settings), redBytes);

    // A small one is stored as it is; there is nothing to show.
    const auto small = folder.getChildFile ("small.png");
    small.replaceWithText ("not an image");
    select (small.getFullPathName());
    EXPECT_EQ (storedLogo (settings).toString(), "not an image");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! page->logoImage.isValid(); }));

    // Above 1,000,000 bytes and 2000 pixels high: the PNG of a copy 1000 pixels high, being smaller.
    const auto tall = noisePng (folder.getChildFile ("tall.png"), 400, 2000);
    ASSERT_GE (tall.getSize(), 1000001);
    select (tall.getFullPathName());
    const auto stored = storedLogo (settings);
    EXPECT_LT ((juce::int64) stored.getSize(), tall.getSize());
    const auto storedImage = juce::ImageFileFormat::loadFrom (stored.getData(), stored.getSize());
    EXPECT_EQ (storedImage.getBounds(), juce::Rectangle<int> (0, 0, 200, 1000));

    // Below the limit a tall picture is stored unchanged.
    const auto thin = noisePng (folder.getChildFile ("thin.png"), 90, 3000);
    ASSERT_LT (thin.getSize(), 1000001);
    select (thin.getFullPathName());
    juce::MemoryBlock thinBytes;
    thin.loadFileAsData (thinBytes);
    EXPECT_EQ (storedLogo (settings), thinBytes);

    click (page->clearButton);
    EXPECT_TRUE (settings[IDs::image].isVoid());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! page->logoImage.isValid(); }));
    EXPECT_FALSE (undo.canUndo()) << "the logo is no undoable edit";
}

namespace
{
/** The session page beside a serving server, clients from python. */
class SessionClientsListKeyboardTest : public SessionPageFixture
{
protected:
    SessionClientsListKeyboardTest() : SessionPageFixture (true) {}

    void SetUp() override
    {
        SessionPageFixture::SetUp();
        globalProjectName = "Show";
        clientFolder = testing_support::freshFolder ("client").getChildFile ("Build");
        clientFolder.createDirectory();
        server = std::make_unique<SynchronizerClass> (project.root, std::make_unique<FakeFeed> (std::make_shared<FakeFeed::Values>()),
                                                      clientFolder.getFullPathName().toStdString());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return server->isListening(); }));
    }

    ConnectionRow* row (const juce::String& key)
    {
        const auto it = page->connectionRows.find (key);
        return it != page->connectionRows.end() ? it->second.get() : nullptr;
    }

    bool waitForCount (const juce::String& key, int count)
    {
        return runMessageLoopUntil ([&] { auto* r = row (key); return r != nullptr && r->connectionCount == count
                                                                        && r->countLabel.getText() == juce::String (count); });
    }

    juce::ValueTree remembered() const { return project.settings.getChildWithName (rememberedConnectionsType); }

    static juce::String presetOf (const nlohmann::json& answer)
    {
        return juce::String (PythonClient::payload (answer, 33).value ("guid", std::string ("?")));
    }

    juce::File clientFolder;
};
} // namespace

TEST_F (SessionClientsListKeyboardTest, ClientsAreListedNamedRememberedAndGivenPresetsThatReachThem)
{
    const auto colourOn = [] (ConnectionRow& r) { return r.rememberButton.findColour (juce::TextButton::buttonOnColourId); };
    const auto foh = guid ("preset1"), foh2 = guid ("preset2");

    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    python.command ("connect B ws://127.0.0.1:51561/");
    // The page opens on a project without adapter: it writes "All adapters", which
    // listens alike, so the server goes on serving its clients.
    ASSERT_FALSE (project.settings.hasProperty (IDs::synchronizerIp));
    openPage();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return project.settings[IDs::synchronizerIp].toString() == "All adapters"; }));
    ASSERT_TRUE (waitForCount ("127.0.0.1", 2)) << "two tabs without id: one row";
    EXPECT_EQ (page->connectionRows.size(), 1u);
    const auto nodeA = remembered().getChildWithProperty (IDs::ip, "127.0.0.1");
    EXPECT_EQ (nodeA[IDs::name].toString(), "127.0.0.1");
    EXPECT_FALSE (static_cast<bool> (nodeA[IDs::connectionRemembered]));
    python.command ("close B");
    ASSERT_TRUE (waitForCount ("127.0.0.1", 1));

    python.command ("connect C ws://127.0.0.1:51561/?id=tab");
    const juce::String keyC = "127.0.0.1 / tab";
    ASSERT_TRUE (waitForCount (keyC, 1));
    EXPECT_EQ (row (keyC)->getY(), 30) << "rows stand in the order of their nodes";
    EXPECT_EQ (row (keyC)->keyLabel.getText(), keyC);

    // Remembered by a click on "S": green while connected.
    undo.beginNewTransaction();
    click (row (keyC)->rememberButton);
    auto nodeC = remembered().getChildWithProperty (IDs::ip, keyC);
    EXPECT_TRUE (static_cast<bool> (nodeC[IDs::connectionRemembered]));
    EXPECT_EQ (colourOn (*row (keyC)), juce::Colour (0xcc008000));
    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_FALSE (static_cast<bool> (nodeC[IDs::connectionRemembered]));
    ASSERT_TRUE (undo.redo());
    EXPECT_TRUE (row (keyC)->rememberButton.getToggleState());

    // A preset chosen by clicks reaches the client as frame 33; undo and redo reach it too.
    undo.beginNewTransaction();
    choose (row (keyC)->presetBox, "FOH");
    EXPECT_EQ (nodeC[IDs::guid].toString(), foh);
    EXPECT_EQ (presetOf (python.command ("expect C 33")), foh);
    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (presetOf (python.command ("expect C 33")), "");
    EXPECT_EQ (row (keyC)->presetBox.getText(), "Everything") << "no preset: every lane, as the tablet says";
    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (presetOf (python.command ("expect C 33")), foh);

    // Of two presets with one name, the item chosen is the one assigned.
    auto presets = project.settings.getChildWithName (IDs::presets);
    presets.appendChild (juce::ValueTree (IDs::preset, { { IDs::guid, foh2 }, { IDs::name, "FOH" } }), nullptr);
    testing_support::pump (50);
    EXPECT_EQ (nodeC[IDs::guid].toString(), foh) << "a refill changes nobody's preset";
    EXPECT_EQ (row (keyC)->presetBox.getSelectedId(), 2);
    undo.beginNewTransaction();
    choose (row (keyC)->presetBox, "FOH");   // the last item of that name: the second preset
    EXPECT_EQ (nodeC[IDs::guid].toString(), foh2);
    EXPECT_EQ (presetOf (python.command ("expect C 33")), foh2);
    testing_support::pump (50);
    EXPECT_EQ (nodeC[IDs::guid].toString(), foh2) << "the refill after the choice keeps it";

    // A remembered client that leaves keeps its row, orange, and its preset ...
    python.command ("close C");
    ASSERT_TRUE (waitForCount (keyC, 0));
    EXPECT_EQ (colourOn (*row (keyC)), juce::Colour (0xccffa500));
    EXPECT_EQ (nodeC[IDs::guid].toString(), foh2);
    // ... which reaches it when it comes back.
    EXPECT_EQ (presetOf (python.connectExpecting ("connect C2 ws://127.0.0.1:51561/?id=tab", "C2", 33)), foh2);
    ASSERT_TRUE (waitForCount (keyC, 1));
    EXPECT_EQ (colourOn (*row (keyC)), juce::Colour (0xcc008000));

    // A client's own choice shows in its row.
    python.command ("send A {\"type\":\"preset\",\"presetName\":\"Monitor\",\"guid\":\"" + foh.toStdString() + "\"}");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return nodeA[IDs::guid].toString() == foh; }));
    EXPECT_EQ (nodeA[presetNameProperty].toString(), "Monitor");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return row ("127.0.0.1")->presetBox.getText() == "FOH"; }));

    // The name is edited by typing, with undo.
    undo.beginNewTransaction();
    click (row ("127.0.0.1")->nameLabel);
    ASSERT_NE (row ("127.0.0.1")->nameLabel.getCurrentTextEditor(), nullptr);
    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "Stage");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    EXPECT_EQ (nodeA[IDs::name].toString(), "Stage");
    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (nodeA[IDs::name].toString(), "127.0.0.1");
    EXPECT_EQ (row ("127.0.0.1")->nameLabel.getText(), "127.0.0.1");

    undo.clearUndoHistory();

    // A guid that names no preset: "Invalid Preset", orange.
    python.command ("close C2");
    ASSERT_TRUE (waitForCount (keyC, 0));
    nodeC.setProperty (IDs::guid, "stale", nullptr);
    EXPECT_EQ (row (keyC)->presetBox.getText(), "Invalid Preset");
    EXPECT_EQ (row (keyC)->presetBox.findColour (juce::ComboBox::textColourId), juce::Colour (0xffffa500));

    // Forgotten and gone: the next rebuild removes row and node.
    click (row (keyC)->rememberButton);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return row (keyC) == nullptr && ! remembered().getChildWithProperty (IDs::ip, keyC).isValid(); }));

    // The logo chosen on the page is what clients load, and they hear of it; no undo step.
    undo.clearUndoHistory();
    const auto logo = plainPng (testing_support::freshFolder ("logo").getChildFile ("logo.png"), 40, 30, juce::Colours::blue);
    dialogs->addAnswer (logo.getFullPathName());
    click (page->selectButton);
    juce::MemoryBlock sent, got;
    logo.loadFileAsData (sent);
    const auto saved = testing_support::freshFolder ("got").getChildFile ("logo.png");
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        runToEnd ({ "curl", "-s", "-o", saved.getFullPathName(), "http://127.0.0.1:51561/sessionLogo.png" });
        return saved.loadFileAsData (got) && got == sent;
    }));
    EXPECT_EQ (python.command ("expect A 22")["frames"].back()["type"], 22);
    EXPECT_FALSE (undo.canUndo());

    // The last client leaves: its row and node go.
    python.command ("close A");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return page->connectionRows.empty() && remembered().getNumChildren() == 0; }));
}

namespace
{
class SessionRememberedClients : public SessionClientsListKeyboardTest {};
}

TEST_F (SessionRememberedClients, AReturningClientGetsItsStoredPresetAlsoWithoutTheSessionOptions)
{
    juce::ValueTree remembered (rememberedConnectionsType);
    remembered.appendChild (juce::ValueTree (IDs::sessionConnection, { { IDs::ip, "127.0.0.1 / phone" }, { IDs::name, "Phone" },
                                                                       { IDs::connectionRemembered, true },
                                                                       { IDs::guid, guid ("preset1") } }), nullptr);
    project.settings.appendChild (remembered, nullptr);

    PythonClient python;
    EXPECT_EQ (presetOf (python.connectExpecting ("connect C ws://127.0.0.1:51561/?id=phone", "C", 33)), guid ("preset1"));
}

TEST_F (SessionRememberedClients, TheOperatorIsToldWhileConnectionsAreRefusedForWantOfFileHandles)
{
    openPage();
    EXPECT_FALSE (page->refusalLabel.isVisible());
    PythonClient python;

    {
        // Fewer than 256 handles left: the connection that finds this out is the last taken.
        LoweredFileLimit limit (static_cast<rlim_t> (openFileHandles() + 100));
        python.command ("get 127.0.0.1 51561 127.0.0.1");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page->refusalLabel.isShowing(); }));
        EXPECT_EQ (page->refusalLabel.getText(),
                   "New connections are refused: fewer than 256 file handles remain (raise the limit of open files)");
        EXPECT_TRUE (page->getLocalBounds().contains (page->refusalLabel.getBounds()));
    }

    // With handles again, connections are taken (the empty client folder's not-found
    // page answers) and the line goes.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! page->refusalLabel.isVisible(); }));
    EXPECT_EQ (404, python.command ("get 127.0.0.1 51561 127.0.0.1")["status"]);
}

TEST_F (SessionRememberedClients, EveryRefusedConnectionIsCountedAndShownWithItsAddressAndReason)
{
    openPage();
    EXPECT_FALSE (page->turnedAwayLabel.isVisible());
    PythonClient python;

    // One address beyond its 32: the two beyond are refused, and the operator sees it.
    python.command ("flood many 34 127.0.0.1 51561 127.0.0.7");
    EXPECT_LE (2, python.command ("closed many 2", 30000)["closed"]);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->turnedAwayLabel.getText().startsWith ("Turned away: 2 refused"); }))
        << page->turnedAwayLabel.getText();
    EXPECT_EQ (page->turnedAwayLabel.getText(),
               "Turned away: 2 refused, 0 evicted; last: 127.0.0.7 refused: the address holds 32 connections");
    EXPECT_EQ (page->turnedAwayLabel.getTooltip(),
               "127.0.0.7 refused: the address holds 32 connections\n127.0.0.7 refused: the address holds 32 connections");
    EXPECT_TRUE (page->turnedAwayLabel.isShowing());
    EXPECT_TRUE (page->getLocalBounds().contains (page->turnedAwayLabel.getBounds()));
    EXPECT_FALSE (page->turnedAwayLabel.getBounds().intersects (page->refusalLabel.getBounds()));
}
