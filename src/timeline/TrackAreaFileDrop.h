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

    //==============================================================================
    /** The file patterns of the three kinds of media a drop accepts. */
    static constexpr const char* videoPatterns = "*.mov,*.mp4";
    static constexpr const char* imagePatterns = "*.jpg,*.jpeg,*.png";
    static constexpr const char* audioPatterns = "*.wav,*.mp3,*.aiff,*.aif,*.flac,*.m4a,*.ogg,*.mp4";

    /** Whether the file name's extension, lower-cased, is one of the list's entries
        ("*.wav" names ".wav"); a name without extension matches none. */
    static bool matchesPatterns (const juce::String& path, const char* patterns);

    /** What a dropped file would become: kind 1 audio, 2 video, 3 image, 0 nothing. */
    struct Classification
    {
        int kind = 0;
        double durationSeconds = 0;
    };

    /** The one classification of the interest test and of the enter: only a regular
        file; a .mov or .mp4 whose first picture decodes is a video, an image by its
        extension is an image, a file of the audio list that an audio reader opens (with
        at least one sample) is audio; anything else is nothing. A .mp4 without a
        playable picture is therefore audio when its sound can be read. */
    static Classification classify (const juce::String& path);

private:
    /** classify(), remembered for the last file (by path, size and modification time),
        so the interest test and the enter of one drag probe the file once. */
    Classification classifyCached (const juce::String& path);

    /** Shows the hint while (x, y) lies in the drop zone, at the tick there (snapped
        unless Ctrl is held); hides it elsewhere. */
    void updateHintPosition (DropHint& hint, int x, int y) const;

    /** y of the top of the drop zone in the area. */
    int dropZoneTop() const noexcept { return area.getHeight() - 200; }

    Timeline& owner;
    juce::Component& area;
    std::unique_ptr<DropHint> dropHint;

    struct CachedClassification
    {
        juce::String path;
        juce::int64 size = -1;
        juce::Time modified;
        Classification result;
    };
    CachedClassification lastClassification;
};
