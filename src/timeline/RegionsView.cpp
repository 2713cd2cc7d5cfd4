/*
 * Stacks row components borrowed from the region items in a scrolling content component, with each
 * shown set's name and colour bar drawn around them. Changes in the tree or the values trigger an
 * async update that runs resized(), so several changes in a row cost one layout; a new colour or
 * set name asks for a repaint. RegionPlayerViewport::paint and RegionsView::resized walk the sets
 * separately with the same filter and heights, so a measure changed in one must be changed in the
 * other.
 */
#include "timeline/RegionsView.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "timeline/MasterSets.h"
#include "timeline/RegionsViewSubRegion.h"
#include "tracks/RegionTrack.h"

namespace
{
/** Whether a set's rows are shown under the filter. */
bool setIsShown (int setIndex, bool showAll)
{
    return showAll || setIndex == (int) viewedSetIndex.load();
}
} // namespace

//==============================================================================
RegionPlayerViewport::RegionPlayerViewport (MainTimeline* mt, const bool* showAll)
    : mainTimeline (mt), showAllSets (showAll)
{
}

RegionPlayerViewport::~RegionPlayerViewport() = default;

void RegionPlayerViewport::paint (juce::Graphics& g)
{
    if (mainTimeline == nullptr)
        return;

    g.setFont (18.0f);
    const int width = getWidth();
    int y = 0;

    for (auto* set : mainTimeline->getSetList().orderedSets)
    {
        const int setIndex = set->setIndex.load();
        const auto rows = RegionsView::rowsOfSet (mainTimeline, setIndex);

        // A set without regions or outside the filter takes up no height, just as in the layout.
        if (rows.empty() || ! setIsShown (setIndex, *showAllSets))
            continue;

        const int n = (int) rows.size();
        g.setColour (juce::Colour (0xffc8c8c8));
        g.drawFittedText (set->getNameThreadSafe(), 10, y + 5, width - 20, 30, juce::Justification::centredLeft, 1, 1.0f);

        juce::Path bar;
        bar.addRoundedRectangle ((float) (width - 10), (float) (y + 40), 10.0f, (float) (30 * n - 1), 5.0f, 5.0f,
                                 false, true, false, true);
        g.setColour (juce::Colour (set->colour.load()));
        g.fillPath (bar);

        // Two regions advance this by 110, so the next name band begins at 110 and its bar at 150,
        // where resized() puts that set's first row.
        y += 30 * n + 50;
    }
}

//==============================================================================
RegionsView::RegionsView (MainTimeline* mt)
    : mainTimeline (mt), content (mt, &showAllSets)
{
    // False because the content is a member of this view, so the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    currentSetButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    currentSetButton.setClickingTogglesState (true);
    // A click on the button that is already on toggles it off while the value stays the same, so
    // no listener call would follow. The direct call to valueChanged switches it back on.
    currentSetButton.onClick = [this] { showAllValue = false; valueChanged (showAllValue); };
    addAndMakeVisible (currentSetButton);

    allSetsButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    allSetsButton.setClickingTogglesState (true);
    allSetsButton.onClick = [this] { showAllValue = true; valueChanged (showAllValue); };
    addAndMakeVisible (allSetsButton);

    if (mainTimeline != nullptr)
    {
        projectRoot = mainTimeline->root;

        if (auto settings = projectRoot.getChildWithName (IDs::settingsNode); settings.isValid())
        {
            auto regionSettings = settings.getOrCreateChildWithName (IDs::regionViewSettings, nullptr);
            showAllValue.referTo (regionSettings.getPropertyAsValue (IDs::viewAllSets, nullptr));
        }

        selectedSetValue.referTo (mainTimeline->masterSets.getPropertyAsValue (IDs::selectedSetIndex, nullptr));

        if (mainTimeline->regionTrack != nullptr)
            regionTrackNode = mainTimeline->regionTrack->trackNode;
    }

    // Takes over the stored choice before any listener is attached and triggers the first layout.
    // A property not yet set reads as false, which shows the current set.
    valueChanged (showAllValue);
    showAllValue.addListener (this);
    selectedSetValue.addListener (this);
    projectRoot.addListener (this);
}

RegionsView::~RegionsView()
{
    projectRoot.removeListener (this);
    selectedSetValue.removeListener (this);
    showAllValue.removeListener (this);

    // The rows belong to their region items: leave them behind without a parent.
    while (content.getNumChildComponents() > 0)
        content.removeChildComponent (content.getNumChildComponents() - 1);
}

std::vector<RegionsViewSubRegion*> RegionsView::rowsOfSet (MainTimeline* mainTimeline, int setIndex)
{
    std::vector<RegionsViewSubRegion*> rows;

    if (mainTimeline == nullptr)
        return rows;

    // The cast gives null for a missing lane as well as for a track of another type, and both end
    // in an empty list.
    if (auto* lane = dynamic_cast<RegionTrack*> (mainTimeline->regionTrack))
        for (const auto& region : lane->getRegions (setIndex))
            if (region != nullptr)
                rows.push_back (&region->subRegion);

    return rows;
}

void RegionsView::resized()
{
    const int width = getWidth();
    // At a width of 400 this button covers 10 to 199 and the other 200 to 390, leaving a 1 px gap.
    currentSetButton.setBounds (10, 10, (int) (width * 0.5 - 11), 30);
    allSetsButton.setBounds ((int) (width * 0.5), 10, (int) (width * 0.5 - 10), 30);

    int y = 40;

    if (mainTimeline != nullptr)
    {
        // Marks each set found in the list, including those hidden by the filter, so that the last
        // loop deals with the rest. The mask on the index keeps it within these 256 entries.
        std::vector<bool> seen (256, false);

        for (auto* set : mainTimeline->getSetList().orderedSets)
        {
            const int setIndex = set->setIndex.load() & 255;
            seen[(size_t) setIndex] = true;
            const auto rows = rowsOfSet (mainTimeline, setIndex);

            if (rows.empty())
                continue;

            const int n = (int) rows.size();

            if (! setIsShown (setIndex, showAllSets))
            {
                for (auto* row : rows)
                    row->setVisible (false);

                continue;
            }

            for (int i = 0; i < n; ++i)
            {
                auto* row = rows[(size_t) i];

                // A new region's row has no parent yet; rows already in the content are not added
                // again.
                if (row->getParentComponent() != &content)
                    content.addChildComponent (row);

                row->setVisible (true);
                // 29 px in a step of 30 leaves a 1 px line between rows.
                row->setBounds (10, y, width - 35, 29);
                row->updateProgress();
                y += 30;

                // Holds for rows with a neighbour on both sides. Of three rows, the first gets
                // right and bottom, the middle one left and right, the last right and top.
                int edges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight;

                if (n == 1)
                    edges = juce::Button::ConnectedOnRight;
                else if (i == 0)
                    edges = juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom;
                else if (i == n - 1)
                    edges = juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop;

                if (row->playButton->getConnectedEdgeFlags() != edges)
                {
                    row->playButton->setConnectedEdges (edges);
                    row->playButton->repaint();
                }
            }

            y += 50;
        }

        // Regions of sets not in the list (removed sets) stay hidden.
        for (int s = 0; s < 256; ++s)
            if (! seen[(size_t) s])
                for (auto* row : rowsOfSet (mainTimeline, s))
                    row->setVisible (false);
    }

    // The size is kept at 0 or above while the view is still smaller than its margins.
    viewport.setBounds (0, 45, juce::jmax (0, width - 5), juce::jmax (0, getHeight() - 45));
    // Scrolling moves the content inside the viewport, so its position is passed back unchanged to
    // keep the scroll offset. The height is known only after the rows are placed.
    content.setBounds (content.getX(), content.getY(), juce::jmax (0, width - 13), y);
    content.repaint();
}

void RegionsView::paintOverChildren (juce::Graphics& g)
{
    // Lies over the rows as well, from 20 % opacity at the top to fully clear at the bottom.
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0x33323232), 0.0f,
                                                       juce::Colour (0x00323232), (float) getHeight()));
    g.fillAll();
}

//==============================================================================
static bool isBelow (const juce::ValueTree& tree, const juce::ValueTree& ancestor)
{
    // Two invalid trees compare equal, so without the first test an invalid tree would count as
    // below a region lane that does not exist.
    return ancestor.isValid() && (tree == ancestor || tree.isAChildOf (ancestor));
}

void RegionsView::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if ((property == IDs::color || (property == IDs::name && tree.hasType (IDs::masterSet))) && isBelow (tree, projectRoot))
        content.repaint();

    if (isBelow (tree, regionTrackNode) || (tree.hasType (IDs::masterSet) && property == IDs::timecodeStart))
        triggerAsyncUpdate();
}

void RegionsView::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (isBelow (child, regionTrackNode) || child.hasType (IDs::masterSet))
        triggerAsyncUpdate();
}

void RegionsView::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    // The child is already detached here, so isBelow could not find the lane above it; its type
    // decides instead.
    if (child.hasType (IDs::regionContentNode) || child.hasType (IDs::contentSet) || child.hasType (IDs::masterSet))
        triggerAsyncUpdate();
}

void RegionsView::valueChanged (juce::Value& value)
{
    // Both values report here. A change of the selected set leaves the buttons alone and needs
    // just the new layout.
    if (value.refersToSameSourceAs (showAllValue))
    {
        showAllSets = (bool) showAllValue.getValue();
        allSetsButton.setToggleState (showAllSets, juce::dontSendNotification);
        currentSetButton.setToggleState (! showAllSets, juce::dontSendNotification);
    }

    triggerAsyncUpdate();
}
