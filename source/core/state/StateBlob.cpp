/*
 * Reads and writes the instance blob: a length-prefixed XML block (magic, text length, text, zero
 * byte), then a JSON length and text, then a picture count and entries of zero-terminated id, byte
 * count and bytes. Reading goes through Cursor, which clamps every length to what remains, so a
 * truncated or lying blob yields whatever parts fit rather than an out-of-range read. The XML text
 * is screened before the framework parser sees it. decodeUtf8 turns stored bytes into text,
 * replacing malformed sequences. The unsaved-project blob is built at compile time so that writing
 * it needs no allocation of its own.
 */
#include "core/state/StateBlob.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace varnolt::StateBlob
{
namespace
{
/** Sequential reads that never pass the end; a short read moves to the end. */
class Cursor
{
public:
    Cursor (const juce::uint8* d, size_t n) noexcept : data (d), size (n) {}

    size_t remaining() const noexcept { return size - position; }
    bool atEnd() const noexcept { return position >= size; }
    const juce::uint8* here() const noexcept { return data + position; }

    std::optional<int32_t> readInt() noexcept
    {
        // A short read jumps to the end, so every later read and atEnd see the data as used up.
        if (remaining() < 4)
        {
            position = size;
            return std::nullopt;
        }
        const auto value = (int32_t) juce::ByteOrder::littleEndianInt (here());
        position += 4;
        return value;
    }

    /** Takes up to count bytes, fewer when fewer remain. */
    std::pair<const juce::uint8*, size_t> take (size_t count) noexcept
    {
        // Asking for 100 bytes with 40 left yields 40 and leaves the cursor at the end.
        const auto taken = std::min (count, remaining());
        const auto* start = here();
        position += taken;
        return { start, taken };
    }

    /** Takes the bytes up to the next zero byte or the end, consuming the zero byte. */
    std::pair<const juce::uint8*, size_t> takeZeroTerminated() noexcept
    {
        const auto* start = here();
        const auto* zero = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));
        // Without a zero byte the rest of the data is the id; with one, the zero byte is consumed
        // but left out of the length.
        const auto length = zero != nullptr ? (size_t) (zero - start) : remaining();
        position += length + (zero != nullptr ? 1 : 0);
        return { start, length };
    }

private:
    const juce::uint8* data;
    size_t size;
    size_t position = 0;
};

void appendInt (juce::uint8*& out, int32_t value) noexcept
{
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    std::memcpy (out, &le, 4);
    out += 4;
}

void appendBytes (juce::uint8*& out, const void* bytes, size_t count) noexcept
{
    // memcpy must not be given a null source, which an empty string or block may supply, so a
    // count of zero copies nothing.
    if (count > 0)
        std::memcpy (out, bytes, count);
    out += count;
}

/** The framework's XML reader recurses once per level of elements, and expands entities that
        a document type defines. The state tree is a single element, so a text with more tags than
        maxXmlTags, which bounds its depth whatever comments or quoted text it holds, or with a
        document type, is never handed to it. */
bool isSafeForXmlReader (std::string_view text) noexcept
{
    if (text.find ("<!DOCTYPE") != std::string_view::npos)
        return false;

    // Counts each '<' not followed by '/': "<a><b/></a>" holds 2 tags. A '<' as the last character
    // also counts.
    int tags = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '<' && (i + 1 == text.size() || text[i + 1] != '/') && ++tags > maxXmlTags)
            return false;
    return true;
}

std::unique_ptr<juce::XmlElement> readSavedParams (const juce::uint8* block, size_t blockSize)
{
    // At least the magic, the text length and one byte of text must be present.
    if (blockSize <= 8 || juce::ByteOrder::littleEndianInt (block) != xmlMagic)
        return nullptr;

    const auto textLength = (int32_t) juce::ByteOrder::littleEndianInt (block + 4);
    if (textLength <= 0)
        return nullptr;

    // A text length of 100 in a block of 50 bytes is cut to the 42 bytes after the 8-byte header.
    const auto length = std::min ((size_t) textLength, blockSize - 8);
    const auto* text = reinterpret_cast<const char*> (block + 8);
    // The framework's reader stops at a zero byte.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));
    const auto textBytes = zero != nullptr ? (size_t) (zero - text) : length;
    if (! isSafeForXmlReader (std::string_view (text, textBytes)))
        return nullptr;
    auto xml = juce::parseXML (decodeUtf8 (text, textBytes));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("savedParams"))
        return nullptr;
    // Accepted in any letter case, but the tree is always saved back under its own name.
    xml->setTagName ("savedParams");
    return xml;
}

/** The XML text of the unsaved-project state, and the whole blob built from it at compile time. */
constexpr std::string_view unsavedProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?> <unsavedProject reason="memory"/>)";
// First length, magic and text length, the text, its zero byte, the JSON length and the picture
// count.
constexpr size_t unsavedProjectSize = 4 + 8 + unsavedProjectXml.size() + 1 + 4 + 4;

constexpr std::array<juce::uint8, unsavedProjectSize> makeUnsavedProject()
{
    std::array<juce::uint8, unsavedProjectSize> bytes {};
    size_t at = 0;
    const auto put = [&] (juce::uint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes[at++] = (juce::uint8) ((value >> shift) & 0xff);
    };
    // The block length counts the magic (4), the text length (4), the text and its zero byte (1).
    put ((juce::uint32) unsavedProjectXml.size() + 9);
    put (xmlMagic);
    put ((juce::uint32) unsavedProjectXml.size());
    for (const auto c : unsavedProjectXml)
        bytes[at++] = (juce::uint8) c;
    bytes[at++] = 0;
    put (0); // no JSON text
    put (0); // no picture
    return bytes;
}

constexpr auto unsavedProject = makeUnsavedProject();
} // namespace

//==============================================================================
bool hasUsableFirstLength (const void* data, size_t size) noexcept
{
    if (data == nullptr || size < 4)
        return false;
    Cursor in (static_cast<const juce::uint8*> (data), size);
    const auto xmlBlockSize = in.readInt();
    // With 20 bytes in all, a first length of 16 is usable and 17 is not; zero or negative never
    // is.
    return xmlBlockSize && *xmlBlockSize > 0 && (size_t) *xmlBlockSize <= in.remaining();
}

void writeUnsavedProject (juce::MemoryBlock& destination)
{
    destination.replaceAll (unsavedProject.data(), unsavedProject.size());
}

bool isUnsavedProject (const void* data, size_t size) noexcept
{
    // Compares only the prefix, so bytes the host appends after the fixed blob still match.
    return data != nullptr && size >= unsavedProject.size() && std::memcmp (data, unsavedProject.data(), unsavedProject.size()) == 0;
}

//==============================================================================
void write (juce::MemoryBlock& destination, const juce::String& xmlText, const std::string& jsonText,
            const std::vector<PictureEntry>& pictures)
{
    const auto xmlBytes = xmlText.getNumBytesAsUTF8();

    // The sum must match every append below exactly; setSize does not clear memory, so each byte
    // is written and the assertion at the end checks the count.
    size_t total = 4 + 8 + xmlBytes + 1 + 4 + jsonText.size() + 4;
    for (const auto& picture : pictures)
        total += picture.id.getNumBytesAsUTF8() + 1 + 4 + picture.bytes.getSize();

    destination.setSize (total, false);
    auto* out = static_cast<juce::uint8*> (destination.getData());

    appendInt (out, (int32_t) (xmlBytes + 9));
    appendInt (out, (int32_t) xmlMagic);
    appendInt (out, (int32_t) xmlBytes);
    appendBytes (out, xmlText.toRawUTF8(), xmlBytes);
    *out++ = 0;

    appendInt (out, (int32_t) jsonText.size());
    appendBytes (out, jsonText.data(), jsonText.size());

    appendInt (out, (int32_t) pictures.size());
    for (const auto& picture : pictures)
    {
        appendBytes (out, picture.id.toRawUTF8(), picture.id.getNumBytesAsUTF8());
        *out++ = 0;
        appendInt (out, (int32_t) picture.bytes.getSize());
        appendBytes (out, picture.bytes.getData(), picture.bytes.getSize());
    }

    jassert (out == static_cast<juce::uint8*> (destination.getData()) + total);
}

std::optional<Contents> read (const void* data, size_t size)
{
    if (! hasUsableFirstLength (data, size))
        return std::nullopt;

    Cursor in (static_cast<const juce::uint8*> (data), size);
    // Already checked by hasUsableFirstLength, so the value is present and take returns the whole
    // XML block.
    const auto xmlBlockSize = in.readInt();

    Contents contents;
    const auto [block, blockSize] = in.take ((size_t) *xmlBlockSize);
    contents.savedParams = readSavedParams (block, blockSize);

    if (! in.atEnd())
    {
        // A zero or negative JSON length leaves jsonText empty but reading goes on to the
        // pictures.
        if (const auto jsonLength = in.readInt(); jsonLength && *jsonLength > 0)
        {
            const auto [json, length] = in.take ((size_t) *jsonLength);
            const auto* zero = std::memchr (json, 0, length);
            contents.jsonText.emplace (reinterpret_cast<const char*> (json),
                                       zero != nullptr ? (size_t) (static_cast<const juce::uint8*> (zero) - json) : length);
        }
    }

    // A blob that ends after its XML block or JSON text is still read, with no pictures.
    if (in.atEnd())
        return contents;

    // A missing or negative count runs the loop zero times.
    const auto count = in.readInt().value_or (0);
    // Every entry consumes at least one byte, so the loop ends with the data whatever count says.
    for (int32_t index = 0; index < count && ! in.atEnd(); ++index)
    {
        const auto [idBytes, idLength] = in.takeZeroTerminated();
        auto id = decodeUtf8 (reinterpret_cast<const char*> (idBytes), idLength);

        const auto byteCount = in.readInt();
        // An entry with no usable byte count is skipped but its id stays consumed; reading resumes
        // after it.
        if (! byteCount || *byteCount <= 0 || in.atEnd())
            continue;

        const auto [bytes, length] = in.take ((size_t) *byteCount);
        contents.pictures.push_back ({ std::move (id), bytes, length });
    }
    return contents;
}

//==============================================================================
juce::String decodeUtf8 (const char* bytes, size_t size)
{
    const auto* s = reinterpret_cast<const juce::uint8*> (bytes);

    // Plain ASCII without zero bytes needs no checking and is taken as it is.
    if (std::all_of (s, s + size, [] (juce::uint8 b) { return b != 0 && b < 0x80; }))
        return juce::String (bytes, size);

    std::vector<juce::juce_wchar> chars;
    // Each byte yields at most one character, plus one for the terminator.
    chars.reserve (size + 1);

    for (size_t i = 0; i < size;)
    {
        const auto lead = s[i];
        juce::uint32 c = lead;
        size_t extra = 0;
        juce::uint32 minimum = 1;

        if ((lead & 0xe0) == 0xc0)
        {
            c = lead & 0x1fu;
            extra = 1;
            minimum = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            c = lead & 0x0fu;
            extra = 2;
            minimum = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            c = lead & 0x07u;
            extra = 3;
            minimum = 0x10000;
        }
        else if (lead >= 0x80) { minimum = 0x110000; } // a stray continuation or invalid lead

        // The last continuation byte, at i + extra, must lie inside the data.
        bool valid = i + extra < size;
        for (size_t k = 1; valid && k <= extra; ++k)
        {
            valid = (s[i + k] & 0xc0) == 0x80;
            // E2 82 AC builds 0x2, then 0x82, then 0x20AC.
            c = (c << 6) | (s[i + k] & 0x3fu);
        }

        // Rejects overlong forms (C0 80 gives 0, below 0x80), values past U+10FFFF (leads F5 to
        // F7), surrogates and zero bytes (0 is below the minimum of 1).
        if (! valid || c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        {
            chars.push_back (0xfffd);
            // Only the lead byte is consumed, so a following continuation byte becomes its own
            // U+FFFD.
            ++i;
            continue;
        }

        chars.push_back ((juce::juce_wchar) c);
        i += extra + 1;
    }

    // No zero byte comes out of the loop, so this terminator is the only one and ends the text.
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}
} // namespace varnolt::StateBlob
