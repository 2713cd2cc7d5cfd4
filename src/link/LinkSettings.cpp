/*
 * Moves a machine's main/backup settings between a `LinkSettings` value and a preferences tree,
 * and parses the address text that names a main. Reading starts from a default-constructed value,
 * so a property that fails its check leaves its own default and does not disturb the others.
 * Reader and writer share the property names, the role names and the output name table, so a
 * change to a stored form has to be made on both sides. `fromPreferences` runs the same address
 * parser that other callers get, but drops its error text.
 */
#include "link/LinkSettings.h"

#include <algorithm>

namespace
{
// Properties of the preferences' "Settings" tree.
const juce::Identifier linkRoleProperty { "linkRole" };
const juce::Identifier linkMainAddressProperty { "linkMainAddress" };
const juce::Identifier linkPortProperty { "linkPort" };
const juce::Identifier linkKeyFileProperty { "linkKeyFile" };
const juce::Identifier linkTakeoverMsProperty { "linkTakeoverMs" };
const juce::Identifier linkAlwaysOutputsProperty { "linkAlwaysOutputs" };
const juce::Identifier linkAutoTakeoverProperty { "linkAutoTakeover" };
const juce::Identifier linkUnreachableProperty { "linkUnreachable" };
const juce::Identifier linkTakeOverNoteProperty { "linkTakeOverNote" };
const juce::Identifier linkHandOverNoteProperty { "linkHandOverNote" };

/** "CHANNEL:NOTE" (channel 0 for any) or "NOTE"; anything else binds no note. */
LinkSettings::MidiNote readLinkMidiNote (const juce::var& value)
{
    const auto text = value.toString().trim();
    // Without a colon the channel is 0 and the whole text is the note: "60" gives channel 0, note
    // 60, while "10:60" gives channel 10, note 60.
    const auto channelText = text.containsChar (':') ? text.upToFirstOccurrenceOf (":", false, false).trim() : juce::String ("0");
    const auto noteText = text.fromLastOccurrenceOf (":", false, false).trim();
    // `getIntValue` reads text without digits as 0, so "abc" would bind note 0 without this test.
    // The digit test also refuses a minus sign, and three digits cannot overflow an int.
    const auto isNumber = [] (const juce::String& t) { return t.isNotEmpty() && t.length() <= 3 && t.containsOnly ("0123456789"); };

    if (! isNumber (channelText) || ! isNumber (noteText))
        return {};

    const auto channel = channelText.getIntValue(), note = noteText.getIntValue();
    // Only the upper bounds need a test, since a minus sign was refused above. "17:60" and "1:128"
    // both give the unbound note.
    return channel <= 16 && note <= 127 ? LinkSettings::MidiNote { channel, note } : LinkSettings::MidiNote {};
}

juce::String writeLinkMidiNote (const LinkSettings::MidiNote& note)
{
    // An unbound note is stored as empty text, which the reader refuses as a number and so turns
    // back into the unbound default.
    return note.note < 0 ? juce::String() : juce::String (note.channel) + ":" + juce::String (note.note);
}

struct OutputKindName
{
    LinkOutputKind kind;
    const char* name;
};

// Serves both reading and writing. The names are what preferences hold, so renaming one makes the
// reader skip values already stored, and a kind without a row here is neither saved nor loaded.
constexpr OutputKindName outputKindNames[] {
    { LinkOutputKind::osc, "osc" },
    { LinkOutputKind::midi, "midi" },
    { LinkOutputKind::midiTimecode, "midiTimecode" },
    { LinkOutputKind::artNetTimecode, "artNetTimecode" },
    { LinkOutputKind::tcNet, "tcNet" },
    { LinkOutputKind::switcherCuts, "switcherCuts" },
};

bool isValidLinkPort (int port)
{
    // Refusing 0 also catches text without a number, which `getIntValue` turns into 0.
    return port >= 1 && port <= 65535;
}

/** Host names and IPv4 addresses: letters, digits, dots and hyphens, not starting with a hyphen. */
bool isLinkHostName (const juce::String& host)
{
    return host.isNotEmpty() && ! host.startsWithChar ('-') && host.length() <= 253
           && host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
}

bool isLinkIpv6Address (const juce::String& host)
{
    // 45 characters is the longest text form of an IPv6 address, the one ending in a dotted IPv4
    // part, hence the dots. The colon is required so that a plain name such as "cafe" does not
    // pass.
    return host.containsChar (':') && host.length() <= 45 && host.containsOnly ("0123456789abcdefABCDEF:.");
}
} // namespace

bool LinkSettings::sendsAlwaysOnBackup (LinkOutputKind kind) const
{
    return std::find (alwaysOnBackup.begin(), alwaysOnBackup.end(), kind) != alwaysOnBackup.end();
}

juce::String getMachineRoleName (MachineRole role)
{
    switch (role)
    {
        case MachineRole::standAlone: return "standAlone";
        case MachineRole::main: return "main";
        case MachineRole::backup: return "backup";
    }
    return "standAlone";
}

LinkSettings LinkSettings::fromPreferences (const juce::ValueTree& settings)
{
    LinkSettings s;
    const auto role = settings[linkRoleProperty].toString();
    // `standAlone` is not tried because it is the default that a missing or unknown role keeps.
    for (auto candidate : { MachineRole::main, MachineRole::backup })
        if (role == getMachineRoleName (candidate))
            s.role = candidate;

    juce::String problem;
    juce::String host;
    // Preset because the parser leaves the port alone when the address names none.
    int mainPort = defaultLinkPort;
    if (parseLinkAddress (settings[linkMainAddressProperty].toString(), host, mainPort, problem))
    {
        s.mainHost = host;
        s.mainPort = mainPort;
    }

    // Going through text accepts a port stored as a number or as a string. Out of range means the
    // default, not the nearest bound.
    const auto port = settings.getProperty (linkPortProperty, defaultLinkPort).toString().getIntValue();
    s.port = isValidLinkPort (port) ? port : defaultLinkPort;
    s.keyFile = settings[linkKeyFileProperty].toString();

    // A missing property would read as 0 and be clamped to 100 instead of keeping the default 300.
    // A stored 50 becomes 100, and 9000 becomes 5000.
    if (settings.hasProperty (linkTakeoverMsProperty))
        s.takeoverMs = juce::jlimit (minTakeoverMs, maxTakeoverMs, settings[linkTakeoverMsProperty].toString().getIntValue());

    // Only "0" switches this off; empty or unknown text leaves it on. The next setting works the
    // other way round and needs its exact word to be on.
    if (settings.hasProperty (linkAutoTakeoverProperty))
        s.autoTakeover = settings[linkAutoTakeoverProperty].toString().trim() != "0";
    s.takeOverUnreachable = settings[linkUnreachableProperty].toString().trim() == "takeOver";

    s.takeOverNote = readLinkMidiNote (settings[linkTakeOverNoteProperty]);
    s.handOverNote = readLinkMidiNote (settings[linkHandOverNoteProperty]);

    // Unknown and empty names match no row and are skipped, and a repeated name is added once.
    for (const auto& name : juce::StringArray::fromTokens (settings[linkAlwaysOutputsProperty].toString(), ",", {}))
        for (const auto& known : outputKindNames)
            if (name.trim() == known.name && ! s.sendsAlwaysOnBackup (known.kind))
                s.alwaysOnBackup.push_back (known.kind);
    // Equality compares the vectors element by element, so without the sort "midi,osc" and
    // "osc,midi" would load as different settings.
    std::sort (s.alwaysOnBackup.begin(), s.alwaysOnBackup.end());
    return s;
}

void LinkSettings::storeInPreferences (juce::ValueTree& settings) const
{
    settings.setProperty (linkRoleProperty, getMachineRoleName (role), nullptr);
    // The brackets keep the port apart from an IPv6 host: "fe80::1:7000" would be read back as one
    // address without a port. An empty host is stored as empty text, not as a lone ":port".
    settings.setProperty (linkMainAddressProperty,
                          mainHost.isEmpty() ? juce::String()
                                             : (mainHost.containsChar (':') ? "[" + mainHost + "]" : mainHost) + ":" + juce::String (mainPort),
                          nullptr);
    settings.setProperty (linkPortProperty, port, nullptr);
    settings.setProperty (linkKeyFileProperty, keyFile, nullptr);
    // The field is public and can hold any number, so the bounds are applied on the way out too.
    settings.setProperty (linkTakeoverMsProperty, juce::jlimit (minTakeoverMs, maxTakeoverMs, takeoverMs), nullptr);

    settings.setProperty (linkAutoTakeoverProperty, autoTakeover ? 1 : 0, nullptr);
    settings.setProperty (linkUnreachableProperty, takeOverUnreachable ? "takeOver" : "hold", nullptr);
    settings.setProperty (linkTakeOverNoteProperty, writeLinkMidiNote (takeOverNote), nullptr);
    settings.setProperty (linkHandOverNoteProperty, writeLinkMidiNote (handOverNote), nullptr);

    juce::StringArray names;
    // Walking the table instead of the vector writes the names in table order, whatever order the
    // vector has.
    for (const auto& known : outputKindNames)
        if (sendsAlwaysOnBackup (known.kind))
            names.add (known.name);
    settings.setProperty (linkAlwaysOutputsProperty, names.joinIntoString (","), nullptr);
}

// On failure `host` and `port` keep what they held, because both are assigned only after every
// check that could refuse the text. On success `problem` is left untouched.
bool parseLinkAddress (const juce::String& text, juce::String& host, int& port, juce::String& problem)
{
    const auto address = text.trim();
    juce::String hostPart, portPart;
    bool hasPort = false;

    if (address.isEmpty())
    {
        problem = "the main's address is empty";
        return false;
    }

    if (address.startsWithChar ('['))
    {
        const auto close = address.indexOfChar (']');
        if (close < 0)
        {
            problem = "'" + address + "' opens a bracket it does not close";
            return false;
        }
        hostPart = address.substring (1, close);
        const auto after = address.substring (close + 1);
        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
            {
                problem = "'" + address + "' has something other than a port after its address";
                return false;
            }
            // Set even when nothing follows the colon, so "[::1]:" is refused for its empty port
            // instead of passing as an address without one.
            hasPort = true;
            portPart = after.substring (1);
        }
        if (! isLinkIpv6Address (hostPart))
        {
            problem = "'" + hostPart + "' is not an IPv6 address";
            return false;
        }
    }
    else if (address.indexOfChar (':') != address.lastIndexOfChar (':'))
    {
        // Two colons or more without brackets: an IPv6 address without a port.
        hostPart = address;
        if (! isLinkIpv6Address (hostPart))
        {
            problem = "'" + hostPart + "' is not an IPv6 address";
            return false;
        }
    }
    else
    {
        // At most one colon is left here: "main:7000" splits into "main" and "7000", and ":7000"
        // fails on its empty host.
        hasPort = address.containsChar (':');
        hostPart = hasPort ? address.upToFirstOccurrenceOf (":", false, false) : address;
        portPart = hasPort ? address.fromFirstOccurrenceOf (":", false, false) : juce::String();
        if (! isLinkHostName (hostPart))
        {
            problem = "'" + hostPart + "' is not a host name or address";
            return false;
        }
    }

    if (hasPort)
    {
        // Five digits cannot overflow, and the range check then refuses values such as 99999.
        const bool digits = portPart.isNotEmpty() && portPart.length() <= 5 && portPart.containsOnly ("0123456789");
        if (! digits || ! isValidLinkPort (portPart.getIntValue()))
        {
            problem = "'" + portPart + "' is not a port (1-65535)";
            return false;
        }
        port = portPart.getIntValue();
    }

    // The host is handed over without brackets, so `storeInPreferences` has to add them again.
    host = hostPart;
    return true;
}
