/*
 * Keeps decoded pictures in memory up to a byte budget, shared by every instance in the process
 * and keyed by owner, size and id. entries is a list with the most recently used first, and index
 * maps each key to its place in that list; both change only under lock. Every removal moves
 * entries into a Released list handed back to the caller, so their images are let go after the
 * lock is. InstanceDecodedPictures binds one owner to the calls and forgets that owner's entries
 * when destroyed.
 */
#include "core/images/DecodedPictureCache.h"

#include <atomic>
#include <tuple>

namespace varnolt
{
namespace
{
bool sameText (const juce::String& a, const juce::String& b)
{
    // Data URLs are shared handles: the same storage is the common case and costs no comparison.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}
} // namespace

bool DecodedPictureCache::Key::operator<(const Key& other) const
{
    // Owner sorts first, so one instance's entries sit together in the index.
    return std::tie (owner, size, id) < std::tie (other.owner, other.size, other.id);
}

DecodedPictureCache::DecodedPictureCache (std::uint64_t bytesToHold) : maxBytes (bytesToHold) {}

DecodedPictureCache& DecodedPictureCache::processWide()
{
    // Built on the first call; initialisation of a local static is thread-safe.
    static DecodedPictureCache cache (processWideBytes);
    return cache;
}

DecodedPictureCache::Owner DecodedPictureCache::newOwner() noexcept
{
    static std::atomic<Owner> next { 1 };
    // Starts at 1 and only has to hand out distinct values, so relaxed order is enough.
    return next.fetch_add (1, std::memory_order_relaxed);
}

juce::Image DecodedPictureCache::find (Owner owner, const juce::String& id, Size size, const juce::String& dataUrl, Use use)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = index.find (Key { owner, id, size });
    // A different data URL means the entry is stale, and it counts as a miss.
    if (found == index.end() || ! sameText (found->second->dataUrl, dataUrl))
        return {};

    const auto entry = found->second;
    // A store use clears viewerOnly, so forgetViewerOnly no longer drops this entry.
    if (use == Use::store)
        entry->viewerOnly = false;
    // A hit moves the entry to the front, the most recently used end.
    entries.splice (entries.begin(), entries, entry);
    return entry->image;
}

DecodedPictureCache::Released DecodedPictureCache::keep (Owner owner, const juce::String& id, Size size,
                                                         const juce::String& dataUrl, const juce::Image& image, Use use)
{
    Released released;
    const auto bytes = bytesOf (image);
    Key key { owner, id, size };

    const std::lock_guard<std::mutex> guard (lock);
    const auto found = index.find (key);
    // An invalid image, or one larger than the whole budget, is not kept, and any older entry for
    // the key is dropped.
    if (! image.isValid() || bytes > maxBytes)
    {
        if (found != index.end())
            remove (found->second, released);
        return released;
    }

    // What can fail to allocate (the entry, its index) is made before anything changes, so that
    // memory running out leaves the cache as it was; from the splice on nothing allocates.
    Entries fresh;
    fresh.push_front ({ key, dataUrl, image, bytes, use == Use::viewer });
    if (found == index.end())
    {
        index.emplace (std::move (key), fresh.begin());
        entries.splice (entries.begin(), fresh);
    }
    else
    {
        const auto replaced = found->second;
        entries.splice (entries.begin(), fresh);
        found->second = entries.begin();
        totalBytes -= replaced->bytes;
        // The replaced entry goes to the caller's list; its bytes were already taken off the
        // total.
        released.splice (released.end(), entries, replaced);
    }
    totalBytes += bytes;

    // The newest entry alone fits, so this stops before it.
    while (totalBytes > maxBytes && ! entries.empty())
        remove (std::prev (entries.end()), released);
    return released;
}

DecodedPictureCache::Released DecodedPictureCache::forget (Owner owner, const juce::String& id)
{
    return removeWhere ([&] (const Entry& e) { return e.key.owner == owner && e.key.id == id; });
}

DecodedPictureCache::Released DecodedPictureCache::forgetAll (Owner owner)
{
    return removeWhere ([&] (const Entry& e) { return e.key.owner == owner; });
}

DecodedPictureCache::Released DecodedPictureCache::forgetViewerOnly (Owner owner)
{
    return removeWhere ([&] (const Entry& e) { return e.key.owner == owner && e.viewerOnly; });
}

std::uint64_t DecodedPictureCache::heldBytes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return totalBytes;
}

std::uint64_t DecodedPictureCache::heldBytes (Owner owner) const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::uint64_t total = 0;
    // Walks every entry of every owner.
    for (const auto& entry : entries)
        if (entry.key.owner == owner)
            total += entry.bytes;
    return total;
}

template <typename Predicate>
DecodedPictureCache::Released DecodedPictureCache::removeWhere (Predicate&& shouldGo)
{
    Released released;
    const std::lock_guard<std::mutex> guard (lock);
    for (auto entry = entries.begin(); entry != entries.end();)
    {
        // next is taken first, because remove splices the entry into the released list and the
        // walk would otherwise leave entries.
        const auto next = std::next (entry);
        if (shouldGo (*entry))
            remove (entry, released);
        entry = next;
    }
    return released;
}

void DecodedPictureCache::remove (Entries::iterator entry, Released& released) noexcept
{
    // Erasing by key compares texts and allocates nothing.
    index.erase (entry->key);
    totalBytes -= entry->bytes;
    released.splice (released.end(), entries, entry);
}

std::uint64_t DecodedPictureCache::bytesOf (const juce::Image& image) noexcept
{
    if (! image.isValid())
        return 0;
    const auto bytesPerPixel = image.getFormat() == juce::Image::SingleChannel ? 1 : (image.getFormat() == juce::Image::RGB ? 3 : 4);
    // For a 4000 × 3000 ARGB image: 4000 × 3000 × 4 = 48,000,000 bytes.
    return (std::uint64_t) image.getWidth() * (std::uint64_t) image.getHeight() * (std::uint64_t) bytesPerPixel;
}

//==============================================================================
InstanceDecodedPictures::InstanceDecodedPictures (DecodedPictureCache& cacheToUse)
    : cache (cacheToUse), owner (DecodedPictureCache::newOwner())
{
}

InstanceDecodedPictures::~InstanceDecodedPictures()
{
    // Nothing of a gone instance stays in a cache that outlives it.
    const auto released = cache.forgetAll (owner);
}

juce::Image InstanceDecodedPictures::find (const juce::String& id, Size size, const juce::String& dataUrl, Use use)
{
    return cache.find (owner, id, size, dataUrl, use);
}

InstanceDecodedPictures::Released InstanceDecodedPictures::keep (const juce::String& id, Size size, const juce::String& dataUrl,
                                                                 const juce::Image& image, Use use)
{
    return cache.keep (owner, id, size, dataUrl, image, use);
}

InstanceDecodedPictures::Released InstanceDecodedPictures::forget (const juce::String& id) { return cache.forget (owner, id); }
InstanceDecodedPictures::Released InstanceDecodedPictures::forgetAll() { return cache.forgetAll (owner); }
InstanceDecodedPictures::Released InstanceDecodedPictures::forgetViewerOnly() { return cache.forgetViewerOnly (owner); }
std::uint64_t InstanceDecodedPictures::heldBytes() const { return cache.heldBytes (owner); }
} // namespace varnolt
