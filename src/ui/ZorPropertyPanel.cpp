/*
 * Stacks titled, collapsible sections of property rows in a scrolling viewport. A section reports
 * its height from its title, rows and open state; layoutSections places the sections one below the
 * other and sizes the holder to them, which in turn decides whether the scrollbar shows. Changes
 * to the sections end in updatePropHolderLayout, directly or through resized. Opening and closing
 * start in the section, which finds its panel through the parent chain, so a section outside a
 * panel shows or hides its rows but moves nothing.
 */
#include "ui/ZorPropertyPanel.h"

namespace zor
{
namespace
{
constexpr int sectionGap = 10;      // below every section, and below an open section's rows
constexpr int toggleZoneWidth = 40; // right end of the header, where the chevron is drawn
} // namespace

//==============================================================================
ZorPropertyPanel::SectionComponent::SectionComponent (const juce::String& sectionTitle,
                                                      const juce::Array<juce::PropertyComponent*>& newProperties,
                                                      bool sectionIsOpen, int extraPadding)
    : juce::Component (sectionTitle), isOpen (sectionIsOpen), padding (extraPadding)
{
    titleHeight = getLookAndFeel().getPropertyPanelSectionHeaderHeight (getName());

    for (auto* row : newProperties)
    {
        propertyComps.add (row);
        addAndMakeVisible (row);
        row->refresh();
    }
}

ZorPropertyPanel::SectionComponent::~SectionComponent()
{
    propertyComps.clear();
}

// Must agree with resized, which places the rows. A title of 22, two 35 px rows and a padding of 5
// give 22 + 70 + 5 + 10 = 107 when open and 22 when closed; the padding counts only between rows.
int ZorPropertyPanel::SectionComponent::getPreferredHeight() const
{
    auto y = titleHeight;

    if (isOpen)
    {
        if (! propertyComps.isEmpty())
        {
            for (auto* row : propertyComps)
                y += row->getPreferredHeight();

            y += (propertyComps.size() - 1) * padding;
        }

        y += sectionGap;
    }

    return y;
}

void ZorPropertyPanel::SectionComponent::setOpen (bool open)
{
    if (isOpen == open)
        return;

    isOpen = open;

    // The rows keep their bounds below the title when closed; hiding them also keeps keyboard
    // focus out of them.
    for (auto* row : propertyComps)
        row->setVisible (open);

    if (auto* panel = findParentComponentOfClass<ZorPropertyPanel>())
        panel->resized();
}

void ZorPropertyPanel::SectionComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::PropertyComponent::backgroundColourId));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);

    if (titleHeight > 0)
        getLookAndFeel().drawPropertyPanelSectionHeader (g, getName(), isOpen, getWidth(), titleHeight);
}

void ZorPropertyPanel::SectionComponent::resized()
{
    auto y = titleHeight;

    for (auto* row : propertyComps)
    {
        row->setBounds (1, y, getWidth() - 2, row->getPreferredHeight());
        y = row->getBottom() + padding;
    }
}

void ZorPropertyPanel::SectionComponent::lookAndFeelChanged()
{
    // Layout, painting and the mouse handlers all use the stored height, so it is read again
    // before the rows are placed.
    titleHeight = getLookAndFeel().getPropertyPanelSectionHeaderHeight (getName());
    resized();
    repaint();
}

void ZorPropertyPanel::SectionComponent::mouseUp (const juce::MouseEvent& e)
{
    const auto zoneStart = getWidth() - toggleZoneWidth;

    // Press and release must both fall in the zone, past x = 260 in a section 300 px wide. The
    // second click of a double-click is left to mouseDoubleClick, or it would toggle twice.
    if (e.getMouseDownX() > zoneStart && e.x > zoneStart && e.getNumberOfClicks() < 2 && e.y < titleHeight)
        setOpen (! isOpen);
}

void ZorPropertyPanel::SectionComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.y < titleHeight)
        setOpen (! isOpen);
}

//==============================================================================
ZorPropertyPanel::ZorPropertyPanel() : messageWhenEmpty ("(nothing selected)")
{
    addAndMakeVisible (viewport);
    propertyHolderComponent = new PropertyHolderComponent();
    // true hands the holder to the viewport, which deletes it; the pointer kept here is only for
    // access.
    viewport.setViewedComponent (propertyHolderComponent, true);
    viewport.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
}

ZorPropertyPanel::~ZorPropertyPanel()
{
    clear();
}

void ZorPropertyPanel::addSection (const juce::String& sectionTitle,
                                   const juce::Array<juce::PropertyComponent*>& newProperties, bool shouldBeOpen,
                                   int indexToInsertAt, int extraPaddingBetweenComponents)
{
    auto& sections = propertyHolderComponent->sections;

    // Clears the message painted while the panel was empty.
    if (sections.isEmpty())
        repaint();

    auto* section = new SectionComponent (sectionTitle, newProperties, shouldBeOpen, extraPaddingBetweenComponents);

    // With two sections, 0 and 1 insert before an existing one, while 2, -1 and anything else out
    // of range append.
    if (! juce::isPositiveAndBelow (indexToInsertAt, sections.size()))
        indexToInsertAt = -1;

    sections.insert (indexToInsertAt, section);
    propertyHolderComponent->addAndMakeVisible (section, 0);

    // Rows of a section that starts closed stay hidden until it opens.
    if (! shouldBeOpen)
        for (auto* row : section->propertyComps)
            row->setVisible (false);

    updatePropHolderLayout();
}

void ZorPropertyPanel::clear()
{
    auto& sections = propertyHolderComponent->sections;

    if (sections.isEmpty())
        return;

    for (int i = sections.size(); --i >= 0;)
        sections.remove (i);

    updatePropHolderLayout();
}

juce::StringArray ZorPropertyPanel::getSectionNames() const
{
    juce::StringArray names;

    // Unnamed sections are left out, so a position in this list need not be a section index: if
    // the second of three sections has no name, the third is at 1 here but is section 2.
    for (auto* section : propertyHolderComponent->sections)
        if (section->getName().isNotEmpty())
            names.add (section->getName());

    return names;
}

bool ZorPropertyPanel::isSectionOpen (int sectionIndex) const
{
    if (auto* section = propertyHolderComponent->sections[sectionIndex])
        return section->isOpen;

    return false;
}

void ZorPropertyPanel::setSectionOpen (int sectionIndex, bool shouldBeOpen)
{
    if (auto* section = propertyHolderComponent->sections[sectionIndex])
        section->setOpen (shouldBeOpen);
}

int ZorPropertyPanel::getNumSections() const
{
    return propertyHolderComponent->sections.size();
}

// In a 300 px panel with an 8 px scrollbar the viewport is 292 wide while the bar is hidden and
// 300 while it shows, which leaves the rows 292 either way.
int ZorPropertyPanel::expectedViewportWidth()
{
    // Narrower by the scrollbar while it is hidden, so the rows keep their width when it shows.
    return viewport.getVerticalScrollBar().isVisible() ? getWidth() : getWidth() - viewport.getScrollBarThickness();
}

void ZorPropertyPanel::resized()
{
    viewport.setBounds (0, 0, expectedViewportWidth(), getHeight());
    updatePropHolderLayout();
}

void ZorPropertyPanel::layoutSections (int width)
{
    int y = 0;

    for (auto* section : propertyHolderComponent->sections)
    {
        section->setBounds (0, y, width, section->getPreferredHeight());
        y = section->getBottom() + sectionGap;
    }

    propertyHolderComponent->setSize (width, y);
    propertyHolderComponent->repaint();
}

void ZorPropertyPanel::updatePropHolderLayout()
{
    const auto width = viewport.getMaximumVisibleWidth();
    layoutSections (width);

    // Sizing the holder can bring the scrollbar in or out, which changes the visible width. One
    // more pass takes that up; there is no loop, so it cannot flip back and forth.
    if (viewport.getMaximumVisibleWidth() != width)
        layoutSections (viewport.getMaximumVisibleWidth());
}

void ZorPropertyPanel::paint (juce::Graphics& g)
{
    if (propertyHolderComponent->sections.isEmpty())
    {
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.setFont (14.0f);
        g.drawText (messageWhenEmpty, 0, 0, getWidth(), 30, juce::Justification::centred, true);
    }

    // The scrollbar appeared or vanished since the last layout.
    if (viewport.getWidth() != expectedViewportWidth())
        resized();
}
} // namespace zor
