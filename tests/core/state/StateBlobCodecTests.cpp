// Byte-level tests of the saved-state format; they need only juce_core, so that the sanitizer
// build can run them on their own.

#include "core/state/StateBlob.h"

#include <gtest/gtest.h>

using namespace varnolt;

namespace
{
using Bytes = std::vector<juce::uint8>;

// Appends v as four bytes, least significant first. For example, 0x0102 gives 02 01 00 00. The
// writer must match this byte order exactly for every size, count and magic field.
void put32 (Bytes& out, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((juce::uint8) (v >> (8 * i)));
}

// No terminating zero is written. Callers push a zero themselves where the format has one.
void putText (Bytes& out, const std::string& text) { out.insert (out.end(), text.begin(), text.end()); }

// Copies a block's bytes so that whole blobs can be compared with EXPECT_EQ.
Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* d = static_cast<const juce::uint8*> (block.getData());
    return Bytes (d, d + block.getSize());
}

const juce::String xmlText = R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" pluginVersion="11"/>)";

/** The size field and the XML block: magic, text length, text and its zero byte. */
void putXmlBlock (Bytes& b, const std::string& xml)
{
    // The size field counts everything after itself: 4 bytes of magic, 4 of text length, the text
    // and its zero byte. A 10-byte text gives 19.
    put32 (b, (juce::uint32) xml.size() + 9);
    put32 (b, 0x21324356);
    // The text length leaves out the trailing zero.
    put32 (b, (juce::uint32) xml.size());
    putText (b, xml);
    b.push_back (0);
}

/** A blob written by hand from the format's description. */
Bytes handMadeBlob()
{
    const std::string xml = xmlText.toStdString();
    const std::string json = R"({"a":1})";
    Bytes b;
    putXmlBlock (b, xml);
    // The JSON text has a 32-bit length and no terminating zero.
    put32 (b, (juce::uint32) json.size());
    putText (b, json);
    // The picture count is 2. Each entry is a zero-terminated id, a 32-bit byte count, then that
    // many bytes.
    put32 (b, 2);
    putText (b, "p1");
    b.push_back (0);
    put32 (b, 5);
    putText (b, "ABCDE");
    putText (b, "p2");
    b.push_back (0);
    // "p2" has 0 bytes, so nothing follows its count and the blob ends there.
    put32 (b, 0);
    return b;
}

/** What the reader gave, with the exact-size copy of the blob that its views point into. */
struct ReadResult
{
    // Owns the copy that the views in contents point into, so it must outlive every use of
    // contents.
    std::unique_ptr<juce::uint8[]> buffer;
    std::optional<StateBlob::Contents> contents;

    bool has_value() const { return contents.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Only meaningful when contents holds a value. The tests check has_value first wherever a blob
    // may be refused.
    const StateBlob::Contents* operator->() const { return &*contents; }
};

ReadResult readBytes (const Bytes& bytes)
{
    // An allocation of exactly the blob's size, so that any read past it is caught.
    ReadResult result;
    // At least one byte is allocated, while the reader is still told the true size, which may be
    // 0.
    result.buffer.reset (new juce::uint8[std::max<size_t> (1, bytes.size())]);
    // The copy is skipped for an empty blob, whose data() may be null.
    if (! bytes.empty())
        std::memcpy (result.buffer.get(), bytes.data(), bytes.size());
    result.contents = StateBlob::read (result.buffer.get(), bytes.size());
    return result;
}

std::string entryText (const StateBlob::PictureView& view)
{
    // A picture view is not zero-terminated, so its size alone bounds the text.
    return std::string (static_cast<const char*> (view.data), view.size);
}
} // namespace

TEST (StateBlobCodec, WriterIsByteExact)
{
    std::vector<StateBlob::PictureEntry> pictures;
    pictures.push_back ({ "p1", juce::MemoryBlock ("ABCDE", 5) });
    pictures.push_back ({ "p2", juce::MemoryBlock() });

    // The destination starts with 24 bytes of other content. Equality with the hand-made blob
    // shows that write replaces them rather than appending.
    juce::MemoryBlock destination ("old content that must go", 24);
    StateBlob::write (destination, xmlText, R"({"a":1})", pictures);
    EXPECT_EQ (bytesOf (destination), handMadeBlob());

    juce::MemoryBlock empty;
    StateBlob::write (empty, xmlText, {}, {});
    const auto bytes = bytesOf (empty);
    // Trace: 4 for the size field, 8 for magic and length, the text, 1 zero byte, then 4 for a
    // JSON length of 0 and 4 for a picture count of 0.
    ASSERT_EQ (bytes.size(), 4 + 8 + (size_t) xmlText.length() + 1 + 4 + 4);
    EXPECT_EQ (std::vector<juce::uint8> (bytes.end() - 8, bytes.end()), Bytes (8, 0));
}

TEST (StateBlobCodec, ReadsWhatWasWritten)
{
    const auto contents = readBytes (handMadeBlob());
    ASSERT_TRUE (contents.has_value());
    ASSERT_NE (contents->savedParams, nullptr);
    EXPECT_EQ (contents->savedParams->getStringAttribute ("mode"), "2");
    EXPECT_EQ (contents->jsonText.value_or ("none"), R"({"a":1})");
    ASSERT_EQ (contents->pictures.size(), 1u); // the entry of 0 bytes is skipped
    EXPECT_EQ (contents->pictures[0].id, "p1");
    EXPECT_EQ (entryText (contents->pictures[0]), "ABCDE");
}

TEST (StateBlobCodec, EveryTruncationIsReadSafely)
{
    const auto full = handMadeBlob();
    // Offset of the first byte after the XML block: size field, magic and length, text, zero.
    const auto xmlEnd = 4 + 8 + (size_t) xmlText.length() + 1;

    for (size_t cut = 0; cut <= full.size(); ++cut)
    {
        const auto contents = readBytes (Bytes (full.begin(), full.begin() + (std::ptrdiff_t) cut));
        // Any cut inside the XML block leaves nothing usable, so the reader must refuse the blob.
        if (cut < xmlEnd)
        {
            EXPECT_FALSE (contents.has_value()) << "cut at " << cut;
            continue;
        }
        ASSERT_TRUE (contents.has_value()) << "cut at " << cut;
        EXPECT_NE (contents->savedParams, nullptr) << "cut at " << cut;
        // Cuts after the XML block may lose the JSON and the pictures. "p1" may survive in part,
        // but an entry is never kept with 0 bytes, and "p2" has none.
        for (const auto& picture : contents->pictures)
        {
            EXPECT_EQ (picture.id, "p1");
            EXPECT_LE (picture.size, 5u);
            EXPECT_GT (picture.size, 0u);
        }
    }

    // A cut inside the picture's bytes keeps what remains of them.
    const auto cutInside = readBytes (Bytes (full.begin(), full.end() - 2 - 1 - 4 - 2));
    // Trace: removing 2 + 1 + 4 + 2 bytes drops "p2", its zero, its count and "DE", leaving "ABC"
    // of the 5 announced bytes.
    ASSERT_TRUE (cutInside.has_value());
    ASSERT_EQ (cutInside->pictures.size(), 1u);
    EXPECT_EQ (entryText (cutInside->pictures[0]), "ABC");
}

TEST (StateBlobCodec, MalformedLengthsAndHeaders)
{
    const auto xml = xmlText.toStdString();
    const auto blobWith = [&] (juce::uint32 blockSize, juce::uint32 magic, juce::uint32 textLength, const Bytes& tail) {
        Bytes b;
        put32 (b, blockSize);
        put32 (b, magic);
        put32 (b, textLength);
        putText (b, xml);
        b.push_back (0);
        b.insert (b.end(), tail.begin(), tail.end());
        return b;
    };
    const auto size = (juce::uint32) xml.size();

    struct Case
    {
        const char* what;
        Bytes blob;
        bool readable;
        bool hasTree;
    };
    // readable says whether the reader returns anything; hasTree says whether the XML became a
    // tree. A bad block size, including 0xffffff00 read as negative, refuses the whole blob. A bad
    // magic or text length inside a sound block keeps the blob readable without a tree. The
    // exception is a text length past the block, where the text inside the block still parses.
    const Case cases[] = {
        { "empty", {}, false, false },
        { "three bytes", { 1, 0, 0 }, false, false },
        { "block size 0", blobWith (0, 0x21324356, size, {}), false, false },
        { "negative block size", blobWith (0xffffff00u, 0x21324356, size, {}), false, false },
        { "block size beyond the data", blobWith (size + 10, 0x21324356, size, {}), false, false },
        { "wrong magic", blobWith (size + 9, 0x21324357, size, {}), true, false },
        { "text length 0", blobWith (size + 9, 0x21324356, 0, {}), true, false },
        { "negative text length", blobWith (size + 9, 0x21324356, 0x80000000u, {}), true, false },
        { "text length beyond the block", blobWith (size + 9, 0x21324356, 0x7fffffffu, {}), true, true },
        { "text cut short", blobWith (size + 9, 0x21324356, 20, {}), true, false },
        { "block of 8 bytes", blobWith (8, 0x21324356, size, {}), true, false },
    };
    for (const auto& c : cases)
    {
        const auto contents = readBytes (c.blob);
        EXPECT_EQ (contents.has_value(), c.readable) << c.what;
        if (contents)
        {
            EXPECT_EQ (contents->savedParams != nullptr, c.hasTree) << c.what;
        }
    }
}

TEST (StateBlobCodec, RootElementNameAndHugeCounts)
{
    const auto blobFor = [] (const std::string& xml, const Bytes& tail) {
        Bytes b;
        putXmlBlock (b, xml);
        b.insert (b.end(), tail.begin(), tail.end());
        return b;
    };

    // The root element's name matches regardless of case. Another name, or text without an
    // element, gives no tree.
    EXPECT_NE (readBytes (blobFor ("<SAVEDPARAMS mode=\"1\"/>", {}))->savedParams, nullptr);
    EXPECT_EQ (readBytes (blobFor ("<otherParams mode=\"1\"/>", {}))->savedParams, nullptr);
    EXPECT_EQ (readBytes (blobFor ("just text, no element", {}))->savedParams, nullptr);

    // Lengths and counts that claim far more than the blob holds.
    Bytes tail;
    // A JSON length far beyond the blob keeps the two bytes that remain. Nothing is left for a
    // picture count, so there are no pictures.
    put32 (tail, 0x7fffffff);
    putText (tail, "{}");
    const auto hugeJson = readBytes (blobFor ("<savedParams/>", tail));
    EXPECT_EQ (hugeJson->jsonText.value_or ("none"), "{}");
    EXPECT_TRUE (hugeJson->pictures.empty());

    Bytes negativeJson;
    // 0xfffffffe is negative as a signed length, so no JSON is kept.
    put32 (negativeJson, 0xfffffffe);
    put32 (negativeJson, 1);
    EXPECT_FALSE (readBytes (blobFor ("<savedParams/>", negativeJson))->jsonText.has_value());

    Bytes hugeCount;
    // A JSON length of 0, then a count of 0x7fffffff with one entry present. Its byte count of
    // 0x7fffffff is cut down to the 3 bytes left.
    put32 (hugeCount, 0);
    put32 (hugeCount, 0x7fffffff);
    putText (hugeCount, "id");
    hugeCount.push_back (0);
    put32 (hugeCount, 0x7fffffff);
    putText (hugeCount, "xyz");
    const auto counted = readBytes (blobFor ("<savedParams/>", hugeCount));
    ASSERT_EQ (counted->pictures.size(), 1u);
    EXPECT_EQ (entryText (counted->pictures[0]), "xyz");

    // Entries with unusable counts are skipped and the next one is read where they stopped.
    Bytes skipped;
    // Trace: "a" has count 0xffffffff and "b" has count 0, so both are dropped, each right after
    // its count field. Then "c" reads its 2 bytes "ok".
    put32 (skipped, 0);
    put32 (skipped, 3);
    putText (skipped, "a");
    skipped.push_back (0);
    put32 (skipped, 0xffffffff);
    putText (skipped, "b");
    skipped.push_back (0);
    put32 (skipped, 0);
    putText (skipped, "c");
    skipped.push_back (0);
    put32 (skipped, 2);
    putText (skipped, "ok");
    const auto read = readBytes (blobFor ("<savedParams/>", skipped));
    ASSERT_EQ (read->pictures.size(), 1u);
    EXPECT_EQ (read->pictures[0].id, "c");
    EXPECT_EQ (entryText (read->pictures[0]), "ok");
}

TEST (StateBlobCodec, XmlTheFrameworkWouldRecurseThroughIsNotRead)
{
    // nested (levels) has levels + 1 elements with the root. For example, nested (1) is
    // <savedParams mode="2"><a></a></savedParams>.
    const auto nested = [] (int levels) {
        std::string xml = "<savedParams mode=\"2\">";
        for (int i = 0; i < levels; ++i)
            xml += "<a>";
        for (int i = 0; i < levels; ++i)
            xml += "</a>";
        return xml + "</savedParams>";
    };
    struct Case
    {
        std::string xml;
        bool read;
    };
    const Case cases[] = {
        { nested (StateBlob::maxXmlTags - 1), true },
        { nested (StateBlob::maxXmlTags), false },
        { nested (200000), false },
        // Closing tags hidden in comments, quotes or character data cannot lower the count.
        { "<savedParams>" + std::string (300, '<') + "a/></savedParams>", false },
        { "<savedParams x=\"" + std::string (300, '/') + ">\"><!--" + std::string (300, '<') + "--></savedParams>", false },
        { "<?xml version=\"1.0\"?><!DOCTYPE savedParams [<!ENTITY e \"<a/>\">]><savedParams>&e;</savedParams>", false },
        { "<?xml version=\"1.0\"?> <!-- saved --> <savedParams mode=\"1\"><![CDATA[</x>]]></savedParams>", true },
    };
    // Each XML block is followed by a JSON text "{}" and a picture count of 0, so a refused tree
    // still lets reading go on.
    for (const auto& c : cases)
    {
        Bytes b;
        putXmlBlock (b, c.xml);
        put32 (b, 2);
        putText (b, "{}");
        put32 (b, 0);
        const auto read = readBytes (b);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->savedParams != nullptr, c.read) << c.xml.substr (0, 80) << " (" << c.xml.size() << " bytes)";
        EXPECT_EQ (read->jsonText.value_or ("none"), "{}") << "reading goes on after the XML block";
    }
}

TEST (StateBlobCodec, JsonTextEndsAtItsFirstZeroByte)
{
    Bytes b;
    const std::string xml = "<savedParams/>";
    putXmlBlock (b, xml);
    // The length of 6 covers "[1]", a zero and "xx". The text stops at the zero.
    put32 (b, 6);
    putText (b, "[1]");
    b.push_back (0);
    putText (b, "xx");
    EXPECT_EQ (readBytes (b)->jsonText.value_or ("none"), "[1]");
}

TEST (StateBlobCodec, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        Bytes in;
        juce::String expected;
    };
    // Valid sequences are kept. In these cases each byte of an invalid, overlong, surrogate,
    // out-of-range or cut-short sequence becomes its own U+FFFD.
    const Case cases[] = {
        { { 'a', 'b' }, "ab" },
        { { 0xc3, 0xa9 }, juce::String::fromUTF8 ("\xc3\xa9") },
        { { 0xff, 'a' }, juce::String::charToString (0xfffd) + "a" },
        { { 0xc3 }, juce::String::charToString (0xfffd) },
        { { 0xe2, 0x82 }, juce::String::charToString (0xfffd) + juce::String::charToString (0xfffd) },
        { { 0xc0, 0x80 }, juce::String::charToString (0xfffd) + juce::String::charToString (0xfffd) },         // overlong
        { { 0xed, 0xa0, 0x80 }, juce::String::repeatedString (juce::String::charToString (0xfffd), 3) },       // surrogate
        { { 0xf4, 0x90, 0x80, 0x80 }, juce::String::repeatedString (juce::String::charToString (0xfffd), 4) }, // beyond U+10FFFF
        { { 0xf0, 0x9f, 0x93, 0xb7 }, juce::String::fromUTF8 ("\xf0\x9f\x93\xb7") },
    };
    for (const auto& c : cases)
    {
        const auto text = StateBlob::decodeUtf8 (reinterpret_cast<const char*> (c.in.data()), c.in.size());
        EXPECT_EQ (text, c.expected);
        // The decoded text must also encode back to valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()));
    }
}

TEST (StateBlobCodec, RandomDamageNeverBreaksTheReader)
{
    const auto original = handMadeBlob();
    // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
    juce::Random random (7);
    for (int round = 0; round < 3000; ++round)
    {
        auto damaged = original;
        const auto changes = 1 + random.nextInt (6);
        for (int i = 0; i < changes; ++i)
            damaged[(size_t) random.nextInt ((int) damaged.size())] = (juce::uint8) random.nextInt (256);
        // After 1 to 6 bytes are overwritten, the blob is cut to a random length from 0 to its
        // full size.
        damaged.resize ((size_t) random.nextInt ((int) damaged.size() + 1));

        // A refused blob passes. Only blobs the reader accepts are checked.
        if (const auto contents = readBytes (damaged))
        {
            size_t total = 0;
            for (const auto& picture : contents->pictures)
                total += picture.size;
            // The picture sizes together can never exceed the blob, since each view must lie
            // inside the buffer.
            EXPECT_LE (total, damaged.size());
        }
    }
}
