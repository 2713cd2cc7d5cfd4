// The transport bar in a real window, driven through the window's peer: its layout,
// the defaults of a new project, the view menu, the switches and the volume, the
// transport buttons through the real shell, the sync switch's colour and the sync
// panel's call-out.

#include "app/MainComponent.h"
#include "app/AppTestData.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "sync/DisplayTypeface.h"
#include "sync/ExternalSyncComponent.h"
#include "sync/TransportComponent.h"
#include "timeline/MasterSets.h"
#include "tracks/ViewAxis.h"
#include "ui/CallOutTestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using testing_support::runMessageLoopUntil;

/** A recording dialog service that also keeps each menu, to read its ticks. */
class MenuRecordingDialogs : public ScriptedDialogService
{
public:
    using ScriptedDialogService::ScriptedDialogService;

    void showPopupMenu (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                        std::function<void (int)> onResult) override
    {
        menus.push_back (menu);
        ScriptedDialogService::showPopupMenu (menu, options, std::move (onResult));
    }

    /** "text" or "text*" when ticked, for every item of the last menu, sub-menus inline. */
    juce::StringArray lastMenuItems() const
    {
        juce::StringArray items;

        for (juce::PopupMenu::MenuItemIterator it (menus.back(), true); it.next();)
        {
            const auto& item = it.getItem();
            if (! item.isSeparator)
                items.add (item.text + (item.isTicked ? "*" : ""));
        }

        return items;
    }

    std::vector<juce::PopupMenu> menus;
};

/** Installs a MenuRecordingDialogs for the lifetime of the object. */
struct ScopedMenuDialogs
{
    explicit ScopedMenuDialogs (juce::StringArray answers)
    {
        auto owned = std::make_unique<MenuRecordingDialogs> (std::move (answers));
        service = owned.get();
        previous = DialogService::setInstance (std::move (owned));
    }
    ~ScopedMenuDialogs() { DialogService::setInstance (std::move (previous)); }

    MenuRecordingDialogs* service = nullptr;
    std::unique_ptr<DialogService> previous;
};

/** An open project in a window of the given width, its transport bar laid out. */
struct BarFixture
{
    explicit BarFixture (int width = 1500, juce::ValueTree root = app_test::projectRoot ("Gala", "guid-1"))
        : component (root, app_test::projectPath())
    {
        component.deviceManager.closeAudioDevice();
        component.setSize (width, 700);
        host = std::make_unique<ui_test::DesktopHost> (component);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return component.hasFinishedStartUp(); }));
        component.undoManager.clearUndoHistory();
    }

    TransportComponent& bar() { return *component.transportBar; }
    juce::ValueTree settings() { return component.project.getChildWithName (IDs::projectSettings); }
    juce::ValueTree views() { return settings().getChildWithName (IDs::transportView); }

    /** Clicks the centre of a child of the bar through the window's peer. */
    void click (juce::Component& child)
    {
        host->click (component.getLocalPoint (&child, child.getLocalBounds().getCentre()).toFloat());
    }

    MainComponent component;
    std::unique_ptr<ui_test::DesktopHost> host;
};

void setViews (juce::ValueTree views, std::initializer_list<juce::Identifier> on)
{
    for (auto id : { IDs::BarsBeatView, IDs::SignatureBpmtView, IDs::externalSyncView, IDs::timecodeView, IDs::timeView })
        views.setProperty (id, std::find (on.begin(), on.end(), id) != on.end() ? 1 : 0, nullptr);
}
} // namespace

//==============================================================================
TEST (TransportComponent, LaysItselfOutForTheParentsWidth)
{
    using R = juce::Rectangle<int>;
    const auto all = { IDs::BarsBeatView, IDs::SignatureBpmtView, IDs::externalSyncView, IDs::timecodeView, IDs::timeView };

    struct Case
    {
        int parentWidth;
        std::initializer_list<juce::Identifier> on;
        R barBeat, bpm, speed, timecode, time; // empty: hidden
        std::vector<int> separators;
        R viewButton, bar;
    };

    const Case cases[] = {
        // The worked examples: the time display finds no room at 1500.
        { 1500, all, { 5, 5, 230, 70 }, { 265, 5, 115, 70 }, { 410, 5, 55, 70 }, { 495, 5, 153, 70 }, {},
          { 250, 395, 480 }, { 663, 0, 20, 70 }, { 152, 5, 1128, 70 } },
        { 1000, { IDs::timecodeView }, {}, {}, {}, { 5, 5, 153, 70 }, {}, {}, { 173, 0, 20, 70 }, { 142, 5, 638, 70 } },
        { 990, { IDs::timecodeView }, {}, {}, {}, {}, {}, {}, { -10, 0, 20, 70 }, { 315, 5, 455, 70 } },
        // Wide enough for all; the bar-and-beat display is placed even without room.
        { 1920, all, { 5, 5, 230, 70 }, { 265, 5, 115, 70 }, { 410, 5, 55, 70 }, { 495, 5, 153, 70 }, { 678, 5, 165, 70 },
          { 250, 395, 480, 663 }, { 858, 0, 20, 70 }, { 377, 5, 1323, 70 } },
        { 900, { IDs::BarsBeatView, IDs::timeView }, { 5, 5, 230, 70 }, {}, {}, {}, {}, {}, { 250, 0, 20, 70 }, { -35, 5, 715, 70 } },
        { 1300, { IDs::SignatureBpmtView, IDs::timeView }, {}, { 5, 5, 115, 70 }, {}, {}, { 150, 5, 165, 70 },
          { 135 }, { 330, 0, 20, 70 }, { 285, 5, 795, 70 } },
    };

    BarFixture f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parentWidth);
        f.component.setSize (c.parentWidth, 700);
        setViews (f.views(), c.on);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return f.bar().getBounds() == c.bar; })) << f.bar().getBounds().toString();

        const std::pair<juce::Component*, R> displays[] = {
            { &f.bar().barBeatDisplay, c.barBeat }, { &f.bar().bpmSignatureDisplay, c.bpm }, { &f.bar().speedDisplay, c.speed },
            { &f.bar().timecodeDisplay, c.timecode }, { &f.bar().timeDisplay, c.time },
        };

        for (auto& [display, expected] : displays)
        {
            EXPECT_EQ (display->isVisible(), ! expected.isEmpty());
            if (! expected.isEmpty())
            {
                EXPECT_EQ (display->getBounds(), expected);
            }
        }

        EXPECT_EQ (f.bar().getSeparatorPositions(), c.separators);
        EXPECT_EQ (f.bar().viewMenuButton->getBounds(), c.viewButton);

        // The controls hang from the bar's right edge.
        const int w = f.bar().getWidth();
        EXPECT_EQ (f.bar().clickButton->getBounds(), R (w - 425, 20, 35, 30));
        EXPECT_EQ (f.bar().playButton->getBounds(), R (w - 299, 20, 39, 30));
        EXPECT_EQ (f.bar().syncPanelButton->getBounds(), R (w - 135, 20, 35, 30));
        EXPECT_EQ (f.bar().volumeSlider.getBounds(), R (w - 90, 25, 80, 20));

        // Painted: the display panel, a separator line, the bar's own background.
        const auto image = ui_test::render (f.bar());
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (f.bar().getDisplayAreaWidth() + 3, 35), juce::Colour (0xff0f0f0f)));
        for (auto x : c.separators)
            EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (x, 35), juce::Colour (0xff323232))) << x;
        EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (w - 60, 22), juce::Colour (0xff2a2a2a)));
    }
}

TEST (TransportComponent, ANewProjectShowsOnlyTheTimecodeAndStoresItsDefaultsWithoutUndo)
{
    MainComponent component (app_test::projectRoot ("Gala", "guid-1"), app_test::projectPath());
    component.deviceManager.closeAudioDevice();
    ASSERT_NE (component.transportBar, nullptr);
    auto settings = component.project.getChildWithName (IDs::projectSettings);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return component.transportBar->timecodeDisplay.isVisible(); }));
    EXPECT_TRUE (settings.getChildWithName (IDs::transportView)[IDs::timecodeView].isBool());
    EXPECT_TRUE ((bool) settings.getChildWithName (IDs::transportView)[IDs::timecodeView]);
    EXPECT_EQ ((double) settings[IDs::volume], 1.0);
    EXPECT_TRUE (settings.getChildWithName (IDs::InputTriggerPreferences).isValid());
    EXPECT_TRUE (component.project.getChildWithName (IDs::externalSync).isValid());

    for (auto* d : std::initializer_list<juce::Component*> { &component.transportBar->barBeatDisplay, &component.transportBar->bpmSignatureDisplay,
                                                             &component.transportBar->speedDisplay, &component.transportBar->timeDisplay })
        EXPECT_FALSE (d->isVisible());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return component.hasFinishedStartUp(); }));
    EXPECT_FALSE (component.undoManager.canUndo());
}

TEST (TransportComponent, TheViewMenuSwitchesDisplaysAndPicksTheFrameRate)
{
    ScopedMenuDialogs dialogs ({ "Bars and beats", "Timecode", "Bars and beats", "Timecode", "29.97 FPS DF", "<dismiss>" });
    BarFixture f (1500);
    auto& bar = f.bar();

    // Switches: no undo; the menu ticks what is shown.
    f.click (*bar.viewMenuButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.barBeatDisplay.isVisible(); }));
    EXPECT_EQ (dialogs.service->lastMenuItems(),
               juce::StringArray ({ "Project timecode", "24 FPS*", "25 FPS", "29.97 FPS DF", "30 FPS",
                                    "Bars and beats", "Signature and BPM", "Playback speed", "Timecode*", "Time" }));
    EXPECT_EQ (f.views()[IDs::BarsBeatView], juce::var (1));
    EXPECT_FALSE (f.component.undoManager.canUndo());

    f.click (*bar.viewMenuButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! bar.timecodeDisplay.isVisible(); }));
    EXPECT_EQ (dialogs.service->lastMenuItems()[5], "Bars and beats*");
    EXPECT_EQ (f.views()[IDs::timecodeView], juce::var (0));

    // The last shown display cannot be switched off: it comes back on at once.
    f.click (*bar.viewMenuButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return f.views()[IDs::BarsBeatView].isBool() && (bool) f.views()[IDs::BarsBeatView]; })) << "nothing was left on";
    EXPECT_TRUE (bar.barBeatDisplay.isVisible());
    f.click (*bar.viewMenuButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.timecodeDisplay.isVisible() && bar.barBeatDisplay.isVisible(); }));
    EXPECT_FALSE (f.component.undoManager.canUndo());

    // A frame rate, with undo, undone by Ctrl+Z.
    f.click (*bar.viewMenuButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (int) f.settings()[IDs::fpsType] == 2; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.timecodeDisplay.getColumns().frames == "00"; }));
    EXPECT_TRUE (f.component.undoManager.canUndo());
    f.component.grabKeyboardFocus();
    EXPECT_TRUE (f.host->key (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (f.settings().hasProperty (IDs::fpsType));

    // Dismissed: nothing is written.
    const auto before = f.component.project.createCopy();
    f.click (*bar.viewMenuButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs.service->getRequests().size() == 6u; }));
    bool flushed = false; // posted after the scripted answer, so handled after it
    juce::MessageManager::callAsync ([&flushed] { flushed = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return flushed; }));
    EXPECT_TRUE (f.component.project.isEquivalentTo (before));
    EXPECT_FALSE (f.component.undoManager.canUndo());
}

TEST (TransportComponent, SwitchesWriteWithoutUndoAndVolumeDragsAreUndoable)
{
    BarFixture f (1500);
    auto& bar = f.bar();
    auto triggers = f.settings().getChildWithName (IDs::InputTriggerPreferences);

    struct Case { ZorDrawableButton* button; juce::ValueTree node; juce::Identifier property; };
    const Case cases[] = {
        { bar.clickButton.get(), f.settings(), IDs::mainClickEnabled },
        { bar.onlineTriggerButton.get(), triggers, IDs::onlineInputTriggerEnabled },
        { bar.offlineTriggerButton.get(), triggers, IDs::offlineInputTriggerEnabled },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.property.toString());
        f.click (*c.button);
        EXPECT_TRUE ((bool) c.node[c.property]);
        EXPECT_TRUE (c.button->getToggleState());
        f.click (*c.button);
        EXPECT_FALSE ((bool) c.node[c.property]);
    }

    EXPECT_FALSE (f.component.undoManager.canUndo());

    // The click flag and the input-trigger modes follow.
    f.click (*bar.clickButton);
    EXPECT_TRUE (f.component.engine.mainClickEnabled.load());
    f.click (*bar.onlineTriggerButton);
    ASSERT_TRUE (runMessageLoopUntil ([] { return inputTriggerModes.onlineEnabled; }));
    f.click (*bar.onlineTriggerButton);
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! inputTriggerModes.onlineEnabled; }));

    // A drag to the slider's left end lowers the volume, with undo.
    f.component.undoManager.clearUndoHistory();
    auto& slider = bar.volumeSlider;
    const auto from = f.component.getLocalPoint (&slider, slider.getLocalBounds().getCentre()).toFloat();
    f.host->dragFromTo (from, from.withX (from.x - 60.0f));
    const auto lowered = (double) f.settings()[IDs::volume];
    EXPECT_LT (lowered, 1.0);
    EXPECT_FLOAT_EQ (f.component.engine.masterVolume.load(), (float) lowered);
    ASSERT_TRUE (f.component.undoManager.canUndo());
    f.component.undoManager.undo();
    EXPECT_EQ ((double) f.settings()[IDs::volume], 1.0);
}

TEST (TransportComponent, PlayStopAndReturnGoThroughTheShell)
{
    BarFixture f (1500);
    auto& bar = f.bar();
    auto& timeline = *f.component.mainTimeline;
    TransportSource external (TransportSource::masterTimeMode);

    // Play takes the transport back to the own clock.
    activeTransportSource = &external;
    f.click (*bar.playButton);
    EXPECT_EQ (transportState.load(), 0);
    EXPECT_TRUE (bar.playButton->getToggleState());
    EXPECT_EQ (activeTransportSource.load(), &f.component.engine.ownTransportSource);

    // Play while playing stops.
    f.click (*bar.playButton);
    EXPECT_EQ (transportState.load(), 1);
    EXPECT_FALSE (bar.playButton->getToggleState());

    // Return goes to the remembered locate, then the start.
    timeline.setPlayHeadPositionS (10.0, true);
    timeline.positionSeconds = 12.5;
    f.click (*bar.returnButton);
    EXPECT_EQ (timeline.positionSeconds.load(), 10.0);
    f.click (*bar.returnButton);
    EXPECT_EQ (timeline.positionSeconds.load(), 0.0);

    // Stop always stops and jumps back.
    f.click (*bar.playButton);
    timeline.setPlayHeadPositionS (7.0, true);
    timeline.positionSeconds = 9.0;
    f.click (*bar.stopButton);
    EXPECT_EQ (transportState.load(), 1);
    EXPECT_EQ (timeline.positionSeconds.load(), 7.0);
    EXPECT_FALSE (bar.playButton->getToggleState());

    // A start from elsewhere (the space bar, a remote command) shows on the button.
    f.component.grabKeyboardFocus();
    EXPECT_TRUE (f.host->key (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (transportState.load(), 0);
    EXPECT_TRUE (bar.playButton->getToggleState());
    f.component.setTransportState (1, true);
    EXPECT_FALSE (bar.playButton->getToggleState());
    activeTransportSource = nullptr;
}

TEST (TransportComponent, TheSyncSwitchShowsTheSyncStateAndTogglesTheSetting)
{
    BarFixture f (1500);
    auto& bar = f.bar();
    auto& button = *bar.syncToggleButton;
    TransportSource external (TransportSource::masterTimeMode);
    const auto colour = [&] { return button.findColour (juce::TextButton::buttonColourId); };

    struct Case { bool chase, source, pending; int state; juce::uint32 argb; };
    const Case cases[] = {
        { true, true, false, 1, 0xff008000 }, { false, true, false, 2, 0xfff29d00 }, { true, false, false, 3, 0xff3a768a },
        { true, false, true, 4, 0xff6400b4 }, { false, false, false, 0, 0xff464646 },
    };

    for (const auto& c : cases)
    {
        f.component.externalChase = c.chase;
        f.component.externalTransportSource = c.source ? &external : nullptr;
        f.component.externalPending = c.pending;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.getSyncButtonState() == c.state; })) << c.state;
        EXPECT_EQ (colour(), juce::Colour (c.argb)) << c.state;
        // Sampled on the button's face.
        EXPECT_TRUE (ui_test::colourNear (ui_test::render (button).getPixelAt (4, 15), juce::Colour (c.argb), 24)) << c.state;
    }

    // The external sync panel's settings handler follows the switch; the colour
    // follows at once, without waiting for a tick.
    auto sync = f.component.project.getChildWithName (IDs::externalSync);
    sync.setProperty (IDs::externalSyncEnabled, false, nullptr);
    ASSERT_FALSE (f.component.externalChase.load());
    f.component.undoManager.clearUndoHistory();

    f.click (button);
    EXPECT_TRUE (sync[IDs::externalSyncEnabled].isBool());
    EXPECT_TRUE ((bool) sync[IDs::externalSyncEnabled]);
    EXPECT_EQ (bar.getSyncButtonState(), 3);
    EXPECT_EQ (colour(), juce::Colour (0xff3a768a));
    f.click (button);
    EXPECT_FALSE ((bool) sync[IDs::externalSyncEnabled]);
    EXPECT_EQ (colour(), juce::Colour (0xff464646));
    EXPECT_FALSE (f.component.undoManager.canUndo());

    // The colour is set only when the state changes: a tick of the bar that finds the
    // state as it was keeps what is shown.
    f.component.externalTransportSource = &external;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.getSyncButtonState() == 2; }));
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    bar.showSyncState();
    EXPECT_EQ (colour(), juce::Colours::red);
    f.component.externalTransportSource = nullptr;
    f.component.externalChase = false;
}

TEST (TransportComponent, ThePanelButtonShowsTheExternalSyncPanelInACallOutThatItOutlives)
{
    BarFixture f (1500);
    auto panel = std::make_unique<juce::Label> ("panel", "External sync");
    f.component.externalSyncPanelProvider = [&panel] { return panel.get(); };

    f.click (*f.bar().syncPanelButton);
    juce::CallOutBox* box = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ui_test::findCallOutContent<juce::Component> (&box) != nullptr; }));
    ASSERT_NE (panel->getParentComponent(), nullptr);
    EXPECT_EQ (panel->getParentComponent()->getParentComponent(), box);
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 360, ExternalSyncComponent::preferredHeight));
    EXPECT_TRUE (panel->isVisible());
    EXPECT_TRUE (box->isAlwaysOnTop());

    box->dismiss();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ui_test::numberOfCallOutBoxes() == 0; }));
    EXPECT_EQ (panel->getParentComponent(), nullptr);
    EXPECT_EQ (panel->getText(), "External sync");

    // Without a supplied panel the button shows the one the main component built.
    f.component.externalSyncPanelProvider = nullptr;
    auto* own = f.component.getExternalSyncComponent();
    ASSERT_NE (own, nullptr);
    f.click (*f.bar().syncPanelButton);
    box = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ui_test::findCallOutContent<juce::Component> (&box) != nullptr; }));
    ASSERT_NE (own->getParentComponent(), nullptr);
    EXPECT_EQ (own->getParentComponent()->getParentComponent(), box);
    box->dismiss();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ui_test::numberOfCallOutBoxes() == 0; }));
    EXPECT_EQ (own->getParentComponent(), nullptr);
}

TEST (TransportComponent, TheDisplaysShowTheSharedValues)
{
    BarFixture f (1920);
    setViews (f.views(), { IDs::BarsBeatView, IDs::SignatureBpmtView, IDs::externalSyncView, IDs::timecodeView, IDs::timeView });
    f.settings().setProperty (IDs::fpsType, 1, nullptr); // 25 fps
    auto& bar = f.bar();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.timeDisplay.isVisible(); }));

    // The timecode runs on the show's timecode: the played set's timecode start.
    auto& set = f.component.mainTimeline->getSetList()[playedSetIndex.load()];
    ASSERT_TRUE (set.inUse.load());
    set.timecodeStart = set.startSeconds.load() + 3600.0;
    positionDisplayValue = 3661.6;
    musicalPositionDisplayValue = "12.3.1.2";
    tempoDisplayValue = 119.96;
    signatureDisplayValue = "7/8";
    playRateDisplayValue = 0.985;

    const auto shown = [&]
    {
        const auto& tc = bar.timecodeDisplay.getColumns();
        const auto& clock = bar.timeDisplay.getColumns();
        const auto& bb = bar.barBeatDisplay.getColumns();
        return tc.hours + ":" + tc.minutes + ":" + tc.seconds + ":" + tc.frames + " " + clock.hours + ":" + clock.minutes + ":"
             + clock.seconds + "." + clock.millis + " " + bb.bar + "|" + bb.beat + "|" + bb.div1 + "|" + bb.div2 + " "
             + bar.bpmSignatureDisplay.getBpmText() + " " + bar.bpmSignatureDisplay.getSignatureText() + " " + bar.speedDisplay.getSpeedText();
    };

    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown() == "02:01:01:15 01:01:01.600 12|3|1|2 120.0 7/8 98%"; })) << shown();

    // The project frame rate redraws the timecode (mode 1 listens to it).
    f.settings().setProperty (IDs::fpsType, 0, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.timecodeDisplay.getColumns().frames == "14"; })) << shown();

    // A set slot not in use shows the position itself; a negative one all zeros.
    set.timecodeStart = set.startSeconds.load();
    positionDisplayValue = -5.0;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown().startsWith ("00:00:00:00 00:00:00.000"); })) << shown();

    // Painted on the display panel's colour, digits lighter in their columns; sampled
    // pixels only.
    const auto image = ui_test::render (bar.timecodeDisplay);
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 153, 70));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (2, 65), juce::Colour (0xff2a2a2a)));
    const auto hasLightPixel = [&image] (juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasLightPixel ({ 0, 0, 35, 40 }));    // hours
    EXPECT_TRUE (hasLightPixel ({ 120, 0, 28, 38 }));  // frames
    EXPECT_FALSE (hasLightPixel ({ 0, 40, 153, 30 })); // labels are grey
    EXPECT_FALSE (bar.timecodeDisplay.hasKeyboardFocus (true));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (80, 0), juce::Colour (0xff2a2a2a))) << "no focus line";

    // The displays draw with the built-in Roboto.
    size_t size = 0;
    getDisplayFontData (size);
    EXPECT_EQ ((juce::int64) size, juce::File ("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf").getSize());
    EXPECT_EQ (getDisplayTypeface()->getName(), "Roboto");

    positionDisplayValue = 0.0;
    musicalPositionDisplayValue = "1.1.1.1";
    tempoDisplayValue = 120.0;
    signatureDisplayValue = "4/4";
    playRateDisplayValue = 1.0;
}

// The clock runs on the played set's timecode: when a click plays another set at the
// same position, it shows that set's hour at once, not at the next locate. Beside the
// digits it names the project's rate.
TEST (TransportComponent, TheClockFollowsThePlayedSetAtOnceAndNamesTheProjectRate)
{
    auto root = app_test::projectRoot ("Gala", "guid-1");
    juce::ValueTree sets (IDs::masterSets, { { IDs::selectedSetIndex, 1 } });
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Intro" }, { IDs::timecodeStart, 0 } }), nullptr);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Finale" }, { IDs::timecodeStart, 3600 } }), nullptr);
    juce::ValueTree timeline (IDs::timelineNode);
    timeline.appendChild (sets, nullptr);
    root.appendChild (timeline, nullptr);

    BarFixture f (1920, root);
    setViews (f.views(), { IDs::timecodeView });
    f.settings().setProperty (IDs::fpsType, 1, nullptr); // 25 fps
    auto& clock = f.bar().timecodeDisplay;
    auto& mainTimeline = *f.component.mainTimeline;
    const auto shown = [&] { const auto& c = clock.getColumns(); return c.hours + ":" + c.minutes + ":" + c.seconds + ":" + c.frames; };

    mainTimeline.setPlayHeadPositionS (0.0, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playedSetIndex.load() == 1 && shown() == "01:00:00:00"; })) << shown();
    EXPECT_EQ (clock.getRateText(), "25 fps");

    // A click on the first set's block shows it; a click in the ruler's seek band at its
    // start plays it, at the same position 0.
    auto& intro = mainTimeline.getSetList()[0];
    f.click (intro);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return viewedSetIndex.load() == 0; }));
    auto& ruler = mainTimeline.getGrid();
    f.host->click (f.component.getLocalPoint (&ruler, juce::Point<float> (ticksToX (0) + 1.0f, 75.0f)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playedSetIndex.load() == 0; }));
    EXPECT_EQ (mainTimeline.positionSeconds.load(), 0.0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown() == "00:00:00:00"; })) << shown();

    // The rate follows the project's; the drop-frame rate is named as such.
    f.settings().setProperty (IDs::fpsType, 2, nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return clock.getRateText() == "29.97 DF"; }));
}
