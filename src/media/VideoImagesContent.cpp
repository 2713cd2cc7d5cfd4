/*
 * Builds a row of video thumbnails for a time window without holding up the thread that paints. A
 * request stores the window and raises a generation number; the background thread works out the
 * slot times, queues one grab per slot on a shared pool and waits for the whole batch. A finished
 * batch replaces the shown images in one step, while one cancelled by a newer request is thrown
 * away. The generation number links the two sides, telling which request the images on show belong
 * to.
 */
#include "media/VideoImagesContent.h"

#include "media/MediaProbe.h"
#include "process/NamedThread.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>

namespace
{
//==============================================================================
/** A fixed pool of threads that run queued grabs, shared by every strip. Jobs carry
    their own cancel flag and completion count; the pool never outlives the program's
    last strip (it stops when the last user goes). */
class ThumbnailWorkers
{
public:
    // Completion state for one group of jobs; remaining is set before the first job is queued and
    // then counted down under lock.
    struct Batch
    {
        std::mutex lock;
        std::condition_variable done;
        int remaining = 0;
        std::atomic<bool> cancelled { false };
    };

    // The static pointer is weak, so the callers' own references keep the pool alive. The lock
    // makes two strips that start together share one pool.
    static std::shared_ptr<ThumbnailWorkers> get()
    {
        static std::mutex lock;
        static std::weak_ptr<ThumbnailWorkers> shared;
        const std::lock_guard<std::mutex> hold (lock);
        auto pool = shared.lock();

        if (pool == nullptr)
        {
            pool = std::make_shared<ThumbnailWorkers>();
            shared = pool;
        }

        return pool;
    }

    ThumbnailWorkers()
    {
        for (int i = 0; i < VideoImagesContent::workerCount; ++i)
            threads.push_back (std::make_unique<Worker> (*this));

        for (auto& thread : threads)
            thread->startThread();
    }

    ~ThumbnailWorkers()
    {
        for (auto& thread : threads)
            thread->signalThreadShouldExit();

        {
            // Taking the queue lock before notifying closes the gap in which a worker has tested
            // its condition but is not asleep yet. It would otherwise miss the wake-up, and the
            // unlimited wait below would not end.
            const std::lock_guard<std::mutex> hold (queueLock);
            queued.notify_all();
        }

        for (auto& thread : threads)
            thread->stopThread (-1);
    }

    void add (std::shared_ptr<Batch> batch, std::function<void()> job)
    {
        const std::lock_guard<std::mutex> hold (queueLock);
        jobs.push_back ({ std::move (batch), std::move (job) });
        queued.notify_one();
    }

private:
    struct Job
    {
        std::shared_ptr<Batch> batch;
        std::function<void()> run;
    };

    struct Worker : NamedThread
    {
        explicit Worker (ThumbnailWorkers& p) : NamedThread ("videocontent worker"), pool (p) {}

        void runThread() override
        {
            while (! threadShouldExit())
            {
                Job job;

                {
                    std::unique_lock<std::mutex> hold (pool.queueLock);
                    pool.queued.wait (hold, [this] { return threadShouldExit() || ! pool.jobs.empty(); });

                    if (pool.jobs.empty())
                        continue;

                    job = std::move (pool.jobs.front());
                    pool.jobs.pop_front();
                }

                if (! job.batch->cancelled.load())
                {
                    const int running = ++pool.running;
                    auto most = VideoImagesContent::mostGrabsAtOnce.load();
                    // Raises the recorded maximum without a lock. A failed exchange reloads most,
                    // so if running is 3 and another thread has stored 4, the loop ends and 4
                    // stays.
                    while (running > most && ! VideoImagesContent::mostGrabsAtOnce.compare_exchange_weak (most, running)) {}
                    job.run();
                    --pool.running;
                }

                // Cancelled jobs count down as well, or the thread waiting for the batch would
                // never see 0.
                const std::lock_guard<std::mutex> hold (job.batch->lock);

                if (--job.batch->remaining == 0)
                    job.batch->done.notify_all();
            }
        }

        ThumbnailWorkers& pool;
    };

    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<Job> jobs;
    std::atomic<int> running { 0 };
    // Declared last so that the workers are destroyed before the queue and the lock they use.
    std::vector<std::unique_ptr<Worker>> threads;
};
} // namespace

std::atomic<int> VideoImagesContent::mostGrabsAtOnce { 0 };

//==============================================================================
VideoImagesContent::VideoImagesContent (const juce::String& path)
    : juce::Thread ("videocontent"), videoPath (path)
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
    setBufferedToImage (true);
    startThread();
}

VideoImagesContent::~VideoImagesContent()
{
    cancelPendingUpdate();
    signalThreadShouldExit();
    // Ends the idle wait in run, which could otherwise last up to ten seconds.
    notify();
    // No time limit, because queued jobs refer to this object and to a local of run, which leaves
    // its batch only after every job has counted down.
    stopThread (-1);
}

void VideoImagesContent::request (double from, double to, float pps, int height)
{
    {
        const std::lock_guard<std::mutex> hold (requestLock);

        if (from == windowStart && to == windowEnd && pps == pixelsPerSecond && height == rowHeight)
            return;

        windowStart = from;
        windowEnd = to;
        pixelsPerSecond = pps;
        rowHeight = height;
    }

    // Raised after the fields are stored. run reads the number first and the fields second, so a
    // number it has seen never comes with older fields; newer fields under an old number lead to
    // another round.
    ++requestGeneration;
    notify();
}

std::vector<double> VideoImagesContent::slotTimes (double from, double to, float pps, int slotWidth)
{
    std::vector<double> times;

    // The negated comparisons also reject NaN, for which the plain tests are false.
    if (! (to > from) || ! (pps > 0.0f) || slotWidth <= 0 || ! std::isfinite (from) || ! std::isfinite (to))
        return times;

    for (int k = 0;; ++k)
    {
        // Computed from k instead of adding up steps, so rounding does not accumulate. From 0 to
        // 10 s at 20 pixels a second with 100-pixel slots, the times are 0 and 5; 10 is the
        // excluded end.
        const double t = from + k * (double) slotWidth / pps;

        if (t >= to)
            break;

        times.push_back (t);
    }

    return times;
}

juce::Rectangle<int> VideoImagesContent::storedSize (int width, int height)
{
    const double pixels = (double) width * height;

    if (pixels <= 500000.0)
        return { width, height };

    // One factor for both sides brings the area to about 250000 pixels: 1920 x 1080 gives 0.347
    // and so 667 x 375. The minimum of 1 keeps a very thin picture from losing a side.
    const double f = std::sqrt (250000.0 / pixels);
    return { std::max (1, (int) std::lround (width * f)), std::max (1, (int) std::lround (height * f)) };
}

void VideoImagesContent::run()
{
    auto workers = ThumbnailWorkers::get();
    VideoFrameGrabber probe (videoPath.toRawUTF8());
    const double aspect = probe.isValid() ? probe.getDisplayAspect() : 0.0;

    while (! threadShouldExit())
    {
        const int generation = requestGeneration.load();
        double from, to;
        float pps;
        int height;

        {
            const std::lock_guard<std::mutex> hold (requestLock);
            from = windowStart;
            to = windowEnd;
            pps = pixelsPerSecond;
            height = rowHeight;
        }

        // Thumbnail width plus a gap of 10: aspect 1.5 at height 60 gives 100. paint adds the same
        // gap, and the two must agree for pictures to stay at their times.
        const int slotWidth = (int) (aspect * height + 10.0);
        bool shown;

        {
            const std::lock_guard<std::mutex> hold (imagesLock);
            shown = generation == displayedGeneration;
        }

        if (generation >= 0 && ! shown)
        {
            const auto times = slotTimes (from, to, pps, slotWidth);
            std::vector<juce::Image> results (times.size());
            auto batch = std::make_shared<ThumbnailWorkers::Batch>();
            // With no slots this is 0, so the wait below is skipped and an empty row is published.
            batch->remaining = (int) times.size();

            for (size_t k = 0; k < times.size(); ++k)
            {
                workers->add (batch, [this, &results, k, t = times[k], batch = batch.get()] {
                    if (batch->cancelled.load())
                        return;

                    // Each job opens the file for itself, so the workers share no grabber.
                    VideoFrameGrabber grabber (videoPath.toRawUTF8());
                    auto picture = grabber.grabFrame (t);

                    if (picture.isValid())
                    {
                        const auto size = storedSize (picture.getWidth(), picture.getHeight());

                        if (size.getWidth() != picture.getWidth())
                            picture = picture.rescaled (size.getWidth(), size.getHeight(), juce::Graphics::highResamplingQuality);
                    }

                    results[k] = picture; // each worker writes its own slot
                });
            }

            // Wait for every job; a new request or the end cancels the ones not begun.
            {
                std::unique_lock<std::mutex> hold (batch->lock);

                while (batch->remaining > 0)
                {
                    // Neither a new request nor the exit signal wakes this condition, hence the
                    // look every 20 ms. Grabs already running still finish first.
                    if (threadShouldExit() || requestGeneration.load() != generation)
                        batch->cancelled.store (true);

                    batch->done.wait_for (hold, std::chrono::milliseconds (20));
                }
            }

            if (! batch->cancelled.load())
            {
                {
                    // Changed together under the lock, so paint never pairs new images with an old
                    // slot width.
                    const std::lock_guard<std::mutex> hold (imagesLock);
                    displayedGeneration = generation;
                    displayedSlotWidth = slotWidth;
                    images = std::move (results);
                }

                triggerAsyncUpdate();
            }
        }

        // A request that arrived during the batch is taken up at once. One that comes just after
        // this test calls notify, which cuts the wait short.
        if (requestGeneration.load() == generation)
            wait (10000);
    }
}

void VideoImagesContent::paint (juce::Graphics& g)
{
    // Painting does not block on the background thread; when the lock is taken, another update is
    // asked for instead.
    std::unique_lock<std::mutex> hold (imagesLock, std::try_to_lock);

    if (! hold.owns_lock())
    {
        triggerAsyncUpdate();
        return;
    }

    g.fillAll (juce::Colours::black);
    const float height = (float) getHeight();
    float x = 0.0f;

    for (const auto& image : images)
    {
        // An empty slot still takes its width, so the row keeps its times.
        if (! image.isValid() || image.getHeight() <= 0)
        {
            x += (float) displayedSlotWidth;
            continue;
        }

        // The stored picture's proportions set the width: 600 x 400 in a 60-pixel row is 90 wide,
        // and the next one starts at 100.
        const float width = height * (float) image.getWidth() / (float) image.getHeight();
        g.drawImage (image, (int) x, 0, (int) width, (int) height, 0, 0, image.getWidth(), image.getHeight());
        x += width + 10.0f;
    }
}
