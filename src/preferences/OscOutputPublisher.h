#pragma once

#include "preferences/OscOutputTable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

//==============================================================================
/** The numeric IPv4 text of `host` (a dotted address or a name), or an empty text
    when it does not resolve. May wait for a name lookup: message thread only. */
juce::String resolveOscHost (const juce::String& host);

/** Fills `slots` from the `oscOutput` children of `oscOutputsNode`: every slot is
    cleared first; a child occupies the slot of its `oscOutputIndex` (children with
    a missing or out-of-range index are skipped, a later child wins a shared
    index). Hosts are resolved to numeric IPv4 texts here so that the sender never
    looks a name up; a host that does not resolve leaves the slot empty. */
void buildOscOutputSlots (const juce::ValueTree& oscOutputsNode, OscOutputTable::Slots& slots);

/** The grandMA pair named by the node's `oscUsedForMa`: the slot of the first
    output whose `oscOutputId` equals it (-1 when none matches). */
MaOutputRef findMaOutput (const juce::ValueTree& oscOutputsNode);

//==============================================================================
/**
    Keeps an OSC output table in step with an `oscOutputs` node until the OSC
    preferences page takes this over: computes the grandMA pair and publishes
    once when built, then again after every change that matters to sending
    (outputs added or removed, their address, port, prefix, index, id or blocked
    state, `oscUsedForMa`), coalesced into one asynchronous update. Renaming an
    output does not publish. Message thread only.
*/
class OscOutputPublisher : private juce::ValueTree::Listener,
                           private juce::AsyncUpdater
{
public:
    explicit OscOutputPublisher (juce::ValueTree oscOutputsNode, OscOutputTable& table = oscOutputTable);
    ~OscOutputPublisher() override;

    /** Rebuilds the staging copy from the tree and publishes it now. */
    void publishOutputTable();

    /** Recomputes the grandMA pair from `oscUsedForMa` and asks for a publication. */
    void updateMaOutput();

    /** Runs a publication that was asked for, if any, at once. */
    void flushPendingPublication() { handleUpdateNowIfNeeded(); }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;
    void handleAsyncUpdate() override;

    juce::ValueTree outputs;
    OscOutputTable& table;
    std::unique_ptr<OscOutputTable::Slots> stagingSlots;

    JUCE_DECLARE_NON_COPYABLE (OscOutputPublisher)
};
