#pragma once

#include "editor/FullScreenImageWindow.h"
#include "editor/PageEvents.h"
#include "editor/PageReplies.h"
#include "editor/PageWatchdog.h"
#include "editor/SinglePageBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VarnoltAudioProcessor;

/** The plug-in window: a web view on the stored page, the page's native functions and events,
    and the full-screen picture viewer. */
class VarnoltAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ValueTree::Listener
{
public:
    /** eventSink replaces the web view as the receiver of the page's events (tests record them). */
    explicit VarnoltAudioProcessorEditor (VarnoltAudioProcessor& processor, varnolt::PageEventSink* eventSink = nullptr);
    ~VarnoltAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The trigger dispatcher: only "trigger" has an effect. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    void sendAppPropertiesUpdate();
    void sendStatusUpdate();
    void sendParametersUpdate();
    void sendProjectsUpdate();
    void sendCachedPicturesUpdate();
    void sendCachedPicturesHDUpdate();
    void sendLocalPicturesUpdate();
    void sendToast (nlohmann::json toast);
    juce::String cachedPicturesJson();

    //==============================================================================
    void launchExternalUrl (const juce::String& address);
    void openPictureInFullscreen (const juce::String& pictureId);
    void closeFullscreenWindow();
    void showFullscreenImage (const juce::Image& image);

    /** The page's cloud selection: each level clears the ones below and the page is sent the
        status, the state and the projects again. */
    void applySelectedProjectId (const juce::String& projectId);
    void applySelectedVersionId (const juce::String& versionId);
    void applySelectedTrackId (const juce::String& trackId);
    /** Queues a projects sync; it reports through the processor's notifications. */
    void startProjectsSync();

    /** Size limits of the window. X11 keeps sizes in 16 bits, and a size beyond them is an X error
        that ends the host, so no request may exceed the largest side. */
    static constexpr int minimumWidth = 600, minimumHeight = 500, largestSide = 16384;

    /** Sets the editor's size later, on the message thread, unless the editor is gone by then. */
    void postRequestedSize (int width, int height);
    /** Sets the size, kept within the limits. */
    void applyRequestedSize (int width, int height);

    /** A reply for a native function to call later, on the message thread; dropped once this
        editor or the page that asked is gone. */
    juce::WebBrowserComponent::NativeFunctionCompletion replyLater (juce::WebBrowserComponent::NativeFunctionCompletion complete) const
    {
        return pageReplies.later (std::move (complete));
    }
    /** How many events the page has missed (memory that ran out while one was built or sent). */
    std::uint64_t unsentPageEvents() const noexcept { return pageEvents.unsentEvents(); }
    /** Loads the stored page again, in a fresh page process. */
    void reloadPage();

    /** The web view's options as the constructor builds them: initialisation data from the
        processor's current state, the native functions bound to this editor. */
    juce::WebBrowserComponent::Options buildWebViewOptions();

    VarnoltAudioProcessor& getProcessor() noexcept { return processorRef; }
    SinglePageBrowser& getBrowser() noexcept { return browser; }
    FullScreenImageWindow& getFullScreenImageWindow() noexcept { return *fullScreenImageWindow; }

private:
    VarnoltAudioProcessor& processorRef;
    varnolt::BrowserEventSink browserEvents;
    varnolt::PageEvents pageEvents;
    SinglePageBrowser browser;
    // After the web view, so that the replies still out are dropped before it goes.
    varnolt::PageReplies pageReplies;
    varnolt::PageWatchdog pageWatchdog;
    std::unique_ptr<FullScreenImageWindow> fullScreenImageWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnoltAudioProcessorEditor)
};
