#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zor
{
//==============================================================================
/**
    The inspector's scrolling list of titled sections of property rows.

    Derives from juce::PropertyPanel so that a row looking up its parents for a
    PropertyPanel (to have it lay out again when the row's height changes) finds it,
    but keeps its own viewport and sections; the base class's parts stay empty.

    Differences from the framework's panel: a single click toggles a section only in
    the right-most 40 px of its header (where the chevron is), sections are rounded
    and 10 px apart, and the rows keep their width when the scrollbar comes and goes.
*/
class ZorPropertyPanel : public juce::PropertyPanel
{
public:
    ZorPropertyPanel();
    ~ZorPropertyPanel() override;

    /** Takes ownership of the rows. indexToInsertAt -1 (or out of range) appends. */
    void addSection (const juce::String& sectionTitle, const juce::Array<juce::PropertyComponent*>& newProperties,
                     bool shouldBeOpen = true, int indexToInsertAt = -1, int extraPaddingBetweenComponents = 0);

    /** Deletes every section and its rows, last section first. */
    void clear();

    /** Names of the sections that have one, in display order. */
    juce::StringArray getSectionNames() const;

    /** The index counts every section, named or not. */
    bool isSectionOpen (int sectionIndex) const;
    void setSectionOpen (int sectionIndex, bool shouldBeOpen);

    int getNumSections() const;

    void updatePropHolderLayout();

    void paint (juce::Graphics&) override;
    void resized() override;

    class SectionComponent;
    class PropertyHolderComponent;

    juce::Viewport viewport;
    PropertyHolderComponent* propertyHolderComponent = nullptr;
    juce::String messageWhenEmpty;

private:
    int expectedViewportWidth();
    void layoutSections (int width);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorPropertyPanel)
};

//==============================================================================
class ZorPropertyPanel::SectionComponent : public juce::Component
{
public:
    SectionComponent (const juce::String& sectionTitle, const juce::Array<juce::PropertyComponent*>& newProperties,
                      bool sectionIsOpen, int extraPadding);
    ~SectionComponent() override;

    /** Height this section takes in the panel for its open state. */
    int getPreferredHeight() const;

    void setOpen (bool open);

    void paint (juce::Graphics&) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    juce::OwnedArray<juce::PropertyComponent> propertyComps;
    int titleHeight = 0;
    bool isOpen = true;
    int padding = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionComponent)
};

//==============================================================================
class ZorPropertyPanel::PropertyHolderComponent : public juce::Component
{
public:
    PropertyHolderComponent() = default;

    void paint (juce::Graphics&) override {}

    juce::OwnedArray<SectionComponent> sections;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertyHolderComponent)
};
} // namespace zor
