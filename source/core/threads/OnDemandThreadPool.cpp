#include "core/threads/OnDemandThreadPool.h"

#include <algorithm>

namespace varnolt
{
namespace
{
thread_local juce::ThreadPoolJob* runningJob = nullptr;

class FunctionJob final : public juce::ThreadPoolJob
{
public:
    explicit FunctionJob (std::function<void()> toRun) : juce::ThreadPoolJob ("lambda"), function (std::move (toRun)) {}

    JobStatus runJob() override
    {
        function();
        return jobHasFinished;
    }

private:
    std::function<void()> function;
};
} // namespace

OnDemandThreadPool::OnDemandThreadPool (int numberOfThreads, int idleMillisecondsBeforeStopping)
    : idleTime (idleMillisecondsBeforeStopping), workers (static_cast<size_t> (std::max (1, numberOfThreads)))
{
}

OnDemandThreadPool::~OnDemandThreadPool()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        closing = true;
    }
    jobQueued.notify_all();
    removeAllJobs (true, 0);
    // Every worker ends once its job has; workers change only their state, not their thread.
    for (auto& worker : workers)
        if (worker.thread.joinable())
            worker.thread.join();
}

void OnDemandThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    jassert (job != nullptr);
    // Room for the ended workers that are joined below, taken before anything changes.
    std::vector<std::thread> ended;
    ended.reserve (workers.size());
    {
        Lock held (lock);
        jassert (! closing);
        jobs.push_back ({ job, deleteJobWhenFinished, nextSerial++ });
        try
        {
            startWorkers (ended);
        }
        catch (...)
        {
            // Without a thread nothing would ever run it: the caller keeps the job.
            if (! anyWorkerRunning())
            {
                jobs.pop_back();
                held.unlock();
                for (auto& thread : ended)
                    thread.join();
                throw;
            }
        }
    }
    jobQueued.notify_one();
    // Outside the lock: an ended worker may not have been scheduled to leave yet.
    for (auto& thread : ended)
        thread.join();
}

void OnDemandThreadPool::addJob (std::unique_ptr<juce::ThreadPoolJob> job)
{
    addJob (job.get(), true);
    job.release();
}

void OnDemandThreadPool::addJob (std::function<void()> job)
{
    addJob (std::make_unique<FunctionJob> (std::move (job)));
}

void OnDemandThreadPool::startWorkers (std::vector<std::thread>& toJoin)
{
    for (auto& worker : workers)
    {
        if (worker.state == Worker::State::running)
            continue;
        if (worker.state == Worker::State::finished)
        {
            // Never reallocates: room for every worker was reserved.
            toJoin.push_back (std::move (worker.thread));
            worker.state = Worker::State::stopped;
        }
        worker.thread = std::thread ([this, &worker] { work (worker); });
        worker.state = Worker::State::running;
    }
}

void OnDemandThreadPool::work (Worker& self) noexcept
{
    try
    {
        juce::Thread::setCurrentThreadName ("Pool");
    }
    catch (...)
    {
        // Only a name: short of memory the thread works unnamed.
    }
    Lock held (lock);
    auto idleUntil = std::chrono::steady_clock::now() + idleTime;
    while (! closing)
    {
        const auto next = std::find_if (jobs.begin(), jobs.end(), [] (const Entry& e) { return ! e.active; });
        if (next != jobs.end())
        {
            runOne (held, next);
            idleUntil = std::chrono::steady_clock::now() + idleTime;
            continue;
        }
        if (std::chrono::steady_clock::now() >= idleUntil)
            break;
        jobQueued.wait_until (held, idleUntil);
    }
    self.state = Worker::State::finished;
}

void OnDemandThreadPool::runOne (Lock& held, std::list<Entry>::iterator entry) noexcept
{
    // Marked active, the entry stays where it is until this thread removes it.
    entry->active = true;
    auto* job = entry->job;
    held.unlock();

    auto status = juce::ThreadPoolJob::jobHasFinished;
    runningJob = job;
    try
    {
        status = job->runJob();
    }
    catch (...)
    {
        // A job must not throw; if one does, it ends here as if it had finished, and the thread
        // goes on. No assertion: reporting one allocates, and this may be a shortage.
    }
    runningJob = nullptr;

    held.lock();
    if (status == juce::ThreadPoolJob::jobNeedsRunningAgain && ! job->shouldExit() && ! closing)
    {
        entry->active = false;
        jobs.splice (jobs.end(), jobs, entry);
        return;
    }
    std::list<Entry> done;
    done.splice (done.end(), jobs, entry);
    jobEnded.notify_all();
    held.unlock();
    dispose (done);
    held.lock();
}

void OnDemandThreadPool::dispose (const std::list<Entry>& done) noexcept
{
    for (const auto& entry : done)
        if (entry.owned)
            delete entry.job;
}

bool OnDemandThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds)
{
    std::list<Entry> dropped;
    Lock held (lock);
    // Every job there now has a smaller serial than the next one; the queued ones go at once.
    const auto serialsBefore = nextSerial;
    for (auto entry = jobs.begin(); entry != jobs.end();)
    {
        const auto current = entry++;
        if (current->active)
        {
            if (interruptRunningJobs)
                current->job->signalJobShouldExit();
        }
        else
        {
            dropped.splice (dropped.end(), jobs, current);
        }
    }
    if (! dropped.empty())
    {
        held.unlock();
        dispose (dropped);
        held.lock();
    }

    const auto allEnded = [this, serialsBefore] {
        return std::none_of (jobs.begin(), jobs.end(), [serialsBefore] (const Entry& e) { return e.serial < serialsBefore; });
    };
    if (timeOutMilliseconds < 0)
    {
        jobEnded.wait (held, allEnded);
        return true;
    }
    return jobEnded.wait_for (held, std::chrono::milliseconds (timeOutMilliseconds), allEnded);
}

void OnDemandThreadPool::endAllJobs()
{
    while (! removeAllJobs (true, 1000) || getNumJobs() > 0)
    {
    }
}

int OnDemandThreadPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> held (lock);
    return static_cast<int> (jobs.size());
}

juce::StringArray OnDemandThreadPool::getNamesOfAllJobs (bool onlyReturnActiveJobs) const
{
    juce::StringArray names;
    const std::lock_guard<std::mutex> held (lock);
    for (const auto& entry : jobs)
        if (entry.active || ! onlyReturnActiveJobs)
            names.add (entry.job->getJobName());
    return names;
}

bool OnDemandThreadPool::anyWorkerRunning() const
{
    return std::any_of (workers.begin(), workers.end(), [] (const Worker& w) { return w.state == Worker::State::running; });
}

bool OnDemandThreadPool::hasStarted() const
{
    const std::lock_guard<std::mutex> held (lock);
    return anyWorkerRunning();
}

juce::ThreadPoolJob* OnDemandThreadPool::currentJob() noexcept
{
    return runningJob;
}
} // namespace varnolt
