/*
 * Types into the name field of a file browser shown in a desktop window, presses Return, and
 * checks which folder the browser went to and what it reported as double-clicked. Each case calls
 * open() first, since typeAndReturn() needs the window and the field it sets up. The browser acts
 * on Return through posted messages, so a case runs the message loop before it looks at the
 * results.
 */
#include "PropertyRowTestSupport.h"
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include <memory>
#include "ui/IosLookAndFeel.h"

using namespace ui_test;

namespace
{
/** The toolkit's file browser, as juce::FileChooser shows it in its box where the
    desktop has no chooser of its own, in a window, opened on a folder of its own. What
    it reports as double-clicked (what the box then closes with) lands in `opened`. */
class FileBrowserReturnKeyTest : public LookAndFeelTest,
                                 private juce::FileBrowserListener
{
protected:
    // The browser starts in `root`, while the one file made here lies in `elsewhere`, so a typed
    // path to it has to lead out of the folder on show.
    void open (int modeFlags)
    {
        root.createDirectory();
        elsewhere.createDirectory();
        ASSERT_TRUE (show.replaceWithText ("show"));

        browser = std::make_unique<juce::FileBrowserComponent> (modeFlags | juce::FileBrowserComponent::canSelectFiles,
                                                                root, &filter, nullptr);
        browser->addListener (this);
        browser->setSize (600, 500);
        host = std::make_unique<DesktopHost> (*browser);
        pump();

        // The name field is found by its type among the direct children; if several matched, the
        // last would be taken.
        for (auto* child : browser->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                nameField = editor;

        ASSERT_NE (nameField, nullptr);
    }

    void TearDown() override
    {
        // Still null when open() stopped at an assertion before making the browser.
        if (browser != nullptr)
            browser->removeListener (this);

        // The host was built around the browser, so it goes first; the folder is deleted once no
        // browser reads it.
        host.reset();
        browser.reset();
        folder.deleteRecursively();
    }

    /** Types the text into the emptied field and presses Return. */
    void typeAndReturn (const juce::String& text)
    {
        nameField->grabKeyboardFocus();
        ASSERT_TRUE (nameField->hasKeyboardFocus (false));
        // With everything selected, the first typed character replaces what an earlier step left
        // in the field.
        nameField->selectAll();
        typeText (*host, text);
        host->key (juce::KeyPress (juce::KeyPress::returnKey));
    }

    // The order matters: each path below is built from one above it, ending in "projects" and
    // "other shows/tour.qvp" under one temporary folder.
    juce::TemporaryFile temporary;
    juce::File folder { temporary.getFile() };
    juce::File root { folder.getChildFile ("projects") };
    juce::File elsewhere { folder.getChildFile ("other shows") };
    juce::File show { elsewhere.getChildFile ("tour.qvp") };
    // Declared before the browser, which is handed a pointer to it, so that it outlives the
    // browser.
    juce::WildcardFileFilter filter { "*.qvp", "*", "projects" };
    std::unique_ptr<juce::FileBrowserComponent> browser;
    std::unique_ptr<DesktopHost> host;
    juce::TextEditor* nameField = nullptr;
    juce::Array<juce::File> opened;

private:
    void selectionChanged() override {}
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File& file) override { opened.add (file); }
    void browserRootChanged (const juce::File&) override {}
};
} // namespace

//==============================================================================
TEST_F (FileBrowserReturnKeyTest, ReturnOnAFullPathToAFileOpensThatFile)
{
    open (juce::FileBrowserComponent::openMode);
    typeAndReturn (show.getFullPathName());

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! opened.isEmpty(); }));
    EXPECT_EQ (opened, juce::Array<juce::File> { show }) << "as a double click on it, which closes the box";
    EXPECT_EQ (browser->getSelectedFile (0), show);
}

TEST_F (FileBrowserReturnKeyTest, ReturnOnAFolderOrAMissingFileOnlyGoesThere)
{
    open (juce::FileBrowserComponent::openMode);

    typeAndReturn (elsewhere.getFullPathName());
    flushPostedMessages (5); // Return, then what the browser posts in turn
    EXPECT_EQ (browser->getRoot(), elsewhere);
    EXPECT_EQ (nameField->getText(), "");

    // The browser stands in `elsewhere` by now, so ending up in `root` shows that the typed path
    // moved it.
    const auto missing = root.getChildFile ("gone.qvp");
    typeAndReturn (missing.getFullPathName());
    flushPostedMessages (5); // Return, then what the browser posts in turn
    EXPECT_EQ (browser->getRoot(), root);
    EXPECT_EQ (nameField->getText(), "gone.qvp");
    EXPECT_TRUE (opened.isEmpty()) << "nothing to open";
}

TEST_F (FileBrowserReturnKeyTest, ReturnOnAFullPathWhenSavingTakesANewFile)
{
    open (juce::FileBrowserComponent::saveMode);
    // Never created on disk: the same kind of path that opening refuses is reported when saving.
    const auto fresh = elsewhere.getChildFile ("encore.qvp");
    typeAndReturn (fresh.getFullPathName());

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! opened.isEmpty(); }));
    EXPECT_EQ (opened, juce::Array<juce::File> { fresh });
    EXPECT_EQ (browser->getSelectedFile (0), fresh);
}
