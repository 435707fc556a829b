#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <list>

namespace varnolt
{
/** The last few pictures decoded from their data URLs, so that opening one again, or turning it
    twice, does not decode it again. Each entry remembers the data URL it was decoded from and is
    only given back for that same text, so an entry that a change has overtaken is never used.
    Bounded in entries and in bytes; not thread-safe (its owner guards it). */
class DecodedPictureCache
{
public:
    enum class Size
    {
        display,
        full
    };

    DecodedPictureCache (size_t maxEntries, std::uint64_t maxBytes);

    /** The image decoded from dataUrl for the id at that size, or null when none is held. */
    juce::Image find (const juce::String& id, Size size, const juce::String& dataUrl);
    /** Holds the image, most recent first, dropping the oldest beyond the bounds. An image larger
        than the byte bound alone is not held. */
    void keep (const juce::String& id, Size size, const juce::String& dataUrl, const juce::Image& image);
    void forget (const juce::String& id);
    void clear();

    /** The bytes the held images take. */
    std::uint64_t heldBytes() const noexcept;

    static std::uint64_t bytesOf (const juce::Image& image) noexcept;

private:
    struct Entry
    {
        juce::String id;
        Size size;
        juce::String dataUrl;
        juce::Image image;
    };

    const size_t maxEntries;
    const std::uint64_t maxBytes;
    std::list<Entry> entries; // most recent first
};
} // namespace varnolt
