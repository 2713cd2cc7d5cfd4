/*
 * Drives a real MainWindow through opening, creating and recovering projects, and checks the
 * outcome on the screen, on disk, in the dialogs and in the recent list. The helpers write small
 * project trees to fresh folders, and the fixture owns the window and waits for its project
 * selector. Loading goes on in later messages, so a test acts, runs the message loop until a
 * condition holds, and then looks. The dialog answers must be installed before the step that asks.
 * User folders, preferences, the recent list and the dialog service are shared by the whole
 * process, so what one test leaves there can reach the next.
 */
#include "app/MainComponent.h"
#include "app/NoAudioDeviceLine.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "app/ProjectSelectorWizard.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "app/ZorProgressLoader.h"
#include "timeline/MainTimeline.h"
#include "model/AutosaveRecovery.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "preferences/AudioSetup.h"
#include "support/TestSupport.h"
#include "ui/IosLookAndFeel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// The same box is expected for a missing file, unreadable bytes, a foreign tree, a package without
// a project and a damaged recovery copy, so a changed wording is changed here once.
const juce::String invalidTitle = "Not a valid Quelvo project";
const juce::String invalidMessage = "The selected file does not contain a valid Quelvo project.";

// Builds the tree in memory with a new guid on each call, so two projects of the same name still
// differ. The padding is a property of that many letters, which makes the written file larger by
// about the same number of bytes; zero leaves the property out.
juce::ValueTree makeProject (const juce::String& name, int paddingBytes = 0)
{
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, name, nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);

    if (paddingBytes > 0)
        root.setProperty ("padding", juce::String::repeatedString ("x", paddingBytes), nullptr);

    return root;
}

// Names the file after the folder without its last extension: "Show.qpf" gives "Show.qvp" inside
// it. A folder called "Gala.2024" would give "Gala.qvp", so this helper does not suit names with a
// dot. A second call for the same folder writes to the same path. A failed write fails the test
// but still returns the path.
juce::File writeProject (const juce::File& folder, const juce::ValueTree& root)
{
    folder.createDirectory();
    auto file = folder.getChildFile (folder.getFileNameWithoutExtension() + ".qvp");
    EXPECT_TRUE (ProjectFile::write (root, file).wasOk());
    return file;
}

class ProjectLoadingTest : public ::testing::Test
{
protected:
    // The window does its start-up work in messages after its construction, so the selector has to
    // be waited for. A recovery copy still on disk would bring up the restore question first, as
    // RestoreQuestion below shows; this wait relies on earlier tests having cleared theirs away.
    void SetUp() override
    {
        UserFolders::createAll();
        window = std::make_unique<MainWindow> ("Quelvo Director");
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return window->getProjectSelector() != nullptr && window->isVisible(); }));
    }

    void TearDown() override
    {
        // The window goes first, then the loop runs briefly so that messages posted while it
        // closed are delivered here and not in the middle of the next test.
        window = nullptr;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // Null both when nothing is open and when the main component is of another type, so the tests
    // also use it to ask whether a project is open.
    MainComponent* openProject() const { return dynamic_cast<MainComponent*> (window->getMainComponent()); }

    // The component alone is not enough: it can exist before it is initialised and while the
    // window is still hidden for the load. With a project already open this returns at once, so a
    // test that opens a second one has to wait for its name instead.
    bool waitForOpenProject (int timeoutMs = 8000)
    {
        return testing_support::runMessageLoopUntil ([this]
        {
            return openProject() != nullptr && openProject()->isInitialised() && window->isVisible();
        }, timeoutMs);
    }

    // Asks for the selector to be the window's content as well as to exist, and for the project to
    // be gone, so a half-finished change from one to the other does not count.
    bool waitForSelector (int timeoutMs = 5000)
    {
        return testing_support::runMessageLoopUntil ([this]
        {
            return window->getMainComponent() == nullptr && window->getProjectSelector() != nullptr
                && window->getContentComponent() == window->getProjectSelector() && window->isVisible();
        }, timeoutMs);
    }

    std::unique_ptr<MainWindow> window;
};
} // namespace

//==============================================================================
TEST_F (ProjectLoadingTest, ASmallProjectOpensAtOnceAndJoinsTheRecentList)
{
    // No answers are scripted because no question is expected; the requests are still recorded,
    // and the last check relies on that.
    ScopedScriptedDialogs dialogs;
    const auto file = writeProject (testing_support::freshFolder ("Gala"), makeProject ("Gala"));

    window->loadProject (file, false, {});
    ASSERT_TRUE (waitForOpenProject());

    EXPECT_EQ (window->getProgressLoader(), nullptr);
    EXPECT_EQ (window->getName(), "Quelvo Director - Gala");
    EXPECT_EQ (openProject()->getProjectFile(), file);
    EXPECT_EQ (openProject()->project[IDs::projectLocation].toString(), file.getParentDirectory().getFullPathName());
    EXPECT_EQ (globalRecentProjects.getFile (0), file);
    EXPECT_TRUE (dialogs->getRequests().empty());
}

TEST_F (ProjectLoadingTest, WhileNoAudioDeviceIsOpenTheProjectsWindowSaysWhyNothingPlays)
{
    ScopedScriptedDialogs dialogs;
    const auto file = writeProject (testing_support::freshFolder ("Silent"), makeProject ("Silent"));
    window->loadProject (file, false, {});
    ASSERT_TRUE (waitForOpenProject());

    auto* component = openProject();
    // Closing the device brings about the same state on a machine with sound hardware as on one
    // without.
    component->deviceManager.closeAudioDevice();
    auto* line = component->noDeviceLine.get();
    ASSERT_NE (line, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([line] { return line->isShowing(); }, 3000));

    // The audio preferences' line, at the foot of the main area beside the session strip.
    EXPECT_EQ (line->getText(), AudioSetup::describeMissingDevice (component->deviceManager));
    EXPECT_TRUE (line->getText().startsWith ("No audio device is open, so nothing plays: "));
    const auto timeline = component->mainTimeline->getBounds();
    // With a timeline from x 0 to 1000 in a component 800 high, the line starts at 120, is 1000 -
    // 10 - 120 = 870 wide and covers y 760 to 790, which leaves 10 pixels free on the right and
    // below.
    EXPECT_EQ (line->getBounds(), juce::Rectangle<int> (timeline.getX() + 120, component->getHeight() - 40,
                                                        timeline.getRight() - 10 - (timeline.getX() + 120), 30));
    // JUCE paints children in index order, so the higher index is the one in front.
    EXPECT_GT (component->getIndexOfChildComponent (line), component->getIndexOfChildComponent (component->mainTimeline.get()))
        << "drawn over the timeline";
}

TEST_F (ProjectLoadingTest, OpeningAProjectRemovesTheWholeCopiesAKilledSaveLeftBesideIt)
{
    ScopedScriptedDialogs dialogs;
    const auto file = writeProject (testing_support::freshFolder ("Gala"), makeProject ("Gala"));
    const auto stem = "." + file.getFileNameWithoutExtension();
    // These become ".Gala_temp5e1f0a2b.qvp" and ".Gala_replaced9a.qvp". All the copies made here
    // have the same content as the project, so the name is all that can decide which go: another
    // project's stem or a further extension after ".qvp" must keep a file.
    const auto stale = { file.getSiblingFile (stem + "_temp5e1f0a2b.qvp"), file.getSiblingFile (stem + "_replaced9a.qvp") };
    const auto others = { file.getSiblingFile (".Other_temp5e1f0a2b.qvp"), file.getSiblingFile (stem + "_temp5e1f0a2b.qvp.old") };

    for (const auto& copy : stale)
        ASSERT_TRUE (file.copyFileTo (copy));
    for (const auto& copy : others)
        ASSERT_TRUE (file.copyFileTo (copy));

    window->loadProject (file, false, {});
    ASSERT_TRUE (waitForOpenProject());

    for (const auto& copy : stale)
        EXPECT_FALSE (copy.exists()) << copy.getFileName();
    for (const auto& copy : others)
        EXPECT_TRUE (copy.existsAsFile()) << copy.getFileName();
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (ProjectLoadingTest, OpeningAProjectReportsARecentListThatCannotBeWritten)
{
    ScopedScriptedDialogs dialogs ({ "OK" });
    const auto file = writeProject (testing_support::freshFolder ("Unlisted"), makeProject ("Unlisted"));

    // A folder with something in it where the preferences file belongs: it cannot be replaced.
    const auto preferences = getPreferencesFile();
    // Creating "inside" also creates its parent, so the preferences path becomes a folder that is
    // not empty, and a file cannot be moved over that.
    ASSERT_TRUE (preferences.deleteRecursively());
    ASSERT_TRUE (preferences.getChildFile ("inside").create().wasOk());

    window->loadProject (file, false, {});
    // The results are collected and the blocking folder removed before the first assertion. A
    // failing ASSERT leaves the test at once and would otherwise leave the folder in place for the
    // tests that follow.
    const bool opened = waitForOpenProject();
    const auto requests = dialogs->getRequests();
    preferences.deleteRecursively();

    ASSERT_TRUE (opened);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Error");
    EXPECT_TRUE (requests[0].message.contains (preferences.getFullPathName())) << requests[0].message;
    EXPECT_EQ (globalRecentProjects.getFile (0), file) << "the list in memory is kept";
}

TEST_F (ProjectLoadingTest, FilesThatHoldNoProjectAreReportedAndLeftUntouched)
{
    auto folder = testing_support::freshFolder ("broken");
    juce::MemoryOutputStream valid;
    makeProject ("Valid").writeToStream (valid);

    // A well-formed tree of another type: it can be read without an error, so the type of its root
    // has to be checked to refuse it.
    juce::ValueTree foreign ("somethingElse");
    foreign.setProperty ("a", 1, nullptr);
    juce::MemoryOutputStream foreignBytes;
    foreign.writeToStream (foreignBytes);

    struct Case { const char* name; juce::MemoryBlock bytes; };
    // The 200000 bytes of the large case are above the size at which the progress window appears,
    // so the failure is also tested on that path, where the progress window must be gone again.
    // The 18 bytes of "garbage" are its 17 characters and the terminating zero.
    const Case cases[] = {
        { "empty", {} },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getDataSize() / 2) },
        { "garbage", juce::MemoryBlock ("\x07\xff\xfe garbage bytes", 18) },
        { "foreign root", foreignBytes.getMemoryBlock() },
        { "large garbage", [] { juce::MemoryBlock b (200000); b.fillWith (0xee); return b; }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // New for each case, so request 0 belongs to this file and its error box finds an "OK"
        // waiting.
        ScopedScriptedDialogs dialogs ({ "OK" });
        const auto file = folder.getChildFile (juce::String (c.name) + ".qvp");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        window->loadProject (file, false, {});
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
        ASSERT_TRUE (waitForSelector());

        EXPECT_EQ (dialogs->getRequests()[0].title, invalidTitle);
        EXPECT_EQ (dialogs->getRequests()[0].message, invalidMessage);
        EXPECT_EQ (window->getProgressLoader(), nullptr);

        // Compares the bytes on disk, since a refused file may still be of use to its owner and
        // must not be rewritten or removed.
        juce::MemoryBlock after;
        file.loadFileAsData (after);
        EXPECT_EQ (after, c.bytes) << "the file must not change";
    }
}

TEST_F (ProjectLoadingTest, AMissingFileIsReportedAndTheSelectorComesBack)
{
    ScopedScriptedDialogs dialogs ({ "OK" });
    window->loadProject (testing_support::freshFolder ("none").getChildFile ("gone.qvp"), false, {});
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
    EXPECT_EQ (dialogs->getRequests()[0].title, invalidTitle);
    EXPECT_TRUE (waitForSelector());
}

// Pins the limit from both sides: a file of 100000 bytes opens without the progress window, one of
// 100001 bytes shows it.
TEST_F (ProjectLoadingTest, TheProgressWindowAppearsFromTheThresholdOnwards)
{
    // Find a padding that makes the file exactly 100000 bytes, then one more.
    auto folder = testing_support::freshFolder ("sizes");
    const auto probe = writeProject (folder.getChildFile ("Probe"), makeProject ("Probe", 1000));
    // What a project takes up besides its padding. If the probe had 1300 bytes, this would be 300
    // and the first padding tried for 100000 would be 99700.
    const auto overhead = (int) probe.getSize() - 1000;

    for (const auto size : { 100000, 100001 })
    {
        SCOPED_TRACE (size);
        ScopedScriptedDialogs dialogs;
        const auto name = "Size" + juce::String (size);
        auto padding = size - overhead;
        auto file = writeProject (folder.getChildFile (name), makeProject (name, padding));
        // The first try can miss because the name is longer than "Probe" and the stored length of
        // the padding may need more bytes. Each round corrects by the difference: a file of 100006
        // bytes gets 6 letters fewer. The assertion after the loop stops the test if four rounds
        // did not reach the size.
        for (int attempt = 0; attempt < 4 && file.getSize() != size; ++attempt)
        {
            padding += size - (int) file.getSize();
            file = writeProject (folder.getChildFile (name), makeProject (name, padding));
        }
        ASSERT_EQ (file.getSize(), size);

        window->loadProject (file, false, {});
        ZorProgressLoader* seen = nullptr;
        // The progress window can come and go before the project is open, so it is looked for on
        // each pass of the loop. The pointer may be dangling afterwards and is compared with null,
        // not followed. The name is checked because the project of the first size is still open
        // when the second load starts.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            if (window->getProgressLoader() != nullptr)
                seen = window->getProgressLoader();
            return openProject() != nullptr && openProject()->getProjectName() == name && window->isVisible();
        }, 8000));

        EXPECT_EQ (seen != nullptr, size == 100001);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return window->getProgressLoader() == nullptr; }))
            << "released once the window is shown";
        EXPECT_EQ (window->getNumLoadTasks(), 0u);
    }
}

namespace
{
/** Counts the paints of the window it is set on: the window's peer draws each one
    through its look and feel's graphics context, then puts it on the screen. */
struct PaintCountingLookAndFeel : public IosLookAndFeel
{
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& region) override
    {
        ++paints;
        return IosLookAndFeel::createGraphicsContext (image, origin, region);
    }

    int paints = 0;
};

// Asks the X server itself, because JUCE's own visible flag can be set before the window is really
// on the screen. A null window, or one without a native peer, counts as not shown.
bool mappedOnXServer (juce::Component* window)
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    return peer != nullptr && testing_support::isMappedOnXServer (peer->getNativeHandle());
}
} // namespace

TEST_F (ProjectLoadingTest, TheProgressWindowStaysOnTheScreenUntilTheProjectsWindowIsDrawnThere)
{
    ScopedScriptedDialogs dialogs;
    const auto file = writeProject (testing_support::freshFolder ("Handover"), makeProject ("Handover", 300'000));
    // Lives on the stack while the window belongs to the fixture, so it has to be taken off the
    // window before this test returns.
    PaintCountingLookAndFeel counting;
    window->setLookAndFeel (&counting);

    window->loadProject (file, false, {});
    ASSERT_FALSE (window->isVisible());
    // The baseline is read after loadProject has hidden the window; paints from the time of the
    // selector must not pass for a drawing of the project.
    const int paintsWhileHidden = counting.paints;

    // When the progress window goes, the project's window must be on the X server,
    // shown and drawn since it was hidden for the load.
    struct ReleaseWatch : public juce::ComponentListener
    {
        void componentBeingDeleted (juce::Component&) override { released = true; projectDrawn = projectDrawnNow(); }
        std::function<bool()> projectDrawnNow;
        bool released = false, projectDrawn = false;
    } watch;
    watch.projectDrawnNow = [&] { return window->isVisible() && mappedOnXServer (window.get()) && counting.paints > paintsWhileHidden; };

    // Waits for the progress window to be on the screen before watching it, so that a real
    // handover from one window to the other is tested.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return mappedOnXServer (window->getProgressLoader()); }));
    window->getProgressLoader()->addComponentListener (&watch);
    const auto released = testing_support::runMessageLoopUntil ([&] { return watch.released && openProject() != nullptr; }, 15000);

    // Comes before the assertions, since a failing ASSERT would return with the window still
    // pointing to the destroyed look and feel.
    window->setLookAndFeel (nullptr);
    ASSERT_TRUE (released);
    EXPECT_TRUE (watch.projectDrawn) << "the progress window left before the project's window was drawn";
    EXPECT_EQ (window->getProgressLoader(), nullptr);
}

TEST_F (ProjectLoadingTest, ALargeRecoveryCopyLoadsUnderRecoveredProjectIntoItsOwnFile)
{
    ScopedScriptedDialogs dialogs;
    const auto recovery = writeProject (testing_support::freshFolder ("rec").getChildFile ("recover_abcde"), makeProject ("Gala", 2'600'000));
    // Nothing has been written at this path: the third argument of loadProject tells the project
    // where it belongs, while its content comes from the recovery copy.
    const auto ownFile = testing_support::freshFolder ("Gala").getChildFile ("Gala.qvp");

    window->loadProject (recovery, false, ownFile.getFullPathName());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return window->getProgressLoader() != nullptr; }));
    EXPECT_EQ (window->getProgressLoader()->getName(), "recovered project");
    // The file has a little over 2.6 million bytes and is given as the whole number 2, not 2.6.
    EXPECT_FLOAT_EQ (window->getProgressLoader()->sizeInMegabytes, 2.0f);

    ASSERT_TRUE (waitForOpenProject());
    EXPECT_EQ (openProject()->getProjectFile(), ownFile);
    EXPECT_TRUE (openProject()->hasUnsavedChanges()) << "a restored project differs from its file until saved";
}

TEST_F (ProjectLoadingTest, CancelWhileReadingReturnsToTheSelectorAndTheReadChangesNothing)
{
    ScopedScriptedDialogs dialogs;
    const auto file = writeProject (testing_support::freshFolder ("Huge"), makeProject ("Huge", 3'000'000));

    window->loadProject (file, false, {});
    // Waits for the cancel handler too, since the progress window may exist before it is connected
    // and a click would then reach nothing.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return window->getProgressLoader() != nullptr
                                                                    && window->getProgressLoader()->onCancel != nullptr; }));
    auto* loader = window->getProgressLoader();
    loader->getCancelButton()->triggerClick();

    ASSERT_TRUE (waitForSelector());
    // Gives a read that was still running time to finish and deliver its result; if that were not
    // dropped, a project would replace the selector here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    EXPECT_EQ (window->getMainComponent(), nullptr);
    EXPECT_EQ (window->getContentComponent(), window->getProjectSelector());
}

TEST_F (ProjectLoadingTest, ALargeFileThatVanishesBeforeTheReadReturnsToTheSelector)
{
    ScopedScriptedDialogs dialogs ({ "OK" });
    const auto file = writeProject (testing_support::freshFolder ("Vanish"), makeProject ("Vanish", 300'000));

    // Posted behind the load's first step, which checks the file and shows the progress
    // window, and ahead of the read, which waits for a timer: the file goes in between.
    window->loadProject (file, false, {});
    bool deletedWhileShown = false;
    juce::MessageManager::callAsync ([&]
    {
        // If the progress window is not up yet, the file is not deleted and the wait below fails,
        // so the test cannot pass with the steps in another order.
        deletedWhileShown = window->getProgressLoader() != nullptr && file.deleteFile();
    });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! file.exists(); }));
    ASSERT_TRUE (deletedWhileShown);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
    EXPECT_EQ (dialogs->getRequests()[0].title, invalidTitle);
    EXPECT_TRUE (waitForSelector());
    EXPECT_EQ (window->getProgressLoader(), nullptr);
}

//==============================================================================
TEST_F (ProjectLoadingTest, OpenChoosesTheProjectInsideAPackage)
{
    auto root = testing_support::freshFolder ("packages");
    const auto named = root.getChildFile ("Show.qpf");
    writeProject (named, makeProject ("Show"));
    const auto other = root.getChildFile ("Other.qpf");
    other.createDirectory();
    ProjectFile::write (makeProject ("Inner"), other.getChildFile ("Inner.qvp"));
    const auto empty = root.getChildFile ("Empty.qpf");
    empty.createDirectory();
    const auto onlyHidden = root.getChildFile ("Interrupted.qpf"); // the temporary of an interrupted save
    onlyHidden.createDirectory();
    onlyHidden.getChildFile (".Interrupted_temp1.qvp").replaceWithText ("half");

    struct Case { juce::File chosen; juce::String opens; };
    // An empty second value means that the package holds nothing to open and the error box is
    // expected. "Other.qpf" shows that a project with a name unlike its package's is found, and
    // "Interrupted.qpf" that a hidden temporary is not taken for one.
    const Case cases[] = { { named, "Show" }, { other, "Inner" }, { empty, {} }, { onlyHidden, {} } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen.getFileName());
        // Leaves the project of the previous case; otherwise the wait for an open project would be
        // met by the old one.
        window->openProjectSelector();
        // The path answers the file chooser. The "OK" is for the error box and stays unused when
        // the package opens.
        ScopedScriptedDialogs dialogs ({ c.chosen.getFullPathName(), "OK" });
        window->openProject();

        if (c.opens.isEmpty())
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 2; }));
            EXPECT_EQ (dialogs->getRequests()[1].title, invalidTitle);
            EXPECT_EQ (window->getMainComponent(), nullptr);
            continue;
        }

        ASSERT_TRUE (waitForOpenProject());
        EXPECT_EQ (dialogs->getRequests()[0].title, "Choose a Quelvo Workspace to open...");
        EXPECT_EQ (dialogs->getRequests()[0].message, "*.qpf,*.qvp");
        EXPECT_EQ (openProject()->getProjectName(), c.opens);
    }
}

TEST_F (ProjectLoadingTest, TheFirstWindowLiesWhollyInsideTheDisplaysUserArea)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto userArea = display->userArea;
    const auto frame = MainWindow::assumedNativeFrame; // no window manager here reports a frame

    // Adds the frame to the size but keeps the corner: with 10 pixels of frame across and 40 down,
    // a window of 1270 by 900 is checked as 1280 by 940. The result is returned so that a caller
    // can test the size further.
    const auto expectWholeWindowInside = [&]
    {
        // The title bar and frame that a window manager adds lie outside the window's
        // bounds; one that has not reported its frame puts it at the window's corner.
        const auto outer = window->getBounds().withSize (window->getWidth() + frame.getLeftAndRight(),
                                                         window->getHeight() + frame.getTopAndBottom());
        EXPECT_TRUE (userArea.contains (outer)) << outer.toString() << " is not inside " << userArea.toString();
        return outer;
    };

    {
        SCOPED_TRACE ("a new project");
        ScopedScriptedDialogs dialogs (juce::StringArray (UserFolders::projects().getChildFile ("Wide").getFullPathName()));
        window->createNewProject();
        ASSERT_TRUE (waitForOpenProject());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        expectWholeWindowInside();
        // The menu bar sits inside the window, above the project.
        const auto* menuBar = window->getMenuBarComponent();
        ASSERT_NE (menuBar, nullptr);
        // A new project wants 1400 by 1000 and gets less on a small display: a user area 1280 wide
        // with 10 pixels of frame leaves 1270. The height gives up the menu bar as well, because
        // that lies inside the window.
        EXPECT_EQ (openProject()->getWidth(), juce::jmin (1400, userArea.getWidth() - frame.getLeftAndRight()));
        EXPECT_EQ (openProject()->getHeight(), juce::jmin (1000, userArea.getHeight() - frame.getTopAndBottom() - menuBar->getHeight()));
    }
    {
        SCOPED_TRACE ("a project saved on a larger screen");
        auto root = makeProject ("Huge");
        // Larger than the display in both directions, so the stored size has to be cut down and
        // cannot be used as it is.
        root.setProperty (IDs::windowWidth, userArea.getWidth() + 500, nullptr);
        root.setProperty (IDs::windowHeight, userArea.getHeight() + 500, nullptr);
        ScopedScriptedDialogs dialogs;
        window->loadProject (writeProject (testing_support::freshFolder ("Huge"), root), false, {});
        // Waits for the name, since the project from the block above is still open and would
        // satisfy waitForOpenProject at once.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return openProject() != nullptr && openProject()->getProjectName() == "Huge" && window->isVisible(); }, 8000));

        EXPECT_EQ (expectWholeWindowInside().getHeight(), userArea.getHeight()) << "as large as the display allows";
    }
}

TEST_F (ProjectLoadingTest, NewProjectIsSavedAtOnceAndCancellingTheChooserReturnsToTheSelector)
{
    {
        SCOPED_TRACE ("cancelled");
        // Answers the chooser as a user who closes it without choosing. The block ends before the
        // second set of answers is installed, so the two do not mix.
        ScopedScriptedDialogs dialogs ({ "<dismiss>" });
        window->createNewProject();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
        EXPECT_TRUE (waitForSelector());
    }

    // The path chosen under "Save as" is the project's folder, and the file inside takes the
    // folder's name.
    const auto folder = UserFolders::projects().getChildFile ("Premiere");
    ScopedScriptedDialogs dialogs (juce::StringArray (folder.getFullPathName()));
    window->createNewProject();
    ASSERT_TRUE (waitForOpenProject());

    EXPECT_EQ (dialogs->getRequests()[0].title, "Save as");
    EXPECT_EQ (window->getName(), "Quelvo Director - Premiere");
    const auto file = folder.getChildFile ("Premiere.qvp");
    EXPECT_EQ (openProject()->getProjectFile(), file);
    ASSERT_TRUE (file.existsAsFile()) << "saved before its first edit";
    EXPECT_TRUE (folder.getChildFile ("Media").isDirectory());
    EXPECT_TRUE (MainWindow::readProjectFile (file).isValid());
}

//==============================================================================
namespace
{
/** An auto-save folder left by an instance that was killed. */
juce::File plantRecovery (const juce::String& projectName, const juce::String& location)
{
    const auto autosave = AutosaveRecovery::getAutosaveFolder();
    // Only the parent is left to JUCE. The two levels below are made with mode 0700, open to the
    // owner alone, where createDirectory would leave the mode to the process's umask.
    autosave.getParentDirectory().createDirectory();
    ::mkdir (autosave.getFullPathName().toRawUTF8(), 0700);
    const auto instance = autosave.getChildFile (juce::Uuid().toString());
    ::mkdir (instance.getFullPathName().toRawUTF8(), 0700);

    auto recovered = makeProject (projectName);
    // A mark that tells the recovered content from a project read from elsewhere.
    recovered.setProperty ("restoredEdit", "yes", nullptr);
    EXPECT_TRUE (ProjectFile::write (recovered, instance.getChildFile ("recover_12345.qvp")).wasOk());

    juce::XmlElement metadata ("restore_metadata");
    // Has to match the name the copy was written under above. The location is the project's
    // folder, not its file, and the date is plain text that appears unchanged in the question.
    metadata.setAttribute ("fileName", "recover_12345.qvp");
    metadata.setAttribute ("projectName", projectName);
    metadata.setAttribute ("projectLocation", location);
    metadata.setAttribute ("projectModifyDate", "1 Jan 2026 9:00am");
    EXPECT_TRUE (metadata.writeTo (instance.getChildFile ("restore.qvmd")));
    return instance;
}
} // namespace

TEST_F (ProjectLoadingTest, RestoreAsksOnceAndLoadsTheCopyIntoTheProjectsOwnFile)
{
    // A dot in the folder's name is part of the project's name, for restore as for save.
    const auto projectFolder = testing_support::freshFolder ("Gala.2024");

    {
        SCOPED_TRACE ("declined");
        const auto instance = plantRecovery ("Gala", projectFolder.getFullPathName());
        ScopedScriptedDialogs dialogs (juce::StringArray ("Open Project Selector"));
        window->checkForRestoreSaveFile();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
        ASSERT_TRUE (waitForSelector());

        const auto& asked = dialogs->getRequests()[0];
        EXPECT_EQ (asked.title, "Quelvo quit unexpectedly");
        EXPECT_EQ (asked.message, "Do you want to restore the auto-save of Gala, created at 1 Jan 2026 9:00am?");
        EXPECT_EQ (asked.choices, juce::StringArray ("Restore", "Open Project Selector"));
        EXPECT_TRUE (instance.getChildFile ("recover_12345.qvp").existsAsFile()) << "declining keeps the copy";
        // Clears the declined copy away, so the one planted next is the one the second question is
        // about.
        ASSERT_TRUE (AutosaveRecovery::discardAutosave (instance));
    }

    plantRecovery ("Gala", projectFolder.getFullPathName());
    ScopedScriptedDialogs dialogs (juce::StringArray ("Restore"));
    window->checkForRestoreSaveFile();
    ASSERT_TRUE (waitForOpenProject());

    EXPECT_EQ (openProject()->project["restoredEdit"].toString(), "yes");
    // The whole folder name is kept. Treating ".2024" as an extension would give "Gala.qvp", and
    // the save would then put a second project beside the real one.
    EXPECT_EQ (openProject()->getProjectFile(), projectFolder.getChildFile ("Gala.2024.qvp"));
    EXPECT_TRUE (openProject()->hasUnsavedChanges());

    ASSERT_TRUE (openProject()->saveProject());
    EXPECT_TRUE (projectFolder.getChildFile ("Gala.2024.qvp").existsAsFile());
    EXPECT_EQ (projectFolder.getNumberOfChildFiles (juce::File::findFiles, "*.qvp"), 1) << "no second project file beside it";
}

namespace
{
/** A dialog service that keeps each question open until the test answers it. */
class HeldDialogs : public DialogService
{
public:
    void showMessageBox (const DialogMessage& message, std::function<void (int)> onResult) override
    {
        asked.push_back (message);
        pending = std::move (onResult);
    }

    void chooseFiles (const FileChoice&, std::function<void (const juce::Array<juce::File>&)> onResult) override { onResult ({}); }
    void showPopupMenu (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> onResult) override { onResult (0); }

    void answer (int button)
    {
        // The callback is taken out and the member cleared before the call, because the callback
        // may itself ask the next question; clearing afterwards would lose that one. Needs a
        // pending question, as calling an empty std::function throws.
        auto callback = std::move (pending);
        pending = nullptr;
        callback (button);
    }

    std::vector<DialogMessage> asked;
    std::function<void (int)> pending;
};

/** Installs a HeldDialogs for the lifetime of the object. */
struct ScopedHeldDialogs
{
    // The plain pointer is taken before ownership moves to the dialog service, and holds as long
    // as this object keeps its service installed. The destructor puts the previous service back.
    ScopedHeldDialogs()
    {
        auto held = std::make_unique<HeldDialogs>();
        service = held.get();
        previous = DialogService::setInstance (std::move (held));
    }

    ~ScopedHeldDialogs() { DialogService::setInstance (std::move (previous)); }

    HeldDialogs* operator->() const { return service; }

    HeldDialogs* service = nullptr;
    std::unique_ptr<DialogService> previous;
};
} // namespace

// Does without the fixture, whose SetUp waits for a visible selector and would fail while the
// question is open. The copy is planted before the window is made, since the start-up is what
// looks for it.
TEST (RestoreQuestion, NoEmptyWindowStandsBesideIt)
{
    UserFolders::createAll();
    const auto instance = plantRecovery ("Gala", testing_support::freshFolder ("Gala").getFullPathName());
    // Runs on an early return from a failed ASSERT too. Being declared before the window, it
    // discards the copy after the window is gone.
    const juce::ScopeGuard discardRecovery { [instance] { AutosaveRecovery::discardAutosave (instance); } };
    ScopedHeldDialogs dialogs;

    MainWindow window ("Quelvo Director");
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr) << "the window is on the desktop from the start, hidden";

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->pending != nullptr; }));
    // The question is already open here; the extra time lets a window that is wrongly shown reach
    // the X server before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (dialogs->asked.front().title, "Quelvo quit unexpectedly");
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (testing_support::isMappedOnXServer (peer->getNativeHandle()))
        << "the X server shows the main window while the question waits";

    // Buttons count from 0 in the order of the choices, so 0 would be "Restore".
    dialogs->answer (1); // "Open Project Selector"
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return window.getProjectSelector() != nullptr && testing_support::isMappedOnXServer (window.getPeer()->getNativeHandle());
    }));
}

TEST_F (ProjectLoadingTest, NoQuestionWithoutAUsableRecoveryCopy)
{
    ScopedScriptedDialogs dialogs;
    const auto instance = plantRecovery ("Gala", "/nowhere/Gala");
    // The metadata stays and still names the copy, so a search that trusted the metadata alone
    // would ask about a project it cannot restore.
    ASSERT_TRUE (instance.getChildFile ("recover_12345.qvp").deleteFile());

    window->checkForRestoreSaveFile();
    EXPECT_TRUE (waitForSelector());
    // A question posted late would still be recorded in this time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (dialogs->getRequests().empty());
}

TEST_F (ProjectLoadingTest, ACorruptRecoveryCopyIsReportedAndTheSelectorStays)
{
    const auto instance = plantRecovery ("Gala", testing_support::freshFolder ("Gala").getFullPathName());
    const auto copy = instance.getChildFile ("recover_12345.qvp");
    // The metadata is intact, so the question is asked as usual; the damage shows when "Restore"
    // reads the copy, which is why two answers are scripted.
    ASSERT_TRUE (copy.replaceWithText ("\x01\x02 not a tree"));

    ScopedScriptedDialogs dialogs ({ "Restore", "OK" });
    window->checkForRestoreSaveFile();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 2; }));
    EXPECT_EQ (dialogs->getRequests()[1].title, invalidTitle);
    EXPECT_TRUE (waitForSelector());
    EXPECT_TRUE (copy.existsAsFile());
    // The failed restore keeps the copy on disk, and the next window to start would ask about it.
    AutosaveRecovery::discardAutosave (instance);
}
