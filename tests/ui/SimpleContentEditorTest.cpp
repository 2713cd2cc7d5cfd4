/*
 * Tests the small editor for an item's name, comment and colour: its layout for each item type,
 * and when typed text is written to the item's tree. Most tests put the editor in a real window,
 * wait for the name field to open by itself, then send keys and clicks through the window's peer.
 * Text counts as written once it is in the tree, and the undo manager must then hold it as a
 * single action. The last tests destroy the editor early, to show that pending edits and timers do
 * nothing afterwards.
 */
#include "CallOutTestSupport.h"

#include "ui/SimpleContentEditor.h"

using namespace ui_test;
using testing_support::runMessageLoopUntil;

namespace
{
class SimpleContentEditorKeyboardTest : public ProjectGlobalsTest
{
protected:
    // Lets the editors' one-shot timers run out, so none is left pending at exit.
    ~SimpleContentEditorKeyboardTest() override { pump (40); }

    // The properties are set without an undo manager, so the setup adds nothing to the undo counts
    // the tests check.
    static juce::ValueTree node (const juce::Identifier& type)
    {
        juce::ValueTree n (type);
        n.setProperty (IDs::name, "Intro", nullptr);
        n.setProperty (IDs::color, "ff3264c8", nullptr);
        return n;
    }

    // Keys go to the peer of the window holding c, which passes them to whatever has the keyboard
    // focus. That need not be c itself, so the wanted field must be focused first.
    static void type (juce::Component& c, const juce::String& text)
    {
        for (auto ch : text)
            c.getPeer()->handleKeyPress (juce::KeyPress (0, 0, ch));
    }

    // The name field opens a moment after the editor is shown. Gives nullptr if it has not opened
    // within 2 seconds, so callers that use the pointer check it first.
    static juce::TextEditor* waitForNameEditor (SimpleContentEditor& editor)
    {
        runMessageLoopUntil ([&] { return editor.itemNameLabel.getCurrentTextEditor() != nullptr; }, 2000);
        return editor.itemNameLabel.getCurrentTextEditor();
    }

    static void pump (int ms) { runMessageLoopUntil ([] { return false; }, ms); }
};
} // namespace

TEST_F (SimpleContentEditorKeyboardTest, CommentFieldOnlyForNoteAndRegionItems)
{
    // The comment field takes 40 px between the name and the colour row: the height goes from 180
    // to 220 and the colour row starts at 85 instead of 45.
    struct Case { juce::Identifier type; int height; bool comment; int colourY; };
    const Case cases[] = {
        { IDs::audioTrackNode, 180, false, 45 },
        { IDs::noteTrackNode, 180, false, 45 },
        { IDs::noteNode, 220, true, 85 },
        { IDs::regionContentNode, 220, true, 85 },
    };

    for (const auto& c : cases)
    {
        SimpleContentEditor editor (node (c.type), &undo);
        EXPECT_EQ (editor.getBounds().getWidth(), 300) << c.type.toString();
        EXPECT_EQ (editor.getHeight(), c.height) << c.type.toString();
        EXPECT_EQ (editor.commentEditor.isVisible(), c.comment) << c.type.toString();
        EXPECT_EQ (editor.itemNameLabel.getBounds(), juce::Rectangle<int> (0, 0, 300, 40));
        EXPECT_EQ (editor.colourProperty.getBounds(), juce::Rectangle<int> (0, c.colourY, 300, c.height - 50)) << c.type.toString();

        if (c.comment)
        {
            EXPECT_EQ (editor.commentEditor.getBounds(), juce::Rectangle<int> (0, 40, 300, 40));
            EXPECT_EQ (editor.commentEditor.getTextToShowWhenEmpty(), "Comment");
        }

        // (2, 38) lies in the bottom left corner of the 40 px name row, away from its text.
        const auto image = render (editor);
        EXPECT_TRUE (colourNear (image.getPixelAt (2, 38), juce::Colour (0xff0f1414))) << c.type.toString();
    }
}

TEST_F (SimpleContentEditorKeyboardTest, TheNameOpensForTypingAndCommitsAsOneUndoableChange)
{
    auto item = node (IDs::noteNode);
    SimpleContentEditor editor (item, &undo);
    DesktopHost host (editor);
    auto* nameEditor = waitForNameEditor (editor);
    ASSERT_NE (nameEditor, nullptr);

    undo.beginNewTransaction();
    // With all of "Intro" selected, the first typed character replaces it.
    nameEditor->selectAll();
    type (editor, "Verse");
    EXPECT_EQ (item[IDs::name].toString(), "Intro") << "nothing written before the commit";
    host.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return item[IDs::name].toString() == "Verse"; }));
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    undo.undo();
    EXPECT_EQ (item[IDs::name].toString(), "Intro");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor.itemNameLabel.getText() == "Intro"; }));
}

TEST_F (SimpleContentEditorKeyboardTest, TheNameTakesAtMost200Characters)
{
    auto item = node (IDs::audioTrackNode);
    SimpleContentEditor editor (item, &undo);
    DesktopHost host (editor);
    auto* nameEditor = waitForNameEditor (editor);
    ASSERT_NE (nameEditor, nullptr);

    nameEditor->selectAll();
    // 201 characters are typed: the "b" is the 200th and stays, the "c" is refused.
    type (editor, juce::String::repeatedString ("a", 199) + "bc");
    EXPECT_EQ (nameEditor->getText(), juce::String::repeatedString ("a", 199) + "b");
}

TEST_F (SimpleContentEditorKeyboardTest, TheCommentIsWrittenByReturnEscapeAndAClickElsewhere)
{
    juce::Component other;
    other.setSize (100, 100);
    DesktopHost otherHost (other);
    // DesktopHost puts each window at (50, 50). This one is moved clear of the 300 px wide editor
    // window, so the two do not overlap; the move has to follow the host's construction.
    other.setTopLeftPosition (600, 50);

    enum class End { returnKey, escape, clickOnColourRow, clickInOtherWindow };

    for (auto end : { End::returnKey, End::escape, End::clickOnColourRow, End::clickInOtherWindow })
    {
        auto item = node (IDs::noteNode);
        SimpleContentEditor editor (item, &undo);
        DesktopHost host (editor);
        // Clicking before the name field has opened would let it open later and take the focus
        // from the comment.
        waitForNameEditor (editor);

        host.click ({ 150.0f, 60.0f });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return editor.commentEditor.hasKeyboardFocus (true); }));
        // Begun once the comment has the focus, so leaving the name field is not part of the
        // count.
        undo.beginNewTransaction();
        type (editor, "line one");
        // Shift+Return adds a line break and keeps the edit open, whereas plain Return ends it.
        host.key (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0));
        type (editor, "two");

        switch (end)
        {
            case End::returnKey:          host.key (juce::KeyPress (juce::KeyPress::returnKey)); break;
            case End::escape:             host.key (juce::KeyPress (juce::KeyPress::escapeKey)); break;
            case End::clickOnColourRow:   host.click ({ 280.0f, 200.0f }); break;
            case End::clickInOtherWindow: otherHost.click ({ 50.0f, 50.0f }); break;
        }

        EXPECT_TRUE (runMessageLoopUntil ([&] { return item[IDs::contentComment].toString() == "line one\ntwo"; }))
            << (int) end << ": " << item[IDs::contentComment].toString();
        EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1) << (int) end;
    }
}

TEST_F (SimpleContentEditorKeyboardTest, ReturnOnTheEditorItselfClosesItsCallOut)
{
    auto item = node (IDs::audioTrackNode);
    juce::Component anchor;
    anchor.setSize (100, 40);
    DesktopHost anchorHost (anchor);

    auto content = std::make_unique<SimpleContentEditor> (item, &undo);
    // The call-out takes ownership of the content, so this pointer is good only until the call-out
    // closes.
    auto* editor = content.get();
    juce::CallOutBox::launchAsynchronously (std::move (content), anchor.getScreenBounds(), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->isShowing() && editor->itemNameLabel.getCurrentTextEditor() != nullptr; }));

    // Return in the name field commits the name and leaves the call-out open.
    editor->itemNameLabel.getCurrentTextEditor()->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    // That nothing closes cannot be waited for as a condition, so the loop runs for a fixed time
    // before the check.
    pump (50);
    ASSERT_EQ (findCallOutContent<SimpleContentEditor>(), editor);

    // The key must reach the editor itself and not one of its text fields, which would use Return
    // for their own edit.
    editor->grabKeyboardFocus();
    EXPECT_FALSE (editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    pump (50);
    ASSERT_EQ (findCallOutContent<SimpleContentEditor>(), editor);

    EXPECT_TRUE (editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    // The editor may be gone by now, so the search looks for any content of its type and leaves
    // the old pointer alone.
    EXPECT_TRUE (runMessageLoopUntil ([] { return findCallOutContent<SimpleContentEditor>() == nullptr; }));
}

TEST_F (SimpleContentEditorKeyboardTest, DestroyedWhileEditingLeavesNothingBehind)
{
    juce::Component other;
    other.setSize (100, 100);
    DesktopHost otherHost (other);

    for (bool inComment : { false, true })
    {
        auto item = node (IDs::noteNode);
        {
            auto editor = std::make_unique<SimpleContentEditor> (item, &undo);
            // Declared after the editor and so destroyed before it: the window goes away while the
            // editor still exists and a field is still open.
            DesktopHost host (*editor);
            waitForNameEditor (*editor);
            type (*editor, "x");

            if (inComment)
            {
                host.click ({ 150.0f, 60.0f });
                runMessageLoopUntil ([&] { return editor->commentEditor.hasKeyboardFocus (true); });
                type (*editor, "note");
            }
        }

        // Clicks and the timer's turn after the editor is gone reach nothing of it.
        otherHost.click ({ 50.0f, 50.0f });
        pump (60);
        // Moving to the comment field committed the name; what is open is not written.
        EXPECT_EQ (item[IDs::name].toString(), inComment ? "x" : "Intro") << inComment;
        EXPECT_FALSE (item.hasProperty (IDs::contentComment)) << inComment;
    }
}

TEST_F (SimpleContentEditorKeyboardTest, DestroyedBeforeTheNameOpensNothingHappens)
{
    auto item = node (IDs::noteNode);
    {
        SimpleContentEditor editor (item, &undo);
    }
    // Long enough for a timer started by the constructor to fire after the editor has gone.
    pump (60);
    EXPECT_EQ (item[IDs::name].toString(), "Intro");
}
