/*
 * Tests how the page's files are served from a ZIP archive. webResourceFrom looks up a path in an
 * archive and can fall back to a stream for a missing index; mimeTypeForExtension and
 * fileExtensionOf choose the content type; and streamToBytes copies a stream into a byte vector.
 * TestArchive builds small in-memory archives for these tests, while the EmbeddedPage test checks
 * the archive built into the program against the paths its index.html refers to. Last, the
 * dev-server URL constants and SinglePageBrowser's navigation filter are checked, the browser on
 * the message thread.
 */
#include "editor/SinglePageBrowser.h"
#include "editor/StoredPage.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace varnolt;
using varnolt::test::runOnMessageThread;

namespace
{
using Resource = juce::WebBrowserComponent::Resource;

// Decodes the bytes as UTF-8 so resource data can be compared with the juce::String entry
// contents.
juce::String textOf (const std::vector<std::byte>& bytes)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), (int) bytes.size());
}

/** A ZIP archive built in memory, entries in the given order; a name ending in "/" is a folder. */
struct TestArchive
{
    using Entries = std::vector<std::pair<juce::String, juce::String>>;

    explicit TestArchive (const Entries& entries)
    {
        // Folder entries get compression level 0 and files level 9; the fixed entry time keeps the
        // archive bytes the same on every run.
        juce::ZipFile::Builder builder;
        for (const auto& [name, content] : entries)
            builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true),
                              name.endsWithChar ('/') ? 0 : 9, name, juce::Time (2020, 0, 1, 0, 0));
        // The writer fills the member block, then the zip reads through a stream over that same
        // block. Declaration order matters: zip refers to stream, and stream to bytes, and members
        // are destroyed in reverse order.
        juce::MemoryOutputStream out (bytes, false);
        builder.writeToStream (out, nullptr);
        out.flush();
        stream = std::make_unique<juce::MemoryInputStream> (bytes, false);
        zip = std::make_unique<juce::ZipFile> (*stream);
    }

    juce::MemoryBlock bytes;
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::unique_ptr<juce::ZipFile> zip;
};

const juce::String indexHtml = R"(<!doctype html><html lang="en"><head><script type="module" src="/assets/app.js"></script></head><body><div id="app"></div></body></html>)";

// A fallback that opens nothing, for cases where a missing index must yield no resource at all.
std::unique_ptr<juce::InputStream> noFallback() { return nullptr; }

TEST (WebResourceFrom, ServesArchiveEntriesByPathWithTheirMimeType)
{
    TestArchive archive (TestArchive::Entries { { "index.html", indexHtml },
                                                { "icon.svg", "<svg/>" },
                                                { "assets/", "" },
                                                { "assets/app.js", "export {}" },
                                                { "assets/style.css", "body{}" },
                                                { "PICTURE.PNG", "png" },
                                                { "notes.unknownext", "x" },
                                                { "noextension", "y" } });

    struct Case
    {
        const char* path;
        std::optional<juce::String> body;
        const char* mime;
    };
    // "/" maps to index.html. Lookups need the leading slash, so "" and "noslash.js" find nothing,
    // and "/assets" without its trailing slash misses the folder entry "assets/".
    const Case cases[] = {
        { "/", indexHtml, "text/html" },
        { "/index.html", indexHtml, "text/html" },
        { "/icon.svg", juce::String ("<svg/>"), "image/svg+xml" },
        { "/assets/app.js", juce::String ("export {}"), "text/javascript" },
        { "/assets/style.css", juce::String ("body{}"), "text/css" },
        { "/PICTURE.PNG", juce::String ("png"), "image/png" }, // extensions are lower-cased
        { "/assets/", juce::String(), "" },                    // the folder entry: empty, no type
        { "/notes.unknownext", juce::String ("x"), "" },
        { "/noextension", juce::String ("y"), "" },
        { "/INDEX.HTML", std::nullopt, "" }, // names are case-sensitive
        { "/missing.js", std::nullopt, "" },
        { "/assets", std::nullopt, "" },
        { "", std::nullopt, "" },
        { "noslash.js", std::nullopt, "" },
    };

    for (const auto& c : cases)
    {
        const auto resource = webResourceFrom (*archive.zip, c.path, noFallback);
        // ASSERT ends the test at the first presence mismatch, so an absent resource is never
        // dereferenced below.
        ASSERT_EQ (resource.has_value(), c.body.has_value()) << c.path;
        if (! resource)
            continue;
        EXPECT_EQ (textOf (resource->data), *c.body) << c.path;
        EXPECT_EQ (resource->mimeType, c.mime) << c.path;
    }
}

// Only the root path uses the fallback: fallbackOpens stays at 1 after the "/other.html" lookup,
// and when the fallback returns null the root yields nothing.
TEST (WebResourceFrom, MissingIndexFallsBackToThePageOnDiskOnlyForIndex)
{
    TestArchive archive (TestArchive::Entries { { "assets/app.js", "export {}" } });

    int fallbackOpens = 0;
    const auto fallback = [&fallbackOpens]() -> std::unique_ptr<juce::InputStream> {
        ++fallbackOpens;
        return std::make_unique<juce::MemoryInputStream> ("<p>fallback</p>", 15, true);
    };

    const auto root = webResourceFrom (*archive.zip, "/", fallback);
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (textOf (root->data), "<p>fallback</p>");
    EXPECT_EQ (root->mimeType, "text/html");

    EXPECT_FALSE (webResourceFrom (*archive.zip, "/other.html", fallback).has_value());
    EXPECT_EQ (fallbackOpens, 1);

    EXPECT_FALSE (webResourceFrom (*archive.zip, "/", noFallback).has_value());
}

// Matching is exact and case-sensitive: "JS", a trailing space and unlisted extensions all give an
// empty type, so callers must lower-case the extension first.
TEST (MimeTypeForExtension, KnowsExactlyItsThirteenExtensions)
{
    const std::map<juce::String, juce::String> table {
        { "htm", "text/html" },
        { "html", "text/html" },
        { "txt", "text/plain" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "css", "text/css" },
        { "map", "application/json" },
        { "js", "text/javascript" },
        { "woff2", "font/woff2" },
    };
    for (const auto& [extension, mime] : table)
        EXPECT_EQ (mimeTypeForExtension (extension), mime) << extension;

    for (const auto* unknown : { "", "JS", "mjs", "woff", "gif", "webp", "html " })
        EXPECT_EQ (mimeTypeForExtension (unknown), "") << unknown;
}

// Only the last dot counts: "archive.tar.gz" gives "gz", a trailing dot gives an empty extension,
// and a leading dot makes everything after it the extension.
TEST (FileExtensionOf, IsTheTextAfterTheLastDot)
{
    const std::pair<const char*, const char*> cases[] = {
        { "index.html", "html" },
        { "assets/index-D76th10t.js", "js" },
        { "archive.tar.gz", "gz" },
        { "assets/", "" },
        { "noextension", "" },
        { "trailingdot.", "" },
        { ".hidden", "hidden" },
    };
    for (const auto& [name, extension] : cases)
        EXPECT_EQ (fileExtensionOf (name), extension) << name;
}

/** Claims more bytes than it delivers, and starts away from its beginning. */
struct ShortStream : juce::InputStream
{
    juce::int64 getTotalLength() override { return 8; }
    bool isExhausted() override { return position >= 3; }
    // Each read fills its bytes with the letter for the position it starts at ('a' from 0, 'c'
    // from 2) and stops at byte 3, although the stream claims a length of 8.
    int read (void* dest, int wanted) override
    {
        const auto n = juce::jmin (wanted, 3 - (int) position);
        if (n <= 0)
            return 0;
        std::memset (dest, 'a' + (int) position, (size_t) n);
        position += n;
        return n;
    }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        position = p;
        return true;
    }
    // Starts at 2 rather than 0, so a reader that never rewinds would get 'c' instead of 'a'.
    juce::int64 position = 2;
};

TEST (StreamToBytes, ReadsFromTheStartAndLeavesUndeliveredBytesZero)
{
    ShortStream stream;
    // Expecting "aaa" shows that streamToBytes rewinds to 0 and reads the three bytes in one pass.
    // The vector is sized from getTotalLength (8), so the five bytes never delivered stay zero.
    const auto bytes = streamToBytes (stream);
    ASSERT_EQ (bytes.size(), 8u);
    EXPECT_EQ ((char) bytes[0], 'a');
    EXPECT_EQ ((char) bytes[1], 'a');
    EXPECT_EQ ((char) bytes[2], 'a');
    for (size_t i = 3; i < bytes.size(); ++i)
        EXPECT_EQ (bytes[i], std::byte { 0 }) << i;
}

/** Every absolute path that the entry document refers to (src="/..." and href="/..."). */
std::set<juce::String> referencedPaths (const juce::String& html)
{
    std::set<juce::String> paths;
    for (const auto* attribute : { "src=\"/", "href=\"/" })
    {
        // Each pass cuts the text after the next occurrence and records everything up to the
        // closing quote, so every reference is collected and the set drops repeats; for example,
        // src="/assets/app.js" gives "/assets/app.js".
        for (auto rest = html; rest.contains (attribute);)
        {
            rest = rest.fromFirstOccurrenceOf (attribute, false, false);
            paths.insert ("/" + rest.upToFirstOccurrenceOf ("\"", false, false));
        }
    }
    return paths;
}

TEST (EmbeddedPage, IndexRefersToExactlyTheFilesTheArchiveHolds)
{
    const auto index = webResourceFor ("/");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html");
    const auto html = textOf (index->data);
    EXPECT_TRUE (html.contains ("<div id=\"app\"></div>"));
    EXPECT_TRUE (html.contains ("type=\"module\""));

    const auto referenced = referencedPaths (html);
    ASSERT_FALSE (referenced.empty());

    std::set<juce::String> held;
    auto& zip = embeddedWebUiZip();
    // Takes every file entry except index.html and folders, so the equality below fails on an
    // unreferenced file and on a reference the archive lacks.
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (const auto name = zip.getEntry (i)->filename; name != "index.html" && ! name.endsWithChar ('/'))
            held.insert ("/" + name);
    EXPECT_EQ (held, referenced);

    bool sawScript = false, sawStyle = false;
    for (const auto& path : referenced)
    {
        const auto resource = webResourceFor (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_FALSE (resource->data.empty()) << path;
        // Each served type must match the extension table after lower-casing and must not be
        // empty, so every referenced file has a known type.
        EXPECT_EQ (resource->mimeType, mimeTypeForExtension (fileExtensionOf (path).toLowerCase())) << path;
        EXPECT_NE (resource->mimeType, "") << path;
        sawScript |= path.startsWith ("/assets/") && resource->mimeType == "text/javascript";
        sawStyle |= path.startsWith ("/assets/") && resource->mimeType == "text/css";
    }
    EXPECT_TRUE (sawScript);
    EXPECT_TRUE (sawStyle);

    // The embedded archive must store index.html as its first entry.
    EXPECT_EQ (zip.getEntry (0)->filename, "index.html");
    const auto folder = webResourceFor ("/assets/");
    ASSERT_TRUE (folder.has_value());
    EXPECT_TRUE (folder->data.empty());
    EXPECT_EQ (folder->mimeType, "");

    EXPECT_FALSE (webResourceFor ("/INDEX.HTML").has_value());
    EXPECT_FALSE (webResourceFor ("/missing.js").has_value());
}

TEST (DevServer, OriginIsSchemeHostAndPortOfTheRootUrl)
{
    EXPECT_EQ (devServerUrl, "http://localhost:5173/");
    // The origin is the root URL without its trailing slash.
    EXPECT_EQ (devServerOrigin(), "http://localhost:5173");
}

TEST (SinglePageBrowser, AdmitsExactlyTheTwoRoots)
{
    // The browser component is built and queried only inside runOnMessageThread.
    runOnMessageThread ([] {
        SinglePageBrowser browser { juce::WebBrowserComponent::Options() };

        // Only exact roots pass: the dev URL without its slash, any further path, another host on
        // the same port, and even index.html under the resource root are all refused.
        const std::pair<juce::String, bool> cases[] = {
            { devServerUrl, true },
            { juce::WebBrowserComponent::getResourceProviderRoot(), true },
            { "http://localhost:5173", false },
            { "http://localhost:5173/other", false },
            { "http://127.0.0.1:5173/", false },
            { juce::WebBrowserComponent::getResourceProviderRoot() + "index.html", false },
            { "https://example.com/", false },
            { "", false },
        };
        for (const auto& [url, allowed] : cases)
            EXPECT_EQ (browser.pageAboutToLoad (url), allowed) << url;
    });
}
} // namespace
