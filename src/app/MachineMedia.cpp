#include "app/MachineMedia.h"

#include <condition_variable>

//==============================================================================
/** Runs one job at a time off the message thread; a job given while another runs
    stops that one, and only the newest waiting job runs next. */
class MachineMedia::Worker final : private NamedThread
{
public:
    using Job = std::function<void (MediaCheck::HashCache&, const std::atomic<bool>& stop)>;

    Worker() : NamedThread ("media check") { startThread (juce::Thread::Priority::background); }

    ~Worker() override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            waiting = nullptr;
            stopRunning.store (true);
        }
        signalThreadShouldExit();
        notify();
        stopThread (-1);
    }

    void give (Job job)
    {
        {
            // Under the lock: the worker clears the flag as it takes the job.
            const std::lock_guard<std::mutex> guard (lock);
            waiting = std::move (job);
            stopRunning.store (true);
        }
        notify();
    }

private:
    void runThread() override
    {
        while (! threadShouldExit())
        {
            Job job;
            {
                const std::lock_guard<std::mutex> guard (lock);
                job = std::move (waiting);
                waiting = nullptr;
                stopRunning.store (false);
            }

            if (job)
                job (cache, stopRunning);
            else
                wait (-1);
        }
    }

    std::mutex lock;
    Job waiting;
    std::atomic<bool> stopRunning { false };
    MediaCheck::HashCache cache;   // the worker's own
};

//==============================================================================
MachineMedia::MachineMedia (Sends s)
    : sends (std::move (s)), alive (std::make_shared<MachineMedia*> (this))
{
}

MachineMedia::~MachineMedia()
{
    *alive = nullptr;
    worker = nullptr;
}

void MachineMedia::giveWorker (std::function<void (MediaCheck::HashCache&, const std::atomic<bool>&)> job)
{
    // Started at the first file to read: a stand-alone machine never has the thread.
    if (worker == nullptr)
        worker = std::make_unique<Worker>();

    worker->give (std::move (job));
}

void MachineMedia::watchProject (const juce::ValueTree& newProject, const juce::File& folder)
{
    const bool another = newProject != project || folder != projectFolder;
    project = newProject;
    projectFolder = folder;

    if (another)
    {
        listedPaths.clear();
        lastManifest.reset();
        listMedia();
    }
}

void MachineMedia::projectChanged()
{
    if (project.isValid() && ! isTimerRunning())
        startTimer (editPauseMs);
}

void MachineMedia::backupLinked()
{
    if (lastManifest.has_value())
        sends.manifest (*lastManifest);
}

void MachineMedia::timerCallback()
{
    stopTimer();
    listMedia();
}

void MachineMedia::listMedia()
{
    if (! project.isValid())
        return;

    auto paths = MediaCheck::pathsIn (project);

    // An edit that leaves the list as it was costs no reading (a file changed on the
    // disk meanwhile is found at the next list that does change, or the next open).
    if (lastManifest.has_value() && paths == listedPaths)
        return;

    listedPaths = paths;
    giveWorker ([paths = std::move (paths), folder = projectFolder, safe = alive] (MediaCheck::HashCache& cache,
                                                                                      const std::atomic<bool>& stop)
    {
        auto manifest = MediaCheck::manifest (paths, folder, cache, stop);
        if (stop.load())
            return;

        juce::MessageManager::callAsync ([safe, manifest = std::move (manifest)]
        {
            if (auto* self = *safe)
            {
                self->lastManifest = manifest;
                self->sends.manifest (manifest);
            }
        });
    });
}

void MachineMedia::compareWith (const LinkMediaManifest& manifest)
{
    mainsManifest = manifest;
    compareWhenBothKnown();
}

void MachineMedia::setWorkingCopyFolder (const juce::File& folder)
{
    workingCopyFolder = folder;
    compareWhenBothKnown();
}

void MachineMedia::compareWhenBothKnown()
{
    if (! mainsManifest.has_value() || workingCopyFolder == juce::File())
        return;

    giveWorker ([manifest = *mainsManifest, folder = workingCopyFolder, safe = alive] (MediaCheck::HashCache& cache, const std::atomic<bool>& stop)
    {
        auto entries = MediaCheck::compare (manifest, folder, cache, stop);
        if (stop.load())
            return;

        juce::MessageManager::callAsync ([safe, entries = std::move (entries)]
        {
            if (auto* self = *safe)
            {
                self->report = std::make_shared<const std::vector<LinkMediaEntry>> (entries);
                self->sends.report (LinkMediaReport { entries });
            }
        });
    });
}
