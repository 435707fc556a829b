// The processor's saved state: what the blob's writer and reader reach in the processor.

#include "plugin/VarnoltAudioProcessor.h"

// The adapter keeps just a reference. Each member forwards to the processor, its picture store or
// its cloud session, so SavedState never touches them directly.
ProcessorSavedState::ProcessorSavedState (VarnoltAudioProcessor& p) : processor (p) {}

varnolt::InstanceStateTree& ProcessorSavedState::stateTree() { return processor.getStateTree(); }
varnolt::InstanceEvents& ProcessorSavedState::events() { return processor; }
// 0 while the host has not yet prepared the instance.
int32_t ProcessorSavedState::uniqueId() const { return processor.getInstanceNumber(); }

// Works on whichever tree the reader passes, so a restore can clear a copy before it goes live.
void ProcessorSavedState::clearSelection (juce::ValueTree tree) { processor.clearSelection (tree); }
void ProcessorSavedState::resetPictureProperties (juce::ValueTree tree) { processor.resetPictureProperties (tree); }
void ProcessorSavedState::clearPictures() { processor.clearPictures(); }

bool ProcessorSavedState::hasDisplayPictures() { return processor.getPictureStore().hasPictures(); }

std::vector<varnolt::DisplayPicture> ProcessorSavedState::displayPictures() { return processor.getPictureStore().takeDisplayPictures(); }

std::optional<varnolt::PictureMap<varnolt::PictureMeta>> ProcessorSavedState::metadataOfStoredPictures()
{
    return processor.getPictureStore().metadataWhenAnyPicture();
}

varnolt::StoredPictureIds ProcessorSavedState::storedPictureIds() { return processor.getPictureStore().storedIds(); }

void ProcessorSavedState::replaceDisplayPictures (varnolt::PictureMap<juce::String> restored, const varnolt::StoredPictureIds& replaced)
{
    processor.getPictureStore().replaceDisplayPictures (std::move (restored), replaced);
}

void ProcessorSavedState::replacePicturesMetadata (varnolt::PictureMap<varnolt::PictureMeta> records, const varnolt::StoredPictureIds& replaced)
{
    processor.getPictureStore().replaceMetadata (std::move (records), replaced);
}

void ProcessorSavedState::readProjects (const std::function<void (const nlohmann::json&)>& read)
{
    processor.getCloudSession().readProjects (read);
}

void ProcessorSavedState::changeProjects (const std::function<void (nlohmann::json&)>& change)
{
    processor.getCloudSession().changeProjects (change);
}

// Goes to the session's adoptMode, not the processor's setMode, so neither canChangeMode's guard
// nor setMode's picture clearing and notifications run here.
void ProcessorSavedState::setCurrentMode (varnolt::Mode mode) { processor.getCloudSession().adoptMode (mode); }
void ProcessorSavedState::enableLocalAsync() { processor.enableLocalAsync(); }
void ProcessorSavedState::disableLocalAsync() { processor.disableLocalAsync(); }
void ProcessorSavedState::updateSelectedAccount() { processor.getCloudSession().updateSelectedAccount(); }
// The force flag passes through unchanged.
void ProcessorSavedState::rescheduleTimer (bool force) { processor.getCloudSession().rescheduleTimer (force); }
std::optional<varnolt::PictureMap<juce::String>> ProcessorSavedState::readFullSizePictures (const juce::String& folderName, const std::vector<juce::String>& ids)
{
    return processor.getPictureStore().readFullSizePictures (folderName, ids);
}

// noexcept: an exception from the store here ends the program through std::terminate.
void ProcessorSavedState::fileFullSizePictures (varnolt::PictureMap<juce::String> pictures) noexcept
{
    processor.getPictureStore().fileFullSizePictures (std::move (pictures));
}
void ProcessorSavedState::returnFreedMemoryLater() { processor.returnFreedMemoryLater(); }

//==============================================================================
void VarnoltAudioProcessor::completeUnfinishedRestore() noexcept
{
    // All restore work lives in savedState; this and the two host callbacks below only forward.
    savedState.completeUnfinishedRestore();
}

void VarnoltAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    savedState.write (destData);
}

void VarnoltAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The host's pointer and size go to the reader unchecked.
    savedState.read (data, sizeInBytes);
}
