#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace varnolt
{
/** A framework thread pool whose threads start with its first job, so that an instance that never
    needs the pool holds none of its threads. Once started it is the plain pool, with the thread
    count given here, until it is destroyed. All operations may be called from any thread. */
class OnDemandThreadPool
{
public:
    explicit OnDemandThreadPool (int numberOfThreads);
    ~OnDemandThreadPool();

    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    void addJob (std::function<void()> job);

    /** As the framework's pool; true and nothing to do while no job was ever added. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds);
    int getNumJobs() const;
    juce::StringArray getNamesOfAllJobs (bool onlyReturnActiveJobs) const;

    /** Whether the threads have been started. */
    bool hasStarted() const noexcept { return started.load() != nullptr; }

private:
    juce::ThreadPool& startedPool();

    const int threadCount;
    juce::CriticalSection startLock;
    std::unique_ptr<juce::ThreadPool> pool;
    std::atomic<juce::ThreadPool*> started { nullptr };

    JUCE_DECLARE_NON_COPYABLE (OnDemandThreadPool)
};
} // namespace varnolt
