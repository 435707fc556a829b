// The processor's picture operations, kept for the page's native functions and their callers.

#include "plugin/VarnoltAudioProcessor.h"

// Every operation in this file goes straight to pictureStore. The processor adds no lock or thread
// check of its own, so the store's rules bind callers here.
bool VarnoltAudioProcessor::addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata)
{
    return pictureStore.addPicture (id, dataUrl, std::move (metadata));
}

bool VarnoltAudioProcessor::addPictureFromPage (const juce::String& id, const juce::String& dataUrl)
{
    return pictureStore.addPictureFromPage (id, dataUrl);
}

void VarnoltAudioProcessor::rotatePicture (const juce::String& id, bool clockwise) { pictureStore.rotatePicture (id, clockwise); }
void VarnoltAudioProcessor::deletePicture (const juce::String& id) { pictureStore.deletePicture (id); }
void VarnoltAudioProcessor::movePicture (const juce::String& id, int32_t newPosition) { pictureStore.movePicture (id, newPosition); }
void VarnoltAudioProcessor::setPictureDescription (const juce::String& id, const juce::String& text) { pictureStore.setPictureDescription (id, text); }
// setMode, selectTrack, syncPicturesFromSelectedTrack and the saved state's clearPictures reach
// the store through this call.
void VarnoltAudioProcessor::clearPictures() { pictureStore.clear(); }

juce::String VarnoltAudioProcessor::getLocalSaveFolder (bool persist) { return pictureStore.getLocalSaveFolder (persist); }
void VarnoltAudioProcessor::reloadLocalPictures() { pictureStore.reloadLocalPictures(); }

// Only records a request on freedMemoryReturn; the pages are returned later, not during this call.
void VarnoltAudioProcessor::returnFreedMemoryLater() { freedMemoryReturn.request(); }

nlohmann::json VarnoltAudioProcessor::buildLocalPicturesJson() { return pictureStore.buildLocalPicturesJson(); }
