/*
 * Keeps decoded images in a list with the most recent first, keyed by id and size. A hit is only
 * given back when the caller's data URL matches the one the image was decoded from. Each hit moves
 * to the front; keep adds at the front and drops from the back until both bounds hold.
 */
#include "core/DecodedPictureCache.h"

namespace varnolt
{
namespace
{
// Comparing addresses first makes a shared string a cheap hit; different storage falls back to
// comparing the full text.
bool sameText (const juce::String& a, const juce::String& b)
{
    // Data URLs are shared handles: the same storage is the common case and costs no comparison.
    return a.getCharPointer().getAddress() == b.getCharPointer().getAddress() || a == b;
}
} // namespace

DecodedPictureCache::DecodedPictureCache (size_t entriesToHold, std::uint64_t bytesToHold)
    : maxEntries (entriesToHold), maxBytes (bytesToHold)
{
}

juce::Image DecodedPictureCache::find (const juce::String& id, Size size, const juce::String& dataUrl)
{
    for (auto entry = entries.begin(); entry != entries.end(); ++entry)
    {
        if (entry->id != id || entry->size != size)
            continue;
        // A stale entry returns null but stays in the list until keep replaces it or forget
        // removes it.
        if (! sameText (entry->dataUrl, dataUrl))
            return {};
        // splice moves the node to the front without copying the image, so the least recently used
        // entry drifts to the back.
        entries.splice (entries.begin(), entries, entry);
        return entries.front().image;
    }
    return {};
}

void DecodedPictureCache::keep (const juce::String& id, Size size, const juce::String& dataUrl, const juce::Image& image)
{
    // Any older entry for the same id and size goes first, even when the new image ends up not
    // held.
    entries.remove_if ([&] (const Entry& e) { return e.id == id && e.size == size; });
    if (! image.isValid() || bytesOf (image) > maxBytes || maxEntries == 0)
        return;

    entries.push_front ({ id, size, dataUrl, image });
    // For example, with maxEntries 3 and four entries, the oldest is dropped. A new 40 MB image
    // under a 50 MB bound pushes out older entries until the total is at most 50 MB.
    while (entries.size() > maxEntries || heldBytes() > maxBytes)
        entries.pop_back();
}

void DecodedPictureCache::forget (const juce::String& id)
{
    entries.remove_if ([&] (const Entry& e) { return e.id == id; });
}

void DecodedPictureCache::clear() { entries.clear(); }

std::uint64_t DecodedPictureCache::heldBytes() const noexcept
{
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += bytesOf (entry.image);
    return total;
}

std::uint64_t DecodedPictureCache::bytesOf (const juce::Image& image) noexcept
{
    if (! image.isValid())
        return 0;
    // SingleChannel counts 1 byte per pixel, RGB 3 and anything else 4; a 1000×500 ARGB image
    // counts as 2,000,000 bytes.
    const auto bytesPerPixel = image.getFormat() == juce::Image::SingleChannel ? 1 : (image.getFormat() == juce::Image::RGB ? 3 : 4);
    return (std::uint64_t) image.getWidth() * (std::uint64_t) image.getHeight() * (std::uint64_t) bytesPerPixel;
}
} // namespace varnolt
