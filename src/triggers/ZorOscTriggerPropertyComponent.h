#pragma once

#include "triggers/ZorTriggerPropertyComponent.h"
#include "ui/ZorColorButton.h"

#include <map>
#include <memory>

class ZorOscTriggerPropertyComponent;

//==============================================================================
/** One argument row of the OSC editor: type chooser ("STR", "INT", "FLT"), value
    field and remove button, editing one `oscArgument` node of the editor's own tree. */
class OscArgumentRow : public juce::Component,
                       private juce::ValueTree::Listener
{
public:
    OscArgumentRow (juce::ValueTree argument, ZorOscTriggerPropertyComponent& owner);
    ~OscArgumentRow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Sets the value field's input filter for the row's type while its editor is open. */
    void applyInputFilter();
    /** Stores the field's text in the canonical form of the row's type. */
    void normaliseValue();

    juce::ValueTree argument;
    juce::ComboBox typeBox;
    juce::Label valueField;
    ZorDrawableButton removeButton;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void typeChosen();
    juce::String typeLetter() const;

    ZorOscTriggerPropertyComponent& owner;
    bool normalising = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscArgumentRow)
};

//==============================================================================
/**
    The editor of one OSC trigger: output, address, moment, a list of typed argument
    rows and the test send. The rows live in a tree of the editor's own (never part
    of the project); every edit writes the whole `oscMessage` text again in its
    canonical form, and any change of the text that the editor did not write itself
    (undo, redo, another writer) rebuilds the rows from it. Message thread only.
*/
class ZorOscTriggerPropertyComponent : public ZorTriggerPropertyComponent
{
public:
    ZorOscTriggerPropertyComponent (juce::ValueTree singleTrigger, juce::UndoManager* undoManager);
    ~ZorOscTriggerPropertyComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueChanged (juce::Value&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    void refreshOutputChooser();
    void layoutArgumentRows();
    void composeOscMessage();
    void rebuildArgumentsFromMessage();
    void addArgument();
    void executeTrigger();

    /** Whether an edit may be written now (not while an undo or redo is performed). */
    bool canWrite() const noexcept;

    juce::UndoManager* getUndoManager() const noexcept { return undoManager; }

    /** The row of an argument id, or null. */
    OscArgumentRow* rowFor (int id) const;
    int getNumRows() const noexcept { return (int) rows.size(); }

    juce::ValueTree outputList, argumentTree;
    juce::Label outputHeading, addressHeading, argumentsHeading;
    juce::ComboBox outputChooser;
    juce::Label addressField;
    ZorColorButton addButton;

private:
    void createRowIfMissing (const juce::ValueTree& child);
    void outputChosen();
    void selectOutputById (int outputId);

    std::map<int, std::unique_ptr<OscArgumentRow>> rows;
    juce::Value messageValue;
    juce::StringArray ownWrites; // texts this editor wrote whose notifications are still due
    bool rebuilding = false, layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorOscTriggerPropertyComponent)
};
