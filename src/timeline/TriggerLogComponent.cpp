/*
 * Draws the trigger log as a list with one component per ring slot. A poll runs takeChanges, which
 * acts when the ring requests a layout or an earlier copy was missed: it refreshes the entries'
 * copies, sizes the list, places the entries and scrolls if the view was at the bottom. Painting
 * and layout use only these copies, not the ring's records. clear() hides the list, and the next
 * takeChanges that has work shows it again.
 */
#include "timeline/TriggerLogComponent.h"

#include "timeline/TriggerLogFont.h"

namespace
{
const juce::Colour headerTextColour (0xffb4b4b4);

// Everything but float32 and int32 gets the string colour, as with the label below; paint leaves
// out other types before it calls either.
juce::Colour argumentColour (char type)
{
    if (type == juce::OSCTypes::float32)
        return juce::Colour (0xff8a2be2);

    return type == juce::OSCTypes::int32 ? juce::Colour (0xffee82ee) : juce::Colour (0xff800080);
}

const char* argumentLabel (char type)
{
    if (type == juce::OSCTypes::float32)
        return "FLT";

    return type == juce::OSCTypes::int32 ? "INT" : "STR";
}

juce::Font monoFont()
{
    return juce::Font (getTriggerLogMonoTypeface()).withHeight (14.0f);
}
} // namespace

//==============================================================================
SingleTriggerLogComponent::SingleTriggerLogComponent()
{
    setOpaque (true);
}

SingleTriggerLogComponent::~SingleTriggerLogComponent() = default;

juce::String SingleTriggerLogComponent::formatTimeOfDay (std::int64_t timeMs)
{
    const juce::Time local (timeMs);
    // Hours and minutes depend on the time zone and come from the local time, while seconds and
    // milliseconds are taken straight from timeMs: 3725042 gives 3725 % 60 = 5 and 42, so the text
    // ends in ":05.042".
    return juce::String::formatted ("%02d:%02d:%02d.%03d", local.getHours(), local.getMinutes(),
                                    (int) ((timeMs / 1000) % 60), (int) (timeMs % 1000));
}

void SingleTriggerLogComponent::paint (juce::Graphics& g)
{
    if (! used || ! hasCopy)
        return;

    const auto width = getWidth();
    const bool isMidi = data.kind == MessageData::Kind::midi;

    // The text is formatted again only when the timestamp differs, so repaints of the same message
    // reuse it.
    if (data.timeMs != timeTextMs)
    {
        timeText = formatTimeOfDay (data.timeMs);
        timeTextMs = data.timeMs;
    }

    g.fillAll (juce::Colour (0xff0f0f14));

    // Header: kind, source and time.
    g.setFont (juce::Font (11.0f));
    g.setColour (headerTextColour);
    g.drawText (isMidi ? "MIDI" : "OSC", 25, 2, 30, 20, juce::Justification::centredLeft, true);
    // Ends at width - 90, which leaves a gap before the time text that starts at width - 80 or
    // width - 83.
    g.drawText (data.source, 70, 2, width - 160, 20, juce::Justification::centredLeft, true);
    g.drawText (timeText, isMidi ? width - 80 : width - 83, 2, 75, 20, juce::Justification::centredRight, true);

    // Direction: received points left (green when acted on, orange when not), sent right.
    juce::Path arrow;

    if (data.isInput)
    {
        arrow.addArrow ({ 20.0f, 12.0f, 5.0f, 12.0f }, 1.0f, 6.0f, 4.0f);
        g.setColour (data.handled ? juce::Colour (0xff90ee90) : juce::Colour (0xffffa500));
    }
    else
    {
        arrow.addArrow ({ 5.0f, 12.0f, 20.0f, 12.0f }, 1.0f, 6.0f, 4.0f);
        g.setColour (headerTextColour);
    }

    g.fillPath (arrow);

    if (isMidi)
    {
        g.setColour (juce::Colours::white);
        g.setFont (monoFont());
        g.drawText (data.midiMessage != nullptr ? data.midiMessage->getDescription() : juce::String(),
                    10, 25, width - 20, 25, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setFont (juce::Font (12.0f));

        for (int i = 0; i < (int) data.oscArguments.size(); ++i)
        {
            const auto& argument = data.oscArguments[(size_t) i];
            // The row follows from the argument's index, so the third one sits at y = 95. An
            // argument skipped below therefore leaves its row empty, and the later ones do not
            // move up.
            const int y = 55 + 20 * i;

            if (argument.type != juce::OSCTypes::float32 && argument.type != juce::OSCTypes::int32
                && argument.type != juce::OSCTypes::string)
                continue;

            g.setColour (argumentColour (argument.type));
            g.fillRoundedRectangle (5.0f, (float) (y + 3), 40.0f, 16.0f, 6.0f);
            g.setColour (juce::Colours::white);
            g.drawText (argumentLabel (argument.type), 5, y, 40, 20, juce::Justification::centred, false);
            g.drawText (argument.text, 60, y - 1, width - 80, 20, juce::Justification::centredLeft, true);
        }

        g.setColour (juce::Colours::white);
        g.setFont (monoFont());
        g.drawText (data.oscAddress, 10, 25, width - 20, 25, juce::Justification::centredLeft, true);
    }

    g.setColour (juce::Colour (0xff1e1e28));
    g.drawLine (0.0f, 0.0f, (float) width, 0.0f);
    g.drawLine (0.0f, (float) getHeight(), (float) width, (float) getHeight());
}

//==============================================================================
TriggerLogComponent::TriggerLogComponent (TriggerLog& l, juce::Viewport& v, const std::atomic<int>& transportToUse)
    : log (l), viewport (v), transport (transportToUse)
{
    // An entry's index is its ring slot for good. Entries start hidden until resized() places
    // them.
    for (auto& entry : entries)
    {
        entry = std::make_unique<SingleTriggerLogComponent>();
        addChildComponent (*entry);
    }

    setOpaque (true);
}

TriggerLogComponent::~TriggerLogComponent() = default;

void TriggerLogComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

bool TriggerLogComponent::refreshCopies()
{
    bool missed = false;
    TriggerLogRecord record;

    for (int i = 0; i < TriggerLogRing::capacity; ++i)
    {
        auto& entry = *entries[(size_t) i];
        std::uint64_t version = 0;

        if (log.ring.read (i, record, version))
        {
            // An equal version means the copy is current, which saves unpacking and repainting.
            // hasCopy is tested as well because copiedVersion is 0 before any copy was taken.
            if (! entry.hasCopy || version != entry.copiedVersion)
            {
                entry.data.unpack (record);
                entry.copiedVersion = version;
                entry.hasCopy = true;
                entry.repaint();
            }

            // Set even when the version is unchanged, since clear() or an earlier pass may have
            // reset it.
            entry.used = true;
        }
        else if (log.ring.isUsed (i))
        {
            // A writer kept the record busy through every try: show what was copied
            // before, if anything, and look again next tick.
            entry.used = entry.hasCopy;
            missed = true;
        }
        else
        {
            // The copy itself stays; the entry is only left out of the layout.
            entry.used = false;
        }
    }

    return missed;
}

void TriggerLogComponent::resized()
{
    // While the ring is being cleared the present placement is left alone.
    if (log.ring.isClearing())
        return;

    for (int i = 0; i < TriggerLogRing::capacity; ++i)
    {
        const auto& entry = *entries[(size_t) i];
        // Times and heights come from the copies, so the layout fits what paint draws even if a
        // writer has since changed the ring.
        views[(size_t) i] = { entry.used, entry.data.timeMs, entry.data.entryHeight };
    }

    std::int32_t height = 0;
    // Fills `placements` and `height`; only the first `shown` placements are valid.
    const int shown = TriggerLogRing::layOut (views, placements, height);
    std::array<bool, TriggerLogRing::capacity> placed {};

    for (int k = 0; k < shown; ++k)
    {
        const auto& p = placements[(size_t) k];
        auto& entry = *entries[(size_t) p.slot];
        entry.setBounds (0, p.y, getWidth(), entry.data.entryHeight);
        entry.setVisible (true);
        placed[(size_t) p.slot] = true;
    }

    // Entries without a placement may still be visible from an earlier layout.
    for (int i = 0; i < TriggerLogRing::capacity; ++i)
        if (! placed[(size_t) i])
            entries[(size_t) i]->setVisible (false);

    laidOutHeight = height;
}

bool TriggerLogComponent::pollDisplay()
{
    // Called before the transport is looked at, so the changes are taken whether or not it is
    // playing.
    const bool changed = takeChanges();
    return changed || transport.load() == 0;
}

bool TriggerLogComponent::takeChanges()
{
    // The request is taken before the records are copied, so one raised during the copying is left
    // for the next poll. retryCopies brings the work back without a request when a slot was
    // missed.
    if (! log.ring.takeLayoutRequest() && ! retryCopies)
        return false;

    // Must be measured before the height changes. With a list 1000 high and a view of 300,
    // position 695 gives 995 >= 990 and follows the newest entry, while 680 gives 980 and the view
    // stays put.
    const bool followBottom = viewport.getViewHeight() + viewport.getViewPositionY() >= getHeight() - 10;

    retryCopies = refreshCopies();

    // The height of the copies just taken: the ring's total once every writer is done.
    std::int32_t height = 0;

    for (int i = 0; i < TriggerLogRing::capacity; ++i)
        if (entries[(size_t) i]->used)
            height += entries[(size_t) i]->data.entryHeight + TriggerLogRing::entryGap;

    // A first size lets the viewport decide on its vertical scroll bar.
    setBounds (getX(), getY(), juce::jmax (0, viewport.getWidth() - 12), height);
    // The bar's visibility is known only after the sizing above, so the final width is set in a
    // second step: a 400 px viewport with an 8 px bar gives 392, without a bar 400.
    const int scrollBar = viewport.isVerticalScrollBarShown() && viewport.getVerticalScrollBar().isVisible()
                              ? viewport.getScrollBarThickness() : 0;
    setBounds (getX(), getY(), viewport.getWidth() - scrollBar, height);
    // JUCE calls resized() from setBounds only when the size changes. New messages can replace old
    // ones at the same total height, so the layout is run explicitly.
    resized();

    // A list shorter than the view would give a negative position, hence the 0.
    if (followBottom)
        viewport.setViewPosition (0, juce::jmax (0, getHeight() - viewport.getViewHeight()));

    // Undoes the hiding done by clear().
    setVisible (true);
    return true;
}

void TriggerLogComponent::clear()
{
    // Hidden first, so the old entries are not shown while the log is already empty.
    setVisible (false);
    log.clear(); // waits only for writers on other threads that are inside an append

    for (auto& entry : entries)
        entry->used = false;
}
