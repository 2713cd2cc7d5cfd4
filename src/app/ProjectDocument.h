#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    What the main window needs of the component that holds the open project: its
    name and file for the title and the document hand-over, and whether it has
    unsaved changes and a way to save them for the save question.
*/
class ProjectDocument : public juce::Component
{
public:
    ~ProjectDocument() override = default;

    /** The project's `projectName`, shown in the window title. */
    virtual juce::String getProjectName() const = 0;

    /** The open project's file. */
    virtual juce::File getProjectFile() const = 0;

    /** True while there are changes that have not been saved. */
    virtual bool hasUnsavedChanges() const = 0;

    /** Saves the project and returns true once it is safely on disk. On false
        nothing was replaced, the project stays marked edited and the operator has
        been told why.
    */
    virtual bool saveProject() = 0;
};
