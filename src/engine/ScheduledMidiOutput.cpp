/*
 * Couples an opened MIDI port to a sender thread, so that callers only queue and the device is
 * driven from one place. Queued messages pass through the sender's ring to the callback given in
 * the constructor, which picks the port call for each. Queuing is refused until startSender has
 * run and again after stopSender.
 */
#include "engine/ScheduledMidiOutput.h"

#include <juce_core/juce_core.h>

// The name and identifier come from `port` because `openedPort` is already moved from; `port` is
// declared first, so it is ready.
ScheduledMidiOutput::ScheduledMidiOutput (std::unique_ptr<MidiOutputPort> openedPort, SchedulerClock& clock)
    : port (std::move (openedPort)),
      name (port->getName()),
      identifier (port->getIdentifier()),
      sender ((juce::SystemStats::getJUCEVersion() + ": MIDI Out").toStdString(),
              [device = port.get(), &clock, ahead = port->takesQuarterFramesAhead()] (const juce::MidiMessage& message,
                                                                                        double dueMs)
              {
                  if (ahead && message.isQuarterFrame())
                      device->sendQuarterFrameAhead (message, clock.toMonotonicMs (dueMs));
                  else
                      device->sendMessageDue (message, clock.toMonotonicMs (dueMs));
              },
              clock,
              decltype (sender)::defaultCapacity,
              // MIDI timecode's quarter frames come every few milliseconds and are
              // read as a run: they sleep all the way to their due time, or go to a
              // port that places them at it ahead of that time.
              [] (const juce::MidiMessage& message) { return ! message.isQuarterFrame(); },
              port->takesQuarterFramesAhead()
                  ? +[] (const juce::MidiMessage& message) { return message.isQuarterFrame() ? quarterFrameLeadMs : 0.0; }
                  : decltype (sender)::SendsAheadBy {})
{
}

ScheduledMidiOutput::~ScheduledMidiOutput()
{
    // The join lets a send in progress finish while the port still exists.
    sender.stop();
}

void ScheduledMidiOutput::startSender() { sender.start(); }
void ScheduledMidiOutput::stopSender()  { sender.stop(); }

bool ScheduledMidiOutput::queueMessage (double dueMs, const juce::MidiMessage& message)
{
    return sender.queue (dueMs, message);
}

int ScheduledMidiOutput::queueMessages (const double* dueMs, const juce::MidiMessage* messages, int count)
{
    // A negative count would turn into a huge std::size_t, so it queues nothing.
    return count > 0 ? (int) sender.queueRun (dueMs, messages, (std::size_t) count) : 0;
}

bool ScheduledMidiOutput::sendMessageNow (const juce::MidiMessage& message)
{
    return sender.queue (sender.nowMs(), message);
}
