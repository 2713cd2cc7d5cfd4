/*
 * Counts consecutive blanks without work and drops the attachment through an async message,
 * because onVBlank() runs inside the attachment's own callback.
 */
#include "ui/VBlankWhileWanted.h"

VBlankWhileWanted::VBlankWhileWanted (juce::Component& c, std::function<bool()> refreshToUse)
    : owner (c), refresh (std::move (refreshToUse))
{
    DisplayWake::add (*this);
    wake();
}

VBlankWhileWanted::~VBlankWhileWanted()
{
    cancelPendingUpdate();
    DisplayWake::remove (*this);
}

void VBlankWhileWanted::wake()
{
    blanksUnwanted = 0;
    cancelPendingUpdate();

    if (attachment == nullptr)
        attachment = std::make_unique<juce::VBlankAttachment> (&owner, [this] { onVBlank(); });
}

void VBlankWhileWanted::onVBlank()
{
    if (refresh())
        blanksUnwanted = 0;
    else if (++blanksUnwanted == idleBlanks)
        triggerAsyncUpdate();
}

void VBlankWhileWanted::handleAsyncUpdate()
{
    // Checked again because a blank that found work after the message was posted resets the count.
    if (blanksUnwanted >= idleBlanks)
        attachment.reset();
}
