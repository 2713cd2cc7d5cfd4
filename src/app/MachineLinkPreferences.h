#pragma once

#include "link/LinkMessages.h"
#include "link/LinkSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/**
    The "Main and backup" window's content: edits this machine's LinkSettings (its
    role, the main's address, the port a main listens on, the link key file, a
    backup's takeover time and the outputs a backup sends all the same) and shows
    what the link of this run is doing.

    Every valid change (a typed address or port when its edit ends) is stored in the preferences' "Settings" tree and saved at
    once; the link of this run keeps its settings, and the new ones take effect when
    the program starts next (the window says so). A text that is no address or port
    is shown with what is wrong and not stored; a key file is taken only when it can
    be used as one (LinkKeyFile), otherwise its refusal is shown. The key itself is
    never read into the window: only the file's name is shown.

    For a backup, the media that the backup lacks or holds in another form are
    listed. Every field is reached with Tab. Message thread only.
*/
class MachineLinkPreferences : public juce::Component,
                               private juce::Timer,
                               private juce::ListBoxModel
{
public:
    /** Edits `settings` (the preferences' "Settings" tree); `savePreferences` writes
        it to the preferences file and tells whether that worked. */
    MachineLinkPreferences (juce::ValueTree settings, std::function<bool()> savePreferences);
    ~MachineLinkPreferences() override;

    static constexpr int width = 600;
    static constexpr int height = 680;

    /** The output kinds, in the order of their switches. */
    static const std::array<LinkOutputKind, 6>& outputKinds();
    static juce::String getOutputKindName (LinkOutputKind);

    /** The media a backup reported missing or different; the list shows them. */
    void setMediaReport (std::vector<LinkMediaEntry> entries);

    /** Reads the machine's state again (its own timer does so four times a second). */
    void refreshState();

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // The window's parts (tests reach them)
    juce::Label stateLine, runNote, saveProblem;
    juce::ComboBox roleBox;
    juce::TextEditor mainAddressEditor, portEditor;
    juce::Label addressProblem, portProblem;
    juce::Label keyFileName, keyFileStatus;
    juce::TextButton chooseKeyFileButton { "Choose key file..." };
    /** The operator's takeover and hand-over of the running link (MachineStateSource),
        enabled while this machine can take over or hand over. */
    juce::TextButton takeOverButton { "Take over" }, handOverButton { "Hand over" };
    juce::Slider takeoverSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };
    juce::ToggleButton autoTakeoverToggle { "By itself" };   // a backup takes over after the time
    /** What a backup taking over by itself does when the main's machine cannot be
        reached either (LinkSettings::takeOverUnreachable): "Hold" or "Take over". */
    juce::ComboBox unreachableBox;
    static constexpr int holdItem = 1, takeOverItem = 2;
    std::array<juce::ToggleButton, 6> alwaysToggles;
    juce::Label mediaCaption;
    juce::ListBox mediaList { "Media report" };

private:
    void timerCallback() override { refreshState(); }
    int getNumRows() override { return (int) mediaEntries.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;

    /** Stores the edited settings and saves the preferences. */
    void store();
    void showRole();
    /** Shows what is wrong with the typed text; `take` stores it when it is valid. */
    void addressEdited (bool take);
    void portEdited (bool take);
    void chooseKeyFile();
    void takeKeyFile (const juce::File& file);
    void showKeyFile();

    juce::ValueTree settingsTree;
    std::function<bool()> save;
    LinkSettings edited;
    std::vector<LinkMediaEntry> mediaEntries;
    std::shared_ptr<const std::vector<LinkMediaEntry>> shownReport;   // the state's report last shown
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // for the chooser's answer

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MachineLinkPreferences)
};
