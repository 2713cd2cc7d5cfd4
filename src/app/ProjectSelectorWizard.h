#pragma once

#include "app/MachineBanner.h"
#include "app/UpdateCheck.h"
#include "ui/ZorMultiSelectButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainWindow;

//==============================================================================
/**
    The start screen shown while no project is open: the logo and version, the
    recent projects (at most 11) with the selected one's path, times and snapshot,
    and "Open", "Open File" and "Create new Project"; "Main and backup" (also
    Ctrl+Shift+B) opens the machine's link settings, which a backup waiting here for
    its main's project may need before any project is open. Message thread only.
*/
class ProjectSelectorWizard : public juce::Component,
                              public juce::KeyListener
{
public:
    explicit ProjectSelectorWizard (MainWindow* owner);
    ~ProjectSelectorWizard() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;
    void visibilityChanged() override;

    /** Full path of the selected recent project; empty while none is selected. */
    const juce::String& getSelectedPath() const noexcept { return selectedPath; }

    /** The file shown in the details: the selection when it is an existing file. */
    juce::File getSelectedFile() const;

    /** The selection's creation or modification time as the details show it. */
    static juce::String formatTime (juce::Time time);

    /** When the project was created: the birth time of its folder, since every save
        replaces the project file; the file's own birth time, or the time JUCE gives
        as its creation time, where the file system keeps none. */
    static juce::Time projectCreationTime (const juce::File& projectFile);

    /** Whether the selector is what its window shows: the update check's result is
        offered only then. */
    bool isOpen() const;

    /** Opens the "Main and backup" window over the start screen (brought to the front
        when it is open already). */
    void showMachineLinkSettings();

    /** The "Main and backup" window while it is open; null otherwise. */
    juce::DocumentWindow* getMachineLinkWindow() const noexcept { return machineLinkWindow.get(); }

    /** The update check this selector posted (idle when the preferences turn it off). */
    const UpdateCheck& getUpdateCheck() const noexcept { return updateCheck; }

    static constexpr int maxListed = 11;

    MainWindow* const owner;
    juce::Image logoImage;
    ZorTextButton openButton { "Open" }, openFileButton { "Open File" }, createButton { "Create new Project" };
    ZorTextButton machineLinkButton { "Main and backup" };
    juce::OwnedArray<ZorMultiSelectButton> recentButtons;
    juce::ValueTree settings;
    /** Across the header under the logo, unless the machine is stand-alone: a backup
        waits here until its main's project arrives. */
    MachineBanner machineBanner { *this };

private:
    void select (ZorMultiSelectButton* entry, const juce::File& file);
    void openSelected();
    void startUpdateCheck();
    void offerNewVersion (const juce::String& version);

    juce::String selectedPath;
    UpdateCheck updateCheck;
    std::unique_ptr<juce::DocumentWindow> machineLinkWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectSelectorWizard)
};
