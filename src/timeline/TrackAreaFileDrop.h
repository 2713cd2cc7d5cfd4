#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Timeline;

/** Where a media file dragged over the free space of a main track area will go. */
struct DropHint
{
    int kind = 0;                // 1 audio, 2 video, 3 image
    double durationSeconds = 0;  // 0 for an image
    juce::String filePath;
    int tick = 0;                // snapped drop position
    bool visible = false;        // the pointer is in the drop zone
};

/** The main track area's own file-drop target: a single audio, video or image file
    dropped below the last track row becomes a new track holding it. The track area
    forwards its FileDragAndDropTarget calls here (the top area accepts no drops). */
class TrackAreaFileDrop
{
public:
    TrackAreaFileDrop (Timeline& owner, juce::Component& area);
    ~TrackAreaFileDrop();

    bool isInterestedInFileDrag (const juce::StringArray& files);
    void fileDragEnter (const juce::StringArray& files, int x, int y);
    void fileDragMove (const juce::StringArray& files, int x, int y);
    void fileDragExit (const juce::StringArray& files);
    void filesDropped (const juce::StringArray& files, int x, int y);

    /** Draws the translucent box of the pending drop; nothing while none is shown. */
    void paint (juce::Graphics& g);

    const DropHint* getDropHint() const { return dropHint.get(); }

private:
    Timeline& owner;
    juce::Component& area;
    std::unique_ptr<DropHint> dropHint;
};
