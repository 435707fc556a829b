#include "core/CallGate.h"

#include <algorithm>
#include <vector>

namespace varnolt
{
namespace
{
// The gates whose calls this thread is inside, innermost last; close() does not wait for them.
thread_local std::vector<const CallGate*> gatesPassedHere;
} // namespace

CallGate::CallGate (std::chrono::milliseconds wait) : longestWait (wait) {}

bool CallGate::enter()
{
    {
        const std::scoped_lock lock (mutex);
        if (! open)
            return false;
        ++inside;
    }
    gatesPassedHere.push_back (this);
    return true;
}

void CallGate::leave()
{
    gatesPassedHere.erase (std::find (gatesPassedHere.rbegin(), gatesPassedHere.rend(), this).base() - 1);
    // Told under the lock: the closer may destroy the gate as soon as it can take the lock.
    const std::scoped_lock lock (mutex);
    --inside;
    someoneLeft.notify_all();
}

bool CallGate::close()
{
    const auto mine = (int) std::count (gatesPassedHere.begin(), gatesPassedHere.end(), this);
    std::unique_lock lock (mutex);
    open = false;
    return someoneLeft.wait_for (lock, longestWait, [this, mine] { return inside == mine; });
}

bool CallGate::isOpen() const
{
    const std::scoped_lock lock (mutex);
    return open;
}
} // namespace varnolt
