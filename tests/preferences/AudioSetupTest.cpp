/*
 * Puts the audio settings page on top of fake devices or a JACK server started for the test, and
 * compares its boxes, channel lists, messages and top line with what juce::AudioDeviceManager and
 * the device report. A set of traits is copied into the fake device type and from there into the
 * devices it creates, so a test describes its hardware before the page is built. The fixture tests
 * drive the page in a real window with mouse and key events; the plain tests only build the page
 * and read its components. Much of the page follows the manager through the message loop, so tests
 * wait for a state before they look at it.
 */
#include "jack/JackServerProbe.h"
#include "jack/JackTestServer.h"
#include "jack/JackAudioDevice.h"
#include "preferences/AudioSetup.h"
#include "support/OpenMenus.h"
#include "support/TestSupport.h"
#include "ui/ScriptedDialogService.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using testing_support::findOpenMenu;
using testing_support::runMessageLoopUntil;

namespace
{
//==============================================================================
/** A device of the tests' own: the channels, rates and buffer sizes it is given;
    its opening fails with `openError` when that is set. */
struct FakeDeviceTraits
{
    juce::StringArray outputNames { "Out 1", "Out 2" };
    juce::StringArray inputNames { "In 1" };
    juce::Array<double> rates { 44100.0, 48000.0 };
    // The first entry doubles as the device's default buffer size.
    juce::Array<int> bufferSizes { 256, 512 };
    // Independent of `rates`, so that a test can have the device report 0, meaning no current
    // rate.
    double reportedRate = 48000.0;
    juce::String openError;
};

// Keeps only what the manager and the page ask for: whether it is open, its active channels and
// its buffer size. No audio runs, as start() ignores the callback and isPlaying() stays false.
class FakeDevice : public juce::AudioIODevice
{
public:
    /** A device opened without an output (or input) name has no channels of that kind. */
    FakeDevice (const juce::String& outputName, const juce::String& inputName, const FakeDeviceTraits& s)
        : juce::AudioIODevice (outputName.isNotEmpty() ? outputName : inputName, "Fake"),
          traits (s), hasOutputs (outputName.isNotEmpty()), hasInputs (inputName.isNotEmpty())
    {
    }

    juce::StringArray getOutputChannelNames() override { return hasOutputs ? traits.outputNames : juce::StringArray(); }
    juce::StringArray getInputChannelNames() override { return hasInputs ? traits.inputNames : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return traits.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return traits.bufferSizes; }
    int getDefaultBufferSize() override { return traits.bufferSizes.getFirst(); }

    // The requested rate is ignored: getCurrentSampleRate() answers with the traits' value
    // whatever was asked for. An empty string means success, as juce::AudioIODevice defines it.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int size) override
    {
        // Returns before anything is stored, so a refused device still says that it is not open.
        if (traits.openError.isNotEmpty())
            return traits.openError;
        activeInputs = inputs;
        activeOutputs = outputs;
        bufferSize = size;
        opened = true;
        return {};
    }

    // Only the flag changes. Channels and buffer size keep their last values, so isOpen() alone
    // tells that the device has closed.
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return traits.reportedRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const FakeDeviceTraits traits;
    // Public because FakeDeviceType::getIndexOfDevice() reads them.
    const bool hasOutputs, hasInputs;

private:
    juce::BigInteger activeInputs, activeOutputs;
    // What the device reports until an open() stores the requested size.
    int bufferSize = 512;
    bool opened = false;
};

// Offers one output and one input under separate names. The manager can therefore combine them
// freely, and createDevice() gets an empty name for the side that is not wanted.
class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (FakeDeviceTraits s) : juce::AudioIODeviceType ("Fake"), traits (std::move (s)) {}

    // Nothing to look for, as the names are fixed.
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool inputs) const override { return { inputs ? "Fake In" : "Fake Out" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* fake = dynamic_cast<FakeDevice*> (device);
        // The && binds tighter than the ?:, so a null or foreign device gives -1. A device opened
        // with "Fake Out" alone has index 0 as output and -1 as input.
        return fake != nullptr && (asInput ? fake->hasInputs : fake->hasOutputs) ? 0 : -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // The caller takes ownership, as juce::AudioIODeviceType requires.
        return new FakeDevice (outputName, inputName, traits);
    }

private:
    const FakeDeviceTraits traits;
};

//==============================================================================
juce::StringArray itemsOf (const juce::ComboBox& box)
{
    // Each entry is "id:text", such as "-1:no output", so that one comparison covers ids, texts
    // and order.
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));
    return items;
}

using testing_support::pump;

//==============================================================================
/** The Audio page alone in a real window, 500 x 400 as in the preferences window,
    driven by mouse events through the peers of its window and of the pop-up menus. */
class AudioPageKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    AudioPageKeyboardTest()
    {
        auto scripted = std::make_unique<ScriptedDialogService>();
        // The raw pointer is taken before the move, as the service belongs to DialogService
        // afterwards. The tests read the recorded requests through it.
        dialogs = scripted.get();
        previousDialogs = DialogService::setInstance (std::move (scripted));
    }

    ~AudioPageKeyboardTest() override
    {
        // Menus close by way of the message loop, so the wait comes before the components they
        // belong to are destroyed.
        juce::PopupMenu::dismissAllActiveMenus();
        runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
        // The window shows the page, so it goes first; the page goes before the device manager it
        // was built on.
        host = nullptr;
        page = nullptr;
        // From here on `dialogs` must not be used: the scripted service has been replaced by the
        // previous one.
        DialogService::setInstance (std::move (previousDialogs));
        // The modifiers are global to the process. A button left pressed by the simulated events
        // would carry over into the next test.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    // To be called once the device types have been added and chosen, as the page is built from
    // what the manager offers at that moment.
    void build()
    {
        page = std::make_unique<AudioSetup> (deviceManager);
        page->setSize (500, 400);
        host = std::make_unique<ui_test::DesktopHost> (*page);
        pump (100);
    }

    ZorAudioDeviceSelectorComponent& selector() { return *page->selector; }
    // May be null, and the panel is replaced when the device type changes. Call this again after
    // such a change and do not keep the pointer.
    AudioDeviceSettingsPanel* panel() { return page->selector->settingsPanel.get(); }

    void mouse (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttons)
    {
        ASSERT_TRUE (ui_test::mouseThroughPeer (target, local, buttons, time)) << "the window under the pointer has gone";
    }

    // The pointer first moves to the spot with no button down, then presses and releases there,
    // all at one simulated time.
    void click (juce::Component& target, juce::Point<int> local)
    {
        mouse (target, local, {});
        mouse (target, local, juce::ModifierKeys::leftButtonModifier);
        mouse (target, local, {});
        time += 600; // the next click is no double click
    }

    /** Opens a combo box by a click and clicks the item with this text in its menu. */
    void choose (juce::ComboBox& box, const juce::String& itemText)
    {
        // The click opens the box's menu, which is a window of its own; the item is then looked up
        // among the open menus.
        click (box, box.getLocalBounds().getCentre());
        ASSERT_TRUE (testing_support::clickOpenMenuItem (itemText)) << itemText;
    }

    /** A point in row `row` of a channel list, `x` pixels from the row's left edge. */
    static juce::Point<int> rowPoint (juce::ListBox& list, int row, int x)
    {
        // The row's position is taken relative to the list itself, so the point can go straight to
        // click() and allows for scrolling.
        return { x, list.getRowPosition (row, true).getCentreY() };
    }

    // Declared before the page and the window, so it is destroyed after them.
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioSetup> page;
    std::unique_ptr<ui_test::DesktopHost> host;
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<DialogService> previousDialogs;
    // The time stamped on the simulated events. It moves only where a test or click() adds to it,
    // so double clicks do not depend on how fast the test runs.
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace

//==============================================================================
TEST_F (AudioPageKeyboardTest, OnJackTheRateBufferAndChannelTicksWorkOnTheRealDevice)
{
    if (! testing_support::JackTestServer::findJackd().existsAsFile())
        FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

    // The 512 returns below as the selected buffer size, and the two 2s as two rows in each
    // channel list.
    testing_support::JackTestServer server (512, 2, 2);
    ASSERT_TRUE (server.start()) << server.error;
    // Read before the variable is overwritten, so that it can be put back at the end.
    const auto previousServer = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
    ::setenv ("JACK_DEFAULT_SERVER", server.name.toRawUTF8(), 1);

    // The application's types: ALSA, then JACK when its server answers.
    JackServerProbe::addDeviceTypes (deviceManager, true);
    deviceManager.setCurrentAudioDeviceType ("ALSA", true);
    build();

    ASSERT_NE (selector().deviceTypeBox, nullptr);
    EXPECT_EQ (itemsOf (*selector().deviceTypeBox), juce::StringArray ({ "1:ALSA", "2:JACK" }));
    EXPECT_EQ (selector().deviceTypeBox->getText(), "ALSA");

    // JACK chosen by clicks: the manager switches and the panel is built for it.
    choose (*selector().deviceTypeBox, "JACK");
    // The panel is fetched anew at each poll because the switch replaces it. Checking for a panel
    // alone would not do, as the one built for ALSA could still be there.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return panel() != nullptr && panel()->bufferSizeBox != nullptr
                                                      && selector().settingsPanelType == "JACK"; }, 10000))
        << "type " << deviceManager.getCurrentAudioDeviceType();
    auto* device = deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");

    // The item ids are the rates and sizes themselves. The time is the size divided by the rate:
    // 512 / 48000 is 10.67 ms, shown as 10.7.
    auto& rates = *panel()->sampleRateBox;
    auto& sizes = *panel()->bufferSizeBox;
    EXPECT_EQ (itemsOf (rates), juce::StringArray ({ "48000:48000 Hz" }));
    EXPECT_EQ (rates.getSelectedId(), 48000);
    EXPECT_EQ (rates.getText(), "48000 Hz");
    // The server's size and the powers of two it may be asked for.
    EXPECT_EQ (itemsOf (sizes), juce::StringArray ({ "16:16 samples (0.3 ms)", "32:32 samples (0.7 ms)", "64:64 samples (1.3 ms)",
                                                     "128:128 samples (2.7 ms)", "256:256 samples (5.3 ms)",
                                                     "512:512 samples (10.7 ms)", "1024:1024 samples (21.3 ms)",
                                                     "2048:2048 samples (42.7 ms)", "4096:4096 samples (85.3 ms)",
                                                     "8192:8192 samples (170.7 ms)" }));
    EXPECT_EQ (sizes.getSelectedId(), 512);
    EXPECT_TRUE (rates.isShowing() && sizes.isShowing());
    EXPECT_EQ (panel()->outputDeviceBox->getText(), "system");

    // The input device chosen too (JACK's default set-up has none): its channels are listed, all off.
    EXPECT_EQ (panel()->inputChannelList, nullptr);
    choose (*panel()->inputDeviceBox, "system");
    // The list appears only after the device has been reopened with an input, so it cannot be
    // expected right after the click.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return panel()->inputChannelList != nullptr; }));
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().inputDeviceName, "system");
    EXPECT_EQ (panel()->inputDeviceBox->getText(), "system");

    // Channel ticks, clicked on their markers.
    auto* outputs = panel()->outputChannelList.get();
    // Both pointers are used until the last click, so the test relies on the lists surviving
    // changes of their channels.
    auto* inputs = panel()->inputChannelList.get();
    ASSERT_NE (outputs, nullptr);
    ASSERT_NE (inputs, nullptr);
    ASSERT_EQ (outputs->getNumRows(), 2);
    ASSERT_EQ (inputs->getNumRows(), 2);
    // The marker sits at the left of its row, so half a row height from the edge hits it.
    const auto marker = outputs->getRowHeight() / 2;

    // The set-up holds the channels the manager was asked for and `active` those the device has
    // really opened. The test wants both to agree.
    const auto outputBits = [this] { return deviceManager.getAudioDeviceSetup().outputChannels; };
    const auto inputBits = [this] { return deviceManager.getAudioDeviceSetup().inputChannels; };
    const auto active = [this] (bool inputs)
    {
        auto* d = deviceManager.getCurrentAudioDevice();
        // Without a device no channel counts as active. The parameter hides the list pointer of
        // the same name.
        return d == nullptr ? juce::BigInteger() : inputs ? d->getActiveInputChannels() : d->getActiveOutputChannels();
    };

    // JACK reports a reopened device's connections a server cycle or more later, and
    // the manager's set-up follows them: the state counts once it holds and stays.
    const auto settlesTo = [&] (int outputs, int inputs) -> ::testing::AssertionResult
    {
        // The numbers are bit masks with the first channel in bit 0, so 0b10 means that only the
        // second channel is on.
        const auto holds = [&]
        {
            return outputBits() == juce::BigInteger (outputs) && active (false) == juce::BigInteger (outputs)
                && inputBits() == juce::BigInteger (inputs) && active (true) == juce::BigInteger (inputs);
        };
        const auto state = [&]
        {
            return "set-up " + outputBits().toString (2) + "/" + inputBits().toString (2) + ", active "
                   + active (false).toString (2) + "/" + active (true).toString (2);
        };

        if (! runMessageLoopUntil (holds, 5000))
            return ::testing::AssertionFailure() << state();
        // A late report from the server could still undo the state just reached, so it has to hold
        // for another 300 ms.
        pump (300);
        if (! holds())
            return ::testing::AssertionFailure() << "changed again: " << state();
        return ::testing::AssertionSuccess();
    };

    // The starting point: both outputs on and no input.
    EXPECT_TRUE (settlesTo (0b11, 0));

    // The second input on: the device stays open whatever the outputs.
    click (*inputs, rowPoint (*inputs, 1, marker));
    EXPECT_TRUE (settlesTo (0b11, 0b10));
    // As long as this flag is set, the manager picks the channels itself and would override the
    // ones ticked by hand.
    EXPECT_FALSE (deviceManager.getAudioDeviceSetup().useDefaultInputChannels);

    // The second output off, then the first: the last active output goes too.
    click (*outputs, rowPoint (*outputs, 1, marker));
    // Row 1 is bit 1, so 0b11 becomes 0b01; the click on row 0 then clears the rest.
    EXPECT_TRUE (settlesTo (0b01, 0b10));
    click (*outputs, rowPoint (*outputs, 0, marker));
    EXPECT_TRUE (settlesTo (0, 0b10));
    EXPECT_EQ (outputs->getSelectedRow(), 0);

    // A click beside the marker only selects; a double click there switches.
    click (*outputs, rowPoint (*outputs, 1, outputs->getWidth() / 2));
    EXPECT_TRUE (outputBits().isZero());
    EXPECT_EQ (outputs->getSelectedRow(), 1);
    const auto beside = rowPoint (*outputs, 1, outputs->getWidth() / 2);
    // Sent one by one because click() moves the time on by 600 after each release, which would
    // make two single clicks of this.
    mouse (*outputs, beside, {});
    mouse (*outputs, beside, juce::ModifierKeys::leftButtonModifier);
    mouse (*outputs, beside, {});
    mouse (*outputs, beside, juce::ModifierKeys::leftButtonModifier);
    mouse (*outputs, beside, {});
    time += 600;
    // The double click switches the row once, from 0 to 0b10, although it consists of two presses.
    EXPECT_TRUE (settlesTo (0b10, 0b10));

    // The last input off as well: nothing is active and no error is shown.
    click (*inputs, rowPoint (*inputs, 1, marker));
    EXPECT_TRUE (inputBits().isZero());
    EXPECT_EQ (outputBits(), juce::BigInteger (0b10));
    EXPECT_TRUE (dialogs->getRequests().empty());

    // The server is a local of this test and ends before the fixture's members do. The page and
    // the device are therefore closed by hand while it still runs.
    host = nullptr;
    page = nullptr;
    deviceManager.closeAudioDevice();
    ::setenv ("JACK_DEFAULT_SERVER", previousServer.toRawUTF8(), 1);
}

//==============================================================================
TEST_F (AudioPageKeyboardTest, AnOpenTheDeviceRefusesIsReportedThroughTheDialogService)
{
    FakeDeviceTraits traits;
    traits.openError = "The interface did not answer";
    deviceManager.addAudioDeviceType (std::make_unique<FakeDeviceType> (traits));
    deviceManager.setCurrentAudioDeviceType ("Fake", true);
    // The refused open leaves the manager with no device, so the page starts out without one.
    ASSERT_EQ (deviceManager.getCurrentAudioDevice(), nullptr);
    build();

    // One type: no type box, no label, the panel at the top.
    EXPECT_EQ (selector().deviceTypeBox, nullptr);
    EXPECT_EQ (selector().deviceTypeLabel, nullptr);
    ASSERT_NE (panel(), nullptr);
    EXPECT_EQ (panel()->getY(), 15);

    // No device open: the boxes show their "no" items, no channels, rates or sizes.
    EXPECT_EQ (itemsOf (*panel()->outputDeviceBox), juce::StringArray ({ "1:Fake Out", "-1:no output" }));
    EXPECT_EQ (itemsOf (*panel()->inputDeviceBox), juce::StringArray ({ "1:Fake In", "-1:no input" }));
    EXPECT_EQ (panel()->outputDeviceBox->getSelectedId(), -1);
    EXPECT_EQ (panel()->outputChannelList, nullptr);
    EXPECT_EQ (panel()->sampleRateBox, nullptr);

    choose (*panel()->outputDeviceBox, "Fake Out");
    // The message may be raised only after the click has returned, so the request is waited for.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! dialogs->getRequests().empty(); }));
    const auto& request = dialogs->getRequests().front();
    EXPECT_EQ (request.kind, "message");
    EXPECT_EQ (request.title, "Error when trying to open audio device!");
    EXPECT_EQ (request.message, "The interface did not answer");
    EXPECT_EQ (request.choices, juce::StringArray ({ "OK" }));
    // Exactly one request: a refused choice must not be reported twice.
    EXPECT_EQ (dialogs->getRequests().size(), 1u);

    // The box shows again what is actually open: nothing.
    EXPECT_EQ (deviceManager.getCurrentAudioDevice(), nullptr);
    // The manager did not take the choice over, so the box must not keep showing "Fake Out".
    EXPECT_EQ (panel()->outputDeviceBox->getSelectedId(), -1);
}

TEST (AudioPageItemsTest, RateAndBufferItemsFollowTheDevice)
{
    // The sizes are timed at the reported rate, not at the first one listed: in the first case 256
    // samples take 5.3 ms at 48000 Hz, while 44100 Hz would give 5.8.
    struct Case { juce::Array<double> rates; double reported; juce::Array<int> sizes; juce::StringArray rateItems, sizeItems; };
    const Case cases[] = {
        { { 44100.0, 48000.0 }, 48000.0, { 256, 512 }, { "44100:44100 Hz", "48000:48000 Hz" },
          { "256:256 samples (5.3 ms)", "512:512 samples (10.7 ms)" } },
        // A fractional rate is rounded for text and id; sizes are timed at that rate.
        { { 44099.6, 96000.0 }, 96000.0, { 96, 480 }, { "44100:44100 Hz", "96000:96000 Hz" },
          { "96:96 samples (1.0 ms)", "480:480 samples (5.0 ms)" } },
        // A device that reports no current rate: sizes are timed at 48000 Hz.
        { { 48000.0 }, 0.0, { 64, 1024 }, { "48000:48000 Hz" }, { "64:64 samples (1.3 ms)", "1024:1024 samples (21.3 ms)" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rateItems.joinIntoString (","));

        FakeDeviceTraits traits;
        traits.rates = c.rates;
        traits.reportedRate = c.reported;
        traits.bufferSizes = c.sizes;
        // A manager for each case, so no device or set-up is left from the previous one. It is
        // declared before the page and outlives it.
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (traits));
        manager.setCurrentAudioDeviceType ("Fake", true);
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

        AudioSetup setupPage (manager);
        setupPage.setSize (500, 400);
        auto* p = setupPage.selector->settingsPanel.get();
        ASSERT_NE (p, nullptr);
        ASSERT_NE (p->sampleRateBox, nullptr);
        EXPECT_EQ (itemsOf (*p->sampleRateBox), c.rateItems);
        EXPECT_EQ (itemsOf (*p->bufferSizeBox), c.sizeItems);
        // The selected id is compared with the device's own answer, as the manager decides which
        // size it opens with.
        EXPECT_EQ (p->bufferSizeBox->getSelectedId(), manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples());
    }
}

TEST_F (AudioPageKeyboardTest, ChannelRowsShowTheirStateReturnSwitchesAndNoOutputEmptiesTheName)
{
    FakeDeviceTraits traits;
    // With three outputs the manager switches on the first two only, which gives the test rows in
    // both states.
    traits.outputNames = { "Out 1", "Out 2", "Out 3" };
    deviceManager.addAudioDeviceType (std::make_unique<FakeDeviceType> (traits));
    deviceManager.setCurrentAudioDeviceType ("Fake", true);
    auto setup = deviceManager.getAudioDeviceSetup();
    // With an input chosen as well, the device still has a reason to stay open when the output is
    // set to none.
    setup.inputDeviceName = "Fake In";
    // An empty string means that the set-up was applied.
    ASSERT_EQ (deviceManager.setAudioDeviceSetup (setup, true), juce::String());
    build();

    auto* outputs = panel()->outputChannelList.get();
    ASSERT_NE (outputs, nullptr);
    ASSERT_EQ (outputs->getNumRows(), 3);
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().outputChannels, juce::BigInteger (0b011));

    // Markers: light green when on, light blue when off, on the rows' grey.
    const auto pixel = [outputs] (int row, int x)
    {
        // Rendered anew at each call, so a colour read after a click or key shows the new state.
        const auto image = ui_test::render (*outputs);
        return image.getPixelAt (x, outputs->getRowPosition (row, true).getCentreY());
    };
    EXPECT_TRUE (ui_test::colourNear (pixel (0, 8), juce::Colour (0xff90ee90)));
    EXPECT_TRUE (ui_test::colourNear (pixel (2, 8), juce::Colour (0xffadd8e6)));
    // Three pixels from the right edge lies well outside the marker, so this is the row's own
    // background.
    EXPECT_TRUE (ui_test::colourNear (pixel (1, outputs->getWidth() - 3), juce::Colour (0xff464646)));

    // Return switches the row a click beside the marker selected.
    click (*outputs, rowPoint (*outputs, 2, outputs->getWidth() / 2));
    // The click beside the marker has only selected row 2; its channel is still off.
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().outputChannels, juce::BigInteger (0b011));
    host->key (juce::KeyPress (juce::KeyPress::returnKey));
    // The key adds bit 2, turning 0b011 into 0b111. No wait is needed, since the fake device opens
    // at once and reports no late changes.
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().outputChannels, juce::BigInteger (0b111));
    EXPECT_TRUE (ui_test::colourNear (pixel (2, 8), juce::Colour (0xff90ee90)));

    // "no output": an empty output name, the input device stays open.
    choose (*panel()->outputDeviceBox, "no output");
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().outputDeviceName, juce::String());
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().inputDeviceName, "Fake In");
    // The list disappears once the panel has followed the new set-up, which may be after the
    // choice itself.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return panel()->outputChannelList == nullptr; }));
    EXPECT_EQ (panel()->outputDeviceBox->getSelectedId(), -1);
    EXPECT_NE (panel()->inputChannelList, nullptr);
    EXPECT_TRUE (dialogs->getRequests().empty());
}

namespace
{
/** A device type that finds no device, as ALSA on a machine without a sound card. */
class EmptyDeviceType : public juce::AudioIODeviceType
{
public:
    // The name is a parameter so that the type can pass for ALSA, which the page's line mentions
    // by name.
    explicit EmptyDeviceType (const juce::String& name) : juce::AudioIODeviceType (name) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    // -1 means that there is no default device, which fits the empty list of names.
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
};
} // namespace

TEST (AudioPageNoDeviceTest, WithoutAnOpenDeviceTheTopLineSaysWhyNothingPlays)
{
    // A hidden line counts as an empty text, so an old text left in a hidden label is not taken
    // for a message.
    const auto lineOf = [] (AudioSetup& page) { return page.noDeviceLine.isVisible() ? page.noDeviceLine.getText() : juce::String(); };

    {
        // No JACK server (the JACK type is not offered) and ALSA without a device.
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<EmptyDeviceType> ("ALSA"));
        ASSERT_EQ (manager.getCurrentAudioDevice(), nullptr);

        AudioSetup page (manager);
        page.setSize (500, 400);
        EXPECT_EQ (lineOf (page), "No audio device is open, so nothing plays: no JACK server is running (start jackd, or PipeWire's JACK layer with pw-jack) and ALSA has no device.");
        // The line takes the top of the page and pushes the settings down; without it the viewport
        // fills the whole page.
        EXPECT_EQ (page.noDeviceLine.getY(), 0);
        EXPECT_GT (page.noDeviceLine.getHeight(), 0);
        EXPECT_EQ (page.viewport.getY(), page.noDeviceLine.getBottom()) << "the settings below the line";
    }

    {
        // A device opens: no line; it closes: the line comes back within a second.
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (FakeDeviceTraits {}));
        manager.setCurrentAudioDeviceType ("Fake", true);
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

        AudioSetup page (manager);
        page.setSize (500, 400);
        EXPECT_FALSE (page.noDeviceLine.isVisible());
        EXPECT_EQ (page.viewport.getBounds(), page.getLocalBounds());

        manager.closeAudioDevice();
        // Nothing on the page is touched here: it has to notice the closed device by itself while
        // the message loop runs.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page.noDeviceLine.isVisible(); }, 3000));
        // The type does list a device this time, so the reason is the chosen device and not a lack
        // of devices.
        EXPECT_EQ (lineOf (page), "No audio device is open, so nothing plays: no JACK server is running (start jackd, or PipeWire's JACK layer with pw-jack) and the chosen device could not be opened.");
    }

    {
        // A device that closes itself (its server ended) stays the current one: the
        // line says so all the same, rather than the settings of a device gone.
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType> (FakeDeviceTraits {}));
        manager.setCurrentAudioDeviceType ("Fake", true);
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

        AudioSetup page (manager);
        page.setSize (500, 400);
        EXPECT_FALSE (page.noDeviceLine.isVisible());

        // Closed behind the manager's back: getCurrentAudioDevice() still returns it, so a null
        // check alone would miss this and only isOpen() shows it.
        manager.getCurrentAudioDevice()->close();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return page.noDeviceLine.isVisible(); }, 3000));
        EXPECT_TRUE (lineOf (page).startsWith ("No audio device is open, so nothing plays: ")) << lineOf (page);
    }
}

TEST (AudioPageNoDeviceTest, OnJackTheLineSaysWhetherNoServerRunsOrTheServerOffersNoDevice)
{
    if (! testing_support::JackTestServer::findJackd().existsAsFile())
        FAIL() << "jackd is not installed (jackd2, scripts/install-deps.sh)";

    const auto previousServer = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
    // Builds the manager and the page anew for each server name and returns the line shown. The
    // probe's result must allow JACK to be offered in both cases, with and without a server, so
    // that the page itself has to tell them apart.
    const auto lineWith = [] (const juce::String& serverName)
    {
        ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
        // As the application does: the probe, then the types it offers, scanned.
        EXPECT_TRUE (JackServerProbe::mayOfferJack (JackServerProbe::probe (testing_support::JackTestServer::probeHelper())));
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<EmptyDeviceType> ("ALSA"));
        manager.addAudioDeviceType (JackAudio::createDeviceType());
        // The first call makes the manager scan its types; the page is built on the result.
        manager.getAvailableDeviceTypes();
        AudioSetup page (manager);
        page.setSize (500, 400);
        return page.noDeviceLine.isVisible() ? page.noDeviceLine.getText() : juce::String();
    };

    // A running server without any ports, so the JACK type is there but has no device to list.
    testing_support::JackTestServer portless (512, 0, 0);
    ASSERT_TRUE (portless.start()) << portless.error;

    // The process id in the name keeps it from matching a server that happens to be running.
    EXPECT_EQ (lineWith ("quelvo-no-server-" + juce::String (::getpid())),
               "No audio device is open, so nothing plays: no JACK server is running (start jackd, or PipeWire's JACK layer with pw-jack) and ALSA has no device.");
    EXPECT_EQ (lineWith (portless.name),
               "No audio device is open, so nothing plays: ALSA has no device and the JACK server offers no device.");
    ::setenv ("JACK_DEFAULT_SERVER", previousServer.toRawUTF8(), 1);
}
