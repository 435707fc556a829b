#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>

namespace varnolt
{
/** Pictures decoded from their data URLs, so that opening one again, or turning it twice, does
    not decode it again. One cache serves every instance of the process under one byte bound, the
    least recently used going first: a session of many instances holds no more pixels than one.

    Entries are keyed by owner (one per instance), picture id and size, so that no instance ever
    sees another's pixels. Each remembers the data URL it was decoded from and is only given back
    for that same text, so an entry that a change has overtaken is never used.

    There is no bound on the number of entries: the bytes are what costs, and a count shared by
    every instance would let a few small pictures of one push out what another is showing.

    Thread-safe. Its lock is a leaf: held for the cache's own reads and writes only, never while
    anything else is called or waited on; a caller may hold its own lock (an instance's
    documentLock) around a call, never the other way round. An operation that throws (memory that
    ran out) leaves the cache as it was. Pixels the cache lets go are handed to
    the caller, to be freed once it holds no lock: freeing a photo is a large unmapping. */
class DecodedPictureCache
{
    struct Entry;

public:
    enum class Size
    {
        display,
        full
    };

    /** Who needs the pixels: those that only the viewer needed may go when it closes. */
    enum class Use
    {
        viewer,
        store
    };

    using Owner = std::uint64_t;
    /** Entries the cache has let go, with their pixels and texts: the caller drops them outside
        its locks. */
    using Released = std::list<Entry>;

    explicit DecodedPictureCache (std::uint64_t maxBytes);

    /** The one cache of the process, holding at most processWideBytes. */
    static DecodedPictureCache& processWide();
    static constexpr std::uint64_t processWideBytes = std::uint64_t { 512 } << 20;

    /** An owner key that nothing else in the process has had or will have. */
    static Owner newOwner() noexcept;

    /** The image decoded from dataUrl for that owner, id and size, or null when none is held.
        A use by the store makes the entry more than the viewer's. */
    juce::Image find (Owner owner, const juce::String& id, Size size, const juce::String& dataUrl, Use use);
    /** Holds the image as the most recent, in place of what that owner, id and size held, and
        drops the least recent beyond the bound. An image larger than the bound alone is not held. */
    [[nodiscard]] Released keep (Owner owner, const juce::String& id, Size size, const juce::String& dataUrl,
                                 const juce::Image& image, Use use);
    [[nodiscard]] Released forget (Owner owner, const juce::String& id);
    [[nodiscard]] Released forgetAll (Owner owner);
    /** Drops the owner's entries that only the viewer has used. */
    [[nodiscard]] Released forgetViewerOnly (Owner owner);

    /** The bytes the held images take: all of them, or one owner's. */
    std::uint64_t heldBytes() const;
    std::uint64_t heldBytes (Owner owner) const;

    static std::uint64_t bytesOf (const juce::Image& image) noexcept;

private:
    struct Key
    {
        Owner owner;
        juce::String id;
        Size size;

        bool operator<(const Key& other) const;
    };

    struct Entry
    {
        Key key;
        juce::String dataUrl;
        juce::Image image;
        std::uint64_t bytes;
        bool viewerOnly;
    };

    using Entries = std::list<Entry>;

    template <typename Predicate>
    Released removeWhere (Predicate&& shouldGo);
    /** Unlists and unindexes an entry, handing it to released; allocates nothing. */
    void remove (Entries::iterator entry, Released& released) noexcept;

    const std::uint64_t maxBytes;
    mutable std::mutex lock;
    Entries entries; // most recent first
    std::map<Key, Entries::iterator> index;
    std::uint64_t totalBytes = 0;
};

/** One instance's part of a decoded-picture cache: entries no other instance sees, every one of
    them gone when the instance goes. */
class InstanceDecodedPictures
{
public:
    using Size = DecodedPictureCache::Size;
    using Use = DecodedPictureCache::Use;
    using Released = DecodedPictureCache::Released;

    explicit InstanceDecodedPictures (DecodedPictureCache& cache);
    ~InstanceDecodedPictures();

    juce::Image find (const juce::String& id, Size size, const juce::String& dataUrl, Use use);
    [[nodiscard]] Released keep (const juce::String& id, Size size, const juce::String& dataUrl, const juce::Image& image, Use use);
    [[nodiscard]] Released forget (const juce::String& id);
    [[nodiscard]] Released forgetAll();
    [[nodiscard]] Released forgetViewerOnly();
    std::uint64_t heldBytes() const;

private:
    DecodedPictureCache& cache;
    const DecodedPictureCache::Owner owner;

    JUCE_DECLARE_NON_COPYABLE (InstanceDecodedPictures)
};
} // namespace varnolt
