#pragma once

#include "core/threads/MessageThreadTimer.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace varnolt
{
/** A framework thread pool whose threads start with its first job and end once it has been idle
    for a while, so that an instance holds no threads for work it is not doing: the framework's
    idle pool threads look at their queue twice a second. While started it is the plain pool, with
    the thread count given here. The idle check runs on the message thread; everything else,
    destruction included, may be called from any thread. */
class OnDemandThreadPool
{
public:
    explicit OnDemandThreadPool (int numberOfThreads, int idleMillisecondsBeforeStopping = 10000);
    ~OnDemandThreadPool();

    /** As the framework's pool. When memory runs out it throws, and then the pool does not hold
        the job: the caller still owns it. */
    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    /** Hands the job over to be deleted when finished; a job the pool could not take for want of
        memory is freed before the exception goes on. */
    void addJob (std::unique_ptr<juce::ThreadPoolJob> job);
    void addJob (std::function<void()> job);

    /** As the framework's pool; true and nothing to do while the threads are not running. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds);
    /** Tells every job to stop and waits until none is left, queued or running; jobs queued
        meanwhile by a finishing job go the same way. For pools whose jobs end soon once told: it
        has no time limit, because giving up would leave the pool's destructor to stop a busy
        thread by force, which ends the host. Any thread but one of this pool's. */
    void endAllJobs();
    int getNumJobs() const;
    juce::StringArray getNamesOfAllJobs (bool onlyReturnActiveJobs) const;

    /** Whether the threads are running now. */
    bool hasStarted() const;

private:
    template <typename AddTo>
    void add (AddTo&& addTo);
    std::shared_ptr<juce::ThreadPool> running() const;
    void stopWhenIdle();

    const int threadCount;
    const int idleMilliseconds;
    juce::CriticalSection lock;
    std::shared_ptr<juce::ThreadPool> pool;
    MessageThreadTimer idleCheck { [this] { stopWhenIdle(); } };

    JUCE_DECLARE_NON_COPYABLE (OnDemandThreadPool)
};
} // namespace varnolt
