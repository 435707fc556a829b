#pragma once

#include <cstdint>

#include <juce_gui_extra/juce_gui_extra.h>
#include <nlohmann/json.hpp>

class VarnoltAudioProcessor;

namespace varnolt
{
/** Where the page's events go: the web view, or a recorder in tests. */
struct PageEventSink
{
    virtual ~PageEventSink() = default;
    virtual void emit (const juce::Identifier& event, const juce::String& payload) = 0;
};

/** Emits into a web view, which drops events while it is not visible. */
class BrowserEventSink final : public PageEventSink
{
public:
    explicit BrowserEventSink (juce::WebBrowserComponent* browserToUse) : browser (browserToUse) {}
    void emit (const juce::Identifier& event, const juce::String& payload) override;

private:
    juce::WebBrowserComponent* browser;
};

/** The processor's documents, maps and settings as the page's eight events, and the dispatcher
    that turns each value of the state tree's "trigger" into events. Message thread only.

    Payloads are built from copies of the documents and maps taken under their lock; no lock is
    held while an event is emitted. */
class PageEvents
{
public:
    PageEvents (VarnoltAudioProcessor& processor, PageEventSink& sink);

    void sendAppPropertiesUpdate();
    void sendStatusUpdate();
    void sendParametersUpdate();
    void sendProjectsUpdate();
    void sendCachedPicturesUpdate();
    void sendCachedPicturesHDUpdate();
    void sendLocalPicturesUpdate();
    void sendToast (nlohmann::json toast);

    /** Display-size data URLs by picture id; "{}" when there are none. */
    juce::String cachedPicturesJson();

    /** Sends what a new value of "trigger" announces. */
    void dispatchTrigger (const juce::String& trigger);

    /** How many events could not be built or sent (memory that ran out); the page kept its
        previous document for each. */
    std::uint64_t unsentEvents() const noexcept { return unsent; }

    /** Texts of the documents and settings as the page expects them. */
    juce::String appPropertiesJson();
    juce::String statusJson();
    juce::String parametersJson();
    juce::String projectsJson();
    juce::String localPicturesJson();

private:
    template <typename BuildPayload>
    bool send (const juce::Identifier& event, BuildPayload&& build);

    bool isLocalMode() const;

    VarnoltAudioProcessor& processor;
    PageEventSink& sink;
    std::uint64_t unsent = 0;
};
} // namespace varnolt
