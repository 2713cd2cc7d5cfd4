/*
 * Builds the transport bar and ties its controls to the project. Toggles, volume and view switches
 * are bound to properties of the project's trees, so the tree holds their state, while play, stop
 * and return are passed to the owner as commands. A changed view switch leads to a new layout,
 * which places the displays from the left and sets the bar's own bounds; the controls are then
 * placed from its right edge. State that changes on other threads is picked up by polling. The
 * owner may be null, in which case the commands do nothing.
 */
#include "sync/TransportComponent.h"

#include "engine/AudioEngine.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "sync/ExternalSyncComponent.h"
#include "timeline/Timeline.h"
#include "ui/DialogService.h"

#include <utility>

namespace
{
// These three colours also serve as sync state colours in syncStateColour, so changing one changes
// the sync button too.
constexpr juce::uint32 buttonGrey = 0xff464646;
constexpr juce::uint32 triggerBlue = 0xff3a768a;
constexpr juce::uint32 playGreen = 0xff008000;

// A new value needs its own case in the drawing switch of makeIcon, which has no default; without
// one the image stays blank.
enum class Icon { metronome, metronomeOn, play, stop, returnToStart, magnet, chevron, online, offline };

/** The button artwork, drawn at its own pixel size: white shapes on transparent, the
    toggled metronome black. */
juce::Image makeIcon (Icon icon)
{
    // The shapes below are given as fractions of this size, so changing it alters the resolution
    // and proportions but not the design.
    const auto size = [icon]() -> juce::Point<int>
    {
        switch (icon)
        {
            case Icon::metronome:
            case Icon::metronomeOn: return { 642, 616 };
            case Icon::magnet:      return { 250, 250 };
            case Icon::chevron:     return { 96, 96 };
            default:                return { 144, 144 };
        }
    }();

    // The last argument clears the image, so whatever is not drawn stays transparent.
    juce::Image image (juce::Image::ARGB, size.x, size.y, true);
    juce::Graphics g (image);
    g.setColour (icon == Icon::metronomeOn ? juce::Colours::black : juce::Colours::white);
    const auto w = static_cast<float> (size.x), h = static_cast<float> (size.y);

    switch (icon)
    {
        case Icon::metronome:
        case Icon::metronomeOn:
        {
            juce::Path body;
            // The body is an outlined triangle; the arm leans to the right from its lower middle,
            // and a filled bar crosses it below the arm's foot.
            body.addTriangle (w * 0.5f, h * 0.06f, w * 0.16f, h * 0.94f, w * 0.84f, h * 0.94f);
            g.strokePath (body, juce::PathStrokeType (w * 0.06f, juce::PathStrokeType::curved));
            juce::Path arm;
            arm.startNewSubPath (w * 0.5f, h * 0.78f);
            arm.lineTo (w * 0.78f, h * 0.22f);
            g.strokePath (arm, juce::PathStrokeType (w * 0.05f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.fillRect (w * 0.16f, h * 0.74f, w * 0.68f, h * 0.06f);
            break;
        }
        case Icon::play:
        {
            juce::Path p;
            p.addTriangle (w * 0.25f, h * 0.15f, w * 0.25f, h * 0.85f, w * 0.85f, h * 0.5f);
            g.fillPath (p);
            break;
        }
        case Icon::stop:
            g.fillRoundedRectangle (w * 0.2f, h * 0.2f, w * 0.6f, h * 0.6f, w * 0.08f);
            break;
        case Icon::returnToStart:
        {
            g.fillRect (w * 0.18f, h * 0.18f, w * 0.1f, h * 0.64f);
            juce::Path p;
            p.addTriangle (w * 0.82f, h * 0.18f, w * 0.82f, h * 0.82f, w * 0.3f, h * 0.5f);
            g.fillPath (p);
            break;
        }
        case Icon::magnet:
        {
            juce::Path p;
            // JUCE measures arc angles clockwise from the top, so a quarter turn to three quarters
            // draws the lower half of the circle, leaving the magnet open upwards.
            p.addCentredArc (w * 0.5f, h * 0.45f, w * 0.3f, h * 0.3f, 0.0f,
                             juce::MathConstants<float>::halfPi, juce::MathConstants<float>::pi * 1.5f, true);
            g.strokePath (p, juce::PathStrokeType (w * 0.16f));
            // The poles continue the arc's ends: its left end is centred at 0.5 - 0.3 = 0.2 of the
            // width and stroked 0.16 wide, which covers 0.12 to 0.28, just as this rectangle does.
            g.fillRect (w * 0.12f, h * 0.15f, w * 0.16f, h * 0.3f);
            g.fillRect (w * 0.72f, h * 0.15f, w * 0.16f, h * 0.3f);
            break;
        }
        case Icon::chevron:
        {
            juce::Path p;
            p.startNewSubPath (w * 0.2f, h * 0.35f);
            p.lineTo (w * 0.5f, h * 0.65f);
            p.lineTo (w * 0.8f, h * 0.35f);
            g.strokePath (p, juce::PathStrokeType (w * 0.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
            break;
        }
        case Icon::online:
            g.fillEllipse (w * 0.2f, h * 0.2f, w * 0.6f, h * 0.6f);
            break;
        case Icon::offline:
            // The ring is crossed by an upright bar that reaches beyond it at both ends.
            g.drawEllipse (w * 0.22f, h * 0.22f, w * 0.56f, h * 0.56f, w * 0.08f);
            g.fillRect (w * 0.45f, h * 0.1f, w * 0.1f, h * 0.8f);
            break;
    }

    return image;
}

std::unique_ptr<ZorDrawableButton> makeButton (Icon icon, int connectedEdges, juce::uint32 onColour = 0,
                                               std::optional<Icon> iconWhenOn = {})
{
    auto button = std::make_unique<ZorDrawableButton>();
    juce::DrawableImage normal, on;
    normal.setImage (makeIcon (icon));

    if (iconWhenOn)
        on.setImage (makeIcon (*iconWhenOn));

    // Without separate artwork for the toggled state null is passed, and the button keeps its
    // normal picture when on.
    button->setImages (&normal, nullptr, nullptr, nullptr, iconWhenOn ? &on : nullptr);
    button->setEdgeIndent (3);
    button->setConnectedEdges (connectedEdges);
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (buttonGrey));

    // Zero stands for no colour of its own when on, which suits the buttons that do not toggle.
    if (onColour != 0)
    {
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (onColour));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff282828));
    }

    return button;
}

bool isOn (const juce::Value& value)
{
    // A property that was never stored is a void var, which converts to false, so a missing switch
    // reads as off.
    return static_cast<bool> (value.getValue());
}
} // namespace

//==============================================================================
void TransportComponent::setMainTimeline (Timeline* mainTimeline)
{
    // Both displays need the timeline, since copy and paste work from whichever of them has the
    // focus.
    timecodeDisplay.setMainTimeline (mainTimeline);
    timeDisplay.setMainTimeline (mainTimeline);
}

TransportComponent::TransportComponent (TransportBarOwner* ownerToUse, juce::ValueTree projectSettings,
                                        juce::UndoManager* undoManagerToUse, const std::atomic<int>& transportToUse)
    : owner (ownerToUse), undoManager (undoManagerToUse), transport (transportToUse), settingsTree (projectSettings)
{
    using B = juce::Button;

    // A project without a volume gets the full one stored.
    settingsTree.setProperty (IDs::volume, settingsTree.getProperty (IDs::volume, 1.0), nullptr);
    // May be invalid when the project has no such child; the view switches are then left unbound
    // further down.
    transportViewTree = settingsTree.getChildWithName (IDs::transportView);

    clickButton = makeButton (Icon::metronome, 0, 0xffa0a0a0, Icon::metronomeOn);
    clickButton->setClickingTogglesState (true);
    // The button writes straight into the project property, without undo, so no click handler is
    // needed to store it.
    clickButton->getToggleStateValue().referTo (settingsTree.getPropertyAsValue (IDs::mainClickEnabled, nullptr));
    // The engine has its own atomic flag beside the project property, so the stored setting, or
    // off when there is none, is copied over once here.
    if (owner != nullptr)
        owner->getAudioEngine().mainClickEnabled.store (static_cast<bool> (settingsTree.getProperty (IDs::mainClickEnabled, false)));
    addAndMakeVisible (*clickButton);

    // The node has to exist before the two trigger buttons are bound to its properties. It is
    // added without the undo manager, so that opening a project leaves no undo step.
    auto triggerNode = settingsTree.getChildWithName (IDs::InputTriggerPreferences);
    if (! triggerNode.isValid())
    {
        triggerNode = juce::ValueTree (IDs::InputTriggerPreferences);
        settingsTree.appendChild (triggerNode, nullptr);
    }

    onlineTriggerButton = makeButton (Icon::online, B::ConnectedOnRight, triggerBlue);
    offlineTriggerButton = makeButton (Icon::offline, B::ConnectedOnLeft, triggerBlue);
    onlineTriggerButton->getToggleStateValue().referTo (triggerNode.getPropertyAsValue (IDs::onlineInputTriggerEnabled, nullptr));
    offlineTriggerButton->getToggleStateValue().referTo (triggerNode.getPropertyAsValue (IDs::offlineInputTriggerEnabled, nullptr));
    for (auto* b : { onlineTriggerButton.get(), offlineTriggerButton.get() })
    {
        b->setClickingTogglesState (true);
        addAndMakeVisible (*b);
    }

    playButton = makeButton (Icon::play, B::ConnectedOnLeft, playGreen);
    playButton->setClickingTogglesState (true);
    stopButton = makeButton (Icon::stop, B::ConnectedOnLeft | B::ConnectedOnRight);
    returnButton = makeButton (Icon::returnToStart, B::ConnectedOnRight);
    // These three act through buttonClicked, which tells them apart by pointer; the other buttons
    // use onClick or a bound toggle value.
    for (auto* b : { playButton.get(), stopButton.get(), returnButton.get() })
    {
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    viewMenuButton = makeButton (Icon::chevron, B::ConnectedOnLeft);
    viewMenuButton->onClick = [this] { showViewMenu(); };

    // The sync settings are a child of the tree's root and not of the project settings, and are
    // created there on first use.
    auto root = settingsTree.getRoot();
    syncSettingsTree = root.getChildWithName (IDs::externalSync);
    if (! syncSettingsTree.isValid() && root.isValid())
    {
        syncSettingsTree = juce::ValueTree (IDs::externalSync);
        root.appendChild (syncSettingsTree, nullptr);
    }

    // This button gets no toggle state: its colour follows the sync state the owner reports, which
    // can differ from the stored enabled setting.
    syncToggleButton = makeButton (Icon::magnet, B::ConnectedOnRight);
    syncToggleButton->onClick = [this] { toggleExternalSync(); };
    syncPanelButton = makeButton (Icon::chevron, B::ConnectedOnLeft);
    syncPanelButton->onClick = [this] { showExternalSyncPanel(); };
    addAndMakeVisible (*syncToggleButton);
    addAndMakeVisible (*syncPanelButton);

    const std::pair<juce::Value*, juce::Identifier> switches[] = {
        { &barsBeatViewValue, IDs::BarsBeatView }, { &signatureBpmViewValue, IDs::SignatureBpmtView },
        { &externalSyncViewValue, IDs::externalSyncView }, { &timecodeViewValue, IDs::timecodeView },
        { &timeViewValue, IDs::timeView },
    };
    for (auto& [value, id] : switches)
    {
        // Without the view tree the switches stay plain values: they still work, but are not
        // stored in the project.
        if (transportViewTree.isValid())
            value->referTo (transportViewTree.getPropertyAsValue (id, nullptr));

        // Added after referTo on purpose: rebinding a Value calls the listeners it already has,
        // which would lay out the bar in the middle of this loop.
        value->addListener (this);
    }

    // The displays show the shared values from the start.
    barBeatDisplay.positionText.referTo (musicalPositionDisplayValue);
    barBeatDisplay.positionText.addListener (&barBeatDisplay);
    // Listeners hear of later changes, not of the value found when binding, so each display is
    // called once by hand to fill in its text.
    barBeatDisplay.valueChanged (barBeatDisplay.positionText);
    bpmSignatureDisplay.bpmValue.referTo (tempoDisplayValue);
    bpmSignatureDisplay.signatureValue.referTo (signatureDisplayValue);
    bpmSignatureDisplay.bpmValue.addListener (&bpmSignatureDisplay);
    bpmSignatureDisplay.signatureValue.addListener (&bpmSignatureDisplay);
    bpmSignatureDisplay.valueChanged (bpmSignatureDisplay.bpmValue);
    bpmSignatureDisplay.valueChanged (bpmSignatureDisplay.signatureValue);
    speedDisplay.speedValue.referTo (playRateDisplayValue);
    speedDisplay.speedValue.addListener (&speedDisplay);
    speedDisplay.valueChanged (speedDisplay.speedValue);
    // The two time displays bind and listen in their own constructor and need just this first
    // call.
    timecodeDisplay.valueChanged (timecodeDisplay.positionValue);
    timeDisplay.valueChanged (timeDisplay.positionValue);

    // This makes all the displays visible, so it has to come before the first layout, which hides
    // those that are switched off. The casts give the list one common type.
    for (juce::Component* c : { static_cast<juce::Component*> (&speedDisplay), static_cast<juce::Component*> (&barBeatDisplay),
                                static_cast<juce::Component*> (&bpmSignatureDisplay), static_cast<juce::Component*> (&timecodeDisplay),
                                static_cast<juce::Component*> (&timeDisplay), static_cast<juce::Component*> (viewMenuButton.get()) })
        addAndMakeVisible (*c);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // Volume changes go through the undo manager, unlike the toggles above.
    volumeSlider.getValueObject().referTo (settingsTree.getPropertyAsValue (IDs::volume, undoManager));
    addAndMakeVisible (volumeSlider);

    // Lays the bar out, or turns the timecode display on when no display is.
    valueChanged (timecodeViewValue);
    // If no display was on, the call before has merely switched timecode on, and its change
    // message comes later. By now one switch is on for certain, so this call lays the bar out at
    // once.
    valueChanged (externalSyncViewValue);

    setOpaque (true);
}

TransportComponent::~TransportComponent() = default;

//==============================================================================
juce::Colour TransportComponent::syncStateColour (int state) noexcept
{
    // A state without its own case gets the grey of an ordinary button.
    switch (state)
    {
        case 1:  return juce::Colour (playGreen);
        case 2:  return juce::Colour (0xfff29d00);
        case 3:  return juce::Colour (triggerBlue);
        case 4:  return juce::Colour (0xff6400b4);
        default: return juce::Colour (buttonGrey);
    }
}

bool TransportComponent::pollDisplay()
{
    // Kept in a variable because the check also recolours the button; placed directly in the final
    // expression it could be skipped by short-circuit evaluation.
    const bool syncStateChanged = showSyncState();
    // A new played set moves the clock onto its timecode even where the position stays.
    timecodeDisplay.followPlayedSet();

    // The played set and the sync state change on other threads; stopped, the bar
    // looks four times a second until a wake (a play, a stop, a set asked to play).
    const int played = playedSetIndex.load();
    // The exchange stores the new index while comparing the old one, so each change is reported by
    // a single poll.
    const bool setMoved = std::exchange (polledPlayedSet, played) != played;
    // True asks the caller to keep polling at the full rate. Transport state 0 is playing, so that
    // holds throughout playback; when stopped, a set change gives true once and the next quiet
    // poll gives false.
    return setMoved || syncStateChanged || transport.load() == 0;
}

bool TransportComponent::showSyncState()
{
    if (owner == nullptr)
        return false;

    const auto state = owner->getExternalSyncState();

    // An unchanged state ends here, which keeps the regular polls from setting the colour again
    // and again.
    if (state == syncButtonState)
        return false;

    syncButtonState = state;
    syncToggleButton->setColour (juce::TextButton::buttonColourId, syncStateColour (state));
    return true;
}

void TransportComponent::toggleExternalSync()
{
    // A setting not yet stored reads as false, so the first click turns sync on.
    syncSettingsTree.setProperty (IDs::externalSyncEnabled, ! static_cast<bool> (syncSettingsTree[IDs::externalSyncEnabled]), nullptr);
    // Shows a state the owner has already updated without waiting for the next poll; a later
    // change is left to pollDisplay.
    showSyncState();
}

void TransportComponent::showExternalSyncPanel()
{
    auto* panel = owner != nullptr ? owner->getExternalSyncPanel() : nullptr;

    if (panel == nullptr)
        return;

    // The call-out owns the wrapper only; the panel stays the owner's and leaves the
    // wrapper when the call-out deletes it.
    auto wrapper = std::make_unique<juce::Component>();
    // The call-out takes its size from its content, so the wrapper is sized before it is handed
    // over.
    wrapper->setSize (360, ExternalSyncComponent::preferredHeight);
    panel->setVisible (true);
    // A component has one parent at a time, so adding the panel here also takes it out of any
    // wrapper it was still in.
    wrapper->addAndMakeVisible (panel);
    panel->setBounds (0, 0, 360, ExternalSyncComponent::preferredHeight);

    // With no parent component given, the box is a desktop window and the area it points to is in
    // screen coordinates.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (wrapper), syncPanelButton->getScreenBounds().translated (0, 3), nullptr);
    box.setAlwaysOnTop (true);
}

//==============================================================================
void TransportComponent::showViewMenu()
{
    // The stored rate is an index from 0 to 3 in the order of the names below, and menu ids 11 to
    // 14 stand for it.
    const auto fps = static_cast<int> (settingsTree[IDs::fpsType]);
    juce::PopupMenu rates;
    const char* rateNames[] = { "24 FPS", "25 FPS", "29.97 FPS DF", "30 FPS" };
    for (int n = 0; n < 4; ++n)
        rates.addItem (11 + n, rateNames[n], true, fps == n);

    // The ids do not follow the menu's order: they are positions in the switch list of
    // applyViewMenuResult, so entries can be moved here as long as they keep their id.
    juce::PopupMenu menu;
    menu.addSubMenu ("Project timecode", rates);
    menu.addSeparator();
    menu.addItem (3, "Bars and beats", true, isOn (barsBeatViewValue));
    menu.addItem (4, "Signature and BPM", true, isOn (signatureBpmViewValue));
    menu.addItem (5, "Playback speed", true, isOn (externalSyncViewValue));
    menu.addItem (2, "Timecode", true, isOn (timecodeViewValue));
    menu.addItem (1, "Time", true, isOn (timeViewValue));

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withTargetComponent (viewMenuButton.get()),
                                                [safe = juce::WeakReference<TransportComponent> (this)] (int result)
                                                {
                                                    // The menu answers later, when the bar may already
                                                    // have been deleted; the weak reference is null then
                                                    // and the choice is dropped.
                                                    if (safe != nullptr)
                                                        safe->applyViewMenuResult (result);
                                                });
}

void TransportComponent::applyViewMenuResult (int result)
{
    // Ordered by menu id, from 1 for time to 5 for playback speed; reordering it would make the
    // menu switch the wrong display.
    juce::Value* const switches[] = { &timeViewValue, &timecodeViewValue, &barsBeatViewValue,
                                      &signatureBpmViewValue, &externalSyncViewValue };

    // A menu closed without a choice gives 0, which matches neither range and changes nothing.
    if (result >= 1 && result <= 5)
    {
        auto& value = *switches[result - 1];
        // Switching off the last display is allowed here and undone by valueChanged.
        value = isOn (value) ? 0 : 1;
    }
    else if (result >= 11 && result <= 14 && settingsTree.isValid())
    {
        // For example 13 stores 2, the 29.97 drop-frame rate. This change can be undone, unlike
        // the view switches.
        settingsTree.setProperty (IDs::fpsType, result - 11, undoManager);
    }
}

bool TransportComponent::isViewSwitch (const juce::Value& value) const
{
    // Compared by source, since the value passed to a listener is a copy and not the member
    // itself.
    for (auto* v : { &externalSyncViewValue, &barsBeatViewValue, &signatureBpmViewValue, &timecodeViewValue, &timeViewValue })
        if (value.refersToSameSourceAs (*v))
            return true;

    return false;
}

void TransportComponent::valueChanged (juce::Value& value)
{
    if (! isViewSwitch (value))
        return;

    // One switch that is on is enough for a layout; which one changed matters only when none is
    // left.
    for (auto* v : { &externalSyncViewValue, &barsBeatViewValue, &signatureBpmViewValue, &timecodeViewValue, &timeViewValue })
    {
        if (isOn (*v))
        {
            updateLayout();
            return;
        }
    }

    // The last shown display cannot be switched off: it comes back, and the write
    // arrives here again and lays out.
    value = true;
}

//==============================================================================
void TransportComponent::updateLayout()
{
    // Before the bar has a parent, the width of the primary display stands in for it.
    const int parentWidth = getParentComponent() != nullptr
                              ? getParentComponent()->getWidth()
                              : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea.getWidth();

    separatorPositions.clear();
    int x = 5;

    // This display is shown whatever the width; the ones below are also subject to a width check.
    barBeatDisplay.setVisible (isOn (barsBeatViewValue));
    if (isOn (barsBeatViewValue))
    {
        barBeatDisplay.setBounds (5, 5, 230, 70);
        // The display ends at 235; the separator follows 15 pixels later, and the next display
        // starts 15 after that.
        separatorPositions.push_back (250);
        x = 265;
    }

    const std::pair<juce::Component*, juce::Value*> displays[] = {
        { &bpmSignatureDisplay, &signatureBpmViewValue }, { &speedDisplay, &externalSyncViewValue },
        { &timecodeDisplay, &timecodeViewValue }, { &timeDisplay, &timeViewValue },
    };
    // In the same order as the displays above, to which they belong by index.
    const int widths[] = { 115, 55, 153, 165 };

    for (int i = 0; i < 4; ++i)
    {
        auto& [display, viewSwitch] = displays[i];

        // The room needed grows with each display placed. With bars and beats shown x is 265, so
        // the next one needs a parent wider than 1255; after the signature display x is 410 and
        // the limit 1400. Once one fails, x stays put and the rest fail too. The switches keep
        // their values, so a layout at a greater width brings the displays back.
        if (parentWidth > x + 990)
        {
            display->setVisible (isOn (*viewSwitch));

            if (isOn (*viewSwitch))
            {
                display->setBounds (x, 5, widths[i], 70);
                separatorPositions.push_back (x + widths[i] + 15);
                x += widths[i] + 30;
            }
        }
        else
        {
            display->setVisible (false);
        }
    }

    // The separator after the last display has nothing to divide.
    if (! separatorPositions.empty())
        separatorPositions.pop_back();

    viewMenuButton->setBounds (x - 15, 0, 20, 70);
    displayAreaWidth = x + 5;

    // The controls take up 425 pixels from the right edge, as resized and paint assume, which
    // leaves a gap of 20 after the display area.
    const int width = displayAreaWidth + 445;
    // With a parent of 1920 and timecode alone, x is 188, the display area 193 and the width 638,
    // so the bar goes to 960 - 319 + 142 = 783. The limit in the next line is 1062 there and has
    // no effect; in narrow windows it keeps the bar's right end 220 pixels from the parent's.
    const double centred = parentWidth * 0.5 - width * 0.5 + 142.0;
    setBounds (juce::jmin (parentWidth - displayAreaWidth - 665, static_cast<int> (centred)), 5, width, 70);
    // The panel and separators are painted from the fields set above, and setBounds asks for no
    // repaint when the bounds stay the same.
    repaint();
}

void TransportComponent::resized()
{
    // Everything here hangs on the right edge, so the controls keep their places whatever displays
    // are shown. The displays themselves are placed in updateLayout.
    const int w = getWidth();
    clickButton->setBounds (w - 425, 20, 35, 30);
    returnButton->setBounds (w - 380, 20, 40, 30);
    stopButton->setBounds (w - 339, 20, 39, 30);
    playButton->setBounds (w - 299, 20, 39, 30);
    onlineTriggerButton->setBounds (w - 249, 20, 34, 30);
    offlineTriggerButton->setBounds (w - 214, 20, 35, 30);
    syncToggleButton->setBounds (w - 170, 20, 34, 30);
    syncPanelButton->setBounds (w - 135, 20, 35, 30);
    volumeSlider.setBounds (w - 90, 25, 80, 20);
}

void TransportComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f0f0f));

    g.setColour (juce::Colour (0xff2a2a2a));
    // The same 425 as the left edge of the click button in resized; the two have to change
    // together.
    const auto controlsLeft = static_cast<float> (getWidth() - 425);
    g.fillRoundedRectangle (controlsLeft, 20.0f, static_cast<float> (getWidth()) - controlsLeft, 30.0f, 10.0f);
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (displayAreaWidth), static_cast<float> (getHeight()), 10.0f);

    g.setColour (juce::Colour (0xff323232));
    for (auto x : separatorPositions)
        g.fillRect (x, 7, 1, getHeight() - 14);

    if (deviceNote.isNotEmpty())
    {
        // After a layout the width is the display area plus 445, so the note starts at the
        // controls' left edge, in the strip above them. The other bound keeps it clear of the
        // display panel at any other width.
        const auto left = juce::jmax (displayAreaWidth + 8, getWidth() - 425);
        g.setColour (deviceNoteColour);
        g.setFont (13.0f);
        g.drawFittedText (deviceNote, left, 2, getWidth() - 4 - left, 16, juce::Justification::centredRight, 1, 0.7f);
    }
}

void TransportComponent::setDeviceNote (const juce::String& text, juce::Colour colour)
{
    // Repeated calls with the same note cost no repaint. An empty text removes the note.
    if (text == deviceNote && colour == deviceNoteColour)
        return;

    deviceNote = text;
    deviceNoteColour = colour;
    repaint();
}

//==============================================================================
void TransportComponent::buttonClicked (juce::Button* button)
{
    if (owner == nullptr)
        return;

    if (button == returnButton.get())
    {
        owner->returnToStartPosition();
    }
    else if (button == stopButton.get())
    {
        // The transport is stopped before the position goes back, so playback does not run on from
        // the start position.
        owner->setTransportState (1, true);
        owner->returnToStartPosition();
    }
    else if (button == playButton.get())
    {
        // While playing, the button stops the transport but leaves the position where it is, so it
        // acts as a pause, unlike the stop button.
        owner->setTransportState (transport.load() == 0 ? 1 : 0, true);
    }
}
