/*
 * Turns the stored trigger nodes of a track or item into typed action lists, so that firing needs
 * no tree lookups or text parsing. Each child is sorted twice, by moment into a list index and by
 * type into the OSC, MIDI or special lists. Entries are appended in child order to whatever the
 * record already holds; nothing is cleared first.
 */
#include "tracks/TriggerInfo.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

#include <limits>

void compileTriggerInfo (TriggerInfo& record, const juce::ValueTree& triggersNode, const juce::String& trackName)
{
    for (const auto& action : triggersNode)
    {
        const int moment = readStoredInt (action.getProperty (IDs::triggerMoment), 0);

        // The fallback 0 lies outside the range, so an action without a moment is skipped here,
        // before the subtraction below could wrap to a huge index. Moment 8 passes and gives index
        // 7.
        if (moment < 1 || moment > TriggerInfo::numMoments)
            continue;

        const auto index = (size_t) (moment - 1);
        const int conditions = readStoredInt (action.getProperty (IDs::triggerConditions), 0);

        switch (readStoredInt (action.getProperty (IDs::triggerType), 0))
        {
            case 2:
            {
                OscTriggerAction entry;
                const auto text = sanitizeUtf8 (action.getProperty (IDs::oscMessage).toString());
                entry.message = text.replace ("$trackname", sanitizeUtf8 (trackName));
                // The template gets the text with "$trackname" still in it and the name
                // separately, not the display string built above.
                entry.parsed = compileOscMessageTemplate (text, trackName);
                // The bounds are those of the narrow field types, which the casts rely on.
                entry.outputIndex = (juce::uint8) readStoredInt (action.getProperty (IDs::oscOutputIndex), 0, 0, 255);
                entry.outputId = (juce::int16) readStoredInt (action.getProperty (IDs::oscOutputId), 0,
                                                              std::numeric_limits<juce::int16>::min(),
                                                              std::numeric_limits<juce::int16>::max());
                entry.conditions = (juce::uint8) conditions;
                record.oscActions[index].push_back (std::move (entry));
                break;
            }

            case 1:
            {
                MidiTriggerAction entry;
                entry.type = readStoredInt (action.getProperty (IDs::midiTriggerType), 0);
                entry.channel = readStoredInt (action.getProperty (IDs::midiChannel), 0);
                entry.number = readStoredInt (action.getProperty (IDs::midiTriggerProperty1), 0);
                // Scales to a fraction of 127: a stored 127 gives 1.0, 64 about 0.504.
                entry.startValue = (float) (double) action.getProperty (IDs::midiTriggerProperty2) / 127.0f;
                entry.endValue = (float) (double) action.getProperty (IDs::midiTriggerEndValue) / 127.0f;
                entry.outputName = action.getProperty (IDs::midiName).toString();
                entry.conditions = conditions;
                record.midiActions[index].push_back (std::move (entry));
                break;
            }

            case 3:
            {
                const int special = readStoredInt (action.getProperty (IDs::specialTriggerType), 0);

                // The fallback 0 is neither kind, so an action without a special type adds no
                // entry.
                if (special == 1 || special == 2)
                    record.specialActions[index].push_back ({ special, conditions });
                break;
            }

            default:
                break;
        }
    }
}
