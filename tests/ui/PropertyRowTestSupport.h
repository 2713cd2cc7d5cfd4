#pragma once

#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "ui/ZorPropertyPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ui_test
{
/** A row of a fixed height that counts its refresh and layout calls. */
struct PlainRow : public juce::PropertyComponent
{
    explicit PlainRow (int height, const juce::String& name = "row") : juce::PropertyComponent (name, height) {}

    void refresh() override { ++refreshes; }
    void resized() override { ++layouts; }

    int refreshes = 0;
    int layouts = 0;
};

using testing_support::pump;

/** Runs the message loop until every message posted before the call has been
    delivered, and, `hops` deep, what those posted in turn: an asynchronous update
    asked for before it has run when this returns. */
inline void flushPostedMessages (int hops = 1)
{
    for (int hop = 0; hop < hops; ++hop)
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([delivered] { return *delivered; }));
    }
}

/** Types text through the window's peer, one key per character. */
inline void typeText (DesktopHost& host, const juce::String& text)
{
    for (auto c : text)
        host.key (juce::KeyPress (0, juce::ModifierKeys(), c));
}

/** A key through the window's peer; an editor handles Return and Escape through a posted
    message, so the message loop runs before this returns. */
inline void pressKey (DesktopHost& host, int keyCode)
{
    host.key (juce::KeyPress (keyCode));

    if (keyCode == juce::KeyPress::returnKey || keyCode == juce::KeyPress::escapeKey)
        testing_support::runMessageLoopUntil ([]
        {
            return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) == nullptr;
        }, 3000);

    pump (30);
}

/** Centre of a child component in the coordinates of the window's top component. */
inline juce::Point<float> centreIn (juce::Component& top, juce::Component& child)
{
    return top.getLocalArea (&child, child.getLocalBounds()).getCentre().toFloat();
}

/** Clicks a label so that it opens its editor, and waits for the editor to take the
    keyboard focus (on the shared display another program can hold it); false when
    no editor opened. */
inline bool openEditor (DesktopHost& host, juce::Component& top, juce::Label& label)
{
    // An editor closes when its window loses the keyboard focus. A menu that just
    // closed can leave the focus elsewhere for a moment, and on a loaded machine the
    // window learns late that it has it back: the click is given once the display
    // server and the window agree that the window holds the focus.
    auto& peer = host.peer();
    if (! peer.isFocused())
        peer.grabFocus();
    testing_support::runMessageLoopUntil ([&peer] { return peer.isFocused() && juce::Process::isForegroundProcess(); }, 5000);

    // Successive clicks land 9 px apart so that they never count as a double click.
    static int turn = 0;
    const auto offset = (float) ((turn++ % 3) - 1) * 9.0f;
    host.click (centreIn (top, label) + juce::Point<float> (offset, 0.0f));
    pump (20);
    testing_support::runMessageLoopUntil ([&label]
    {
        auto* editor = label.getCurrentTextEditor();
        return editor == nullptr || editor->hasKeyboardFocus (false);
    }, 3000);
    return label.getCurrentTextEditor() != nullptr;
}

/** A panel of a fixed size holding one section with the given rows, in a window. */
struct PanelWindow
{
    PanelWindow (std::initializer_list<juce::PropertyComponent*> rows, int width = 400, int height = 500)
    {
        panel.setSize (width, height);
        panel.addSection ("Section", juce::Array<juce::PropertyComponent*> (rows));
        host = std::make_unique<DesktopHost> (panel);
        pump (20);
    }

    zor::ZorPropertyPanel panel;
    std::unique_ptr<DesktopHost> host;
};
} // namespace ui_test
