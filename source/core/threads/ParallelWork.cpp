#include "core/threads/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varnolt::ParallelWork
{
void forEachIndex (size_t count, const std::function<void (size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    const auto takePieces = [&] {
        for (auto i = next.fetch_add (1); i < count; i = next.fetch_add (1))
        {
            try
            {
                work (i);
            }
            catch (...)
            {
                // A piece that failed simply has no result; the caller sees it as such.
            }
        }
    };

    const auto cores = (size_t) std::max (1u, std::thread::hardware_concurrency());
    const auto helpers = std::min (cores, count) - (count > 0 ? 1 : 0);

    std::vector<std::thread> threads;
    threads.reserve (helpers);
    for (size_t i = 0; i < helpers; ++i)
    {
        try
        {
            threads.emplace_back (takePieces);
        }
        catch (...)
        {
            // No thread or no memory for one: the pieces are shared among the threads that
            // exist, which must be joined before anything leaves this call.
            break;
        }
    }

    takePieces();

    // Every piece is bounded (one picture within the pixel budget), so the joins end.
    for (auto& thread : threads)
        thread.join();
}

namespace
{
/** Lets pieces start in index order while what the running ones cost stays within the budget. */
class CostGate
{
public:
    explicit CostGate (std::uint64_t budgetToKeep) : budget (budgetToKeep) {}

    void admit (size_t index, std::uint64_t cost)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Every running piece is bounded, so a wait ends once enough of them have finished; the
        // time-out only re-checks.
        while (! (nextToAdmit == index && (inUse == 0 || inUse + cost <= budget)))
            changed.wait_for (lock, std::chrono::milliseconds (100));
        ++nextToAdmit;
        inUse += cost;
        changed.notify_all();
    }

    void release (std::uint64_t cost)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            inUse -= cost;
        }
        changed.notify_all();
    }

private:
    const std::uint64_t budget;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t inUse = 0;
    size_t nextToAdmit = 0;
};
} // namespace

void forEachIndexWithin (size_t count, std::uint64_t budget, const std::function<std::uint64_t (size_t)>& cost,
                         const std::function<void (size_t)>& work)
{
    std::vector<std::uint64_t> costs (count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        try
        {
            costs[i] = cost (i);
        }
        catch (...)
        {
            costs[i] = budget + 1; // unknown: alone
        }
    }

    CostGate gate (budget);
    forEachIndex (count, [&] (size_t i) {
        gate.admit (i, costs[i]);
        struct Release
        {
            CostGate& gate;
            std::uint64_t cost;
            ~Release() { gate.release (cost); }
        } release { gate, costs[i] };
        work (i);
    });
}
} // namespace varnolt::ParallelWork
