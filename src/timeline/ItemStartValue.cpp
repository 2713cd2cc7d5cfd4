#include "timeline/ItemStartValue.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tracks/ContentBase.h"
#include "tracks/ViewAxis.h"

namespace
{
class ItemStartSource : public juce::Value::ValueSource,
                        private juce::ValueTree::Listener
{
public:
    ItemStartSource (juce::ValueTree itemNode, juce::UndoManager* um) : item (std::move (itemNode)), undoManager (um)
    {
        item.addListener (this);
    }

    ~ItemStartSource() override { item.removeListener (this); }

    juce::var getValue() const override
    {
        const int ticks = readStoredTicks (item[IDs::startTicks]);
        return formatTime (currentTicksToSeconds (ticks, getContentSetIndex (item)), true);
    }

    void setValue (const juce::var& newValue) override
    {
        // The row writing back the text it was given: no move (a round trip through the
        // text could shift the item by a tick).
        if (newValue.toString() == getValue().toString())
            return;

        const double seconds = parseTimeText (newValue.toString().trim());

        if (seconds >= 0.0 && seconds < 86400.0)
        {
            const int ticks = currentSecondsToTicks (getContentSetIndex (item), seconds);

            if (ticks >= 0 && ticks <= maxStoredTick)
                item.setProperty (IDs::startTicks, ticks, undoManager);
        }

        // Also after a refused text or an unchanged start: the row shows the stored one.
        sendChangeMessage (true);
    }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (tree == item && (property == IDs::startTicks || property == IDs::startSeconds))
            sendChangeMessage (false);
    }

    juce::ValueTree item;
    juce::UndoManager* undoManager;
};
} // namespace

juce::Value makeItemStartValue (juce::ValueTree item, juce::UndoManager* undoManager)
{
    return juce::Value (new ItemStartSource (std::move (item), undoManager));
}
