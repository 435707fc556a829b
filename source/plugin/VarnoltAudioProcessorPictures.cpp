// The processor's picture store: adding, editing and the local picture folder.

#include "plugin/VarnoltAudioProcessor.h"

#include "core/CloseOnExecFiles.h"
#include "core/ImageUtilities.h"
#include "core/LocalPictureFolder.h"
#include "core/ParallelWork.h"
#include "core/PictureCoding.h"
#include "core/PictureFiles.h"
#include "core/PictureMetadataJson.h"
#include "core/PicturePositions.h"

namespace
{
using namespace varnolt;

const char* const localSaveKey = "localSave";
const char* const localSaveFolderKey = "localSaveFolder";

/** Turns one stored picture and its data URL; the pixel work runs without the lock, and a picture
    removed meanwhile is not brought back. */
void rotateStoredPicture (juce::CriticalSection& lock, PictureMap<juce::Image>& images,
                          PictureMap<juce::String>& dataUrls, const juce::String& id, int orientation)
{
    juce::Image image;
    {
        const juce::ScopedLock sl (lock);
        const auto found = images.find (id);
        if (found == images.end() || ! found->second.isValid())
            return;
        image = found->second;
    }

    const auto turned = applyExifOrientation (image, orientation);
    const auto dataUrl = PictureCoding::makeJpegDataUrl (PictureCoding::encodeJpeg (turned));

    const juce::ScopedLock sl (lock);
    const auto found = images.find (id);
    if (found == images.end())
        return;
    found->second = turned;
    dataUrls[id] = dataUrl;
}
} // namespace

//==============================================================================
juce::String VarnoltAudioProcessor::readSetting (const juce::String& key, const juce::String& defaultValue)
{
    return appProperties.readValue (key, defaultValue);
}

bool VarnoltAudioProcessor::isSettingOn (const juce::String& key)
{
    return readSetting (key, "1") == "1";
}

bool VarnoltAudioProcessor::localPictureFilesEnabled()
{
    return isSettingOn (localSaveKey) && readSetting (localSaveFolderKey, {}).isNotEmpty();
}

//==============================================================================
bool VarnoltAudioProcessor::addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata)
{
    if (dataUrl.isEmpty())
        return false;
    if (metadata.is_null())
        metadata = nlohmann::json::object();

    const auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (dataUrl));
    if (! bytes)
        return false;

    // Upright and at display size in one go: a large photo is never decoded or turned at full size.
    const auto maxDimension = isSettingOn ("resize")
        ? UserSettings::maxDimensionOrDefault (readSetting ("resizeMaxDimensionLocal", {}), UserSettings::maxDimensionLocalDefault)
        : 0;
    const auto image = PictureCoding::decodeUprightWithin (bytes->getData(), bytes->getSize(), maxDimension);
    if (! image.isValid())
        return false;

    if (isSettingOn (localSaveKey))
        writeReceivedPictureFile (id, *bytes);

    const auto displayDataUrl = PictureCoding::makeJpegDataUrl (PictureCoding::encodeJpeg (image));

    std::optional<juce::String> description;
    if (metadata.is_object())
        if (const auto found = metadata.find ("description"); found != metadata.end() && ! found->is_null())
            description = juce::String::fromUTF8 (found->get<std::string>().c_str());

    const auto insertedAt = currentUtcTimestamp();
    {
        const juce::ScopedLock lock (documentLock);
        cachedPictures[id] = displayDataUrl;
        pictureImages[id] = image;
        const auto position = (int32_t) picturesMetadata.size();
        picturesMetadata[id] = PictureMeta { insertedAt, "picture", description, position };
    }

    notifyHostOfStateChange();
    return true;
}

void VarnoltAudioProcessor::writeReceivedPictureFile (const juce::String& id, const juce::MemoryBlock& bytes)
{
    bool written = false;
    try
    {
        const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (true));
        const auto title = state.getProperty (StateIds::localTrackTitle, "Track").toString();
        const auto name = LocalPictureFolder::makePictureFileName (juce::Time::getCurrentTime(), title, id,
                                                                   PictureCoding::fileExtensionFor (bytes.getData(), bytes.getSize()));
        const auto file = folder.getChildFile (name);

        if (folder != juce::File() && file.getParentDirectory() == folder)
        {
            folder.createDirectory();
            written = CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize());
        }
    }
    catch (const std::exception&)
    {
        written = false;
    }

    if (! written)
    {
        pushToast (ToastQueue::makeToast ("error", "An error occured while saving the picture locally"));
        triggerChange ("toasts");
    }
}

bool VarnoltAudioProcessor::addPictureFromPage (const juce::String& id, const juce::String& dataUrl)
{
    const auto ok = addPicture (id, dataUrl, nlohmann::json());

    if (ok)
    {
        pushToast (ToastQueue::makeToast ("success", "A new picture has been added"));
        notifyHostOfStateChange();
    }
    else
    {
        pushToast (ToastQueue::makeToast ("error", "An error occured"));
    }

    triggerChange();
    triggerChange ("toasts");
    return ok;
}

//==============================================================================
void VarnoltAudioProcessor::rotatePicture (const juce::String& id, bool clockwise)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (documentLock);
        if (picturesMetadata.count (id) == 0)
            return;
    }

    const auto orientation = clockwise ? 6 : 8;

    if (localPictureFilesEnabled() && LocalPictureFolder::canSearchFilesOf (id))
        rotateLocalPictureFiles (id, orientation);

    rotateStoredPicture (documentLock, pictureImages, cachedPictures, id, orientation);
    rotateStoredPicture (documentLock, pictureImagesHD, cachedPicturesHD, id, orientation);

    notifyHostOfStateChange();
    triggerChange ("pictures");
    triggerChange ("picturesHD");
}

void VarnoltAudioProcessor::rotateLocalPictureFiles (const juce::String& id, int orientation)
{
    const auto reportFailure = [this]
    {
        pushToast (ToastQueue::makeToast ("error", "An error occured while rotating the local picture file"));
        triggerChange ("toasts");
    };

    try
    {
        const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (true));
        if (! folder.isDirectory())
            return;

        for (const auto& file : LocalPictureFolder::findPictureFiles (folder, id))
            if (PictureFiles::rotate (file, orientation) == PictureFiles::Rotation::failed)
                reportFailure();
    }
    catch (const std::exception& e)
    {
        juce::Logger::outputDebugString ("Error rotating local picture file: " + juce::String (e.what()));
        reportFailure();
    }
}

void VarnoltAudioProcessor::deletePicture (const juce::String& id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (documentLock);
        const auto record = picturesMetadata.find (id);
        if (record == picturesMetadata.end())
            return;

        const auto position = record->second.position;
        picturesMetadata.erase (record);
        cachedPictures.erase (id);
        pictureImages.erase (id);
        pictureImagesHD.erase (id);
        cachedPicturesHD.erase (id);
        PicturePositions::closeGap (picturesMetadata, position);
    }

    if (localPictureFilesEnabled() && LocalPictureFolder::canSearchFilesOf (id))
        deleteLocalPictureFiles (id);

    notifyHostOfStateChange();
    triggerChange ("pictures");
}

void VarnoltAudioProcessor::deleteLocalPictureFiles (const juce::String& id)
{
    try
    {
        const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (true));
        if (! folder.isDirectory())
            return;

        for (const auto& file : LocalPictureFolder::findPictureFiles (folder, id))
            file.deleteFile();

        if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
            folder.deleteRecursively();
    }
    catch (const std::exception& e)
    {
        juce::Logger::outputDebugString ("Error deleting local picture file: " + juce::String (e.what()));
    }
}

void VarnoltAudioProcessor::movePicture (const juce::String& id, int32_t newPosition)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (documentLock);
        if (! PicturePositions::move (picturesMetadata, id, newPosition))
            return;
    }

    notifyHostOfStateChange();
    triggerChange ("pictures");
}

void VarnoltAudioProcessor::setPictureDescription (const juce::String& id, const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (documentLock);
        const auto record = picturesMetadata.find (id);
        if (record == picturesMetadata.end())
            return;

        if (text.isNotEmpty())
            record->second.description = text;
        else
            record->second.description.reset();
    }

    triggerChange ("pictures");
    notifyHostOfStateChange();
}

//==============================================================================
juce::String VarnoltAudioProcessor::getLocalFolderName (bool persist)
{
    // Held throughout, so that concurrent first pictures agree on one name.
    const juce::ScopedLock lock (state.stateTreeLock);

    if (pendingLocalFolderName.isNotEmpty())
        return pendingLocalFolderName;

    auto name = state.getProperty (StateIds::localFolderName).toString();
    if (name.isNotEmpty() || ! persist)
        return name;

    const auto title = state.getProperty (StateIds::localTrackTitle, "Track").toString();
    name = LocalPictureFolder::makeFolderName (juce::Time::getCurrentTime(), title, makeShortIdFromUuid (juce::Uuid()));

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        state.setProperty (StateIds::localFolderName, name);
        return name;
    }

    pendingLocalFolderName = name;
    state.changeLive ([this, name] (juce::ValueTree& tree)
    {
        tree.setProperty (StateIds::localFolderName, name, nullptr);
        if (pendingLocalFolderName == name)
            pendingLocalFolderName = {};
    });
    return name;
}

juce::String VarnoltAudioProcessor::getLocalSaveFolder (bool persist)
{
    // Under the settings file's lock: a reopen of the file on the message thread may replace it.
    const auto root = appProperties.readOrStoreWhenEmpty (localSaveFolderKey, UserSettings::defaultLocalSaveFolder());
    return LocalPictureFolder::folderPath (root, getLocalFolderName (persist));
}

void VarnoltAudioProcessor::reloadLocalPictures()
{
    if (readSetting (localSaveFolderKey, {}).isEmpty())
        return;

    const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (false));
    if (! folder.isDirectory())
        return;

    std::vector<juce::String> ids;
    {
        const juce::ScopedLock lock (documentLock);
        for (const auto& entry : pictureImages)
            ids.push_back (entry.first);
    }

    // Each full-size picture is read, turned and encoded on its own core; all are filed together
    // afterwards, in the ids' order.
    struct FullSize
    {
        juce::Image image;
        juce::String dataUrl;
    };
    std::vector<FullSize> fullSize (ids.size());
    ParallelWork::forEachIndex (ids.size(), [&] (size_t i)
    {
        const auto files = LocalPictureFolder::findPictureFiles (folder, ids[i]);
        if (files.isEmpty())
            return;

        auto image = PictureFiles::readUpright (files.getFirst());
        if (! image.isValid())
            return;

        auto dataUrl = PictureCoding::makeJpegDataUrl (PictureCoding::encodeJpeg (image));
        fullSize[i] = { std::move (image), std::move (dataUrl) };
    });

    {
        const juce::ScopedLock lock (documentLock);
        for (size_t i = 0; i < ids.size(); ++i)
        {
            if (! fullSize[i].image.isValid())
                continue;
            pictureImagesHD[ids[i]] = fullSize[i].image;
            cachedPicturesHD[ids[i]] = fullSize[i].dataUrl;
        }
    }

    triggerChange ("picturesHD");
}

nlohmann::json VarnoltAudioProcessor::buildLocalPicturesJson()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if ((int) state.getProperty (StateIds::mode, 1) == 1)
        return nullptr;

    std::vector<std::pair<juce::String, PictureMeta>> pictures;
    {
        const juce::ScopedLock lock (documentLock);
        for (const auto& entry : cachedPictures)
            pictures.emplace_back (entry.first, picturesMetadata[entry.first]);
    }

    if (pictures.empty())
        return nullptr;

    const auto folder = LocalPictureFolder::asFolder (getLocalSaveFolder (true));
    const bool folderExists = folder.isDirectory();

    auto document = nlohmann::json::object();
    for (const auto& [id, record] : pictures)
    {
        juce::String localPath;
        if (folderExists)
            if (const auto files = LocalPictureFolder::findPictureFiles (folder, id); ! files.isEmpty())
                localPath = files.getFirst().getFullPathName();

        document[id.toStdString()] = PictureMetadataJson::toPageEntry (id, record, localPath);
    }
    return document;
}
