#pragma once

#include "UiTestSupport.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

namespace ui_test
{
/** The call-out box on the desktop that holds content of type T, or null. */
template <typename T>
T* findCallOutContent (juce::CallOutBox** boxOut = nullptr)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
            for (auto* child : box->getChildren())
                if (auto* content = dynamic_cast<T*> (child))
                {
                    if (boxOut != nullptr)
                        *boxOut = box;
                    return content;
                }

    return nullptr;
}

inline int numberOfCallOutBoxes()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)) != nullptr ? 1 : 0;

    return n;
}

//==============================================================================
/**
    Drives a window that is already on the desktop (a call-out box) through its
    peer, with positions given in the coordinates of one of its components.
*/
class PeerDriver
{
public:
    explicit PeerDriver (juce::Component& windowContent) : content (windowContent) {}

    void click (juce::Point<int> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        send (p, {});
        send (p, buttons);
        send (p, {});
    }

    void dragFromTo (juce::Point<int> from, juce::Point<int> to, int steps = 4)
    {
        send (from, {});
        send (from, juce::ModifierKeys::leftButtonModifier);

        for (int i = 1; i <= steps; ++i)
            send (from + (to - from) * i / steps, juce::ModifierKeys::leftButtonModifier);

        send (to, {});
    }

private:
    void send (juce::Point<int> p, juce::ModifierKeys mods)
    {
        auto* top = content.getTopLevelComponent();
        const auto inTop = top->getLocalPoint (&content, p).toFloat();
        time += 20;
        juce::ModifierKeys::currentModifiers = mods;
        top->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inTop, mods,
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& content;
    juce::int64 time = juce::Time::currentTimeMillis();
};

//==============================================================================
/** Sets the process-wide colour presets for one test, as an open project does, and
    clears them afterwards; `undo` is the undo manager the tests hand in. */
class ProjectGlobalsTest : public LookAndFeelTest
{
protected:
    ProjectGlobalsTest()
    {
        globalColorPresets = presets;
    }

    ~ProjectGlobalsTest() override
    {
        closeCallOuts();

        globalColorPresets = juce::ValueTree();
    }

    /** Closes the call-outs a test left open, while the rows they edit still exist. */
    static void closeCallOuts()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                box->dismiss();

        testing_support::runMessageLoopUntil ([] { return numberOfCallOutBoxes() == 0; }, 2000);
    }

    /** Fills the presets node with the given colour texts, without undo. */
    void setPresets (std::initializer_list<const char*> colours)
    {
        presets.removeAllChildren (nullptr);
        for (auto* c : colours)
            presets.appendChild (juce::ValueTree (IDs::colorPreset).setProperty (IDs::color, c, nullptr), nullptr);
    }

    juce::UndoManager undo;
    juce::ValueTree presets { IDs::colorPresets };
};
} // namespace ui_test
