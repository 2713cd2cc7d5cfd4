/*
 * Keeps a list of camera source rows in step with a value tree and turns the same tree into a
 * lookup table for another thread. Adding or removing a source only edits the tree; the listener
 * callbacks then create or erase the row, lay out the list and rebuild the table. Rows bind their
 * controls to node properties, so an edit in a row reaches the table through the tree as well.
 * Each rebuild publishes a new table and raises a counter, which refreshRealtimeMap() checks
 * before it copies.
 */
#include "switchers/VideoSwitcherSources.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "switchers/VideoSwitcherConfiguration.h"
#include "ui/ZorColorPropertyComponent.h"

namespace
{
/** The remove button's image: a white diagonal cross on a transparent ground. */
juce::Image removeCrossImage()
{
    juce::Image image (juce::Image::ARGB, 71, 71, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.drawLine (14.0f, 14.0f, 57.0f, 57.0f, 7.0f);
    g.drawLine (57.0f, 14.0f, 14.0f, 57.0f, 7.0f);
    return image;
}

// Gives -1 for a node without a parent; callers add 1 for display, so such a row shows 0.
int positionOf (const juce::ValueTree& node)
{
    const auto parent = node.getParent();
    return parent.isValid() ? parent.indexOf (node) : -1;
}
} // namespace

//==============================================================================
VideoSwitcherSourceRow::VideoSwitcherSourceRow (juce::ValueTree sourceNode, VideoSwitcherConfiguration& owner)
    : node (std::move (sourceNode)), configuration (owner)
{
    auto* undo = configuration.undoManager;

    // Missing properties are filled in before the controls bind to them. The guid is written
    // without undo, while name and colour go through the undo manager; the third child, for
    // example, becomes "CAM 3".
    if (! node.hasProperty (IDs::guid))
        node.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);
    if (! node.hasProperty (IDs::name))
        node.setProperty (IDs::name, "CAM " + juce::String (positionOf (node) + 1), undo);
    if (! node.hasProperty (IDs::color))
        node.setProperty (IDs::color, randomColourHex(), undo);

    for (auto* label : { &nameLabel, &defaultShotLabel })
    {
        label->setEditable (true, false, false);
        label->setColour (juce::Label::textColourId, juce::Colour (0xffc8c8c8));
        addAndMakeVisible (*label);
    }

    // The label and the property share one value from here on: typing writes to the tree with
    // undo, and a change in the tree shows in the label.
    nameLabel.getTextValue().referTo (node.getPropertyAsValue (IDs::name, undo));
    nameLabel.onEditorShow = [this] {
        if (auto* editor = nameLabel.getCurrentTextEditor())
        {
            // The limit acts on text typed in the editor; a longer name already in the tree is not
            // cut.
            editor->setInputRestrictions (6);
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
    defaultShotLabel.getTextValue().referTo (node.getPropertyAsValue (IDs::DefaultShot, undo));
    defaultShotLabel.onEditorShow = [this] {
        if (auto* editor = defaultShotLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };

    addAndMakeVisible (colourButton);
    colourButton.onClick = [this] { openColourCallOut(); };

    addAndMakeVisible (destinationBox);
    destinationBox.setTextWhenNothingSelected ("No switcher destination");
    destinationBox.setTextWhenNoChoicesAvailable ("No switcher destinations available");
    // A combo box reserves id 0 for "nothing selected", so the menu's "none" entry has to carry
    // -1. Choosing it is turned into 0 here, which the table later reads as 0 - 1 = -1, no
    // destination. The second notification arrives with 0 and stops at the test.
    destinationBox.onChange = [this] {
        if (destinationBox.getSelectedId() < 0)
            destinationBox.setSelectedId (0, juce::sendNotificationAsync);
    };

    static const juce::Image cross = removeCrossImage();
    juce::DrawableImage normal;
    normal.setImage (cross);
    removeButton.setImages (&normal);
    removeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    removeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // Removing the node makes the list's callback erase this row, so nothing that uses the row may
    // follow the removeChild() call.
    removeButton.onClick = [this] {
        auto parent = node.getParent();
        if (parent.isValid())
            parent.removeChild (node, configuration.undoManager);
    };
    addAndMakeVisible (removeButton);

    blockToggle.showToggleMarker = false;
    blockToggle.setColour (juce::TextButton::buttonColourId, juce::Colour (0x803c3c3c));
    blockToggle.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xccff0000));
    blockToggle.setClickingTogglesState (true);
    // Bound without an undo manager, so blocking a camera is not an undo step.
    blockToggle.getToggleStateValue().referTo (node.getPropertyAsValue (IDs::cameraBlocked, nullptr));
    addAndMakeVisible (blockToggle);

    fillDestinationMenu();

    // The listener is attached only afterwards, so existing properties are passed through the
    // callback by hand to set the cached name, the cached colour and the button colour.
    for (int i = 0; i < node.getNumProperties(); ++i)
        valueTreePropertyChanged (node, node.getPropertyName (i));

    node.addListener (this);
}

VideoSwitcherSourceRow::~VideoSwitcherSourceRow()
{
    node.removeListener (this);
}

void VideoSwitcherSourceRow::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears about changes in nodes below the one it is attached to; those are
    // ignored.
    if (tree != node)
        return;

    if (property == IDs::color)
    {
        cachedColour = (juce::uint32) node[IDs::color].toString().getHexValue32();
        colourButton.setColour (juce::TextButton::buttonColourId, juce::Colour (cachedColour));
    }
    else if (property == IDs::name)
    {
        cachedName = node[IDs::name].toString();
    }
}

void VideoSwitcherSourceRow::fillDestinationMenu()
{
    // The box must let go of the node's property before it is cleared, or clearing would write
    // "nothing selected" over the stored destination. Binding again at the end selects the stored
    // id among the new items. Without a model the method returns unbound and the stored
    // destination stays as it is.
    destinationBox.getSelectedIdAsValue().referTo (juce::Value());
    destinationBox.clear (juce::sendNotificationAsync);

    const auto* model = configuration.getModel();
    if (model == nullptr || ! model->hasModel())
        return;

    destinationBox.addItem ("No switcher destination", -1);
    destinationBox.addSeparator();

    if (model->atem != nullptr)
    {
        // Item ids are the input number plus 1, which keeps id 0 free even for an input 0: input 5
        // is stored as 6, and rebuildSourceToDestinationMap() subtracts the 1 again.
        for (int n : model->atem->inputs)
            if (n >= 1 && n <= 80)
                destinationBox.addItem (getSwitcherInputName (model, n), n + 1);
    }
    else
    {
        for (int n = 1; n <= std::min (model->sony->primaryInputCount, 160); ++n)
            destinationBox.addItem (getSwitcherInputName (model, n), n + 1);
    }

    const auto others = getSwitcherOtherInputs (model);
    if (! others.empty())
    {
        destinationBox.addSeparator();
        for (int n : others)
            destinationBox.addItem (getSwitcherInputName (model, n), n + 1);
    }

    destinationBox.getSelectedIdAsValue().referTo (node.getPropertyAsValue (IDs::videoSwitcherDestinationIndex, configuration.undoManager));
}

void VideoSwitcherSourceRow::openColourCallOut()
{
    auto picker = std::make_unique<ZorColorPropertyComponent> (node.getPropertyAsValue (IDs::color, configuration.undoManager), configuration.undoManager);
    const int presets = globalColorPresets.isValid() ? globalColorPresets.getNumChildren() : 0;
    // Each full group of five presets adds 40 pixels: 4 presets give a height of 60, 12 give 60 +
    // 40 * 2 = 140.
    picker->setSize (220, 60 + 40 * (presets / 5));
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (picker), colourButton.getScreenBounds().translated (0, 3), nullptr);
    box.setAlwaysOnTop (true);
}

void VideoSwitcherSourceRow::paint (juce::Graphics& g)
{
    const int position = positionOf (node);
    g.fillAll (juce::Colour (position >= 0 && position % 2 == 0 ? 0xff191919 : 0xff1e1e1e));
    g.setColour (juce::Colour (0xffc8c8c8));
    g.drawText (juce::String (position + 1), 10, 0, 20, getHeight(), juce::Justification::centredLeft);
}

void VideoSwitcherSourceRow::resized()
{
    const int w = getWidth(), h = getHeight();
    // The left-hand columns have fixed positions that correspond to the headings in the list's
    // paint(), so both need changing together; the last two buttons follow the right edge.
    blockToggle.setBounds (50, 8, 28, h - 16);
    nameLabel.setBounds (115, 0, 90, h);
    defaultShotLabel.setBounds (215, 0, 95, h);
    destinationBox.setBounds (420, 0, 200, h);
    colourButton.setBounds (w - 100, 8, 40, h - 16);
    removeButton.setBounds (w - 38, 8, 28, h - 16);
}

//==============================================================================
VideoSwitcherSourcesComponent::VideoSwitcherSourcesComponent (juce::ValueTree cameraSourcesNode, VideoSwitcherConfiguration& owner)
    : configuration (owner), node (std::move (cameraSourcesNode))
{
    // Both the local table and a first published record start with all sources unmapped, so a
    // reader finds a complete table before any source exists.
    realtimeMap.fill (-1);
    SourceToDestinationMap empty;
    empty.fill (-1);
    publishedMap.publish (std::make_shared<const SourceToDestinationMap> (empty));

    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);
    addAndMakeVisible (addButton);
    addButton.onClick = [this] { addSource(); };

    // Children already in the tree take the same path as later ones, and so get their rows and,
    // where needed, a free index.
    for (auto child : node)
        valueTreeChildAdded (node, child);

    node.addListener (this);
}

VideoSwitcherSourcesComponent::~VideoSwitcherSourcesComponent()
{
    node.removeListener (this);
}

int VideoSwitcherSourcesComponent::smallestFreeIndex() const
{
    // The rows themselves mark which indices are taken: with rows 0, 1 and 3 the result is 2, so
    // the index of a removed source is used again.
    for (int n = 0; n < 256; ++n)
        if (sourceRows.find ((juce::uint8) n) == sourceRows.end())
            return n;
    return -1;
}

bool VideoSwitcherSourcesComponent::addSource()
{
    const int index = smallestFreeIndex();
    if (index < 0)
        return false;

    juce::ValueTree source (IDs::videoSwitcherSource);
    // The index is set before the node joins the tree, because appending calls
    // valueTreeChildAdded() at once and that reads it to key the row.
    source.setProperty (IDs::videoSwitcherSourceIndex, index, nullptr);
    node.appendChild (source, nullptr);
    return true;
}

void VideoSwitcherSourcesComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == node && child.hasType (IDs::videoSwitcherSource))
    {
        auto key = (juce::uint8) (int) child[IDs::videoSwitcherSourceIndex];

        // A missing index would read as 0, hence the separate property test. A node whose index is
        // taken, such as a copy of source 2 beside rows 0, 1 and 2, is renumbered to the smallest
        // free one, here 3.
        if (sourceRows.count (key) > 0 || ! child.hasProperty (IDs::videoSwitcherSourceIndex))
        {
            const int free = smallestFreeIndex();

            // All 256 taken: the node keeps its index and gets no row.
            if (free < 0)
            {
                rebuildSourceToDestinationMap();
                return;
            }

            child.setProperty (IDs::videoSwitcherSourceIndex, free, nullptr);
            key = (juce::uint8) free;
        }

        auto row = std::make_unique<VideoSwitcherSourceRow> (child, configuration);
        content.addAndMakeVisible (*row);
        sourceRows[key] = std::move (row);
        resized();
    }

    addButton.setEnabled (smallestFreeIndex() >= 0);
    rebuildSourceToDestinationMap();
}

void VideoSwitcherSourcesComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == node)
    {
        const auto key = (juce::uint8) (int) child[IDs::videoSwitcherSourceIndex];
        auto found = sourceRows.find (key);
        // The node is compared as well as the key, since a child that never got a row may carry an
        // index under which another source's row is stored.
        if (found != sourceRows.end() && found->second->node == child)
            sourceRows.erase (found);
    }

    addButton.setEnabled (smallestFreeIndex() >= 0);
    // The rows below the removed one move up.
    resized();
    rebuildSourceToDestinationMap();
}

void VideoSwitcherSourcesComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree.isAChildOf (node))
        rebuildSourceToDestinationMap();
}

void VideoSwitcherSourcesComponent::rebuildSourceToDestinationMap()
{
    // A new record is filled each time instead of changing the published one, which the event
    // thread may be copying.
    auto fresh = std::make_shared<SourceToDestinationMap>();
    fresh->fill (-1);

    for (const auto& child : node)
    {
        if (! child.hasType (IDs::videoSwitcherSource) || ! child.hasProperty (IDs::videoSwitcherDestinationIndex)
            || ! child.hasProperty (IDs::videoSwitcherSourceIndex) || (bool) child[IDs::cameraBlocked])
            continue;

        const int s = child[IDs::videoSwitcherSourceIndex];
        // The stored value is a menu id, so 6 means input 5 and 0 means none. Blocked sources and
        // those without a destination were skipped above and stay at -1.
        if (s >= 0 && s <= 255)
            (*fresh)[(size_t) s] = (int) child[IDs::videoSwitcherDestinationIndex] - 1;
    }

    // Sources are visited in ascending order, so the highest one wins a shared destination: if 2
    // and 7 both go to input 4, the entry for 4 is 7.
    destinationToSource.clear();
    for (int s = 0; s < 256; ++s)
        if ((*fresh)[(size_t) s] >= 0)
            destinationToSource[(*fresh)[(size_t) s]] = (juce::uint8) s;

    if (publishedMap.publish (std::move (fresh)))
        startTimer (20);

    // Counting has to come after publishing: the other way round, the event thread could use up
    // the count, copy the old record and miss the new one.
    mapChangeCount.fetch_add (1);
}

void VideoSwitcherSourcesComponent::timerCallback()
{
    // Keeps polling every 20 ms until the hand-over reports that no retired record is left to
    // release.
    if (! publishedMap.releaseRetired())
        stopTimer();
}

void VideoSwitcherSourcesComponent::refreshRealtimeMap() noexcept
{
    // The count is cleared before the record is read. A publish that falls in between raises it
    // again, so the next call copies once more and no change is lost; several changes since the
    // last call need just one copy.
    if (mapChangeCount.exchange (0) <= 0)
        return;

    SnapshotHandOver<SourceToDestinationMap, 1>::ScopedRead read (publishedMap, 0);
    if (read)
        realtimeMap = *read.get();
}

void VideoSwitcherSourcesComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffc8c8c8));
    const auto header = [&] (const char* text, int x, int w) { g.drawText (text, x, 0, w, 30, juce::Justification::centredLeft, true); };
    header ("ID", 10, 20);
    header ("Block", 50, 100);
    header ("Name", 120, 90);
    header ("Default shot", 220, 100);
    header ("Destination", 423, 100);
}

void VideoSwitcherSourcesComponent::resized()
{
    int y = 0;
    for (const auto& child : node)
    {
        auto found = sourceRows.find ((juce::uint8) (int) child[IDs::videoSwitcherSourceIndex]);
        if (found != sourceRows.end() && found->second->node == child)
            found->second->setBounds (0, y, getWidth(), 40);
        // Moves on even for a child without a row, so offsets follow the child's position (the
        // third is at 80) and agree with the content height set below.
        y += 40;
    }

    viewport.setBounds (0, 30, getWidth(), getHeight() - 30);
    content.setSize (getWidth() - 10, 40 * node.getNumChildren());
    addButton.setBounds (getWidth() - 38, 1, 28, 28);
}
