/*
 * Serves the page's files from a zip archive embedded in the module, for the web view's resource
 * provider. A request path is mapped to an archive entry name, and the entry is read fully into
 * bytes and paired with a MIME type from its extension. A missing index.html falls back to an HTML
 * file found on disk near the module. The development server's address and origin also live here,
 * for the navigation check and the resource provider's origin.
 */
#include "editor/StoredPage.h"

#include <VarnoltWebUi.h>

#include <unordered_map>

namespace varnolt
{
const juce::String devServerUrl { "http://localhost:5173/" };

juce::String devServerOrigin()
{
    const juce::URL url (devServerUrl);
    // Built from the parsed parts, so the trailing path "/" of devServerUrl is not part of it.
    return url.getScheme() + "://" + url.getDomain() + ":" + juce::String (url.getPort());
}

juce::String mimeTypeForExtension (const juce::String& extension)
{
    // The lookup is exact and case-sensitive, so callers lower-case the extension first, as
    // webResourceFrom does.
    static const std::unordered_map<std::string, const char*> table {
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

    const auto found = table.find (extension.toStdString());
    return found != table.end() ? juce::String (found->second) : juce::String();
}

std::vector<std::byte> streamToBytes (juce::InputStream& stream)
{
    // Sized from the reported total length; a negative length gives an empty vector.
    std::vector<std::byte> bytes ((size_t) juce::jmax ((juce::int64) 0, stream.getTotalLength()));
    stream.setPosition (0);

    size_t filled = 0;
    while (filled < bytes.size())
    {
        // Each read is capped at the largest int because read takes an int count; a short read
        // loops, and a read of 0 or less ends the loop.
        const auto wanted = (int) juce::jmin (bytes.size() - filled, (size_t) std::numeric_limits<int>::max());
        const auto got = stream.read (bytes.data() + filled, wanted);
        if (got <= 0)
            break;
        filled += (size_t) got;
    }
    return bytes;
}

juce::String fileExtensionOf (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    // For example "app.min.js" gives "js", and "file." gives an empty string.
    return dot < 0 ? juce::String() : name.substring (dot + 1);
}

juce::ZipFile& embeddedWebUiZip()
{
    // Function-local statics are built on the first call; false means the stream reads the
    // embedded bytes in place instead of copying them.
    static juce::MemoryInputStream bytes (VarnoltWebUi::webUi_zip, (size_t) VarnoltWebUi::webUi_zipSize, false);
    static juce::ZipFile archive (bytes);
    return archive;
}

juce::File findExamplesDirectory()
{
    auto current = juce::File::getSpecialLocation (juce::File::currentApplicationFile);

    const auto besideModule = current.getParentDirectory().getChildFile ("examples");
    if (besideModule.exists())
        return besideModule;

    // Walks up at most 15 levels and returns the first folder named examples or the first examples
    // sibling; otherwise it returns wherever the walk ended.
    for (int level = 0; level < 15; ++level)
    {
        if (current.getFileName() == "examples")
            return current;

        const auto sibling = current.getParentDirectory().getChildFile ("examples");
        if (sibling.exists())
            return sibling;

        current = current.getParentDirectory();
    }
    return current;
}

std::unique_ptr<juce::InputStream> openFallbackPage()
{
    const auto page = findExamplesDirectory().getChildFile ("Assets").getChildFile ("webviewplugin-gui-fallback.html");
    if (page.getFullPathName().isEmpty() || ! page.existsAsFile())
        return nullptr;

    // The file is also checked as a stream, so a file that exists but cannot be opened gives no
    // fallback.
    auto stream = std::make_unique<juce::FileInputStream> (page);
    if (! stream->openedOk())
        return nullptr;
    return stream;
}

std::optional<juce::WebBrowserComponent::Resource> webResourceFrom (
    juce::ZipFile& archive,
    const juce::String& path,
    const std::function<std::unique_ptr<juce::InputStream>()>& openFallback)
{
    juce::String name;
    // "/" maps to index.html, otherwise the name is the text after the first slash, so
    // "/assets/app.js" gives "assets/app.js"; a path without a slash leaves the name empty.
    if (path == "/")
        name = "index.html";
    else if (path.containsChar ('/'))
        name = path.fromFirstOccurrenceOf ("/", false, false);

    // A linear search by exact name; the first matching entry is served.
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);
        if (entry == nullptr || entry->filename != name)
            continue;

        // An entry that cannot be opened is served as missing rather than read.
        std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (i));
        if (stream == nullptr)
            return std::nullopt;

        return juce::WebBrowserComponent::Resource { streamToBytes (*stream),
                                                     mimeTypeForExtension (fileExtensionOf (entry->filename).toLowerCase()) };
    }

    // The fallback is asked for only when index.html is missing and an opener was given.
    if (name == "index.html" && openFallback != nullptr)
        if (auto fallback = openFallback())
            return juce::WebBrowserComponent::Resource { streamToBytes (*fallback), "text/html" };

    return std::nullopt;
}

std::optional<juce::WebBrowserComponent::Resource> webResourceFor (const juce::String& path)
{
    return webResourceFrom (embeddedWebUiZip(), path, openFallbackPage);
}
} // namespace varnolt
