#pragma once

#include "sync/ChaseStatusView.h"
#include "sync/TimecodeReceiver.h"
#include "ui/ZorButtonSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

struct LtcDecoderState;

//==============================================================================
/**
    The external sync settings of the open project and the inputs they drive.

    Keeps the `externalSync` node (completed with its defaults when built) and edits
    it, and the TCNet switch and adapter of `tcNetSettings`, on a panel of switches,
    selectors and number fields. Every change of the node, from the panel, undo or a
    loaded project, reaches the timecode receiver, the LTC reader and the shell
    through valueTreePropertyChanged. Message thread.
*/
class ExternalSyncComponent final : public juce::Component,
                                    private juce::ValueTree::Listener,
                                    private juce::Timer
{
public:
    /** What the panel calls in the application shell. All are optional. */
    struct ShellConnections
    {
        /** Receive thread: the winning external source's record, or null when lost. */
        std::function<void (TransportSource*)> onSourceChanged;
        /** Message thread, while `transportSourceMutex` is held: the offset changed. */
        std::function<void()> onOffsetChanged;
        /** Message thread: `externalSyncEnabled` was applied. */
        std::function<void (bool)> onOpenToTimecode;
        /** MIDI thread: an MMC locate to master seconds while stopped. */
        std::function<void (double)> onMmcLocate;
        /** Message thread: `infinityRollEnabled` was applied. */
        std::function<void (bool)> onInfiniteRollChanged;
        /** 0 playing, 1 stopped; gates MMC locates. */
        const std::atomic<int>* transportState = nullptr;
    };

    /** `projectRoot` holds (or gets) the `externalSync` node and `settingsNode`;
        `inMemoryTree` holds `activeAudioInputs`. `settings` is what the audio callback
        reads. Starts the receive thread once every stored setting is applied. */
    ExternalSyncComponent (juce::ValueTree projectRoot, juce::ValueTree inMemoryTree, LtcDecoderState* ltcDecoder,
                           ShellConnections connections, juce::UndoManager* undoManager,
                           ExternalSyncSettings& settings = externalSyncSettings,
                           double deviceSampleRate = 44100.0, int deviceBlockSize = 512);
    ~ExternalSyncComponent() override;

    /** Any thread: the audio device (re)started; the LTC reader's thresholds and the
        LTC loss margin follow its rate and block size. */
    void audioDeviceStarted (double sampleRate, int blockSize);

    /** The nominal LTC rate for an `ltcFpsIndex`: 1 → 24, 2 → 25, 3 and 4 → 30, else 30. */
    static int ltcRateForIndex (int index) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The receive side: sources, sockets and the MIDI callback. */
    TimecodeReceiver& getReceiver() noexcept { return *receiver; }
    juce::ValueTree getSyncNode() const { return syncNode; }

    // The controls, public for tests that click them.
    juce::ComboBox audioInputBox, midiInputBox, artNetAdapterBox, tcNetAdapterBox, ltcFpsBox;
    juce::Label preRollField, postRollField, offsetField, driftToleranceField;
    std::unique_ptr<ZorButtonSlider> ltcSwitch, mtcSwitch, mmcSwitch, artNetSwitch, tcNetSwitch,
                                     variableSpeedSwitch, infiniteRollSwitch;

    /** The LTC input channel (0-based position in `activeAudioInputs`), -1 = none. */
    int getLtcInputChannel() const noexcept;

    /** What the chase follows, shown below the number fields. */
    ChaseStatusView& getChaseStatus() noexcept  { return *chaseStatus; }
    static constexpr int chaseStatusTop = 515, chaseStatusHeight = 48;
    /** The height the panel needs to show everything. */
    static constexpr int preferredHeight = chaseStatusTop + chaseStatusHeight + 10;

private:
    struct NumberField
    {
        juce::Label* label;
        juce::Identifier key;
        int decimals;
        double minimum, maximum;
        bool allowNegative;
    };

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void timerCallback() override;

    void applySyncProperty (const juce::Identifier& property);
    void buildSyncNode (juce::ValueTree projectRoot);
    void buildControls();
    void fillAudioInputs();
    void selectAudioInput();
    void fillMidiInputs();
    void fillAdapters();
    void selectTcNetAdapter();
    void configureLtcDecoder();
    void setupNumberField (const NumberField& field);
    void showNumber (const NumberField& field);
    const NumberField* fieldFor (const juce::Identifier& key) const;

    juce::ValueTree syncNode, tcNetNode, audioInputsNode, midiInputsNode;
    juce::UndoManager* const undoManager;
    ExternalSyncSettings& syncSettings;
    LtcDecoderState* const ltcDecoder;
    ShellConnections shell;
    std::unique_ptr<TimecodeReceiver> receiver;
    std::unique_ptr<ChaseStatusView> chaseStatus;

    std::atomic<double> deviceRate { 44100.0 };
    std::atomic<int> deviceBlock { 512 };
    std::atomic<int> ltcNominalRate { 24 };
    /** Stands in for the transport state when the shell gives none: stopped. */
    std::atomic<int> stoppedTransport { 1 };

    /** The adapter text still to hand to the receive thread (timer retries). */
    juce::String pendingAdapterText;

    juce::Value ltcValue, mtcValue, mmcValue, artNetValue, tcNetValue, variableSpeedValue, infiniteRollValue;
    std::array<NumberField, 4> numberFields;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternalSyncComponent)
};
