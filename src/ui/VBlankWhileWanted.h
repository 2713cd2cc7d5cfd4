#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/DisplayWake.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    A display refresh at the window's vertical blank for a component that other
    threads mark as changed, attached only while it is wanted: a window with no
    vertical-blank listener lets its refresh timer sleep.

    The callback does the refresh and says whether the component wants the next
    blanks too (it found work, or the transport plays). After `idleBlanks` blanks
    in a row that did not, the refresh detaches until wake() or DisplayWake attaches
    it again; whoever marks the component changed on the message thread wakes it.
    Message thread only.
*/
class VBlankWhileWanted final : private juce::AsyncUpdater,
                                private DisplayWake::Listener
{
public:
    static constexpr int idleBlanks = 30;

    VBlankWhileWanted (juce::Component& owner, std::function<bool()> refresh);
    ~VBlankWhileWanted() override;

    /** Attaches the refresh (again) for at least `idleBlanks` blanks. */
    void wake();

    bool isAttached() const noexcept { return attachment != nullptr; }

private:
    void displayWake() override { wake(); }
    void onVBlank();
    void handleAsyncUpdate() override; // detaches, outside the attachment's own call

    juce::Component& owner;
    std::function<bool()> refresh;
    std::unique_ptr<juce::VBlankAttachment> attachment;
    int blanksUnwanted = 0;

    JUCE_DECLARE_NON_COPYABLE (VBlankWhileWanted)
};
