#include "core/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <system_error>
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
        catch (const std::system_error&)
        {
            break; // fewer helpers: the pieces are shared among those that exist
        }
    }

    takePieces();

    // Every piece is bounded (one picture within the pixel budget), so the joins end.
    for (auto& thread : threads)
        thread.join();
}
} // namespace varnolt::ParallelWork
