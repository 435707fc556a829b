/*
 * Tests OnDemandThreadPool, which holds no thread until its first job and then starts exactly the
 * thread count it was given. Live threads are measured by counting threads named "Pool", and
 * settledPoolThreads first waits for threads left over from earlier tests to go. The tests race
 * the first job from several threads, report and remove queued jobs, and stop idle threads and
 * start them again. They also check jobs added while the threads stop, a job that outlives the
 * framework's kill timeouts, a throwing job, and jobs refused when allocations fail.
 */
#include "core/threads/OnDemandThreadPool.h"
#include "support/AllocationControl.h"
#include "support/Eventually.h"
#include "support/ThreadNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using varnolt::test::eventually;

int countPoolThreads()
{
    return varnolt::test::countThreadsNamed ("Pool");
}

/** The count once threads of earlier tests have finished leaving. */
int settledPoolThreads()
{
    // Up to 100 tries 20 ms apart, about 2 s in all; a count is taken as settled once two readings
    // 20 ms apart agree.
    for (int i = 0; i < 100; ++i)
    {
        const auto first = countPoolThreads();
        std::this_thread::sleep_for (20ms);
        if (countPoolThreads() == first)
            return first;
    }
    // If it never settles, the latest count is used anyway.
    return countPoolThreads();
}

class NamedJob final : public juce::ThreadPoolJob
{
public:
    // runs is held by reference, so the counter must outlive the job.
    NamedJob (const juce::String& name, std::atomic<int>& runsToCount) : juce::ThreadPoolJob (name), runs (runsToCount) {}

    JobStatus runJob() override
    {
        ++runs;
        // jobHasFinished tells the JUCE pool the job is done, and a job added with true is then
        // deleted by the pool.
        return jobHasFinished;
    }

private:
    std::atomic<int>& runs;
};
} // namespace

TEST (OnDemandThreadPool, HoldsNoThreadUntilItsFirstJob)
{
    const auto threadsBefore = settledPoolThreads();
    {
        varnolt::OnDemandThreadPool pool (2);
        EXPECT_FALSE (pool.hasStarted());
        EXPECT_EQ (pool.getNumJobs(), 0);
        EXPECT_TRUE (pool.getNamesOfAllJobs (false).isEmpty());
        // With nothing queued, removing all jobs succeeds at once, even with a zero timeout, and
        // must not start the pool.
        EXPECT_TRUE (pool.removeAllJobs (true, 0));
        EXPECT_EQ (countPoolThreads(), threadsBefore);
        EXPECT_FALSE (pool.hasStarted());
    }
    EXPECT_EQ (countPoolThreads(), threadsBefore);
}

TEST (OnDemandThreadPool, FirstJobStartsExactlyTheGivenThreadsWhoeverAddsIt)
{
    for (const int threads : { 1, 2 })
    {
        const auto threadsBefore = settledPoolThreads();
        std::atomic<int> runs { 0 };
        {
            varnolt::OnDemandThreadPool pool (threads);

            // Several threads racing for the first job must still start one pool.
            std::vector<std::thread> adders;
            // Even-numbered adders use the lambda overload and odd-numbered ones pass a NamedJob
            // for the pool to delete, so both overloads race for the first start.
            for (int i = 0; i < 6; ++i)
                adders.emplace_back ([&pool, &runs, i] {
                    if (i % 2 == 0)
                        pool.addJob ([&runs] { ++runs; });
                    else
                        pool.addJob (new NamedJob ("job " + juce::String (i), runs), true);
                });
            for (auto& adder : adders)
                adder.join();

            EXPECT_TRUE (pool.hasStarted());
            EXPECT_TRUE (eventually ([&] { return runs.load() == 6; })) << runs.load();
            // A new thread takes its name once it first runs.
            EXPECT_TRUE (eventually ([&] { return countPoolThreads() - threadsBefore == threads; }))
                << countPoolThreads() - threadsBefore << " for " << threads;
            EXPECT_TRUE (eventually ([&] { return pool.getNumJobs() == 0; }));
        }
        // Leaving the scope destroys the pool, and its threads must then be gone.
        EXPECT_TRUE (eventually ([&] { return countPoolThreads() == threadsBefore; })) << threads;
    }
}

TEST (OnDemandThreadPool, ReportsAndRemovesTheJobsOfItsStartedPool)
{
    varnolt::OnDemandThreadPool pool (1);
    std::atomic<bool> started { false }, release { false };
    std::atomic<int> runs { 0 };

    // This job holds the only thread until release is set, so "queued" cannot start and stays in
    // the queue.
    pool.addJob ([&started, &release] { started = true; while (! release) std::this_thread::sleep_for (1ms); });
    pool.addJob (new NamedJob ("queued", runs), true);
    ASSERT_TRUE (eventually ([&] { return started.load(); }));

    // The running job and the waiting one are both counted.
    EXPECT_EQ (pool.getNumJobs(), 2);
    EXPECT_TRUE (pool.getNamesOfAllJobs (false).contains ("queued"));

    // The running job cannot be interrupted; the queued one is dropped without running.
    EXPECT_FALSE (pool.removeAllJobs (true, 0));
    release = true;
    // Once released, the running job ends well within the 10000 timeout, so removal now succeeds.
    EXPECT_TRUE (pool.removeAllJobs (true, 10000));
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_TRUE (pool.hasStarted());
    // Zero runs shows the queued NamedJob was dropped rather than run.
    EXPECT_EQ (runs.load(), 0);
}

TEST (OnDemandThreadPool, StopsItsThreadsWhenIdleAndStartsThemAgainForTheNextJob)
{
    const auto threadsBefore = settledPoolThreads();
    // Unlike the other tests the pool gets a second argument, and the checks below expect its
    // threads to stop once no job runs.
    auto pool = std::make_unique<varnolt::OnDemandThreadPool> (1, 50);

    std::atomic<int> runs { 0 };
    std::atomic<bool> release { false };
    pool->addJob ([&] { ++runs; while (! release) std::this_thread::sleep_for (1ms); });

    // A running job keeps the threads, however long it takes.
    std::this_thread::sleep_for (300ms);
    EXPECT_TRUE (pool->hasStarted());
    EXPECT_EQ (pool->getNumJobs(), 1);
    release = true;

    // The job has ended after release, so the threads must stop and hasStarted turn false again.
    EXPECT_TRUE (eventually ([&] { return ! pool->hasStarted(); }));
    EXPECT_TRUE (eventually ([&] { return countPoolThreads() == threadsBefore; }));

    // Adding to a stopped pool must start it again; runs reaches 2 only if this job runs.
    pool->addJob (new NamedJob ("again", runs), true);
    EXPECT_TRUE (eventually ([&] { return runs.load() == 2; }));
    EXPECT_TRUE (eventually ([&] { return ! pool->hasStarted(); }));

    pool.reset();
    EXPECT_TRUE (eventually ([&] { return countPoolThreads() == threadsBefore; }));
}

TEST (OnDemandThreadPool, JobsAddedWhileItsIdleCheckStopsItAllRunAndItGoesOnAnyThread)
{
    // The threads stop as soon as they are idle, while host threads keep adding jobs; then the
    // pool goes on a host thread.
    for (int round = 0; round < 4; ++round)
    {
        // The second argument of 1 makes the threads stop as soon as they can, so adds keep racing
        // the stop.
        auto pool = std::make_unique<varnolt::OnDemandThreadPool> (1, 1);
        std::atomic<int> runs { 0 };
        constexpr int adders = 3, jobsEach = 40;
        std::vector<std::thread> hosts;
        for (int h = 0; h < adders; ++h)
            hosts.emplace_back ([&] {
                for (int j = 0; j < jobsEach; ++j)
                {
                    pool->addJob ([&runs] { ++runs; });
                    // Gaps of 0, 300, 600 and 900 microseconds, chosen by j % 4, vary when adds
                    // land against the stop.
                    std::this_thread::sleep_for (std::chrono::microseconds (300 * (j % 4)));
                }
            });
        for (auto& host : hosts)
            host.join();

        // 3 × 40 = 120 jobs must all run; a job lost while the pool stops would hold the count
        // below it.
        EXPECT_TRUE (eventually ([&] { return runs.load() == adders * jobsEach; })) << runs.load();
        // The pool is destroyed on a thread other than the one that built it.
        std::thread ([&] { pool.reset(); }).join();
    }
}

TEST (OnDemandThreadPool, AJobThatEndsLongAfterItWasToldIsWaitedForAndNeverKilled)
{
    // Longer than the framework's pool gives a job (5 s) and then its thread (0.5 s) before
    // killing it: a killed thread takes the host with it.
    std::atomic<bool> told { false }, ended { false };
    {
        varnolt::OnDemandThreadPool pool (1);
        std::atomic<bool> started { false };
        pool.addJob ([&] {
            started = true;
            // The loop waits only while a current job is known; told records that one was found
            // before the long sleep starts.
            auto* job = varnolt::OnDemandThreadPool::currentJob();
            while (job != nullptr && ! job->shouldExit())
                std::this_thread::sleep_for (1ms);
            told = job != nullptr;
            // Six seconds is longer than both framework timeouts named above, so a pool that let
            // the framework kill the thread would never set ended.
            std::this_thread::sleep_for (6s);
            ended = true;
        });
        ASSERT_TRUE (eventually ([&] { return started.load(); }));
    }
    // Both flags are checked after the pool's scope ended, so the destructor must have asked the
    // job to exit and then waited for it to finish.
    EXPECT_TRUE (told.load());
    EXPECT_TRUE (ended.load());
}

TEST (OnDemandThreadPool, AJobThatThrowsEndsThereAndTheNextOneRuns)
{
    varnolt::OnDemandThreadPool pool (1);
    std::atomic<int> runs { 0 };
    // With one thread, the next job runs only if the throw ends this job and leaves the worker
    // alive.
    pool.addJob ([] { throw std::runtime_error ("a faulty job"); });
    pool.addJob (new NamedJob ("after", runs), true);
    // No jobs left shows the thrown job was also removed from the queue.
    EXPECT_TRUE (eventually ([&] { return runs.load() == 1 && pool.getNumJobs() == 0; }));
    EXPECT_TRUE (pool.hasStarted());
}

namespace
{
// Counts deletions in its destructor, so a test can see that a job was freed exactly once, whether
// it ran or not.
class CountedJob final : public juce::ThreadPoolJob
{
public:
    CountedJob (std::atomic<int>& runsToCount, std::atomic<int>& deletionsToCount)
        : juce::ThreadPoolJob ("counted"), runs (runsToCount), deletions (deletionsToCount)
    {
    }
    ~CountedJob() override { ++deletions; }

    JobStatus runJob() override
    {
        ++runs;
        return jobHasFinished;
    }

private:
    std::atomic<int>& runs;
    std::atomic<int>& deletions;
};
} // namespace

TEST (OnDemandThreadPoolShortage, AJobTheStoppedOrRunningPoolCouldNotTakeIsFreedUnrunAndTheNextOneRuns)
{
    namespace allocations = varnolt::test::allocations;
    struct Case
    {
        const char* name;
        bool running; // else its threads have to start for the job
    };
    for (const auto& c : { Case { "stopped pool", false }, Case { "running pool", true } })
    {
        int refused = 0;
        // Each round arms a failure for allocation n; the loop ends at the first round in which
        // nothing failed, so every allocation addJob makes gets its turn.
        for (long n = 1;; ++n)
        {
            varnolt::OnDemandThreadPool pool (2);
            std::atomic<bool> release { false };
            // In the running case one thread is kept busy; with two threads the added job can
            // still run.
            if (c.running)
                pool.addJob ([&release] {
                    while (! release)
                        std::this_thread::sleep_for (1ms);
                });

            std::atomic<int> runs { 0 }, deletions { 0 };
            // Handed over as a unique_ptr, so a refused job must be deleted by the pool's
            // overload, not leaked.
            auto job = std::make_unique<CountedJob> (runs, deletions);
            allocations::fail (n, false, allocations::smallestFailing);
            bool threw = false;
            try
            {
                pool.addJob (std::move (job));
            }
            catch (const std::bad_alloc&)
            {
                threw = true;
            }
            // Failures are switched off before the checks below, which allocate.
            allocations::stopFailing();
            const bool anyFailed = allocations::anyFailed();
            // Releases the blocking job so the pool is free for the later job.
            release = true;

            if (threw)
            {
                ++refused;
                // A refused job must be freed exactly once and never run.
                EXPECT_EQ (deletions.load(), 1) << c.name << ", allocation " << n;
                EXPECT_EQ (runs.load(), 0) << c.name << ", allocation " << n;
            }
            else
            {
                // An accepted job must run once and then be deleted once.
                EXPECT_TRUE (eventually ([&] { return runs.load() == 1 && deletions.load() == 1; }))
                    << c.name << ", allocation " << n << ": " << runs.load() << " runs, " << deletions.load() << " deletions";
            }
            // Memory is back: the pool takes and runs the next job.
            std::atomic<int> laterRuns { 0 }, laterDeletions { 0 };
            // Shows the pool still accepts and runs a job after a refused one.
            pool.addJob (std::make_unique<CountedJob> (laterRuns, laterDeletions));
            EXPECT_TRUE (eventually ([&] { return laterRuns.load() == 1; })) << c.name << ", allocation " << n;
            if (! anyFailed)
                break;
        }
        // The sanitizer builds fail only allocations of at least 64 bytes, and adding a job makes
        // none that large; the plain build fails every one.
        if (allocations::smallestFailing == 0)
        {
            // Only when every allocation may fail must at least one round have refused the job.
            EXPECT_GT (refused, 0) << c.name;
        }
    }
}
