#include "core/threads/MessageThreadDeleter.h"

#include <array>
#include <atomic>

namespace varnolt
{
namespace
{
// Fixed room: keeping must not allocate, since it happens when memory ran out. Past it, an
// object is simply never freed.
std::array<std::atomic<const void*>, 256> keptObjects {};
std::atomic<std::size_t> keptCount { 0 };
} // namespace

void MessageThreadDeleter::keep (const void* object) noexcept
{
    if (const auto slot = keptCount.fetch_add (1); slot < keptObjects.size())
        keptObjects[slot].store (object);
}
} // namespace varnolt
