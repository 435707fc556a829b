/*
 * Builds the plug-in window around a web view that loads the stored page, giving the view its
 * initial documents, native functions and resource provider at construction. The editor listens to
 * the processor's state tree and forwards each new trigger value to PageEvents. PageEvents sends
 * the events through the web view or through an injected sink. The editor also keeps the window
 * within its size limits and records the size in the tree. It reloads the page when the watchdog
 * asks, and opens pictures in the full-screen viewer with the user's scroll settings.
 */
#include "editor/VarnoltAudioProcessorEditor.h"

#include "plugin/VarnoltAudioProcessor.h"
#include "editor/ExternalAddresses.h"
#include "editor/NativeFunctions.h"
#include "editor/StoredPage.h"

using namespace varnolt;

VarnoltAudioProcessorEditor::VarnoltAudioProcessorEditor (VarnoltAudioProcessor& owner, PageEventSink* eventSink)
    : AudioProcessorEditor (owner),
      processorRef (owner),
      browserEvents (&browser),
      pageEvents (owner, eventSink != nullptr ? *eventSink : browserEvents),
      browser (buildWebViewOptions()),
      pageWatchdog (browser, [this] { reloadPage(); }),
      fullScreenImageWindow (std::make_unique<FullScreenImageWindow>())
{
    // Closing the viewer notifies the picture store, the same notice the destructor gives.
    fullScreenImageWindow->setOnClose ([this] { processorRef.getPictureStore().viewerClosed(); });
    // From here on, each change of trigger in the live tree reaches valueTreePropertyChanged.
    processorRef.getStateTree().live().addListener (this);
    addAndMakeVisible (browser);
    browser.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    // setSize runs resized, which writes the initial size into the state tree.
    setSize (1000, 684);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, largestSide, largestSide);
}

VarnoltAudioProcessorEditor::~VarnoltAudioProcessorEditor()
{
    // The listener is removed first, so no trigger reaches pageEvents while members are being
    // destroyed.
    processorRef.getStateTree().live().removeListener (this);
    // The viewer window is destroyed here, and the store is then told the viewer closed.
    fullScreenImageWindow.reset();
    processorRef.getPictureStore().viewerClosed();
}

juce::WebBrowserComponent::Options VarnoltAudioProcessorEditor::buildWebViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    // WebView2 is chosen explicitly on Windows, with its user data kept in the temp directory.
    auto options = Options()
#if JUCE_WINDOWS
                       .withBackend (Options::Backend::webview2)
#endif
                       .withWinWebView2Options (Options::WinWebView2().withUserDataFolder (
                           juce::File::getSpecialLocation (juce::File::tempDirectory)))
                       .withNativeIntegrationEnabled();

    // Each document is embedded as it stands at construction; later changes reach the page only as
    // events. The user script blocks the page's context menu.
    options = options.withInitialisationData ("appProperties", pageEvents.appPropertiesJson())
                  .withInitialisationData ("status", pageEvents.statusJson())
                  .withInitialisationData ("parameters", pageEvents.parametersJson())
                  .withInitialisationData ("projects", pageEvents.projectsJson())
                  .withInitialisationData ("cachedPictures", pageEvents.cachedPicturesJson())
                  .withInitialisationData ("localPictures", pageEvents.localPicturesJson())
                  .withUserScript ("document.addEventListener('contextmenu', event => event.preventDefault());");

    // Each native function is built with this editor and added under its name.
    for (auto& [name, function] : makeNativeFunctions (*this))
        options = options.withNativeFunction (name, std::move (function));

    // Requests under the provider root are served from the stored archive, and the development
    // server's origin is given as the provider's allowed origin.
    return options.withResourceProvider ([] (const juce::String& path) { return webResourceFor (path); },
                                         devServerOrigin());
}

void VarnoltAudioProcessorEditor::reloadPage()
{
    // The counter is bumped before navigation, so replies to the old page's calls are dropped even
    // if they arrive during the load.
    pageReplies.pageReplaced();
    browser.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

//==============================================================================
void VarnoltAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void VarnoltAudioProcessorEditor::resized()
{
    // Every resize stores the size in the state tree, including the one from the constructor's
    // setSize.
    processorRef.getStateTree().setProperty (StateIds::width, getWidth());
    processorRef.getStateTree().setProperty (StateIds::height, getHeight());
    browser.setBounds (0, 0, getWidth(), getHeight());
}

void VarnoltAudioProcessorEditor::postRequestedSize (int width, int height)
{
    // The SafePointer turns null if the editor is deleted before the async call runs.
    juce::Component::SafePointer<VarnoltAudioProcessorEditor> editor (this);
    juce::MessageManager::callAsync ([editor, width, height] {
        if (editor != nullptr)
            editor->applyRequestedSize (width, height);
    });
}

void VarnoltAudioProcessorEditor::applyRequestedSize (int width, int height)
{
    // For example, 20000 by 300 becomes 16384 by 500.
    setSize (juce::jlimit (minimumWidth, largestSide, width), juce::jlimit (minimumHeight, largestSide, height));
}

//==============================================================================
void VarnoltAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes to the live tree and its children all arrive here, and only the trigger property is
    // acted on.
    if (property != StateIds::trigger)
        return;

    // The value is read as text, so a void property becomes an empty string and causes a full
    // refresh.
    pageEvents.dispatchTrigger (tree.getProperty (StateIds::trigger).toString());
}

void VarnoltAudioProcessorEditor::sendAppPropertiesUpdate() { pageEvents.sendAppPropertiesUpdate(); }
void VarnoltAudioProcessorEditor::sendStatusUpdate() { pageEvents.sendStatusUpdate(); }
void VarnoltAudioProcessorEditor::sendParametersUpdate() { pageEvents.sendParametersUpdate(); }
void VarnoltAudioProcessorEditor::sendProjectsUpdate() { pageEvents.sendProjectsUpdate(); }
void VarnoltAudioProcessorEditor::sendCachedPicturesUpdate() { pageEvents.sendCachedPicturesUpdate(); }
void VarnoltAudioProcessorEditor::sendCachedPicturesHDUpdate() { pageEvents.sendCachedPicturesHDUpdate(); }
void VarnoltAudioProcessorEditor::sendLocalPicturesUpdate() { pageEvents.sendLocalPicturesUpdate(); }
void VarnoltAudioProcessorEditor::sendToast (nlohmann::json toast) { pageEvents.sendToast (std::move (toast)); }
juce::String VarnoltAudioProcessorEditor::cachedPicturesJson() { return pageEvents.cachedPicturesJson(); }

//==============================================================================
void VarnoltAudioProcessorEditor::launchExternalUrl (const juce::String& address)
{
    // Without a settings file the default folder is used; with one, its localSaveFolder value is
    // used, defaulting to the same folder.
    juce::File pictureRoot (UserSettings::defaultLocalSaveFolder());
    if (auto* settings = processorRef.getSettings().getUserSettings())
        pictureRoot = juce::File (settings->getValue ("localSaveFolder", UserSettings::defaultLocalSaveFolder()));

    // An address for which externalTargetFor gives no target opens nothing.
    if (const auto target = externalTargetFor (address, pictureRoot))
        openWithSystem (*target);
}

void VarnoltAudioProcessorEditor::openPictureInFullscreen (const juce::String& pictureId)
{
    const auto picture = processorRef.getPictureStore().largestImage (pictureId);
    // An invalid image opens nothing.
    if (picture.isValid())
        showFullscreenImage (picture);
}

void VarnoltAudioProcessorEditor::showFullscreenImage (const juce::Image& image)
{
    fullScreenImageWindow->setVisible (false);

    bool invertVertical = false, invertHorizontal = false;
    if (auto* settings = processorRef.getSettings().getUserSettings())
    {
        // Both scroll inversions stay false when there is no settings file.
        invertVertical = UserSettings::readBool (*settings, "invertVerticalZoomScroll");
        invertHorizontal = UserSettings::readBool (*settings, "invertHorizontalZoomScroll");
    }

    fullScreenImageWindow->showImage (image, invertHorizontal, invertVertical);
}

void VarnoltAudioProcessorEditor::closeFullscreenWindow()
{
    fullScreenImageWindow->close();
}
