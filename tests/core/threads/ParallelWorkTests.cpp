/*
 * Tests ParallelWork::forEachIndexWithin, which runs a callback for each index while keeping the
 * summed cost of the pieces running together within a budget. BudgetRun keeps the cost and count
 * of the running pieces under a mutex and records their peaks. Each piece holds its place for 20
 * ms so that overlaps show. A piece costing more than the budget must run alone, and a piece that
 * throws must give back its share.
 */
#include "core/threads/ParallelWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace varnolt;

namespace
{
/** Runs pieces of the given costs within the budget and watches what runs at one time. */
struct BudgetRun
{
    BudgetRun (std::vector<std::uint64_t> costsToRun, std::uint64_t budgetToKeep)
        : costs (std::move (costsToRun)), budget (budgetToKeep)
    {
    }

    const std::vector<std::uint64_t> costs;
    const std::uint64_t budget;

    std::uint64_t mostCostTogether = 0;
    size_t mostPiecesTogether = 0;
    std::vector<int> runs;
    /** Whether a piece over the budget ever ran beside another. */
    bool largeOneHadCompany = false;

    void go()
    {
        std::mutex mutex;
        std::uint64_t costNow = 0;
        size_t piecesNow = 0, largeNow = 0;
        runs.assign (costs.size(), 0);
        // The arguments are the piece count, the budget, the cost of index i, and the work for
        // index i.
        ParallelWork::forEachIndexWithin (
            costs.size(), budget, [&] (size_t i) { return costs[i]; },
            [&] (size_t i) {
                const bool large = costs[i] > budget;
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    costNow += costs[i];
                    ++piecesNow;
                    largeNow += large ? 1 : 0;
                    mostCostTogether = std::max (mostCostTogether, costNow);
                    mostPiecesTogether = std::max (mostPiecesTogether, piecesNow);
                    // Sticky: once a large piece is seen beside another piece, the flag stays
                    // true.
                    largeOneHadCompany = largeOneHadCompany || (largeNow > 0 && piecesNow > 1);
                    ++runs[i];
                }
                // Sleeps outside the lock so that other pieces can start meanwhile and overlap
                // with this one.
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                const std::lock_guard<std::mutex> lock (mutex);
                costNow -= costs[i];
                --piecesNow;
                largeNow -= large ? 1 : 0;
            });
    }
};
} // namespace

TEST (ParallelWork, PiecesWithinABudgetNeverCostMoreTogetherThanIt)
{
    // hardware_concurrency may return 0, so at least one core is assumed.
    const auto cores = std::max (1u, std::thread::hardware_concurrency());
    struct Case
    {
        const char* what;
        std::vector<std::uint64_t> costs;
        std::uint64_t budget;
        size_t mostTogether;
        bool runsSideBySide;
    };
    // Worked bounds for a budget of 1000: 400-cost pieces allow two at once (800), since a third
    // would make 1200; 600-cost pieces allow one, since two would make 1200.
    const Case cases[] = {
        { "cheap pieces share the cores", std::vector<std::uint64_t> (4 * cores, 1), 1000, cores, true },
        { "two fit at a time", std::vector<std::uint64_t> (12, 400), 1000, 2, true },
        { "each one alone", std::vector<std::uint64_t> (6, 600), 1000, 1, false },
        { "over the budget, among cheap ones", { 1, 1, 5000, 1, 1, 5000, 1, 1, 1, 1 }, 1000, cores, true },
        { "nothing costs nothing", std::vector<std::uint64_t> (3 * cores, 0), 1, cores, true },
        { "no pieces", {}, 1000, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BudgetRun run (c.costs, c.budget);
        run.go();

        EXPECT_TRUE (std::all_of (run.runs.begin(), run.runs.end(), [] (int n) { return n == 1; }));
        EXPECT_FALSE (run.largeOneHadCompany);
        const auto largest = c.costs.empty() ? 0 : *std::max_element (c.costs.begin(), c.costs.end());
        // A piece over the budget runs alone, so the peak may reach its own cost: 5000 in the
        // fourth case.
        EXPECT_LE (run.mostCostTogether, std::max (c.budget, largest));
        EXPECT_LE (run.mostPiecesTogether, c.mostTogether);
        // On a single core no overlap can be expected.
        if (c.runsSideBySide && cores > 1)
        {
            EXPECT_GE (run.mostPiecesTogether, 2u) << "the work is still spread over the cores";
        }
    }
}

TEST (ParallelWork, APieceThatThrowsGivesBackItsShareOfTheBudget)
{
    std::atomic<int> finished { 0 };
    // Each piece takes the whole budget: a share never given back would stop the next for ever.
    ParallelWork::forEachIndexWithin (
        5, 10, [] (size_t) { return std::uint64_t { 10 }; },
        [&] (size_t i) {
            if (i % 2 == 0)
                throw std::runtime_error ("no picture");
            ++finished;
        });
    EXPECT_EQ (finished.load(), 2);
}
