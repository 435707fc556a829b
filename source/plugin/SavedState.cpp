#include "plugin/SavedState.h"

#include "cloud/ProjectsDocument.h"
#include "core/BoundedJson.h"
#include "core/ImageUtilities.h"
#include "core/ParallelWork.h"
#include "core/PictureCoding.h"
#include "core/PictureMetadataJson.h"
#include "core/PixelBudget.h"
#include "core/StateBlob.h"

namespace
{
using namespace varnolt;

/** The mode a tree holds: a missing one reads as cloud; none for any other number. */
std::optional<Mode> modeOfTree (const juce::var& value)
{
    if (value.isVoid())
        return Mode::cloud;
    const auto number = (int) value;
    if (number == toValue (Mode::cloud) || number == toValue (Mode::local))
        return modeFromValue (number, Mode::cloud);
    return std::nullopt;
}

std::string textOf (const juce::ValueTree& tree, const juce::Identifier& property)
{
    return tree.getProperty (property).toString().toStdString();
}
} // namespace

SavedState::SavedState (Instance& i) : instance (i) {}

//==============================================================================
void SavedState::applySaveToLiveInstance (std::optional<Mode> savedMode, bool trackSelected)
{
    if (savedMode == Mode::cloud && ! trackSelected)
        instance.clearPictures();

    // Off the message thread the live handle itself may be swapped by a restore: these are posted.
    if (savedMode == Mode::local)
        instance.stateTree().changeLive ([this] (juce::ValueTree& live) { instance.clearSelection (live); });

    if (! instance.hasDisplayPictures())
        instance.stateTree().changeLive ([this] (juce::ValueTree& live) { instance.resetPictureProperties (live); });
}

std::string SavedState::savedJson (std::optional<Mode> savedMode, const juce::ValueTree& savedCopy)
{
    if (savedMode == Mode::cloud)
    {
        const auto track = textOf (savedCopy, StateIds::selectedTrackId);
        if (track.empty())
            return {};

        const auto project = textOf (savedCopy, StateIds::selectedProjectId);
        const auto version = textOf (savedCopy, StateIds::selectedVersionId);
        std::string text;
        instance.readProjects ([&] (const nlohmann::json& projects) { text = ProjectsDocument::selectedProjectText (projects, project, version, track); });
        return text;
    }

    if (savedMode == Mode::local)
        if (const auto records = instance.metadataOfStoredPictures())
            return PictureMetadataJson::toSavedState (*records).dump();

    return {};
}

std::vector<juce::MemoryBlock> SavedState::encodedPictures (const std::vector<DisplayPicture>& pictures)
{
    std::vector<juce::MemoryBlock> encoded;
    encoded.reserve (pictures.size());
    for (const auto& picture : pictures)
    {
        // The bytes that were stored with the picture: every stored picture is its encoded file.
        auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (picture.dataUrl));
        encoded.push_back (bytes ? std::move (*bytes) : juce::MemoryBlock());
    }
    return encoded;
}

void SavedState::write (juce::MemoryBlock& destination)
{
    auto copy = instance.stateTree().copyState();
    const auto savedMode = modeOfTree (copy.getProperty (StateIds::mode));
    const bool trackSelected = copy.getProperty (StateIds::selectedTrackId).toString().isNotEmpty();

    if (savedMode == Mode::cloud && ! trackSelected)
        instance.clearSelection (copy);

    applySaveToLiveInstance (savedMode, trackSelected);
    const auto jsonText = savedJson (savedMode, copy);

    copy.setProperty (StateIds::pluginVersion, savedPluginVersion, nullptr);
    copy.removeProperty (StateIds::dummy, nullptr);
    copy.removeProperty (StateIds::trigger, nullptr);

    juce::String xmlText;
    if (const auto xml = copy.createXml())
        xmlText = xml->toString (juce::XmlElement::TextFormat().singleLine());

    const auto pictures = instance.displayPictures();
    auto encoded = encodedPictures (pictures);

    std::vector<StateBlob::PictureEntry> entries;
    entries.reserve (pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        entries.push_back ({ pictures[i].id, std::move (encoded[i]) });

    StateBlob::write (destination, xmlText, jsonText, entries);
}

//==============================================================================
std::optional<Mode> SavedState::currentTreeMode()
{
    return modeOfTree (instance.stateTree().getProperty (StateIds::mode));
}

void SavedState::restoreTree (const juce::XmlElement& savedParams)
{
    auto restored = juce::ValueTree::fromXml (savedParams);
    if (! restored.isValid())
        return;

    // Written while the tree is still private to this thread.
    const auto restoredMode = modeFromVar (restored.getProperty (StateIds::mode), Mode::cloud);
    restored.setProperty (StateIds::mode, toValue (restoredMode), nullptr);

    // The instance keeps its own number; a saved one never becomes it.
    if (const auto number = instance.uniqueId(); number != 0)
        restored.setProperty (StateIds::uniqueId, number, nullptr);

    instance.stateTree().restore (restored);
    instance.setCurrentMode (restoredMode);
    if (restoredMode == Mode::local)
    {
        instance.enableLocalAsync();
    }
    else
    {
        instance.disableLocalAsync();
        instance.updateSelectedAccount();
    }
    instance.rescheduleTimer (false);
}

void SavedState::restoreCloudProject (const std::string& jsonText)
{
    const auto& tree = instance.stateTree();
    const auto project = tree.getProperty (StateIds::selectedProjectId).toString();
    const auto version = tree.getProperty (StateIds::selectedVersionId).toString();
    const auto track = tree.getProperty (StateIds::selectedTrackId).toString();
    if (project.isEmpty() || version.isEmpty() || track.isEmpty())
        return;

    auto parsed = BoundedJson::parseOrDiscard (jsonText);
    if (parsed.is_discarded())
        return;

    try
    {
        instance.changeProjects ([&] (nlohmann::json& projects) { projects["projects"][project.toStdString()] = std::move (parsed); });
    }
    catch (const nlohmann::json::exception&)
    {
        // A projects document of another shape keeps what it holds.
    }
}

void SavedState::restoreLocalMetadata (const std::string& jsonText)
{
    const auto parsed = BoundedJson::parseOrDiscard (jsonText);
    if (parsed.is_discarded())
        return;

    if (auto records = PictureMetadataJson::fromSavedState (parsed))
        instance.replacePicturesMetadata (std::move (*records));
}

void SavedState::restoreJson (const std::string& jsonText)
{
    const auto treeMode = currentTreeMode();
    if (treeMode == Mode::cloud)
        restoreCloudProject (jsonText);
    else if (treeMode == Mode::local)
        restoreLocalMetadata (jsonText);
}

void SavedState::read (const void* data, int sizeInBytes)
{
    auto contents = StateBlob::read (data, (size_t) std::max (0, sizeInBytes));
    if (! contents)
        return;

    if (contents->savedParams != nullptr)
        restoreTree (*contents->savedParams);

    if (contents->jsonText)
        restoreJson (*contents->jsonText);

    instance.clearDisplayPictures();

    // Every picture is decoded once to check it, on all cores but within a memory budget, since
    // a small file can claim a huge picture; the saved bytes are what is kept, whatever their
    // format, and no pixels are. They are filed afterwards in the blob's order, so
    // a later entry of the same id still wins.
    const auto& saved = contents->pictures;
    std::vector<DisplayPicture> checked (saved.size());
    ParallelWork::forEachIndexWithin (
        saved.size(), PixelBudget::decodingTogetherBytes,
        [&] (size_t i) { return PictureCoding::workingBytesToDecode (saved[i].data, saved[i].size); },
        [&] (size_t i) {
            if (PictureCoding::decodes (saved[i].data, saved[i].size))
                checked[i] = { saved[i].id, PictureCoding::makeJpegDataUrl (saved[i].data, saved[i].size) };
        });

    checked.erase (std::remove_if (checked.begin(), checked.end(),
                                   [] (const DisplayPicture& p) { return p.dataUrl.isEmpty(); }),
                   checked.end());
    instance.fileDisplayPictures (checked);

    instance.events().triggerChange();
    instance.events().triggerChange ("pictures");

    if (currentTreeMode() == Mode::local)
        instance.reloadLocalPictures();

    // Decoding and re-encoding every picture freed hundreds of megabytes in pieces; a restore
    // without pictures freed nothing worth the walk through the host's heap. The host frees the
    // project text that carried these pictures only after its load, hence the later return.
    if (! saved.empty())
        instance.returnFreedMemoryLater();
}
