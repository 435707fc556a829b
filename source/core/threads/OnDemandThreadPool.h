#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnolt
{
/** Runs the framework's jobs on threads that start with the first job and end once they have been
    idle for a while, so that an instance holds no threads for work it is not doing.

    Its own threads rather than the framework's pool: that pool stops its threads with a time
    limit and kills the ones that miss it, and a thread that a busy host does not schedule in time
    would then be killed with the host's locks and heap in any state. Here a thread is only ever
    waited for. Every call may be made from any thread; jobs must end soon once told
    (`shouldExit`), because destruction and `endAllJobs` wait for them without a limit. */
class OnDemandThreadPool
{
public:
    explicit OnDemandThreadPool (int numberOfThreads, int idleMillisecondsBeforeStopping = 10000);
    /** Drops the queued jobs, tells the running ones to stop and waits until they have. */
    ~OnDemandThreadPool();

    /** Queues the job, starting the threads if they are not running. When memory runs out or no
        thread can start, it throws and the pool does not hold the job: the caller still owns it. */
    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    /** Hands the job over to be deleted when finished; a job the pool could not take is freed
        before the exception goes on. */
    void addJob (std::unique_ptr<juce::ThreadPoolJob> job);
    void addJob (std::function<void()> job);

    /** Drops the queued jobs and, if asked, tells the running ones to stop; then waits up to the
        time given (forever if negative) for the running ones to end. True when none is left of
        those it found. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds);
    /** Tells every job to stop and waits until none is left, queued or running; jobs queued
        meanwhile by a finishing job go the same way. Any thread but one of this pool's. */
    void endAllJobs();
    /** Queued and running jobs. */
    int getNumJobs() const;
    juce::StringArray getNamesOfAllJobs (bool onlyReturnActiveJobs) const;

    /** Whether any of its threads is running now. */
    bool hasStarted() const;

    /** The job that the calling thread is running for a pool of this kind, or nullptr. */
    static juce::ThreadPoolJob* currentJob() noexcept;

private:
    struct Entry
    {
        juce::ThreadPoolJob* job;
        bool owned;
        std::uint64_t serial;
        bool active = false;
    };
    struct Worker
    {
        enum class State
        {
            stopped,
            running,
            finished
        };
        std::thread thread;
        State state = State::stopped;
    };
    using Lock = std::unique_lock<std::mutex>;

    void work (Worker& self) noexcept;
    void runOne (Lock& held, std::list<Entry>::iterator entry) noexcept;
    void startWorkers (std::vector<std::thread>& toJoin);
    bool anyWorkerRunning() const;
    static void dispose (const std::list<Entry>& done) noexcept;

    const std::chrono::milliseconds idleTime;
    mutable std::mutex lock;
    std::condition_variable jobQueued, jobEnded;
    std::list<Entry> jobs;
    std::vector<Worker> workers;
    std::uint64_t nextSerial = 0;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE (OnDemandThreadPool)
};
} // namespace varnolt
