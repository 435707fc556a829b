// The processor's saved state: the blob that the host keeps with its project.

#include "plugin/VarnoltAudioProcessor.h"

#include "core/BoundedJson.h"
#include "core/ImageUtilities.h"
#include "core/ParallelWork.h"
#include "core/PictureCoding.h"
#include "core/PictureMetadataJson.h"
#include "core/StateBlob.h"

namespace
{
using namespace varnolt;

constexpr int savedPluginVersion = 11;

int modeOf (const juce::var& value) { return (int) value; }
} // namespace

//==============================================================================
std::string VarnoltAudioProcessor::savedStateJson (juce::ValueTree& savedCopy)
{
    const auto savedMode = modeOf (savedCopy.getProperty (StateIds::mode, 1));

    if (savedMode == 1)
    {
        const auto track = savedCopy.getProperty (StateIds::selectedTrackId).toString();
        if (track.isEmpty())
        {
            clearSelection (savedCopy);
            clearPictures();
            return {};
        }

        const auto project = savedCopy.getProperty (StateIds::selectedProjectId).toString().toStdString();
        const auto version = savedCopy.getProperty (StateIds::selectedVersionId).toString().toStdString();
        return cloudSession.selectedProjectText (project, version, track.toStdString());
    }

    if (savedMode == 2)
    {
        state.changeLive ([this] (juce::ValueTree& live) { clearSelection (live); });

        const auto records = pictureStore.metadataWhenAnyPicture();
        if (! records)
            return {};
        return PictureMetadataJson::toSavedState (*records).dump();
    }

    return {};
}

void VarnoltAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = state.copyState();
    const auto jsonText = savedStateJson (copy);

    if (! pictureStore.hasPictures())
        state.changeLive ([this] (juce::ValueTree& live) { resetPictureProperties (live); });

    copy.setProperty (StateIds::pluginVersion, savedPluginVersion, nullptr);
    copy.removeProperty (StateIds::dummy, nullptr);
    copy.removeProperty (StateIds::trigger, nullptr);

    juce::String xmlText;
    if (const auto xml = copy.createXml())
        xmlText = xml->toString (juce::XmlElement::TextFormat().singleLine());

    const auto taken = pictureStore.takeDisplayPictures();

    std::vector<StateBlob::PictureEntry> pictures;
    pictures.reserve (taken.size());
    for (const auto& picture : taken)
    {
        auto bytes = picture.dataUrl.isNotEmpty() ? PictureCoding::decodeBase64 (dataUrlPayload (picture.dataUrl))
                                                  : std::nullopt;
        if ((! bytes || bytes->isEmpty()) && picture.image.isValid())
            bytes = PictureCoding::encodeJpeg (picture.image, -1.0f);

        pictures.push_back ({ picture.id, bytes ? std::move (*bytes) : juce::MemoryBlock() });
    }

    StateBlob::write (destData, xmlText, jsonText, pictures);
}

//==============================================================================
void VarnoltAudioProcessor::restoreStateJson (const std::string& jsonText)
{
    const auto treeMode = modeOf (state.getProperty (StateIds::mode, 1));

    if (treeMode == 1)
    {
        const auto project = state.getProperty (StateIds::selectedProjectId).toString();
        const auto version = state.getProperty (StateIds::selectedVersionId).toString();
        const auto track = state.getProperty (StateIds::selectedTrackId).toString();
        if (project.isEmpty() || version.isEmpty() || track.isEmpty())
            return;

        auto parsed = BoundedJson::parseOrDiscard (jsonText);
        if (parsed.is_discarded())
            return;

        cloudSession.restoreProject (project.toStdString(), std::move (parsed));
        return;
    }

    if (treeMode == 2)
    {
        const auto parsed = BoundedJson::parseOrDiscard (jsonText);
        if (parsed.is_discarded())
            return;

        if (auto records = PictureMetadataJson::fromSavedState (parsed))
            pictureStore.replaceMetadata (std::move (*records));
    }
}

void VarnoltAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto contents = StateBlob::read (data, (size_t) std::max (0, sizeInBytes));
    if (! contents)
        return;

    if (contents->savedParams != nullptr)
    {
        auto restored = juce::ValueTree::fromXml (*contents->savedParams);
        if (restored.isValid())
        {
            const auto restoredMode = modeOf (restored.getProperty (StateIds::mode)) == 2 ? 2 : 1;
            restored.setProperty (StateIds::mode, restoredMode, nullptr);

            // The instance keeps its own number; a saved one never becomes it.
            if (const auto number = uniqueId.load(); number != 0)
                restored.setProperty (StateIds::uniqueId, number, nullptr);

            state.restore (restored);
            cloudSession.adoptMode (restoredMode == 2 ? Mode::local : Mode::cloud);
            if (restoredMode == 2)
            {
                enableLocalAsync();
            }
            else
            {
                disableLocalAsync();
                cloudSession.updateSelectedAccount();
            }
            cloudSession.rescheduleTimer (false);
        }
    }

    if (contents->jsonText)
        restoreStateJson (*contents->jsonText);

    pictureStore.clearDisplayPictures();

    // Every picture is decoded once to check it, on all cores; they are filed afterwards in the
    // blob's order, so a later entry of the same id still wins.
    std::vector<DisplayPicture> restored (contents->pictures.size());
    ParallelWork::forEachIndex (restored.size(), [&] (size_t i)
    {
        const auto& picture = contents->pictures[i];
        auto image = PictureCoding::decodeImage (picture.data, picture.size);
        if (! image.isValid())
            return;

        // The saved bytes stay as they are, whatever their format.
        restored[i] = { picture.id, std::move (image), PictureCoding::makeJpegDataUrl (picture.data, picture.size) };
    });
    restored.erase (std::remove_if (restored.begin(), restored.end(),
                                    [] (const DisplayPicture& p) { return ! p.image.isValid(); }),
                    restored.end());
    pictureStore.storeDisplayPictures (restored);

    triggerChange();
    triggerChange ("pictures");

    if (modeOf (state.getProperty (StateIds::mode, 1)) == 2)
        reloadLocalPictures();
}
