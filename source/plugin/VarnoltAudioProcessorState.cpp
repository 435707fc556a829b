// The processor's saved state: what the blob's writer and reader reach in the processor.

#include "plugin/VarnoltAudioProcessor.h"

ProcessorSavedState::ProcessorSavedState (VarnoltAudioProcessor& p) : processor (p) {}

varnolt::InstanceStateTree& ProcessorSavedState::stateTree() { return processor.state; }
varnolt::InstanceEvents& ProcessorSavedState::events() { return processor; }
int32_t ProcessorSavedState::uniqueId() const { return processor.uniqueId.load(); }

void ProcessorSavedState::clearSelection (juce::ValueTree tree) { processor.clearSelection (tree); }
void ProcessorSavedState::resetPictureProperties (juce::ValueTree tree) { processor.resetPictureProperties (tree); }
void ProcessorSavedState::clearPictures() { processor.clearPictures(); }

bool ProcessorSavedState::hasDisplayPictures()
{
    const juce::ScopedLock lock (processor.documentLock);
    return ! processor.pictureImages.empty();
}

std::vector<SavedState::DisplayPicture> ProcessorSavedState::displayPictures()
{
    std::vector<SavedState::DisplayPicture> taken;
    const juce::ScopedLock lock (processor.documentLock);
    taken.reserve (processor.pictureImages.size());
    for (const auto& [id, image] : processor.pictureImages)
    {
        const auto dataUrl = processor.cachedPictures.find (id);
        taken.push_back ({ id, image, dataUrl != processor.cachedPictures.end() ? dataUrl->second : juce::String() });
    }
    return taken;
}

std::optional<varnolt::PictureMap<varnolt::PictureMeta>> ProcessorSavedState::metadataOfStoredPictures()
{
    const juce::ScopedLock lock (processor.documentLock);
    if (processor.pictureImages.empty())
        return std::nullopt;
    return processor.picturesMetadata;
}

void ProcessorSavedState::clearDisplayPictures()
{
    const juce::ScopedLock lock (processor.documentLock);
    processor.pictureImages.clear();
    processor.cachedPictures.clear();
}

void ProcessorSavedState::fileDisplayPictures (const std::vector<SavedState::DisplayPicture>& pictures)
{
    const juce::ScopedLock lock (processor.documentLock);
    for (const auto& picture : pictures)
    {
        processor.pictureImages[picture.id] = picture.image;
        processor.cachedPictures[picture.id] = picture.dataUrl;
    }
}

void ProcessorSavedState::replacePicturesMetadata (varnolt::PictureMap<varnolt::PictureMeta> records)
{
    const juce::ScopedLock lock (processor.documentLock);
    processor.picturesMetadata = std::move (records);
}

void ProcessorSavedState::readProjects (const std::function<void (const nlohmann::json&)>& read)
{
    const juce::ScopedLock lock (processor.documentLock);
    read (processor.projects);
}

void ProcessorSavedState::changeProjects (const std::function<void (nlohmann::json&)>& change)
{
    const juce::ScopedLock lock (processor.documentLock);
    change (processor.projects);
}

void ProcessorSavedState::setCurrentMode (varnolt::Mode mode) { processor.mode = varnolt::toValue (mode); }
void ProcessorSavedState::enableLocalAsync() { processor.enableLocalAsync(); }
void ProcessorSavedState::disableLocalAsync() { processor.disableLocalAsync(); }
void ProcessorSavedState::updateSelectedAccount() { processor.updateSelectedAccount(); }
void ProcessorSavedState::rescheduleTimer (bool force) { processor.rescheduleTimer (force); }
void ProcessorSavedState::reloadLocalPictures() { processor.reloadLocalPictures(); }

//==============================================================================
void VarnoltAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    savedState.write (destData);
}

void VarnoltAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    savedState.read (data, sizeInBytes);
}
