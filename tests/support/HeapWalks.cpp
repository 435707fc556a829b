#include "support/HeapWalks.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>

namespace
{
std::mutex recordLock;
std::vector<std::thread::id>* record = nullptr;
} // namespace

// The test programs are linked with --wrap=malloc_trim: every call to it in them (the plug-in's
// code included) comes here, and __real_malloc_trim is the C library's.
extern "C"
{
    int __real_malloc_trim (size_t pad);

    int __wrap_malloc_trim (size_t pad)
    {
        {
            const std::lock_guard<std::mutex> guard (recordLock);
            if (record != nullptr)
                record->push_back (std::this_thread::get_id());
        }
        return __real_malloc_trim (pad);
    }
}

namespace varnolt::test
{
HeapWalks::HeapWalks()
{
    const std::lock_guard<std::mutex> guard (recordLock);
    jassert (record == nullptr);
    record = new std::vector<std::thread::id>();
}

HeapWalks::~HeapWalks()
{
    const std::lock_guard<std::mutex> guard (recordLock);
    delete std::exchange (record, nullptr);
}

std::vector<std::thread::id> HeapWalks::threads() const
{
    const std::lock_guard<std::mutex> guard (recordLock);
    return *record;
}
} // namespace varnolt::test
