#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace varnolt
{
/** Spreads independent pieces of work over the machine's cores for one call. */
namespace ParallelWork
{
/** Runs work (i) for every i below count, on up to one thread per core with the calling thread
        among them, and returns once every piece has finished. Pieces run in no set order and may
        run at the same time, so each must write only its own result. An exception ends only its
        own piece. When no further thread can be started the calling thread does all the work. */
void forEachIndex (size_t count, const std::function<void (size_t)>& work);

/** forEachIndex for pieces that each hold memory while they run: piece i costs cost (i) bytes,
        and the pieces running at one time never cost more than budget together. A piece that
        costs more than the whole budget runs alone. Pieces start in index order, so a costly one
        is never passed over for ever by cheaper ones behind it. */
void forEachIndexWithin (size_t count, std::uint64_t budget, const std::function<std::uint64_t (size_t)>& cost,
                         const std::function<void (size_t)>& work);
} // namespace ParallelWork
} // namespace varnolt
