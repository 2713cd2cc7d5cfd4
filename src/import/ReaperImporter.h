#pragma once

#include "import/ReaperCsv.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Timeline;

//==============================================================================
/**
    The "Import CSV" dialog: how many markers the file holds, the frame rate its
    times are read at, the playhead offset, the target track and whether markers
    span to the next one. Reads the file once, when built; message thread.
*/
class ReaperImporter : public juce::Component,
                       private juce::Value::Listener
{
public:
    ReaperImporter (Timeline& timeline, const juce::File& file);
    ~ReaperImporter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Imports into the viewed set and hides the window; a failure shows "Import failed". */
    void importCsv();

    ZorTextButton importButton { "Import CSV" }, offsetButton, spanButton { "Markers span to next" };
    juce::ComboBox targetBox, frameRateBox;
    std::vector<juce::ValueTree> targetTracks;
    juce::Value offsetValue;
    juce::ValueTree regularTracks;
    juce::String filePath;
    ReaperCsvData csvData;

private:
    void valueChanged (juce::Value&) override;
    void collectTargetTracks (const juce::ValueTree& node);

    Timeline& timeline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReaperImporter)
};
