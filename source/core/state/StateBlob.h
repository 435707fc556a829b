#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnolt
{
/** The byte format in which the host keeps an instance with its project: the state tree as XML,
    a JSON text and the display pictures as encoded image files keyed by id. Integers are 4 bytes,
    little-endian, signed.

    The reader takes bytes from any project file a user opens: it never reads outside them, never
    reserves more than they hold, and cuts every length that claims more than remains. */
namespace StateBlob
{
inline constexpr juce::uint32 xmlMagic = 0x21324356;
/** The most tags ("<" not followed by "/") an XML block may hold; more reads as no tree. */
inline constexpr int maxXmlTags = 256;

struct PictureEntry
{
    juce::String id;
    juce::MemoryBlock bytes;
};

/** Writes a blob into destination, replacing its content. */
void write (juce::MemoryBlock& destination, const juce::String& xmlText, const std::string& jsonText,
            const std::vector<PictureEntry>& pictures);

/** A picture entry of a blob that is being read: its bytes stay in the caller's data. */
struct PictureView
{
    juce::String id;
    const void* data = nullptr;
    size_t size = 0;
};

struct Contents
{
    /** The element "savedParams" (any letter case), or null when the XML block gave none. */
    std::unique_ptr<juce::XmlElement> savedParams;
    /** The JSON text up to its first zero byte; none when the blob holds no usable length. */
    std::optional<std::string> jsonText;
    /** Entries with a positive byte count and at least one byte, in blob order. */
    std::vector<PictureView> pictures;
};

/** Reads a blob; none when its first length is unusable, in which case nothing is restored. */
std::optional<Contents> read (const void* data, size_t size);

/** Whether read would find a usable first length; reads nothing else. */
bool hasUsableFirstLength (const void* data, size_t size) noexcept;

/** The state given to the host when a save could not hold the project: a blob without a tree, a
    JSON text or a picture, whose XML element says why. Small and fixed, so that it can still be
    given when memory has run out; an older reader restores nothing from it. */
void writeUnsavedProject (juce::MemoryBlock& destination);
/** Whether a blob is that state (the host may append bytes of its own after it). */
bool isUnsavedProject (const void* data, size_t size) noexcept;

/** UTF-8 bytes as text; each byte that is not part of a valid sequence becomes U+FFFD. */
juce::String decodeUtf8 (const char* bytes, size_t size);
} // namespace StateBlob
} // namespace varnolt
