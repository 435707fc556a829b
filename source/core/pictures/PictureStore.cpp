#include "core/pictures/PictureStore.h"

#include "core/state/BoundedJson.h"
#include "core/images/ImageUtilities.h"
#include "core/pictures/LocalPictureFolder.h"
#include "core/state/Mode.h"
#include "core/threads/ParallelWork.h"
#include "core/images/PictureCoding.h"
#include "core/pictures/PictureFiles.h"
#include "core/pictures/PictureMetadataJson.h"
#include "core/pictures/PicturePositions.h"
#include "core/images/PixelBudget.h"
#include "core/state/ToastQueue.h"

#include <exception>

namespace varnolt
{
namespace
{
template <typename Value>
bool contains (const PictureMap<Value>& map, const juce::String& id)
{
    return map.find (id) != map.end();
}

/** Moves the entries of current whose ids are not in replaced (added since replaced was taken)
    into incoming, which keeps its own entry of the same id. Moves nodes: nothing is allocated. */
template <typename Value>
void keepAddedSince (PictureMap<Value>& current, PictureMap<Value>& incoming, const std::set<juce::String>& replaced) noexcept
{
    for (auto entry = current.begin(); entry != current.end();)
    {
        if (replaced.count (entry->first) == 0)
            incoming.insert (current.extract (entry++));
        else
            ++entry;
    }
}
/** Moves the one entry of entry into map, in place of one of the same id; moves its node, so
    nothing is allocated. */
template <typename Value>
void fileEntry (PictureMap<Value>& map, PictureMap<Value>& entry) noexcept
{
    auto node = entry.extract (entry.begin());
    if (const auto existing = map.find (node.key()); existing != map.end())
        existing->second = std::move (node.mapped());
    else
        map.insert (std::move (node));
}
} // namespace

PictureStore::PictureStore (UserSettingsFile& settingsToUse, InstanceStateTree& stateToUse, InstanceEvents& eventsToUse,
                            DecodedPictureCache& decodedPictureCache)
    : settings (settingsToUse), state (stateToUse), events (eventsToUse), folder (settingsToUse, stateToUse, eventsToUse),
      decodedPictures (decodedPictureCache)
{
}

bool PictureStore::hasRecord (const juce::String& id)
{
    const juce::ScopedLock lock (documentLock);
    return contains (picturesMetadata, id);
}

//==============================================================================
bool PictureStore::addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadataValue)
{
    // Released, not destroyed: the library allocates as it takes a value apart, which ends the
    // process when memory has run short.
    const BoundedJson::Document metadata (std::move (metadataValue));

    if (dataUrl.isEmpty())
        return false;

    const auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (dataUrl));
    if (! bytes)
        return false;

    // Upright and at display size in one go: a large photo is never decoded or turned at full size.
    const auto maxDimension = settings.readValue ("resize", "1") == "1"
                                ? UserSettings::maxDimensionOrDefault (settings.readValue ("resizeMaxDimensionLocal", {}), UserSettings::maxDimensionLocalDefault)
                                : 0;
    const auto image = PictureCoding::decodeUprightWithin (bytes->getData(), bytes->getSize(), maxDimension);
    if (! image.isValid())
        return false;

    // The encoded picture is what the store keeps; these pixels end with this call.
    const auto displayDataUrl = PictureCoding::encodeJpegDataUrl (image);
    // Stored empty, it would be saved as a picture without bytes and dropped by the next restore;
    // refused before its file is written, so that no file is left for a picture that is not kept.
    if (displayDataUrl.isEmpty())
        throw PictureNotEncoded();

    std::optional<juce::String> description;
    if (metadata.value.is_object())
        if (const auto found = metadata.value.find ("description"); found != metadata.value.end() && ! found->is_null())
            description = juce::String::fromUTF8 (found->get<std::string>().c_str());

    // The store's new entries are made before the file is written, so that filing them allocates
    // nothing: once the file is there the picture is kept, and a refusal never leaves a file
    // behind that a retry would write again beside it.
    PictureMap<juce::String> displayEntry;
    displayEntry.try_emplace (id, displayDataUrl);
    PictureMap<PictureMeta> recordEntry;
    recordEntry.try_emplace (id, PictureMeta { currentUtcTimestamp(), "picture", std::move (description), 0 });

    folder.writeReceivedPicture (id, *bytes);

    {
        const juce::ScopedLock lock (documentLock);
        fileEntry (cachedPictures, displayEntry);
        recordEntry.begin()->second.position = (int32_t) picturesMetadata.size();
        fileEntry (picturesMetadata, recordEntry);
    }

    events.notifyHostOfStateChange();
    return true;
}

bool PictureStore::addPictureFromPage (const juce::String& id, const juce::String& dataUrl)
{
    JUCE_ASSERT_MESSAGE_THREAD

    bool ok = false;
    try
    {
        ok = addPicture (id, dataUrl, nlohmann::json());
    }
    catch (const std::exception&)
    {
        // A picture that could not be encoded, or memory that ran out: the page hears it failed.
    }

    if (ok)
    {
        events.pushToast (ToastQueue::makeToast ("success", "A new picture has been added"));
        events.notifyHostOfStateChange();
    }
    else
    {
        events.pushToast (ToastQueue::makeToast ("error", "An error occured"));
    }

    events.triggerChange();
    events.triggerChange ("toasts");
    return ok;
}

//==============================================================================
void PictureStore::rotatePicture (const juce::String& id, bool clockwise)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! hasRecord (id))
        return;

    const auto orientation = clockwise ? 6 : 8;

    // Both sizes are turned before anything changes, and stored together after the files: memory
    // that runs out on the way leaves the picture as it was, never one size turned and not the other.
    const auto display = turned (cachedPictures, Size::display, id, orientation);
    const auto full = turned (cachedPicturesHD, Size::full, id, orientation);
    folder.rotatePictureFiles (id, orientation);
    storeTurned (id, display, full);

    events.notifyHostOfStateChange();
    events.triggerChange ("pictures");
    events.triggerChange ("picturesHD");
}

std::optional<PictureStore::TurnedPicture> PictureStore::turned (const PictureMap<juce::String>& dataUrls, Size size,
                                                                 const juce::String& id, int orientation)
{
    const auto image = decodedPicture (dataUrls, size, id, Use::store);
    if (! image.isValid())
        return std::nullopt;

    // The pixel work runs without the lock.
    auto turnedImage = applyExifOrientation (image, orientation);
    auto dataUrl = PictureCoding::encodeJpegDataUrl (turnedImage);
    if (dataUrl.isEmpty())
        return std::nullopt; // the picture stays as it was rather than become one without bytes
    return TurnedPicture { std::move (dataUrl), std::move (turnedImage) };
}

void PictureStore::storeTurned (const juce::String& id, const std::optional<TurnedPicture>& display,
                                const std::optional<TurnedPicture>& full)
{
    InstanceDecodedPictures::Released releasedDisplay, releasedFull; // dropped after the lock
    const juce::ScopedLock lock (documentLock);
    const auto store = [&] (PictureMap<juce::String>& dataUrls, Size size, const std::optional<TurnedPicture>& picture,
                            InstanceDecodedPictures::Released& released) {
        // A picture removed meanwhile is not brought back.
        const auto found = dataUrls.find (id);
        if (! picture || found == dataUrls.end())
            return;
        found->second = picture->dataUrl;
        try
        {
            // Turning back and forth works on these pixels, not on a JPEG of a JPEG.
            released = decodedPictures.keep (id, size, picture->dataUrl, picture->image, Use::store);
        }
        catch (const std::bad_alloc&)
        {
            // The cache only saves work: without it, the picture is decoded again when needed.
        }
    };
    store (cachedPictures, Size::display, display, releasedDisplay);
    store (cachedPicturesHD, Size::full, full, releasedFull);
}

juce::Image PictureStore::decodedPicture (const PictureMap<juce::String>& dataUrls, Size size, const juce::String& id, Use use)
{
    juce::String dataUrl;
    {
        const juce::ScopedLock lock (documentLock);
        const auto found = dataUrls.find (id);
        if (found == dataUrls.end())
            return {};
        dataUrl = found->second;
    }
    if (auto held = decodedPictures.find (id, size, dataUrl, use); held.isValid())
        return held;

    auto image = PictureCoding::decodeDataUrl (dataUrl);
    if (image.isValid())
    {
        InstanceDecodedPictures::Released released; // dropped after the lock
        const juce::ScopedLock lock (documentLock);
        // Kept only while the picture is still stored: a removal or a clear meanwhile has already
        // emptied the cache of it, and nothing may bring it back.
        if (dataUrls.find (id) != dataUrls.end())
            released = decodedPictures.keep (id, size, dataUrl, image, use);
    }
    return image;
}

const PictureMap<juce::Image> PictureStore::decodeAll (const PictureMap<juce::String>& dataUrls, Size size)
{
    std::vector<juce::String> ids;
    {
        const juce::ScopedLock lock (documentLock);
        for (const auto& entry : dataUrls)
            ids.push_back (entry.first);
    }
    PictureMap<juce::Image> images;
    for (const auto& id : ids)
        images[id] = decodedPicture (dataUrls, size, id, Use::store);
    return images;
}

void PictureStore::deletePicture (const juce::String& id)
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
        cachedPicturesHD.erase (id);
        PicturePositions::closeGap (picturesMetadata, position);
    }
    // After the maps: a decoding that finishes meanwhile no longer finds the picture to keep it.
    const auto released = decodedPictures.forget (id);

    // The picture is gone whatever happens to its files: the host and the page hear of that first,
    // then of memory that ran out on the way.
    std::exception_ptr filesLeft;
    try
    {
        folder.deletePictureFiles (id);
    }
    catch (const std::bad_alloc&)
    {
        filesLeft = std::current_exception();
    }

    events.notifyHostOfStateChange();
    events.triggerChange ("pictures");
    if (filesLeft)
        std::rethrow_exception (filesLeft);
}

void PictureStore::movePicture (const juce::String& id, int32_t newPosition)
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock lock (documentLock);
        if (! PicturePositions::move (picturesMetadata, id, newPosition))
            return;
    }

    events.notifyHostOfStateChange();
    events.triggerChange ("pictures");
}

void PictureStore::setPictureDescription (const juce::String& id, const juce::String& text)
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

    events.triggerChange ("pictures");
    events.notifyHostOfStateChange();
}

void PictureStore::clear()
{
    state.changeLive ([] (juce::ValueTree& t) {
        t.setProperty (StateIds::imageIndex, 0, nullptr);
        t.removeProperty (StateIds::pictures, nullptr);
        t.removeProperty (StateIds::metadata, nullptr);
    });

    {
        const juce::ScopedLock lock (documentLock);
        picturesMetadata.clear();
        cachedPictures.clear();
        cachedPicturesHD.clear();
    }
    const auto released = decodedPictures.forgetAll();

    events.triggerChange();
    events.triggerChange ("pictures");
}

//==============================================================================
juce::String PictureStore::getLocalFolderName (bool persist)
{
    return folder.getLocalFolderName (persist);
}

juce::String PictureStore::getLocalSaveFolder (bool persist)
{
    return folder.getLocalSaveFolder (persist);
}

void PictureStore::reloadLocalPictures()
{
    std::vector<juce::String> ids;
    {
        const juce::ScopedLock lock (documentLock);
        for (const auto& entry : cachedPictures)
            ids.push_back (entry.first);
    }

    if (auto fullSize = readFullSizePictures (folder.getLocalFolderName (false), ids))
    {
        fileFullSizePictures (std::move (*fullSize));
        events.triggerChange ("picturesHD");
    }
}

std::optional<PictureMap<juce::String>> PictureStore::readFullSizePictures (const juce::String& folderName, const std::vector<juce::String>& ids)
{
    const auto pictureFolder = folder.existingFolderNamed (folderName);
    if (pictureFolder == juce::File())
        return std::nullopt;

    // Each full-size picture is read, turned and encoded on its own core, as many at once as the
    // memory budget allows (the files are as hostile as any); only the encoded result is kept.
    std::vector<juce::File> files (ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        if (const auto found = LocalPictureFolder::findPictureFiles (pictureFolder, ids[i]); ! found.isEmpty())
            files[i] = found.getFirst();

    std::vector<juce::String> fullSize (ids.size());
    ParallelWork::forEachIndexWithin (
        ids.size(), PixelBudget::decodingTogetherBytes,
        [&] (size_t i) { return PictureFiles::workingBytesToRead (files[i]); },
        [&] (size_t i) {
            if (files[i] == juce::File())
                return;
            if (const auto image = PictureFiles::readUpright (files[i]); image.isValid())
                fullSize[i] = PictureCoding::encodeJpegDataUrl (image);
        });

    PictureMap<juce::String> pictures;
    for (size_t i = 0; i < ids.size(); ++i)
        if (fullSize[i].isNotEmpty())
            pictures.insert_or_assign (ids[i], std::move (fullSize[i]));
    return pictures;
}

void PictureStore::fileFullSizePictures (PictureMap<juce::String> pictures) noexcept
{
    const juce::ScopedLock lock (documentLock);
    while (! pictures.empty())
    {
        auto node = pictures.extract (pictures.begin());
        if (const auto held = cachedPicturesHD.find (node.key()); held != cachedPicturesHD.end())
            held->second = std::move (node.mapped());
        else
            cachedPicturesHD.insert (std::move (node));
    }
}

nlohmann::json PictureStore::buildLocalPicturesJson()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A value that names no mode is not cloud mode here: only cloud mode lists no local pictures.
    if (modeFromValue ((int) state.getProperty (StateIds::mode, toValue (Mode::cloud)), Mode::local) == Mode::cloud)
        return nullptr;

    std::vector<std::pair<juce::String, PictureMeta>> pictures;
    {
        const juce::ScopedLock lock (documentLock);
        for (const auto& entry : cachedPictures)
            pictures.emplace_back (entry.first, picturesMetadata[entry.first]);
    }

    if (pictures.empty())
        return nullptr;

    const auto pictureFolder = folder.existingFolder (true);

    // Released, not destroyed, if memory runs out halfway (see BoundedJson::release).
    BoundedJson::Document document (nlohmann::json::object());
    for (const auto& [id, record] : pictures)
    {
        juce::String localPath;
        if (pictureFolder != juce::File())
            if (const auto files = LocalPictureFolder::findPictureFiles (pictureFolder, id); ! files.isEmpty())
                localPath = files.getFirst().getFullPathName();

        document.value[id.toStdString()] = PictureMetadataJson::toPageEntry (id, record, localPath);
    }
    return std::move (document.value);
}

//==============================================================================
const PictureMap<juce::Image> PictureStore::displayImages() { return decodeAll (cachedPictures, Size::display); }

const PictureMap<juce::Image> PictureStore::fullSizeImages() { return decodeAll (cachedPicturesHD, Size::full); }

const PictureMap<juce::String> PictureStore::displayDataUrls()
{
    const juce::ScopedLock lock (documentLock);
    return cachedPictures;
}

const PictureMap<juce::String> PictureStore::fullSizeDataUrls()
{
    const juce::ScopedLock lock (documentLock);
    return cachedPicturesHD;
}

const PictureMap<PictureMeta> PictureStore::metadata()
{
    const juce::ScopedLock lock (documentLock);
    return picturesMetadata;
}

juce::Image PictureStore::largestImage (const juce::String& id)
{
    if (auto fullSize = decodedPicture (cachedPicturesHD, Size::full, id, Use::viewer); fullSize.isValid())
        return fullSize;
    return decodedPicture (cachedPictures, Size::display, id, Use::viewer);
}

void PictureStore::viewerClosed() { const auto released = decodedPictures.forgetViewerOnly(); }

std::uint64_t PictureStore::decodedBytesHeld() { return decodedPictures.heldBytes(); }

//==============================================================================
std::vector<DisplayPicture> PictureStore::takeDisplayPictures()
{
    // Texts are shared handles: taking them copies no bytes.
    const juce::ScopedLock lock (documentLock);
    std::vector<DisplayPicture> taken;
    taken.reserve (cachedPictures.size());
    for (const auto& [id, dataUrl] : cachedPictures)
        taken.push_back ({ id, dataUrl });
    return taken;
}

std::optional<PictureMap<PictureMeta>> PictureStore::metadataWhenAnyPicture()
{
    const juce::ScopedLock lock (documentLock);
    if (cachedPictures.empty())
        return std::nullopt;
    return picturesMetadata;
}

void PictureStore::storeDisplayPictures (const std::vector<DisplayPicture>& pictures)
{
    const juce::ScopedLock lock (documentLock);
    for (const auto& picture : pictures)
        cachedPictures[picture.id] = picture.dataUrl;
}

void PictureStore::replaceMetadata (PictureMap<PictureMeta> records)
{
    const juce::ScopedLock lock (documentLock);
    picturesMetadata.swap (records);
}

StoredPictureIds PictureStore::storedIds()
{
    StoredPictureIds ids;
    const juce::ScopedLock lock (documentLock);
    for (const auto& entry : cachedPictures)
        ids.display.insert (entry.first);
    for (const auto& entry : picturesMetadata)
        ids.records.insert (entry.first);
    return ids;
}

void PictureStore::replaceDisplayPictures (PictureMap<juce::String> pictures, const StoredPictureIds& replaced)
{
    {
        const juce::ScopedLock lock (documentLock);
        keepAddedSince (cachedPictures, pictures, replaced.display);
        cachedPictures.swap (pictures);
    }
    // A restore starts without pixels held for the pictures it replaces; those and what was
    // replaced are freed here, outside the lock.
    try
    {
        const auto released = decodedPictures.forgetAll();
    }
    catch (...)
    {
        // The pictures are replaced already; pixels kept by mistake are found by data URL, which
        // the replacing pictures do not share.
    }
}

void PictureStore::replaceMetadata (PictureMap<PictureMeta> records, const StoredPictureIds& replaced)
{
    {
        const juce::ScopedLock lock (documentLock);
        keepAddedSince (picturesMetadata, records, replaced.records);
        picturesMetadata.swap (records);
    }
}

//==============================================================================
bool PictureStore::hasPictures()
{
    const juce::ScopedLock lock (documentLock);
    return ! cachedPictures.empty();
}

bool PictureStore::hasDisplaySize (const juce::String& id)
{
    const juce::ScopedLock lock (documentLock);
    return contains (cachedPictures, id);
}

bool PictureStore::hasFullSize (const juce::String& id)
{
    const juce::ScopedLock lock (documentLock);
    return contains (cachedPicturesHD, id);
}

void PictureStore::keepOnly (const std::set<juce::String>& ids)
{
    std::vector<juce::String> leaving;
    {
        const juce::ScopedLock lock (documentLock);
        for (const auto& entry : cachedPictures)
            if (ids.count (entry.first) == 0)
                leaving.push_back (entry.first);

        for (const auto& id : leaving)
        {
            cachedPictures.erase (id);
            cachedPicturesHD.erase (id);
        }
    }
    for (const auto& id : leaving)
    {
        const auto released = decodedPictures.forget (id);
    }
}

void PictureStore::storeDownloaded (const juce::String& id, const juce::String& displaySizeDataUrl,
                                    const juce::String& fullSizeDataUrl)
{
    const juce::ScopedLock lock (documentLock);
    if (displaySizeDataUrl.isNotEmpty())
        cachedPictures[id] = displaySizeDataUrl;
    cachedPicturesHD[id] = fullSizeDataUrl;
}
} // namespace varnolt
