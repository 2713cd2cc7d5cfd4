/*
 * Clicks and types into an editor through its desktop window, and checks what ends an edit and
 * what is written then. The editor's callbacks record into the fixture: each focus loss adds the
 * text to `written`, and each Return notes whether the focus was still there. A case begins with
 * startEditing(), because the editor has to hold the focus before keys or outside clicks mean
 * anything to it.
 */
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/FocusAwareTextEditor.h"

using namespace ui_test;
using testing_support::runMessageLoopUntil;

namespace
{
/** A window holding the editor at (10, 10, 200, 60), beside a second window. */
class FocusAwareTextEditorKeyboardTest : public LookAndFeelTest
{
protected:
    FocusAwareTextEditorKeyboardTest()
    {
        editor = std::make_unique<FocusAwareTextEditor>();
        editor->setMultiLine (true, true);
        editor->setBounds (10, 10, 200, 60);
        editor->onFocusLost = [this] { written.add (editor->getText()); };
        // Escape does no writing of its own here; it only gives the focus away, so text that
        // arrives in `written` came through onFocusLost.
        editor->onEscapeKey = [this] { editor->giveAwayKeyboardFocus(); };
        editor->onReturnKey = [this] { returnSeenWithFocus.push_back (editor->hasKeyboardFocus (true)); };
        window.setSize (300, 200);
        window.addAndMakeVisible (*editor);
        other.setSize (100, 100);
        host = std::make_unique<DesktopHost> (window);
        otherHost = std::make_unique<DesktopHost> (other);
        other.setTopLeftPosition (500, 50);
    }

    ~FocusAwareTextEditorKeyboardTest() override
    {
        // Taking a window down may cost the editor its focus and so run onFocusLost. Done here,
        // `written` still exists; it is declared after the hosts and would be destroyed before
        // them.
        otherHost.reset();
        host.reset();
    }

    // The click lands inside the editor, which spans x 10 to 210 and y 10 to 70. It also places
    // the caret, so the caret is moved to the end afterwards for typed text to be appended.
    void startEditing (const juce::String& text)
    {
        editor->setText (text, false);
        host->click ({ 100.0f, 30.0f });
        ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->hasKeyboardFocus (true); }));
        editor->moveCaretToEnd();
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            host->key (juce::KeyPress (0, 0, c));
    }

    // Waits because the write may come after the event that caused it. The text is read only once
    // the list holds one entry; with none, or with more than one, the wait runs out and the result
    // is false.
    bool writtenOnce (const juce::String& text)
    {
        return runMessageLoopUntil ([&] { return written.size() == 1; }) && written[0] == text;
    }

    juce::Component window, other;
    std::unique_ptr<FocusAwareTextEditor> editor;
    std::unique_ptr<DesktopHost> host, otherHost;
    juce::StringArray written;
    std::vector<bool> returnSeenWithFocus;
};
} // namespace

TEST_F (FocusAwareTextEditorKeyboardTest, ReturnEndsTheEditAndShiftReturnBreaksTheLine)
{
    startEditing ("Cue");
    EXPECT_TRUE (editor->isListeningToDesktop());

    host->key (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0));
    type ("two");
    EXPECT_TRUE (editor->hasKeyboardFocus (true));
    EXPECT_EQ (editor->getText(), "Cue\ntwo");

    // Ctrl held with Return still ends the edit; Shift, above, is what turns it into a line break.
    EXPECT_TRUE (host->key (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (editor->hasKeyboardFocus (true));
    EXPECT_FALSE (editor->isListeningToDesktop());
    EXPECT_EQ (returnSeenWithFocus, std::vector<bool> { false }) << "onReturnKey runs after the focus is gone";
    EXPECT_TRUE (writtenOnce ("Cue\ntwo"));
}

TEST_F (FocusAwareTextEditorKeyboardTest, EscapeWritesTheTextThroughTheFocusLoss)
{
    startEditing ("");
    type ("Intro");
    host->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (writtenOnce ("Intro"));
}

TEST_F (FocusAwareTextEditorKeyboardTest, AClickInsideKeepsEditingAndAClickOutsideEndsIt)
{
    struct Case { const char* where; bool otherWindow; juce::Point<float> at; };
    const Case cases[] = {
        { "same window, outside the editor", false, { 250.0f, 150.0f } },
        { "another window", true, { 50.0f, 50.0f } },
    };

    for (const auto& c : cases)
    {
        // Both rounds share one fixture, and writtenOnce() accepts exactly one entry, so the last
        // round's text has to go.
        written.clear();
        startEditing ("Verse");
        host->click ({ 20.0f, 20.0f });
        type ("!");
        EXPECT_TRUE (editor->hasKeyboardFocus (true)) << c.where;
        EXPECT_TRUE (written.isEmpty()) << c.where;

        (c.otherWindow ? *otherHost : *host).click (c.at);
        EXPECT_FALSE (editor->isListeningToDesktop()) << c.where;
        EXPECT_TRUE (writtenOnce (editor->getText())) << c.where;
        // The click at (20, 20) moved the caret, so where "!" went into "Verse" is left open.
        EXPECT_TRUE (editor->getText().contains ("!")) << c.where;
    }
}

TEST_F (FocusAwareTextEditorKeyboardTest, DestroyedWhileEditingItLeavesNoDesktopListener)
{
    startEditing ("Chorus");
    ASSERT_TRUE (editor->isListeningToDesktop());
    // Destroyed with the focus still held, so no focus loss has ended the edit beforehand.
    editor.reset();

    // A listener left behind would be called here on a deleted editor.
    host->click ({ 250.0f, 150.0f });
    otherHost->click ({ 50.0f, 50.0f });
    // The condition is never true, so the loop runs its full 50 ms and delivers whatever the
    // clicks posted.
    runMessageLoopUntil ([] { return false; }, 50);
    SUCCEED();
}
