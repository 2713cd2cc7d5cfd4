/*
 * Shows and edits a colour value through a grid of swatches that mirrors the project's preset
 * list. The tree callbacks are the one place where swatches are created, deleted or moved, so
 * clicks, undo and the call-out need only change the tree. A click writes the swatch's colour as
 * text into the value, and the value's own notification then marks the matching swatches again.
 * Changes in the number of swatches rerun the layout, which works out the row's height and asks
 * the enclosing panel to make room.
 */
#include "ui/ZorColorPropertyComponent.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "ui/AddColorPresetComponent.h"
#include "ui/ColourText.h"

ZorColorPropertyComponent::ZorColorPropertyComponent (juce::Value colour, juce::UndoManager* um)
    : juce::PropertyComponent ("Color", 185),
      presetsTree (globalColorPresets),
      undoManager (um)
{
    // Existing presets go through the same callback as later ones, called by hand because the
    // listener is not registered yet. An invalid tree has no children, so no swatch is made. The
    // toggle states set here are provisional until markSelection runs with the real colour.
    for (auto child : presetsTree)
        valueTreeChildAdded (presetsTree, child);

    value.referTo (colour);

    colorButton.onClick = [this] { openCallOut(); };
    addAndMakeVisible (colorButton);

    presetsTree.addListener (this);
    markSelection (zor::colourFromValue (value.getValue()));
    value.addListener (this);
}

ZorColorPropertyComponent::~ZorColorPropertyComponent()
{
    value.removeListener (this);
    presetsTree.removeListener (this);
}

void ZorColorPropertyComponent::refresh() {}

void ZorColorPropertyComponent::markSelection (juce::Colour c)
{
    currentColor = c;

    // Presets that share the colour are all lit, and none is lit when no preset matches.
    for (auto* swatch : presetButtons)
        swatch->setToggleState (swatch->colour == c, juce::dontSendNotification);

    repaint();
}

void ZorColorPropertyComponent::valueChanged (juce::Value&)
{
    markSelection (zor::colourFromValue (value.getValue()));
}

void ZorColorPropertyComponent::buttonClicked (juce::Button* button)
{
    auto* swatch = dynamic_cast<ZorColorButton*> (button);

    if (swatch == nullptr || ! presetButtons.contains (swatch))
        return;

    // With too few children a right click ends here without choosing the colour. If no preset
    // matches the swatch, it falls through and acts as a left click.
    if (swatch->rightButtonUsed)
    {
        if (! presetsTree.isValid() || presetsTree.getNumChildren() < minimumPresetsForDeletion)
            return;

        for (auto preset : presetsTree)
            if (preset.hasType (IDs::colorPreset) && zor::colourFromValue (preset[IDs::color]) == swatch->colour)
            {
                // The tree listener deletes the swatch; nothing of it is touched after this.
                presetsTree.removeChild (preset, undoManager);
                // Leaving at once also ends the loop over a child list that has just changed, so
                // only the first of several equal presets goes.
                return;
            }
    }

    // The swatch toggles itself on a click, so clicking the selected one has just turned it off;
    // this loop turns it on again and the others off.
    for (auto* other : presetButtons)
        other->setToggleState (other == swatch, juce::dontSendNotification);

    currentColor = swatch->colour;
    value = zor::colourToText (currentColor);
    repaint();
}

int ZorColorPropertyComponent::swatchPositionFor (int childIndex) const
{
    // After a removal: the presets from childIndex on are the ones whose swatches
    // came before the removed one.
    int after = 0;

    // Example: presets A B C D have swatches D C B A. Once B has gone from index 1, C and D remain
    // from there on, giving 2, which is where B's swatch sits.
    for (int i = childIndex; i < presetsTree.getNumChildren(); ++i)
        if (presetsTree.getChild (i).hasType (IDs::colorPreset))
            ++after;

    return after;
}

int ZorColorPropertyComponent::findSwatch (juce::Colour c, int preferredPosition) const
{
    // The expected place is tried first so that, among presets of equal colour, the right swatch
    // is found. OwnedArray's operator[] returns null when out of range, so a position past the end
    // just leads to the search.
    if (auto* preferred = presetButtons[preferredPosition]; preferred != nullptr && preferred->colour == c)
        return preferredPosition;

    for (int i = 0; i < presetButtons.size(); ++i)
        if (presetButtons.getUnchecked (i)->colour == c)
            return i;

    return -1;
}

void ZorColorPropertyComponent::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Tree listeners also hear about changes deeper in the tree, hence the check on the parent.
    if (parent != presetsTree || ! child.hasType (IDs::colorPreset))
        return;

    auto* swatch = new ZorColorButton (zor::colourFromValue (child[IDs::color]));
    swatch->setClickingTogglesState (true);
    // Swatches run in reverse order of the presets: an appended preset goes to the
    // front, one put back by undo returns to its place.
    int presetsBefore = 0;

    for (int i = 0; i < parent.indexOf (child); ++i)
        if (parent.getChild (i).hasType (IDs::colorPreset))
            ++presetsBefore;

    // Example: undo puts B back at index 1 beside A, C and D. The three swatches are D C A and one
    // preset comes before B, so it goes in at 3 - 1 = 2, just ahead of A.
    presetButtons.insert (juce::jlimit (0, presetButtons.size(), presetButtons.size() - presetsBefore), swatch);
    swatch->addListener (this);
    addAndMakeVisible (swatch);
    swatch->setToggleState (swatch->colour == currentColor, juce::dontSendNotification);
    resized();
}

void ZorColorPropertyComponent::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent != presetsTree || ! child.hasType (IDs::colorPreset))
        return;

    // The removed child still carries its properties, so its colour can be read here. Removing the
    // entry deletes the swatch, which the array owns.
    if (const auto position = findSwatch (zor::colourFromValue (child[IDs::color]), swatchPositionFor (index));
        position >= 0)
        presetButtons.remove (position);

    resized();
}

void ZorColorPropertyComponent::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    if (parent != presetsTree)
        return;

    const auto child = parent.getChild (newIndex);

    if (! child.hasType (IDs::colorPreset))
        return;

    // Before the move the swatch sat where the child's old index puts it.
    const auto oldPosition = presetButtons.size() - 1 - oldIndex;

    // Example: moving A from 0 to 2 in A B C takes its swatch from position 2 to 0, turning C B A
    // into A C B.
    if (const auto position = findSwatch (zor::colourFromValue (child[IDs::color]), oldPosition); position >= 0)
        presetButtons.move (position, juce::jmax (0, presetButtons.size() - 1 - newIndex));

    resized();
}

void ZorColorPropertyComponent::paint (juce::Graphics& g)
{
    g.setColour (currentColor);
    g.fillRect (0, 0, getWidth(), 6);
}

void ZorColorPropertyComponent::resized()
{
    const auto w = getWidth();
    const auto s = swatchSize;
    const auto gap = swatchGap;
    const auto n = presetButtons.size();

    const auto perRow = (w - gap) / (s + gap);
    // At a width of 300 a row holds (300 - 10) / 40 = 7 swatches. With 10 presets that gives 7
    // columns, a grid 290 wide and a margin of 5.
    const auto columns = juce::jmax (3, juce::jmin (n, perRow));
    const auto gridWidth = columns * (s + gap) + gap;
    const auto margin = (w % gridWidth) / 2;

    colorButton.setBounds (margin + gap, gap + 6, s, s);

    for (int i = 0; i < n; ++i)
    {
        // Cell 0 belongs to the plus button, so the swatches start at cell 1.
        const auto cell = i + 1;
        presetButtons.getUnchecked (i)->setBounds (margin + gap + (cell % columns) * (s + gap),
                                                   gap + 6 + (cell / columns) * (s + gap), s, s);
    }

    // The count includes the plus button and rounds up: 10 presets in 7 columns need 2 rows, so
    // the height is 16 + 2 * 40 = 96.
    const auto rows = (n + 1 + columns - 1) / columns;
    const auto height = gap + 6 + rows * (s + gap);

    // The panel's layout calls back into this method with the new height. Storing the height first
    // makes that second pass find it unchanged and stop.
    if (height != preferredHeight)
    {
        preferredHeight = height;

        if (auto* panel = findParentComponentOfClass<juce::PropertyPanel>())
            panel->resized();
    }
}

void ZorColorPropertyComponent::openCallOut()
{
    auto content = std::make_unique<AddColorPresetComponent> (value, presetsTree, undoManager);
    content->setSize (AddColorPresetComponent::defaultWidth, AddColorPresetComponent::defaultHeight);

    // The box has no parent component and so sits on the desktop, which is why the area is in
    // screen coordinates.
    auto area = getScreenBounds();

    if (area.getWidth() >= AddColorPresetComponent::defaultWidth)
    {
        // Narrows the target to the content's width and starts it 150 px left of the plus button,
        // but not left of this row.
        const auto x = juce::jlimit (area.getX(), area.getRight(), colorButton.getScreenX() - 150);
        area = area.withX (x).withWidth (AddColorPresetComponent::defaultWidth);
    }

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), area, nullptr);
    box.setAlwaysOnTop (true);
}
