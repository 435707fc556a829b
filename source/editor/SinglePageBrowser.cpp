/*
 * Allows navigation only to the development server address or to the resource-provider root, and
 * refuses any other URL.
 */
#include "editor/SinglePageBrowser.h"

#include "editor/StoredPage.h"

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    return newURL == varnolt::devServerUrl || newURL == juce::WebBrowserComponent::getResourceProviderRoot();
}
