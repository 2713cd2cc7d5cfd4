/*
 * Shows and edits the client presets held in a value tree. Each preset child has a row whose
 * controls write to the node, and tree callbacks bring changes, undo and redo included, back to
 * the display. Adding or deleting a preset changes the tree first; the child callbacks then create
 * or destroy the row and lay out the stack again. Names are made unique when a preset is added and
 * when a name editor closes. The track menus answer through a callback that holds the node, not
 * the row.
 */
#include "session/PresetsViewport.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "switchers/VideoSwitcherSettings.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"

namespace
{
    // Indexed from 0, while the methods that take a view number count from 1: view 2 uses entry 1
    // in both arrays.
    const juce::Identifier viewEnabledIds[] = { IDs::presetView1Enabled, IDs::presetView2Enabled, IDs::presetView3Enabled };
    const juce::Identifier viewTracksIds[] = { IDs::presetView1Tracks, IDs::presetView2Tracks, IDs::presetView3Tracks };

    const juce::Colour listButtonColour { 0x803c3c3c };

    // A property that is missing or holds no array counts as an empty list, so callers need no
    // check of their own.
    juce::Array<juce::var> listOf (const juce::var& value)
    {
        if (const auto* array = value.getArray())
            return *array;
        return {};
    }

    /** A white diagonal cross on a transparent 71 x 71 image. */
    std::unique_ptr<juce::Drawable> deleteCross()
    {
        juce::Image image (juce::Image::ARGB, 71, 71, true);
        {
            // The inner scope ends the Graphics object, and with it the drawing, before the image
            // is handed on.
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.drawLine (18.0f, 18.0f, 53.0f, 53.0f, 6.0f);
            g.drawLine (53.0f, 18.0f, 18.0f, 53.0f, 6.0f);
        }
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (image);
        return drawable;
    }
}

//==============================================================================
juce::String makeUniquePresetName (const juce::ValueTree& presets, const juce::String& wanted, const juce::ValueTree& own)
{
    // `own` is skipped by node identity, not by name, so a preset may keep the name it already
    // has. The comparison is case-sensitive.
    auto taken = [&] (const juce::String& name)
    {
        for (const auto& other : presets)
            if (other != own && other[IDs::name].toString() == name)
                return true;
        return false;
    };

    if (! taken (wanted))
        return wanted;

    // If "Cue 7" is taken, the base is "Cue" and the search tries "Cue 2", then "Cue 3". It starts
    // from 2 again instead of counting on from 7, and it ends because the presets are finite in
    // number.
    const auto base = wanted.trimCharactersAtEnd ("0123456789").trimEnd();
    for (int k = 2;; ++k)
    {
        const auto candidate = base + " " + juce::String (k);
        if (! taken (candidate))
            return candidate;
    }
}

juce::String makeUniquePresetName (const PresetsViewport& owner, const juce::String& wanted, const juce::ValueTree& own)
{
    return makeUniquePresetName (owner.presets, wanted, own);
}

void paintStackedRow (juce::Graphics& g, juce::Rectangle<float> area, int index, int lastIndex)
{
    juce::Path shape;
    // A single row has index 0 and lastIndex 0, so it is both first and last and gets all four
    // corners rounded.
    const bool first = index == 0, last = index == lastIndex;
    shape.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), 5.0f, 5.0f,
                               first, first, last, last);
    g.setColour (juce::Colour (index % 2 == 0 ? 0xff191919 : 0xff1e1e1e));
    g.fillPath (shape);
}

//==============================================================================
PresetRow::PresetRow (juce::ValueTree presetNode, PresetsViewport& o)
    : preset (std::move (presetNode)), owner (o)
{
    // The label and the property share one Value, so a committed edit is written to the node
    // through the undo manager without a handler here.
    nameLabel.getTextValue().referTo (preset.getPropertyAsValue (IDs::name, owner.undoManager));
    // A single click opens the editor. The last argument keeps the typed text when focus is lost,
    // which NameLabel::editorAboutToBeHidden counts on.
    nameLabel.setEditable (true, false, false);
    nameLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    nameLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    // The label makes a new editor each time editing starts, so the justification has to be set
    // again on each showing.
    nameLabel.onEditorShow = [this]
    {
        if (auto* editor = nameLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
    addAndMakeVisible (nameLabel);

    audioTracksButton.setColour (juce::TextButton::buttonColourId, listButtonColour);
    audioTracksButton.onClick = [this] { showAudioTracksMenu(); };
    addAndMakeVisible (audioTracksButton);

    for (int i = 0; i < 3; ++i)
    {
        auto& enable = enableButtons[i];
        enable.setButtonText ("E");
        enable.setColour (juce::TextButton::buttonColourId, listButtonColour);
        enable.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff008000).withAlpha ((juce::uint8) 0xcc));
        enable.showToggleMarker = false;
        enable.setConnectedEdges (juce::Button::ConnectedOnRight);
        enable.setClickingTogglesState (true);
        // The toggle state is bound to the view's enabled property: a click flips the state and
        // thereby writes the node, so these buttons have no onClick.
        enable.getToggleStateValue().referTo (preset.getPropertyAsValue (viewEnabledIds[i], owner.undoManager));
        addAndMakeVisible (enable);

        auto& list = viewTracksButtons[i];
        list.setColour (juce::TextButton::buttonColourId, listButtonColour);
        list.setConnectedEdges (juce::Button::ConnectedOnLeft);
        list.onClick = [this, i] { showViewTracksMenu (i + 1); };
        addAndMakeVisible (list);
    }

    deleteButton.setImages (deleteCross().get());
    deleteButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    deleteButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    deleteButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    deleteButton.onClick = [this]
    {
        // The row goes with its node (the page's child-removed callback): nothing of it runs after this.
        auto node = preset;
        // Uses the local handle because the removal reaches PresetsViewport::valueTreeChildRemoved
        // synchronously, which destroys this row together with its `preset` member and this button
        // before the call returns.
        node.getParent().removeChild (node, owner.undoManager);
    };
    addAndMakeVisible (deleteButton);

    updateAudioTracksSummary();
    for (int view = 1; view <= 3; ++view)
        updateViewTracksSummary (view);

    // Listeners belong to this particular ValueTree handle, not to the shared node, so the
    // destructor has to remove the row from the same member. The summaries were filled above
    // because existing values cause no callback.
    preset.addListener (this);
}

PresetRow::~PresetRow()
{
    preset.removeListener (this);
}

juce::String PresetRow::summaryOf (const juce::var& list)
{
    const auto count = listOf (list).size();
    if (count == 0)
        return "None";
    if (count == 1)
        return "1 track";
    return juce::String (count) + " tracks";
}

void PresetRow::updateAudioTracksSummary()
{
    const auto text = summaryOf (preset[IDs::presetAudioTracks]);
    if (audioTracksButton.getButtonText() != text)
        audioTracksButton.setButtonText (text);
}

void PresetRow::updateViewTracksSummary (int view)
{
    auto& button = viewTracksButtons[view - 1];
    const auto text = summaryOf (preset[viewTracksIds[view - 1]]);
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

// The weak reference becomes null when the timeline is deleted, so a page that outlives it gets
// null here and its track menus stay closed instead of following a dangling pointer.
MainTimeline* PresetsViewport::getMainTimeline() const noexcept
{
    auto* view = mainTimelineView.get();
    return view != nullptr ? view->getMainTimeline() : nullptr;
}

void PresetRow::showAudioTracksMenu()
{
    auto* mainTimeline = owner.getMainTimeline();

    if (mainTimeline == nullptr)
        return;

    juce::Array<juce::ValueTree> entries;
    // Empty slots are skipped, and only tracks of type 0 are offered for this list.
    for (const auto& track : mainTimeline->tracks)
        if (track != nullptr && track->getTrackType() == 0)
            entries.add (track->getTrackNode());

    showTracksMenu (audioTracksButton, IDs::presetAudioTracks, entries);
}

void PresetRow::showViewTracksMenu (int view)
{
    auto* mainTimeline = owner.getMainTimeline();

    if (mainTimeline == nullptr)
        return;

    // The menu order is fixed by the order of adding: the region track if there is one, the note
    // tracks, then the camera sources. All of them end up in one list of guids, without a mark of
    // their kind.
    juce::Array<juce::ValueTree> entries;
    if (auto* region = mainTimeline->regionTrack)
        entries.add (region->getTrackNode());
    for (auto* track : mainTimeline->noteTracks)
        entries.add (track->getTrackState());
    if (globalVideoSwitcherSettings != nullptr)
    {
        // A missing child gives an invalid tree, on which the next lookup and the loop below
        // simply find nothing. Settings without a configuration therefore add no sources.
        const auto sources = globalVideoSwitcherSettings->node.getChildWithName (IDs::videoSwitcherConfiguration)
                                                             .getChildWithName (IDs::videoSwitcherCameraSources);
        for (const auto& source : sources)
            if (source.hasType (IDs::videoSwitcherSource))
                entries.add (source);
    }

    showTracksMenu (viewTracksButtons[view - 1], viewTracksIds[view - 1], entries);
}

void PresetRow::showTracksMenu (juce::Button& button, const juce::Identifier& list, const juce::Array<juce::ValueTree>& entries)
{
    const auto current = listOf (preset[list]);

    juce::StringArray offered;
    juce::PopupMenu menu;
    menu.addItem (1, "Select all");
    menu.addItem (2, "Select none");
    menu.addSeparator();
    // Ids 1 and 2 are the two commands, so entry n, counted from 0, has id n + 3. `offered` is
    // filled in the same order, which lets the answer be turned back into a guid: id 4 is
    // offered[1].
    int id = 3;
    for (const auto& entry : entries)
    {
        const auto guid = entry[IDs::guid].toString();
        offered.add (guid);
        menu.addItem (id++, entry[IDs::name].toString(), true, current.contains (juce::var (guid)));
    }

    // The answer is applied to the list as it was read here, and to what was offered then.
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (&button),
        [node = preset, list, current, offered, undoManager = owner.undoManager] (int k)
    {
        // "Select none" leaves this empty. "Select all" stores just the offered guids, so a stored
        // guid without a menu entry is dropped, whereas toggling one entry keeps it. With A, X
        // stored and A, B offered, "Select all" gives A, B; choosing B gives A, X, B; choosing A
        // gives X.
        juce::Array<juce::var> result;
        if (k == 1)
        {
            for (const auto& guid : offered)
                result.add (guid);
        }
        else if (k == 2)
        {
        }
        else if (k >= 3 && k - 3 < offered.size())
        {
            const juce::var chosen (offered[k - 3]);
            result = current;
            if (current.contains (chosen))
                result.removeAllInstancesOf (chosen);
            else
                result.add (chosen);
        }
        else
        {
            // A menu closed without a choice answers 0 and must leave the list as it is, not clear
            // it.
            return;
        }

        // Captures are const in this lambda, so the write goes through a second handle to the same
        // node. The row's listener then updates the button text; if the row is gone by now, the
        // node is still valid to write to.
        auto target = node;
        target.setProperty (list, result, undoManager);
    });
}

void PresetRow::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears about changes in nodes below its own, so anything but the
    // preset itself is ignored.
    if (tree != preset)
        return;

    if (property == IDs::presetAudioTracks)
        updateAudioTracksSummary();
    for (int i = 0; i < 3; ++i)
        if (property == viewTracksIds[i])
            updateViewTracksSummary (i + 1);
    if (property == IDs::name && nameLabel.getText() != preset[IDs::name].toString())
        nameLabel.setText (preset[IDs::name].toString(), juce::dontSendNotification);
}

void PresetRow::NameLabel::editorAboutToBeHidden (juce::TextEditor* editor)
{
    juce::Label::editorAboutToBeHidden (editor);
    if (editor == nullptr)
        return;

    // A name another preset has becomes unique, after the typed text and in the same
    // undo step. Closing by focus loss stores the editor's text after this hook, so the
    // editor gets the unique name; Return has stored the typed text already (as has an
    // edit that changed nothing), so the unique name is written over it.
    const auto typed = editor->getText();
    const auto unique = makeUniquePresetName (row.owner, typed, row.preset);
    if (unique == typed)
        return;

    editor->setText (unique, false);
    // getText() gives the label's stored text, not the open editor's. Say "Cue" is taken and is
    // typed over "Intro": after Return the label already holds "Cue", so "Cue 2" is written here;
    // on focus loss it still holds "Intro", and the label stores the editor's "Cue 2" afterwards.
    if (getText() == typed)
        row.preset.setProperty (IDs::name, unique, row.owner.undoManager);
}

void PresetRow::paint (juce::Graphics& g)
{
    // The position is looked up in the tree on each paint, not kept in the row, because adding or
    // removing other presets shifts it.
    const auto parent = preset.getParent();
    paintStackedRow (g, getLocalBounds().toFloat(), parent.indexOf (preset), parent.getNumChildren() - 1);
}

void PresetRow::resized()
{
    const int w = getWidth(), h = getHeight();
    nameLabel.setBounds (5, 0, 150, h);
    audioTracksButton.setBounds (160, 4, 100, h - 8);
    for (int i = 0; i < 3; ++i)
    {
        // The views repeat every 158 pixels: view 2 has its toggle at 443 and its list at 472. The
        // headings in PresetsViewport::paint use the same step, so the two must change together.
        enableButtons[i].setBounds (285 + 158 * i, 4, 28, h - 8);
        viewTracksButtons[i].setBounds (314 + 158 * i, 4, 100, h - 8);
    }
    deleteButton.setBounds (w - 30, 4, 25, h - 8);
}

//==============================================================================
PresetsViewport::PresetsViewport (juce::ValueTree presetsNode, Timeline* mainTimeline, juce::UndoManager* um)
    : presets (std::move (presetsNode)), undoManager (um), mainTimelineView (mainTimeline)
{
    presets.addListener (this);
    // Children that already exist cause no child-added callback, so their rows are made here;
    // later ones come through valueTreeChildAdded.
    for (auto child : presets)
        addRowFor (child);

    // False means the viewport does not own the container, which is a member of this page and must
    // not be deleted by it.
    viewport.setViewedComponent (&rowContainer, false);
    addAndMakeVisible (viewport);

    addButton.onClick = [this] { addPreset(); };
    addAndMakeVisible (addButton);

    // The container still has width 0 here, so this settles the stack's height; resized() lays the
    // rows out again with the real width.
    layoutRows();
}

PresetsViewport::~PresetsViewport()
{
    presets.removeListener (this);
    // The rows hold a reference to this page, so they go while its members are still whole.
    rows.clear();
}

void PresetsViewport::addRowFor (juce::ValueTree child)
{
    // A missing guid is filled in without undo, so showing a preset does not add a step to the
    // user's history.
    if (! child.hasProperty (IDs::guid))
        child.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);

    // The guid must stay the same while the row exists, because removal finds the row by the guid
    // the node has at that time.
    const auto key = child[IDs::guid].toString();
    auto row = std::make_unique<PresetRow> (child, *this);
    rowContainer.addAndMakeVisible (*row);
    rows[key] = std::move (row);
}

PresetRow* PresetsViewport::rowFor (const juce::String& guid) const
{
    const auto it = rows.find (guid);
    return it != rows.end() ? it->second.get() : nullptr;
}

void PresetsViewport::layoutRows()
{
    int y = 0;
    // Goes through the tree and not through `rows`, which is sorted by guid, so the rows stand in
    // child order. Three rows lie at 0, 30 and 60 and make the container 90 high.
    for (const auto& child : presets)
    {
        if (auto* row = rowFor (child[IDs::guid].toString()))
        {
            row->setBounds (0, y, rowContainer.getWidth(), 30);
            y += 30;
        }
    }
    rowContainer.setSize (rowContainer.getWidth(), y);
}

void PresetsViewport::addPreset()
{
    const int nextId = presets.getProperty (IDs::nextId, 1);
    // Written without undo, so undoing the new preset does not turn the counter back.
    presets.setProperty (IDs::nextId, nextId + 1, nullptr);

    // The node is completed before it is attached, so the append below is the one undoable step
    // and the row built by the child-added callback finds its properties in place.
    juce::ValueTree preset (IDs::preset);
    preset.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);
    preset.setProperty (IDs::name, makeUniquePresetName (presets, "New Preset", preset), nullptr);
    preset.setProperty (IDs::presetAudioTracks, juce::Array<juce::var>(), nullptr);
    for (int i = 0; i < 3; ++i)
    {
        preset.setProperty (viewEnabledIds[i], false, nullptr);
        preset.setProperty (viewTracksIds[i], juce::Array<juce::var>(), nullptr);
    }
    presets.appendChild (preset, undoManager);
}

void PresetsViewport::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Children added deeper in the tree are reported here too, but only direct children of
    // `presets` have rows.
    if (parent != presets)
        return;
    addRowFor (child);
    layoutRows();
}

void PresetsViewport::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent != presets)
        return;
    // Destroys the row, also when its own delete button started the removal or when undo takes
    // back an added preset. The remaining rows then close the gap.
    rows.erase (child[IDs::guid].toString());
    layoutRows();
}

void PresetsViewport::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (12.0f);
    // These are page coordinates, while the rows lie in a viewport that starts at x = 10, so a
    // heading stands 10 further right than its column: view 1 is at 285 in the row and 295 here.
    const std::pair<const char*, juce::Rectangle<int>> headings[] = {
        { "Name", { 15, 10, 150, 20 } }, { "Audio Tracks", { 170, 10, 100, 20 } }, { "View 1", { 295, 10, 60, 20 } },
        { "View 2", { 453, 10, 60, 20 } }, { "View 3", { 611, 10, 60, 20 } } };
    for (const auto& [text, area] : headings)
        g.drawText (text, area, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff3c3c3c));
    g.drawLine (15.0f, 32.0f, (float) getWidth() - 20.0f, 33.0f, 1.0f);
}

void PresetsViewport::resized()
{
    const int w = getWidth(), h = getHeight();
    viewport.setBounds (10, 40, w - 20, h - 60);
    // The width has to be set before layoutRows(), which passes it on to the rows; the height is
    // worked out there from the number of rows.
    rowContainer.setSize (viewport.getWidth() - 8, rowContainer.getHeight());
    addButton.setBounds (w - 48, 5, 25, 25);
    layoutRows();
}
