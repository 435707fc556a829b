/*
 * Declares the SavedState::Instance that is bound to one VarnoltAudioProcessor. The processor is
 * used only by reference here, so a forward declaration is enough and the header needs none of the
 * processor's own.
 */
#pragma once

#include "plugin/SavedState.h"

class VarnoltAudioProcessor;

/** The processor as SavedState sees it: the one place where saving and restoring reach the
    processor's tree, documents, maps and modes. */
class ProcessorSavedState final : public SavedState::Instance
{
public:
    /* Being explicit, a processor never converts implicitly into this adapter. */
    explicit ProcessorSavedState (VarnoltAudioProcessor& processor);

    varnolt::InstanceStateTree& stateTree() override;
    varnolt::InstanceEvents& events() override;
    int32_t uniqueId() const override;

    void clearSelection (juce::ValueTree tree) override;
    void resetPictureProperties (juce::ValueTree tree) override;
    void clearPictures() override;

    bool hasDisplayPictures() override;
    std::vector<SavedState::DisplayPicture> displayPictures() override;
    std::optional<varnolt::PictureMap<varnolt::PictureMeta>> metadataOfStoredPictures() override;
    varnolt::StoredPictureIds storedPictureIds() override;
    void replaceDisplayPictures (varnolt::PictureMap<juce::String> restored, const varnolt::StoredPictureIds& replaced) override;
    void replacePicturesMetadata (varnolt::PictureMap<varnolt::PictureMeta> records, const varnolt::StoredPictureIds& replaced) override;

    void readProjects (const std::function<void (const nlohmann::json&)>& read) override;
    void changeProjects (const std::function<void (nlohmann::json&)>& change) override;

    void setCurrentMode (varnolt::Mode mode) override;
    void enableLocalAsync() override;
    void disableLocalAsync() override;
    void updateSelectedAccount() override;
    void rescheduleTimer (bool force) override;
    std::optional<varnolt::PictureMap<juce::String>> readFullSizePictures (const juce::String& folderName, const std::vector<juce::String>& ids) override;
    /* Declared noexcept: an exception that leaves an override of it ends the program through
       std::terminate, so the override has to handle its own failures. */
    void fileFullSizePictures (varnolt::PictureMap<juce::String> pictures) noexcept override;
    void returnFreedMemoryLater() override;

private:
    /* Being a reference, it cannot be reseated, and the processor must outlive this object. */
    VarnoltAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (ProcessorSavedState)
};
