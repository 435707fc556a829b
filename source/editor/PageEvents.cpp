/*
 * Turns the processor's state, settings, session documents and picture maps into JSON texts and
 * hands each one to a sink under an event name. Every send goes through one template that builds
 * the payload and emits it inside a single try block. A builder or sink that throws therefore
 * leaves that event unsent, adds to the unsent counter and lets the caller carry on.
 * dispatchTrigger maps each value of the state tree's trigger property to the events it announces,
 * and the tree's mode decides whether local or cloud pictures are sent.
 */
#include "editor/PageEvents.h"

#include "core/state/BoundedJson.h"
#include "core/state/Mode.h"
#include "plugin/VarnoltAudioProcessor.h"
#include "editor/PageJson.h"

namespace varnolt
{
namespace
{
namespace Events
{
// Event names passed to the sink as they stand; the page receives each payload under one of these.
const juce::Identifier appPropertiesUpdate { "appPropertiesUpdate" };
const juce::Identifier statusUpdate { "statusUpdate" };
const juce::Identifier parametersUpdate { "parametersUpdate" };
const juce::Identifier projectsUpdate { "projectsUpdate" };
const juce::Identifier cachedPicturesUpdate { "cachedPicturesUpdate" };
const juce::Identifier cachedPicturesHDUpdate { "cachedPicturesHDUpdate" };
const juce::Identifier localPicturesUpdate { "localPicturesUpdate" };
const juce::Identifier displayToast { "displayToast" };
} // namespace Events

/** The JSON library's dump without blanks; throws on text that is not valid UTF-8. */
juce::String compact (const nlohmann::json& value)
{
    // The byte count is passed so that the conversion reads exactly the dumped text.
    const auto text = value.dump();
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

nlohmann::json pictureObject (const PictureMap<juce::String>& pictures)
{
    BoundedJson::Document object (nlohmann::json::object());
    // Each picture id becomes a key with its data URL as the string value; ids that convert to the
    // same key keep the last one.
    for (const auto& [id, dataUrl] : pictures)
        object.value[id.toStdString()] = dataUrl.toStdString();
    // Moved out so that a possibly large map of data URLs is not copied on return.
    return std::move (object.value);
}
} // namespace

void BrowserEventSink::emit (const juce::Identifier& event, const juce::String& payload)
{
    // Nothing is queued here, so an event dropped while the view is hidden reaches the page only
    // through a later update.
    browser->emitEventIfBrowserIsVisible (event, payload);
}

PageEvents::PageEvents (VarnoltAudioProcessor& processorToUse, PageEventSink& sinkToUse)
    : processor (processorToUse), sink (sinkToUse)
{
}

// The payload is built inside the try, so a throw from the builder or from the sink is counted in
// one place; the result is true only when emit returned normally.
template <typename BuildPayload>
bool PageEvents::send (const juce::Identifier& event, BuildPayload&& build)
{
    try
    {
        const auto payload = build();
        sink.emit (event, payload);
        return true;
    }
    catch (const std::exception&)
    {
        // The page keeps its previous document; a call of the page that caused this hears of it.
        ++unsent;
        // The false result lets sendLocalPicturesUpdate skip its follow-up picture events.
        return false;
    }
}

bool PageEvents::isLocalMode() const
{
    // Mode::cloud is the default given to modeFromVar; only a result of local counts as local
    // mode.
    return modeFromVar (processor.getStateTree().live().getProperty (StateIds::mode), Mode::cloud) == Mode::local;
}

juce::String PageEvents::appPropertiesJson()
{
    juce::StringPairArray settings;
    // Without a user settings file the page gets an empty object; the copy is taken under the
    // file's lock and converted after the lock is released.
    if (auto* file = processor.getSettings().getUserSettings())
    {
        const juce::ScopedLock lock (file->getLock());
        settings = file->getAllProperties();
    }
    return propertiesToJson (settings);
}

juce::String PageEvents::statusJson()
{
    const BoundedJson::Document status (processor.getCloudSession().statusCopy());
    return compact (status.value);
}

juce::String PageEvents::parametersJson()
{
    return valueTreeToJson (processor.getStateTree().live());
}

juce::String PageEvents::localPicturesJson()
{
    const BoundedJson::Document pictures (processor.buildLocalPicturesJson());
    return compact (pictures.value);
}

juce::String PageEvents::projectsJson()
{
    const BoundedJson::Document projects (processor.getCloudSession().projectsCopy());
    return compact (projects.value);
}

juce::String PageEvents::cachedPicturesJson()
{
    const auto pictures = processor.getPictureStore().displayDataUrls();
    // An empty map is answered with "{}" directly, without building a JSON object.
    if (pictures.empty())
        return "{}";
    const BoundedJson::Document object (pictureObject (pictures));
    return compact (object.value);
}

void PageEvents::sendAppPropertiesUpdate()
{
    send (Events::appPropertiesUpdate, [this] { return appPropertiesJson(); });
}

void PageEvents::sendStatusUpdate()
{
    send (Events::statusUpdate, [this] { return statusJson(); });
}

void PageEvents::sendParametersUpdate()
{
    send (Events::parametersUpdate, [this] { return parametersJson(); });
}

void PageEvents::sendProjectsUpdate()
{
    send (Events::projectsUpdate, [this] { return projectsJson(); });
}

void PageEvents::sendCachedPicturesUpdate()
{
    send (Events::cachedPicturesUpdate, [this] { return cachedPicturesJson(); });
}

void PageEvents::sendCachedPicturesHDUpdate()
{
    // The page keeps its last full-size map when there is none.
    PictureMap<juce::String> pictures;
    try
    {
        // Fetched outside send so that an empty map can be told apart from a failure: a throw
        // counts as unsent, while an empty map sends nothing.
        pictures = processor.getPictureStore().fullSizeDataUrls();
    }
    catch (const std::exception&)
    {
        ++unsent;
        return;
    }
    if (pictures.empty())
        return;
    // The map is captured by reference, which holds because send runs the builder before it
    // returns.
    send (Events::cachedPicturesHDUpdate, [&pictures] {
        const BoundedJson::Document object (pictureObject (pictures));
        return compact (object.value);
    });
}

void PageEvents::sendLocalPicturesUpdate()
{
    // If the local pictures cannot be sent, both cached-picture events are skipped; otherwise the
    // display-size map follows, then the full-size map.
    if (! send (Events::localPicturesUpdate, [this] { return localPicturesJson(); }))
        return;
    sendCachedPicturesUpdate();
    sendCachedPicturesHDUpdate();
}

void PageEvents::sendToast (nlohmann::json toast)
{
    // The toast is held for the whole send and captured by reference, so compacting it happens
    // inside send's try block.
    const BoundedJson::Document held (std::move (toast));
    send (Events::displayToast, [&held] { return compact (held.value); });
}

void PageEvents::dispatchTrigger (const juce::String& trigger)
{
    // Only the exact text "null" announces nothing; an empty or unmatched value falls through to
    // the full refresh at the end.
    if (trigger == "null")
        return;

    if (trigger == "toasts")
    {
        // Each queued toast becomes its own displayToast event, in the order takeToasts returns
        // them.
        for (auto& toast : processor.takeToasts())
            sendToast (std::move (toast));
        return;
    }

    if (trigger == "projects")
    {
        sendProjectsUpdate();
        return;
    }

    if (trigger == "pictures")
    {
        // Local mode sends the local list together with both picture maps; cloud mode sends only
        // the display-size map.
        if (isLocalMode())
            sendLocalPicturesUpdate();
        else
            sendCachedPicturesUpdate();
        return;
    }

    if (trigger == "picturesHD")
    {
        sendCachedPicturesHDUpdate();
        return;
    }

    // Any other value is a full refresh: settings, state and status, then the local pictures with
    // both maps in local mode, or the projects in cloud mode.
    sendAppPropertiesUpdate();
    sendParametersUpdate();
    sendStatusUpdate();
    if (isLocalMode())
        sendLocalPicturesUpdate();
    else
        sendProjectsUpdate();
}
} // namespace varnolt
