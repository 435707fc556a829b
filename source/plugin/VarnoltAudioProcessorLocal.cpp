// Local network mode: what the endpoint reads of the instance, and the instance's side of a rename.

#include "plugin/VarnoltAudioProcessor.h"

using namespace varnolt;

// The endpoint reaches the instance only through these callbacks. Each reads its value when
// called, not now, and captures this, so the endpoint has to stop before the processor goes.
varnolt::LocalEndpoint::Instance VarnoltAudioProcessor::localEndpointLinks()
{
    LocalEndpoint::Instance links;
    links.number = [this] { return uniqueId.load(); };
    // Cloud mode is the fallback passed to modeFromValue.
    links.mode = [this] { return modeFromValue (cloudSession.modeValue(), Mode::cloud); };
    // "Track" is used when no title was set.
    links.trackTitle = [this] { return state.getProperty (StateIds::localTrackTitle, "Track").toString(); };
    links.addPicture = [this] (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata) {
        return addPicture (id, dataUrl, std::move (metadata));
    };
    links.setLanConnected = [this] (bool listening) { cloudSession.setStatusValue ("localLanConnected", listening); };
    return links;
}

void VarnoltAudioProcessor::enableLocalAsync() { localEndpoint.enableLocalAsync(); }

void VarnoltAudioProcessor::disableLocalAsync() { localEndpoint.disableLocalAsync(); }

void VarnoltAudioProcessor::updateLocalTrackTitle (const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD

    state.setProperty (StateIds::localTrackTitle, title);

    // Only in local mode is the running announcement updated. Otherwise the title waits in the
    // tree, where the trackTitle link reads it on the next start.
    if (modeFromVar (state.getProperty (StateIds::mode), Mode::cloud) == Mode::local)
        localEndpoint.updateLocalTrackTitleAsync();

    // The title is part of the saved state, so the host is told.
    notifyHostOfStateChange();
}
