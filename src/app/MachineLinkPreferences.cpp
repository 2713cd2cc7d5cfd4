/*
 * Lets the operator edit the link's settings for the next run and watch or switch the machine as
 * it runs now. Each control changes the copy in edited, and store() writes that copy to the
 * preferences tree and saves it; text fields are checked while typed and stored when the edit
 * ends. The state line, buttons and media list come instead from MachineStateSource through
 * refreshState(), so the role shown there can differ from the one chosen. The constructor fills
 * the controls before the first refresh and sets the size last, which lays them out.
 */
#include "app/MachineLinkPreferences.h"

#include "link/LinkKeyFile.h"
#include "ui/DialogService.h"
#include "app/MachineBanner.h"
#include "app/MachineStateSource.h"
#include "process/MachineCommands.h"

#include <algorithm>

namespace
{
const juce::Colour linkWindowBackground { 0xff282828 };
const juce::Colour linkCaptionColour { 0xffc8c8c8 };
const juce::Colour linkProblemColour { 0xffff6464 };
const juce::Colour linkAcceptedColour { 0xff8fd694 };

// The numbers start at 1 because a ComboBox uses 0 for "nothing selected".
enum LinkRoleItem
{
    standAloneItem = 1,
    mainItem = 2,
    backupItem = 3
};

int linkRoleItemOf (MachineRole role)
{
    switch (role)
    {
        case MachineRole::standAlone: return standAloneItem;
        case MachineRole::main: return mainItem;
        case MachineRole::backup: return backupItem;
    }
    // Reached just for a value outside the enum; it is shown as stand-alone, the role without a
    // link.
    return standAloneItem;
}

MachineRole machineRoleOfItem (int item)
{
    // An id that is neither main nor backup, 0 included, gives stand-alone.
    return item == mainItem ? MachineRole::main : item == backupItem ? MachineRole::backup : MachineRole::standAlone;
}

// Builds the text that addressEdited() parses again. A host with a colon in it, as an IPv6 address
// has, gets brackets so that the port can be told apart: "fe80::1" with port 7000 becomes
// "[fe80::1]:7000", and "stage" becomes "stage:7000". Without a host the text is empty, so the
// field shows its hint.
juce::String linkAddressText (const LinkSettings& s)
{
    if (s.mainHost.isEmpty())
        return {};

    return (s.mainHost.containsChar (':') ? "[" + s.mainHost + "]" : s.mainHost) + ":" + juce::String (s.mainPort);
}

void styleLinkNote (juce::Label& label, juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (13.0f));
    label.setJustificationType (juce::Justification::centredLeft);
    // A scale of 1 keeps the letters at full width instead of squeezing a long text to fit.
    label.setMinimumHorizontalScale (1.0f);
}

// Left column: the captions; right column: the fields.
constexpr int linkCaptionX = 20, linkFieldX = 210, linkRowHeight = 26;
} // namespace

// The order here is the order of the toggles: alwaysToggles[i] stands for entry i when it is
// filled, read and named. A change of order moves the toggles but not the stored meaning, since
// the kinds themselves are stored.
const std::array<LinkOutputKind, 6>& MachineLinkPreferences::outputKinds()
{
    static const std::array<LinkOutputKind, 6> kinds { LinkOutputKind::osc, LinkOutputKind::midi, LinkOutputKind::midiTimecode,
                                                       LinkOutputKind::artNetTimecode, LinkOutputKind::tcNet,
                                                       LinkOutputKind::switcherCuts };
    return kinds;
}

juce::String MachineLinkPreferences::getOutputKindName (LinkOutputKind kind)
{
    switch (kind)
    {
        case LinkOutputKind::osc: return "OSC";
        case LinkOutputKind::midi: return "MIDI";
        case LinkOutputKind::midiTimecode: return "MIDI timecode";
        case LinkOutputKind::artNetTimecode: return "Art-Net timecode";
        case LinkOutputKind::tcNet: return "TCNet";
        case LinkOutputKind::switcherCuts: return "Switcher cuts";
    }
    // A value outside the enum gets an empty name.
    return {};
}

// A ValueTree is a handle to shared data, so what store() writes through settingsTree shows in the
// caller's tree as well. The controls get their first values without notification, so opening the
// window does not save anything.
MachineLinkPreferences::MachineLinkPreferences (juce::ValueTree settings, std::function<bool()> savePreferences)
    : settingsTree (std::move (settings)),
      save (std::move (savePreferences)),
      edited (LinkSettings::fromPreferences (settingsTree))
{
    stateLine.setJustificationType (juce::Justification::centred);
    stateLine.setFont (juce::Font (17.0f, juce::Font::bold));
    stateLine.setMinimumHorizontalScale (0.8f);
    addAndMakeVisible (stateLine);

    styleLinkNote (runNote, linkCaptionColour);
    runNote.setJustificationType (juce::Justification::topLeft);
    runNote.setText ("Changes are saved at once and take effect when the program starts next. "
                     "The command line's --main, --backup-of and --link-key-file take their place for the run they start.",
                     juce::dontSendNotification);
    addAndMakeVisible (runNote);

    roleBox.addItem ("Stand-alone", standAloneItem);
    roleBox.addItem ("Main", mainItem);
    roleBox.addItem ("Backup", backupItem);
    roleBox.setSelectedId (linkRoleItemOf (edited.role), juce::dontSendNotification);
    roleBox.setTitle ("Role");
    roleBox.setWantsKeyboardFocus (true);
    // Saves first, then updates which fields can be used, since that depends on the new role.
    roleBox.onChange = [this]
    {
        edited.role = machineRoleOfItem (roleBox.getSelectedId());
        store();
        showRole();
    };
    addAndMakeVisible (roleBox);

    mainAddressEditor.setTitle ("Main's address");
    mainAddressEditor.setTextToShowWhenEmpty ("HOST[:PORT]", juce::Colours::grey);
    mainAddressEditor.setInputRestrictions (260);
    mainAddressEditor.setText (linkAddressText (edited), false);
    // Checked as it is typed, taken when the edit ends.
    mainAddressEditor.onTextChange = [this] { addressEdited (false); };
    // Return and the loss of focus run the same step. When both happen for one edit, the second
    // finds nothing changed and does not save again.
    mainAddressEditor.onReturnKey = mainAddressEditor.onFocusLost = [this] { addressEdited (true); };
    addAndMakeVisible (mainAddressEditor);
    styleLinkNote (addressProblem, linkProblemColour);
    addAndMakeVisible (addressProblem);

    portEditor.setTitle ("Port");
    // Five digits still allow numbers up to 99999, so portEdited() checks the range itself.
    portEditor.setInputRestrictions (5, "0123456789");
    portEditor.setText (juce::String (edited.port), false);
    portEditor.onTextChange = [this] { portEdited (false); };
    portEditor.onReturnKey = portEditor.onFocusLost = [this] { portEdited (true); };
    addAndMakeVisible (portEditor);
    styleLinkNote (portProblem, linkProblemColour);
    addAndMakeVisible (portProblem);

    // The fields stand out from the window, greyed out while their role is not chosen.
    for (auto* editor : { &mainAddressEditor, &portEditor })
    {
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff1e1e1e));
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff5a5a5a));
        editor->setColour (juce::TextEditor::textColourId, juce::Colours::white);
    }

    keyFileName.setColour (juce::Label::textColourId, juce::Colours::white);
    keyFileName.setColour (juce::Label::outlineColourId, juce::Colour (0xff3c3c3c));
    keyFileName.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (keyFileName);
    addAndMakeVisible (keyFileStatus);
    chooseKeyFileButton.onClick = [this] { chooseKeyFile(); };
    addAndMakeVisible (chooseKeyFileButton);

    // Both buttons act on the running machine, not on the saved settings. The refresh right after
    // shows the outcome without waiting for the timer.
    takeOverButton.onClick = [this] { MachineCommands::takeOver(); refreshState(); };
    handOverButton.onClick = [this] { MachineCommands::handOver(); refreshState(); };
    addAndMakeVisible (takeOverButton);
    addAndMakeVisible (handOverButton);
    showKeyFile();

    takeoverSlider.setTitle ("Takeover time");
    takeoverSlider.setRange (LinkSettings::minTakeoverMs, LinkSettings::maxTakeoverMs, 10.0);
    takeoverSlider.setTextValueSuffix (" ms");
    takeoverSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 90, linkRowHeight);
    takeoverSlider.setValue (edited.takeoverMs, juce::dontSendNotification);
    takeoverSlider.setWantsKeyboardFocus (true);
    takeoverSlider.onValueChange = [this]
    {
        // The slider works in doubles; the setting is a whole number of milliseconds, rounded and
        // then kept within the same limits as the slider's range.
        edited.takeoverMs = juce::jlimit (LinkSettings::minTakeoverMs, LinkSettings::maxTakeoverMs,
                                          juce::roundToInt (takeoverSlider.getValue()));
        store();
    };
    addAndMakeVisible (takeoverSlider);

    autoTakeoverToggle.setToggleState (edited.autoTakeover, juce::dontSendNotification);
    autoTakeoverToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    autoTakeoverToggle.onClick = [this]
    {
        edited.autoTakeover = autoTakeoverToggle.getToggleState();
        store();
    };
    addAndMakeVisible (autoTakeoverToggle);

    unreachableBox.addItem ("Hold", holdItem);
    unreachableBox.addItem ("Take over", takeOverItem);
    unreachableBox.setSelectedId (edited.takeOverUnreachable ? takeOverItem : holdItem, juce::dontSendNotification);
    unreachableBox.setTitle ("When the main's machine cannot be reached");
    unreachableBox.setWantsKeyboardFocus (true);
    unreachableBox.onChange = [this]
    {
        // An id other than takeOverItem counts as hold, so without a clear choice the backup does
        // not take over from an unreachable main.
        edited.takeOverUnreachable = unreachableBox.getSelectedId() == takeOverItem;
        store();
    };
    addAndMakeVisible (unreachableBox);

    // Relies on outputKinds() having an entry for each toggle.
    for (size_t i = 0; i < alwaysToggles.size(); ++i)
    {
        auto& toggle = alwaysToggles[i];
        const auto kind = outputKinds()[i];
        toggle.setButtonText (getOutputKindName (kind));
        toggle.setToggleState (edited.sendsAlwaysOnBackup (kind), juce::dontSendNotification);
        toggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
        // The same handler serves each toggle: it builds the list anew from all of them, so it
        // needs no index and cannot leave a duplicate. With OSC and TCNet ticked the list holds
        // just those two.
        toggle.onClick = [this]
        {
            edited.alwaysOnBackup.clear();
            for (size_t k = 0; k < alwaysToggles.size(); ++k)
                if (alwaysToggles[k].getToggleState())
                    edited.alwaysOnBackup.push_back (outputKinds()[k]);
            // Puts the list in the order of the enum's values, so what is stored does not depend
            // on how the toggles are arranged.
            std::sort (edited.alwaysOnBackup.begin(), edited.alwaysOnBackup.end());
            store();
        };
        addAndMakeVisible (toggle);
    }

    styleLinkNote (mediaCaption, linkCaptionColour);
    addAndMakeVisible (mediaCaption);
    // The list keeps a plain pointer to this object, which the destructor takes back.
    mediaList.setModel (this);
    mediaList.setRowHeight (22);
    mediaList.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff1e1e1e));
    mediaList.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff3c3c3c));
    mediaList.setOutlineThickness (1);
    // Added hidden; refreshState() shows it while the machine runs as a backup.
    addChildComponent (mediaList);

    styleLinkNote (saveProblem, linkProblemColour);
    addAndMakeVisible (saveProblem);

    showRole();
    // Starts with an empty list. As shownReport is still null, the caption says that it is
    // waiting, or that the report is for backups, and not that all media is here.
    setMediaReport ({});
    refreshState();
    // Comes after the children are set up, because setting the size calls resized(), which places
    // them.
    setSize (width, height);
    startTimer (MachineBanner::refreshMs);
}

// A file chooser can still be open when the window goes. Its callback holds a weak pointer to
// alive and does nothing once the flag is false or the flag itself is gone.
MachineLinkPreferences::~MachineLinkPreferences()
{
    *alive = false;
    stopTimer();
    // Without this the list box would keep a pointer to a model that is being destroyed.
    mediaList.setModel (nullptr);
}

//==============================================================================
void MachineLinkPreferences::store()
{
    // Writes all the settings, not just the one changed. The tree is updated even when saving to
    // disk then fails.
    edited.storeInPreferences (settingsTree);
    // With no save function the change counts as saved. The message is set on each call, so the
    // next success clears an earlier failure.
    const bool saved = save == nullptr || save();
    saveProblem.setText (saved ? juce::String() : "These settings could not be saved: the preferences file cannot be written.",
                         juce::dontSendNotification);
}

void MachineLinkPreferences::showRole()
{
    // What a role does not use stays as it was, greyed out, so that it is there
    // again when the role comes back.
    const bool backup = edited.role == MachineRole::backup;
    mainAddressEditor.setEnabled (backup);
    // The port belongs to a main, which listens on it; a backup gives its main's port as part of
    // the address.
    portEditor.setEnabled (edited.role == MachineRole::main);
    mainAddressEditor.setAlpha (backup ? 1.0f : 0.5f);
    portEditor.setAlpha (edited.role == MachineRole::main ? 1.0f : 0.5f);
    takeoverSlider.setEnabled (backup);
    autoTakeoverToggle.setEnabled (backup);
    unreachableBox.setEnabled (backup);
    for (auto& toggle : alwaysToggles)
        toggle.setEnabled (backup);
    // The key is needed in both linked roles, so just stand-alone disables the button.
    chooseKeyFileButton.setEnabled (edited.role != MachineRole::standAlone);
    // Whether an empty address is a problem depends on the role, so the note is worked out again,
    // without storing anything.
    addressEdited (false);
}

// While typing, take is false and just the note changes. When the edit ends it is true, and a
// valid address that differs is stored. Text that is refused stays in the field for correction,
// while edited keeps the last address taken.
void MachineLinkPreferences::addressEdited (bool take)
{
    const auto text = mainAddressEditor.getText().trim();

    if (text.isEmpty())
    {
        addressProblem.setText (edited.role == MachineRole::backup ? "A backup needs the main's address." : juce::String(),
                                juce::dontSendNotification);
        // Emptying the field is a valid edit: it forgets the host and puts the port back to the
        // default, so the old main's port does not linger. Nothing is saved when there was no host
        // before.
        if (take && edited.mainHost.isNotEmpty())
        {
            edited.mainHost = {};
            edited.mainPort = defaultLinkPort;
            store();
        }
        return;
    }

    juce::String host, problem;
    // Starts at the default port for an address typed without one.
    int port = defaultLinkPort;

    if (! parseLinkAddress (text, host, port, problem))
    {
        addressProblem.setText ("Not taken: " + problem + ".", juce::dontSendNotification);
        return;
    }

    addressProblem.setText ({}, juce::dontSendNotification);

    // Compared in parts, not as text: with "stage" and the default port stored, typing the port
    // out in full changes nothing and saves nothing.
    if (take && (host != edited.mainHost || port != edited.mainPort))
    {
        edited.mainHost = host;
        edited.mainPort = port;
        store();
    }
}

void MachineLinkPreferences::portEdited (bool take)
{
    // Text without digits reads as 0, so an empty field is refused by the same range test as
    // 70000.
    const auto port = portEditor.getText().getIntValue();

    if (port < 1 || port > 65535)
    {
        portProblem.setText ("Not taken: a port is 1-65535.", juce::dontSendNotification);
        return;
    }

    portProblem.setText ({}, juce::dontSendNotification);

    // Leaving the field unchanged does not write the preferences again.
    if (take && port != edited.port)
    {
        edited.port = port;
        store();
    }
}

void MachineLinkPreferences::chooseKeyFile()
{
    FileChoice choice;
    choice.title = "Choose the link key file...";
    // Opens where the present key file lies, or in the home folder when none is set.
    choice.initialLocation = edited.keyFile.isNotEmpty() ? juce::File (edited.keyFile).getParentDirectory()
                                                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    choice.mode = FileChoice::Mode::openFile;

    // The answer comes later, perhaps after this window has closed, so this may be used only once
    // the weak pointer has been checked.
    DialogService::getInstance().chooseFiles (choice, [this, weak = std::weak_ptr<bool> (alive)] (const juce::Array<juce::File>& files)
    {
        // An empty choice leaves the present key file as it was.
        if (const auto living = weak.lock(); living != nullptr && *living && ! files.isEmpty())
            takeKeyFile (files.getFirst());
    });
}

void MachineLinkPreferences::takeKeyFile (const juce::File& file)
{
    // Read once to know that it is a key both machines can use; the key goes with
    // the object, and only the file's name is kept.
    const auto key = LinkKeyFile::read (file);

    if (! key.hasKey())
    {
        // A refused file changes just the status text; the name above it and the stored setting
        // stay with the earlier file.
        keyFileStatus.setText ("Key file not taken: " + key.getError(), juce::dontSendNotification);
        keyFileStatus.setColour (juce::Label::textColourId, linkProblemColour);
        return;
    }

    edited.keyFile = file.getFullPathName();
    store();
    // Reads the file again by its stored path and puts back the status colour that an earlier
    // refusal may have left red.
    showKeyFile();
}

void MachineLinkPreferences::showKeyFile()
{
    // Sets the accepted colour first, and the branches below replace it where it does not fit.
    // Without this a problem's colour would stay after a usable file was chosen.
    styleLinkNote (keyFileStatus, linkAcceptedColour);

    if (edited.keyFile.isEmpty())
    {
        keyFileName.setText ("No key file chosen", juce::dontSendNotification);
        keyFileStatus.setText ("Main and backups need the same key file.", juce::dontSendNotification);
        keyFileStatus.setColour (juce::Label::textColourId, linkCaptionColour);
        return;
    }

    keyFileName.setText (edited.keyFile, juce::dontSendNotification);
    // Checked anew each time, since a file that was usable when chosen may have been moved or
    // changed since.
    const auto key = LinkKeyFile::read (juce::File (edited.keyFile));

    if (key.hasKey())
    {
        keyFileStatus.setText ("The key file can be used (the key itself is never shown).", juce::dontSendNotification);
    }
    else
    {
        keyFileStatus.setText (key.getError(), juce::dontSendNotification);
        keyFileStatus.setColour (juce::Label::textColourId, linkProblemColour);
    }
}

//==============================================================================
void MachineLinkPreferences::refreshState()
{
    // The state comes from the running machine. Choosing another role above leaves this part as it
    // is until the program starts again.
    const auto state = MachineStateSource::read();
    auto look = MachineBanner::describe (state, juce::Time::getCurrentTime());

    // An empty text is how the banner says that there is nothing to show, which this window takes
    // as stand-alone and gives its own words and colours.
    if (look.text.isEmpty())
        stateLine.setText ("STAND-ALONE: this machine runs the show by itself", juce::dontSendNotification);
    else
        stateLine.setText (look.text, juce::dontSendNotification);

    const auto background = look.text.isEmpty() ? juce::Colour (0xff3c3c3c) : MachineBanner::backgroundOf (look.tone);
    const auto text = look.text.isEmpty() ? juce::Colours::white : MachineBanner::textColourOf (look.tone);

    // The colours are set just when they differ, so a refresh that finds the same state leaves the
    // label alone.
    if (stateLine.findColour (juce::Label::backgroundColourId) != background)
        stateLine.setColour (juce::Label::backgroundColourId, background);
    if (stateLine.findColour (juce::Label::textColourId) != text)
        stateLine.setColour (juce::Label::textColourId, text);

    takeOverButton.setEnabled (state.role != MachineRole::standAlone && ! state.active);
    // Handing over needs an active main and a linked backup to receive it; taking over, above,
    // just needs a linked role that is not active yet.
    handOverButton.setEnabled (state.role == MachineRole::main && state.active && state.numBackups > 0);

    // A new check's findings replace the list (its own call comes back here once).
    if (state.mediaReport != nullptr && state.mediaReport != shownReport)
    {
        // Must be set before setMediaReport(), which calls this method again: with the old value
        // the inner call would find the same new report and go on calling without end. The test
        // compares pointers, so a new check replaces the list even when its entries are the same.
        shownReport = state.mediaReport;
        setMediaReport (*shownReport);
        // The inner call has already set the list's visibility and the caption.
        return;
    }

    mediaList.setVisible (state.role == MachineRole::backup);
    // The order of the cases matters. An empty list means "all here" just when a report has come,
    // so the missing report is tested before that last case. Three entries give "3 missing or
    // different on this machine".
    const auto caption = state.role != MachineRole::backup
                             ? juce::String ("Media report: shown while this machine runs as a backup.")
                         : ! mediaEntries.empty()
                             ? "Media report: " + juce::String ((int) mediaEntries.size()) + " missing or different on this machine"
                         : shownReport == nullptr
                             ? juce::String ("Media report: waiting for the main's list of media.")
                             : juce::String ("Media report: every clip, video and still the main uses is here.");
    mediaCaption.setText (caption, juce::dontSendNotification);
}

void MachineLinkPreferences::setMediaReport (std::vector<LinkMediaEntry> entries)
{
    mediaEntries = std::move (entries);
    // Tells the list its new row count. The repaint after it is needed when the count is the same
    // but the entries differ, as rows that look unchanged would keep their old text.
    mediaList.updateContent();
    mediaList.repaint();
    refreshState();
}

void MachineLinkPreferences::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    // A list box can ask for rows past the end to fill its height, so the index is checked before
    // use.
    if (row < 0 || row >= (int) mediaEntries.size())
        return;

    const auto& entry = mediaEntries[(size_t) row];

    if (selected)
        g.fillAll (juce::Colour (0xff3c3c3c));

    g.setFont (13.0f);
    g.setColour (juce::Colours::white);
    // Leaves room for the state on the right. In a row 600 wide the path runs from 8 to 488 and is
    // shortened with dots if longer; the state runs from 492 to 592.
    g.drawText (entry.relativePath, 8, 0, w - 120, h, juce::Justification::centredLeft, true);
    g.setColour (linkProblemColour);
    g.drawText (entry.state == LinkMediaState::missing ? "missing" : "different", w - 108, 0, 100, h,
                juce::Justification::centredRight, false);
}

//==============================================================================
void MachineLinkPreferences::paint (juce::Graphics& g)
{
    g.fillAll (linkWindowBackground);
    g.setColour (linkCaptionColour);
    g.setFont (14.0f);

    // Takes the height from the field itself, so a caption follows when resized() moves its row.
    // The width is 210 - 20 - 10 = 180, which leaves a gap of 10 before the fields.
    const auto caption = [&g] (const char* text, juce::Component& field)
    {
        g.drawText (text, linkCaptionX, field.getY(), linkFieldX - linkCaptionX - 10, linkRowHeight, juce::Justification::centredLeft, true);
    };

    caption ("Role", roleBox);
    caption ("Main's address (backup)", mainAddressEditor);
    caption ("Port (main)", portEditor);
    caption ("Link key file", keyFileName);
    caption ("Takeover after (backup)", takeoverSlider);
    caption ("Main's machine unreachable", unreachableBox);
    // One caption for the whole group of toggles, level with the first.
    caption ("Also sent as a backup", alwaysToggles[0]);
}

void MachineLinkPreferences::resized()
{
    // The fields stretch with the window's width, while the rows stand at fixed heights. A row
    // that is added or moved has to be fitted in by hand, down to the save note at the bottom.
    const int right = getWidth() - 20;
    const int fieldWidth = right - linkFieldX;

    stateLine.setBounds (10, 10, getWidth() - 20, 40);
    runNote.setBounds (linkCaptionX, 56, right - linkCaptionX, 34);
    roleBox.setBounds (linkFieldX, 100, 150, linkRowHeight);
    handOverButton.setBounds (right - 100, 100, 100, linkRowHeight);
    // Ends 10 to the left of the hand-over button, which is also 100 wide and stands at the right
    // edge.
    takeOverButton.setBounds (right - 210, 100, 100, linkRowHeight);
    mainAddressEditor.setBounds (linkFieldX, 140, fieldWidth, linkRowHeight);
    addressProblem.setBounds (linkFieldX, 166, fieldWidth, 20);
    portEditor.setBounds (linkFieldX, 194, 100, linkRowHeight);
    portProblem.setBounds (linkFieldX + 110, 194, fieldWidth - 110, linkRowHeight);
    keyFileName.setBounds (linkFieldX, 234, fieldWidth - 150, linkRowHeight);
    chooseKeyFileButton.setBounds (right - 140, 234, 140, linkRowHeight);
    keyFileStatus.setBounds (linkFieldX, 260, fieldWidth, 34);
    takeoverSlider.setBounds (linkFieldX, 302, fieldWidth - 110, linkRowHeight);
    autoTakeoverToggle.setBounds (right - 100, 302, 100, linkRowHeight);
    unreachableBox.setBounds (linkFieldX, 342, 150, linkRowHeight);

    // Two columns, filled row by row, 28 apart. Toggle 3 goes to column 3 % 2 = 1 and row 3 / 2 =
    // 1, so to y = 382 + 28 = 410. The sixth ends at 438 + 24 = 462, just above the media caption
    // at 472; another row would run into it.
    for (size_t i = 0; i < alwaysToggles.size(); ++i)
        alwaysToggles[i].setBounds (linkFieldX + (int) (i % 2) * (fieldWidth / 2), 382 + (int) (i / 2) * 28, fieldWidth / 2, 24);

    mediaCaption.setBounds (linkCaptionX, 472, right - linkCaptionX, 22);
    mediaList.setBounds (linkCaptionX, 498, right - linkCaptionX, 140);
    saveProblem.setBounds (linkCaptionX, 646, right - linkCaptionX, 24);
}
