#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The strip of still frames inside a video item, over the part of the item that is on
    screen. The item asks for a window of media time at a scale (`request`); the strip's
    thread "videocontent" cuts the window into slots of the picture's width and has the
    frames grabbed by the process-wide thumbnail workers (a small fixed pool, however
    many slots or strips), then publishes the whole row at once.

    Message thread: request, paint. The strip thread and the workers take their own
    copies of the request.
*/
class VideoImagesContent : public juce::Component,
                           private juce::Thread,
                           private juce::AsyncUpdater
{
public:
    explicit VideoImagesContent (const juce::String& videoPath);
    ~VideoImagesContent() override;

    /** Asks for the frames of media seconds `from` to `to` at `pixelsPerSecond`, in a row
        `rowHeight` pixels high; a request equal to the last one does nothing. */
    void request (double from, double to, float pixelsPerSecond, int rowHeight);

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** Slots and their media times for a request: slot k starts at from + k x width /
        pixelsPerSecond, as long as that lies before `to`. */
    static std::vector<double> slotTimes (double from, double to, float pixelsPerSecond, int slotWidth);

    /** The picture size a grabbed frame is stored at: about 250,000 pixels at most. */
    static juce::Rectangle<int> storedSize (int width, int height);

    /** Worker threads of the process-wide pool. */
    static constexpr int workerCount = 2;

    /** Largest number of grabs ever running at once, over all strips (tests read it). */
    static std::atomic<int> mostGrabsAtOnce;

    const juce::String videoPath;
    std::atomic<int> requestGeneration { -1 };
    int displayedGeneration = -2;
    std::vector<juce::Image> images;
    int displayedSlotWidth = 0;
    std::mutex imagesLock;

private:
    void run() override;
    void handleAsyncUpdate() override { repaint(); }

    std::mutex requestLock;
    double windowStart = 0.0, windowEnd = 200.0;
    float pixelsPerSecond = 1.0f;
    int rowHeight = 0;

    JUCE_DECLARE_NON_COPYABLE (VideoImagesContent)
};
