/*
 * Turns the tree of OSC outputs into the slot table used for sending. Listener callbacks only ask
 * for an asynchronous update, so a burst of edits ends in one rebuild: hosts are resolved, the
 * staging slots refilled and the table given a copy. The grandMA pair is set in the table before
 * that, because each publication copies the pair the table holds at that moment.
 */
#include "preferences/OscOutputPublisher.h"

#include "model/Identifiers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

juce::String resolveOscHost (const juce::String& host)
{
    const auto text = host.trim();

    if (text.isEmpty())
        return {};

    // Dotted numbers are read as decimal parts, as everywhere else in the program
    // (the system's resolver would read "010" as octal and "10.1" as 10.0.0.1).
    if (text.containsOnly ("0123456789."))
    {
        // Empty parts are kept, so "1..2.3" yields four parts and is refused in the loop below,
        // while "10.1" already fails on the count.
        const auto parts = juce::StringArray::fromTokens (text, ".", {});

        if (parts.size() != 4)
            return {};

        juce::StringArray decimal;

        for (const auto& part : parts)
        {
            if (part.isEmpty() || part.length() > 3 || part.getIntValue() > 255)
                return {};

            decimal.add (juce::String (part.getIntValue()));
        }

        return decimal.joinIntoString (".");
    }

    // AF_INET keeps IPv6 results out, as the slots hold IPv4 texts; naming the datagram type
    // avoids the same address once per socket type.
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;

    addrinfo* found = nullptr;

    if (getaddrinfo (text.toRawUTF8(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};

    juce::String result;

    for (auto* entry = found; entry != nullptr; entry = entry->ai_next)
    {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;

        char buffer[INET_ADDRSTRLEN] {};

        if (inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (entry->ai_addr)->sin_addr,
                       buffer, sizeof (buffer)) != nullptr)
        {
            result = juce::String (buffer);
            break;
        }
    }

    // The result holds its own copy of the text, so the list can go.
    freeaddrinfo (found);
    return result;
}

void buildOscOutputSlots (const juce::ValueTree& oscOutputsNode, OscOutputTable::Slots& slots)
{
    // Clearing first empties the slots of outputs that were removed or moved to another index.
    slots.fill ({});

    for (const auto& output : oscOutputsNode)
    {
        if (! output.hasType (IDs::oscOutput))
            continue;

        const int index = output.hasProperty (IDs::oscOutputIndex) ? (int) output[IDs::oscOutputIndex] : -1;

        if (index < 0 || index >= OscOutputTable::numSlots)
            continue;

        auto& slot = slots[(size_t) index];
        // Each field is written again, so a later output with the same index replaces the earlier
        // one whole, even when its own host does not resolve.
        slot.host = resolveOscHost (output[IDs::oscIp].toString());
        slot.port = (std::uint16_t) (int) output[IDs::oscPort];
        slot.prefix = output[IDs::oscPrefix].toString();
        slot.outputId = (std::uint16_t) (int) output[IDs::oscOutputId];
        slot.blocked = (int) output[IDs::oscOutputBlocked] != 0;
    }
}

MaOutputRef findMaOutput (const juce::ValueTree& oscOutputsNode)
{
    const auto used = oscOutputsNode[IDs::oscUsedForMa];
    // The id is kept even when no output matches; only the slot stays -1.
    MaOutputRef ref { -1, (std::int32_t) (int) used };

    // Missing names no output, also not one whose id is missing too.
    if (used.isVoid())
        return ref;

    for (const auto& output : oscOutputsNode)
    {
        if (output.hasType (IDs::oscOutput) && output[IDs::oscOutputId] == used)
        {
            ref.slotIndex = output.hasProperty (IDs::oscOutputIndex) ? (int) output[IDs::oscOutputIndex] : -1;
            break;
        }
    }

    return ref;
}

//==============================================================================
OscOutputPublisher::OscOutputPublisher (juce::ValueTree oscOutputsNode, OscOutputTable& t)
    : outputs (std::move (oscOutputsNode)), table (t), stagingSlots (std::make_unique<OscOutputTable::Slots>())
{
    table.setMaOutput (findMaOutput (outputs));
    publishOutputTable();
    outputs.addListener (this);
}

OscOutputPublisher::~OscOutputPublisher()
{
    outputs.removeListener (this);
    // An update still queued must not reach a destroyed object.
    cancelPendingUpdate();
}

void OscOutputPublisher::publishOutputTable()
{
    // A queued update would only repeat this work, so a direct call absorbs it.
    cancelPendingUpdate();
    buildOscOutputSlots (outputs, *stagingSlots);
    table.publish (*stagingSlots);
}

void OscOutputPublisher::updateMaOutput()
{
    table.setMaOutput (findMaOutput (outputs));
    triggerAsyncUpdate();
}

void OscOutputPublisher::handleAsyncUpdate()
{
    publishOutputTable();
}

void OscOutputPublisher::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    if (node == outputs)
    {
        if (property == IDs::oscUsedForMa)
            updateMaOutput();

        return;
    }

    if (node.getParent() != outputs || ! node.hasType (IDs::oscOutput))
        return;

    // A change to a property outside this list, such as the name, costs no host lookup and no
    // publication.
    if (property == IDs::oscIp || property == IDs::oscPort || property == IDs::oscPrefix
        || property == IDs::oscOutputIndex || property == IDs::oscOutputId || property == IDs::oscOutputBlocked)
        triggerAsyncUpdate();
}

void OscOutputPublisher::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (parent == outputs)
        triggerAsyncUpdate();
}

void OscOutputPublisher::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == outputs)
        triggerAsyncUpdate();
}

void OscOutputPublisher::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // The later of two outputs that share an index wins its slot.
    if (parent == outputs)
        triggerAsyncUpdate();
}

// The handle now refers to another node, so the pair and all slots may differ.
void OscOutputPublisher::valueTreeRedirected (juce::ValueTree&)
{
    table.setMaOutput (findMaOutput (outputs));
    triggerAsyncUpdate();
}
