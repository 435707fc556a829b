#include "core/threads/OnDemandThreadPool.h"

namespace varnolt
{
OnDemandThreadPool::OnDemandThreadPool (int numberOfThreads, int idleMillisecondsBeforeStopping)
    : threadCount (numberOfThreads), idleMilliseconds (idleMillisecondsBeforeStopping)
{
}

OnDemandThreadPool::~OnDemandThreadPool()
{
    idleCheck.end();
}

template <typename AddTo>
void OnDemandThreadPool::add (AddTo&& addTo)
{
    // Held while adding, so that the idle check never stops a pool that is being given a job.
    const juce::ScopedLock sl (lock);
    if (pool == nullptr)
        pool = std::make_shared<juce::ThreadPool> (juce::ThreadPoolOptions {}.withNumberOfThreads (threadCount));
    // Before the job goes in: nothing may fail once the pool owns it, or the caller could not tell
    // whether it still owns the job. An idle check with nothing to do stops the pool.
    idleCheck.start (idleMilliseconds);
    addTo (*pool);
}

void OnDemandThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    add ([&] (juce::ThreadPool& started) { started.addJob (job, deleteJobWhenFinished); });
}

void OnDemandThreadPool::addJob (std::unique_ptr<juce::ThreadPoolJob> job)
{
    addJob (job.get(), true);
    job.release();
}

void OnDemandThreadPool::addJob (std::function<void()> job)
{
    add ([&] (juce::ThreadPool& started) { started.addJob (std::move (job)); });
}

std::shared_ptr<juce::ThreadPool> OnDemandThreadPool::running() const
{
    const juce::ScopedLock sl (lock);
    return pool;
}

void OnDemandThreadPool::stopWhenIdle()
{
    std::shared_ptr<juce::ThreadPool> idle;
    {
        const juce::ScopedLock sl (lock);
        if (pool == nullptr)
        {
            idleCheck.stop();
            return;
        }
        // Counts running jobs too: a pool is idle only when nothing is queued or running.
        if (pool->getNumJobs() > 0)
            return;
        idle = std::move (pool);
        idleCheck.stop();
    }
    // Outside the lock: its threads are idle, so they end as soon as they are told.
    idle.reset();
}

bool OnDemandThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds)
{
    const auto started = running();
    return started == nullptr || started->removeAllJobs (interruptRunningJobs, timeOutMilliseconds);
}

void OnDemandThreadPool::endAllJobs()
{
    while (! removeAllJobs (true, 1000) || getNumJobs() > 0)
    {
    }
}

int OnDemandThreadPool::getNumJobs() const
{
    const auto started = running();
    return started == nullptr ? 0 : started->getNumJobs();
}

juce::StringArray OnDemandThreadPool::getNamesOfAllJobs (bool onlyReturnActiveJobs) const
{
    const auto started = running();
    return started == nullptr ? juce::StringArray() : started->getNamesOfAllJobs (onlyReturnActiveJobs);
}

bool OnDemandThreadPool::hasStarted() const
{
    return running() != nullptr;
}
} // namespace varnolt
