#pragma once

#include <thread>
#include <vector>

namespace varnolt::test
{
/** Records every walk through the heap (malloc_trim) that the code of a test program makes while
    an instance lives, with the thread that made it; the walks still happen. The suites are linked
    so that their calls to malloc_trim pass through here. */
class HeapWalks
{
public:
    HeapWalks();
    ~HeapWalks();

    HeapWalks (const HeapWalks&) = delete;
    HeapWalks& operator= (const HeapWalks&) = delete;

    /** The threads of the walks so far, in order. */
    std::vector<std::thread::id> threads() const;
};
} // namespace varnolt::test
