#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The editor's web view: it never leaves the stored page (or the page's development server). */
struct SinglePageBrowser : juce::WebBrowserComponent
{
    using juce::WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& newURL) override;
};
