/*
 * Keeps the opened outputs in step with the project's nodes and hands midiOutputLock back and
 * forth between two threads. The message thread changes the list only inside reconfigure(), while
 * the event thread calls tryAcquireForSending() each pass and then looks outputs up by name. The
 * event thread keeps the lock between passes, so a change depends on the raised flag to get it.
 */
#include "engine/MidiOutputSet.h"

#include "engine/WakeWord.h"
#include "engine/MidiOutputPortFactory.h"
#include "model/Identifiers.h"

std::mutex midiOutputLock;
std::atomic<bool> midiOutputsReconfiguring { false };

MidiOutputSet::MidiOutputSet (SchedulerClock& schedulerClock)
    : clock (schedulerClock)
{
}

MidiOutputSet::~MidiOutputSet()
{
    reconfigure ([this]
    {
        // Closed from the back, so no remaining entry has to move.
        while (! openMidiOutputs.empty())
            closeAt (openMidiOutputs.size() - 1);
    });
}

//==============================================================================
template <typename Change>
void MidiOutputSet::reconfigure (Change&& change)
{
    // Raised before waiting for the lock: the event thread unlocks only on seeing the flag, so
    // without it the wait below might not end.
    midiOutputsReconfiguring.exchange (true);
    wakeEventThreads(); // the event thread gives the lock up in its next pass

    {
        const std::lock_guard<std::mutex> lock (midiOutputLock);
        change();
    }

    // Lowered after the inner scope has unlocked, so the woken event thread's try_lock does not
    // meet a lock still held here.
    midiOutputsReconfiguring.exchange (false);
    wakeEventThreads(); // and takes it again
}

void MidiOutputSet::openAndAppend (const juce::String& identifier)
{
    std::unique_ptr<ScheduledMidiOutput> output;

    if (auto port = MidiOutputPortFactory::open (identifier))
    {
        output = std::make_unique<ScheduledMidiOutput> (std::move (port), clock);
        output->startSender();
    }

    // Still null when the device did not open, which is why every walk over the list tests its
    // entries.
    openMidiOutputs.push_back (std::move (output));
}

void MidiOutputSet::closeAt (std::size_t index)
{
    // Taken out of the list before the erase, which would otherwise destroy the output before its
    // sender is stopped.
    auto output = std::move (openMidiOutputs[index]);
    openMidiOutputs.erase (openMidiOutputs.begin() + (std::ptrdiff_t) index);

    if (output != nullptr)
        output->stopSender(); // the port closes when `output` goes, after its sender
}

//==============================================================================
void MidiOutputSet::outputAdded (const juce::ValueTree& midiOutputNode)
{
    const auto identifier = midiOutputNode[IDs::midijuceIdentifier].toString();

    reconfigure ([&]
    {
        // The return leaves only the lambda; reconfigure() still unlocks and lowers the flag.
        for (const auto& output : openMidiOutputs)
            if (output != nullptr && output->getIdentifier() == identifier)
                return;

        openAndAppend (identifier);
    });
}

void MidiOutputSet::identifierChanged (const juce::ValueTree& midiOutputNode)
{
    const auto name = midiOutputNode[IDs::name].toString();
    const auto identifier = midiOutputNode[IDs::midijuceIdentifier].toString();

    reconfigure ([&]
    {
        for (std::size_t i = 0; i < openMidiOutputs.size(); ++i)
        {
            const auto& output = openMidiOutputs[i];

            // The node already holds the new identifier, so the output to replace is found by
            // name. The break below matters too, as closeAt() shifts the entries and leaves
            // `output` dangling.
            if (output != nullptr && output->getName() == name && output->getIdentifier() != identifier)
            {
                closeAt (i);
                break;
            }
        }

        openAndAppend (identifier);
    });
}

void MidiOutputSet::outputRemoved (const juce::ValueTree& midiOutputNode)
{
    const auto identifier = midiOutputNode[IDs::midijuceIdentifier].toString();

    if (identifier.isEmpty())
        return;

    reconfigure ([&]
    {
        // Walks backwards because closeAt() erases: with three entries it visits 2, 1, 0, and an
        // erase moves only entries already seen. The test comes before the decrement takes effect,
        // so an empty list ends at once.
        for (auto i = openMidiOutputs.size(); i-- > 0;)
        {
            const auto& output = openMidiOutputs[i];

            if (output != nullptr && output->getIdentifier() == identifier)
                closeAt (i);
        }
    });
}

//==============================================================================
bool MidiOutputSet::tryAcquireForSending() noexcept
{
    if (midiOutputsReconfiguring.load())
    {
        if (eventThreadHoldsLock)
        {
            midiOutputLock.unlock();
            eventThreadHoldsLock = false;
        }

        return false;
    }

    // Tried only when not already held, since try_lock on a std::mutex the same thread owns is
    // undefined.
    if (! eventThreadHoldsLock)
        eventThreadHoldsLock = midiOutputLock.try_lock();

    return eventThreadHoldsLock;
}

void MidiOutputSet::releaseForSending() noexcept
{
    // Must run on the thread that took the lock, as a std::mutex may be unlocked only by its
    // owner.
    if (eventThreadHoldsLock)
    {
        midiOutputLock.unlock();
        eventThreadHoldsLock = false;
    }
}

ScheduledMidiOutput* MidiOutputSet::findOutput (const juce::String& name) const noexcept
{
    for (const auto& output : openMidiOutputs)
        if (output != nullptr && output->getName() == name)
            return output.get();

    return nullptr;
}
