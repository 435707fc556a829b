#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace varnolt
{
/** The page's local development server (vite), admitted besides the stored page. */
extern const juce::String devServerUrl;

/** The development server's origin: scheme, host and port, no path. */
juce::String devServerOrigin();

/** The stored page's file for a path under the resource-provider root ("/" is "index.html"). */
std::optional<juce::WebBrowserComponent::Resource> webResourceFor (const juce::String& path);

/** The same lookup over any archive; the fallback is asked for when "index.html" is missing. */
std::optional<juce::WebBrowserComponent::Resource> webResourceFrom (
    juce::ZipFile& archive,
    const juce::String& path,
    const std::function<std::unique_ptr<juce::InputStream>()>& openFallback);

/** MIME type by lower-case extension; "" when the extension is unknown. */
juce::String mimeTypeForExtension (const juce::String& extension);

/** All of a stream's bytes from its start; bytes it fails to deliver stay 0. */
std::vector<std::byte> streamToBytes (juce::InputStream& stream);

/** The text after the last "."; empty when there is none. */
juce::String fileExtensionOf (const juce::String& name);

/** The archive embedded in the module, opened on first use and shared by every editor. */
juce::ZipFile& embeddedWebUiZip();

/** The folder "examples" near the module file, searched upwards. */
juce::File findExamplesDirectory();

/** The page shown when the archive holds no "index.html"; none when it cannot be read. */
std::unique_ptr<juce::InputStream> openFallbackPage();
} // namespace varnolt
