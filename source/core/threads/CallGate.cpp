#include "core/threads/CallGate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace varnolt
{
namespace
{
// The gates whose pieces this thread is inside, innermost last; close() does not wait for them.
thread_local std::vector<const CallGate*> gatesPassedHere;
} // namespace

bool CallGate::enter()
{
    {
        const std::scoped_lock lock (mutex);
        if (! open)
            return false;
        ++inside;
    }
    try
    {
        gatesPassedHere.push_back (this);
    }
    catch (...)
    {
        leaveCounted();
        throw;
    }
    return true;
}

void CallGate::leave()
{
    gatesPassedHere.erase (std::find (gatesPassedHere.rbegin(), gatesPassedHere.rend(), this).base() - 1);
    leaveCounted();
}

void CallGate::leaveCounted()
{
    // Told under the lock: the closer may destroy the gate as soon as it can take the lock.
    const std::scoped_lock lock (mutex);
    --inside;
    someoneLeft.notify_all();
}

void CallGate::close()
{
    const auto mine = (int) std::count (gatesPassedHere.begin(), gatesPassedHere.end(), this);
    std::unique_lock lock (mutex);
    open = false;
    someoneLeft.wait (lock, [this, mine] { return inside == mine; });
}

bool CallGate::isOpen() const
{
    const std::scoped_lock lock (mutex);
    return open;
}

bool CallGate::isInsideAPiece() noexcept
{
    return ! gatesPassedHere.empty();
}

void CallGate::expectOutsideEveryPiece() noexcept
{
#ifndef NDEBUG
    if (isInsideAPiece())
    {
        // A closer on another thread may be what this call would wait for: both would hang.
        std::fputs ("A piece that passed a CallGate calls the host or waits for another thread\n", stderr);
        std::abort();
    }
#endif
}
} // namespace varnolt
