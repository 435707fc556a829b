/*
 * Starts a framework thread pool only when the first job arrives, then forwards to it. startedPool
 * builds the pool once under startLock and publishes it through the atomic started. The query and
 * remove methods read only that atomic, so they never start threads, and they answer as for an
 * empty pool until a job has been added.
 */
#include "core/OnDemandThreadPool.h"

namespace varnolt
{
OnDemandThreadPool::OnDemandThreadPool (int numberOfThreads) : threadCount (numberOfThreads) {}

OnDemandThreadPool::~OnDemandThreadPool() = default;

juce::ThreadPool& OnDemandThreadPool::startedPool()
{
    if (auto* existing = started.load())
        return *existing;

    const juce::ScopedLock lock (startLock);
    if (pool == nullptr)
    {
        pool = std::make_unique<juce::ThreadPool> (juce::ThreadPoolOptions{}.withNumberOfThreads (threadCount));
        // Set only after the pool is fully built, so a reader that takes no lock sees either null
        // or a finished pool.
        started = pool.get();
    }
    return *pool;
}

void OnDemandThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    startedPool().addJob (job, deleteJobWhenFinished);
}

void OnDemandThreadPool::addJob (std::function<void()> job)
{
    startedPool().addJob (std::move (job));
}

bool OnDemandThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds)
{
    auto* existing = started.load();
    return existing == nullptr || existing->removeAllJobs (interruptRunningJobs, timeOutMilliseconds);
}

int OnDemandThreadPool::getNumJobs() const
{
    auto* existing = started.load();
    return existing == nullptr ? 0 : existing->getNumJobs();
}

juce::StringArray OnDemandThreadPool::getNamesOfAllJobs (bool onlyReturnActiveJobs) const
{
    auto* existing = started.load();
    return existing == nullptr ? juce::StringArray() : existing->getNamesOfAllJobs (onlyReturnActiveJobs);
}
} // namespace varnolt
