#pragma once

#include "core/pictures/CloudPictures.h"
#include "core/images/DecodedPictureCache.h"
#include "core/state/InstanceEvents.h"
#include "core/pictures/InstancePictureFolder.h"
#include "core/state/InstanceStateTree.h"
#include "core/pictures/PictureMaps.h"
#include "core/state/UserSettings.h"

#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace varnolt
{
/** A picture decoded but not encoded again for the store (JPEG holds no side beyond 65500). */
struct PictureNotEncoded : std::runtime_error
{
    PictureNotEncoded() : std::runtime_error ("the picture could not be encoded") {}
};

/** The ids the store holds at one moment: of its display pictures and of its metadata records. */
struct StoredPictureIds
{
    std::set<juce::String> display;
    std::set<juce::String> records;
};

/** One display-size picture with the data URL that the store holds for it. */
struct DisplayPicture
{
    juce::String id;
    juce::String dataUrl;
};

/** The instance's pictures: maps keyed by picture id that hold each picture as the data URL of
    its encoded file, at display size and, where one is known, at full size, and the metadata
    records of local mode's pictures; with the operations that add, edit and remove them.

    The encoded files are the record. Pixels are made only where pixels are needed (the viewer, a
    rotation, the scaling of a new picture) and only the most recent stay, in one bounded cache
    for every instance of the process: a session of many photos costs their files' bytes, not
    their pixels.

    Every read and write of the maps holds documentLock, and only for the map work itself: never
    across decoding, encoding, a file, a notification or a post. The lock is re-entrant and also
    guards the cloud documents that live beside the store, so it is shared through
    getDocumentLock(). Lock order: documentLock before the decoded-picture cache's own lock,
    which is a leaf. No member may be called on the audio thread. */
class PictureStore final : public CloudPictures
{
public:
    /** The store keeps references to the instance's settings, state tree and events; all three
        must outlive it, and so must the cache it keeps decoded pictures in. */
    PictureStore (UserSettingsFile& settings, InstanceStateTree& state, InstanceEvents& events,
                  DecodedPictureCache& decodedPictureCache = DecodedPictureCache::processWide());

    /** The document lock: guards the maps here and the documents that share it. */
    juce::CriticalSection& getDocumentLock() noexcept { return documentLock; }

    //==============================================================================
    /** Decodes a picture from a data URL, turns it upright, writes the received bytes into the
        picture folder when local saving is on, scales it down when asked and files it with its
        metadata. False when the data URL holds no picture. Any thread but the audio thread.
        Throws nlohmann::json::type_error for a "description" that is neither text nor null,
        PictureNotEncoded when the picture cannot be encoded for the store, and std::bad_alloc;
        the store is unchanged then. */
    bool addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata);
    /** addPicture for a picture the user picked in the page, with its toasts and notifications.
        Message thread. */
    bool addPictureFromPage (const juce::String& id, const juce::String& dataUrl);

    /** Turns a picture and its files a quarter turn. Message thread. */
    void rotatePicture (const juce::String& id, bool clockwise);
    /** Removes a picture, closes the gap in the positions and deletes its files. Message thread.
        Throws std::bad_alloc when memory ran out before its files were gone; the picture is
        removed and the change announced all the same. */
    void deletePicture (const juce::String& id);
    /** Moves a picture to another display position. Message thread. */
    void movePicture (const juce::String& id, int32_t newPosition);
    /** Sets a picture's description; an empty text removes it. Message thread. */
    void setPictureDescription (const juce::String& id, const juce::String& text);

    /** Forgets every picture and the picture properties older versions kept in the tree, then
        tells the page. Any thread but the audio thread. */
    void clear();

    //==============================================================================
    /** The name of this instance's picture folder; made once, and kept in the state, when persist
        is true and the instance has none yet. */
    juce::String getLocalFolderName (bool persist);
    /** The path of this instance's picture folder (the root setting + "/" + the folder name). */
    juce::String getLocalSaveFolder (bool persist);
    /** Reads the full-size pictures back from their files after a restore. */
    void reloadLocalPictures();
    /** The full-size pictures of the given ids, read from their files in the named picture
        folder; none when local saving has no such folder. Changes nothing. */
    std::optional<PictureMap<juce::String>> readFullSizePictures (const juce::String& folderName, const std::vector<juce::String>& ids);
    /** Files what readFullSizePictures read, in place of full-size pictures of the same ids, in
        one locked step that allocates nothing. */
    void fileFullSizePictures (PictureMap<juce::String> pictures) noexcept;
    /** The local-pictures document for the page, or null in cloud mode or without pictures.
        Message thread. */
    nlohmann::json buildLocalPicturesJson();

    //==============================================================================
    /** Every picture as the viewer would get it: from the cache, else decoded from its data URL
        (null where it does not decode). Decodes them all: for inspecting the store, not for the
        running instance. */
    const PictureMap<juce::Image> displayImages();
    const PictureMap<juce::Image> fullSizeImages();
    /** Copies of the maps, taken in one locked step (texts are shared handles). */
    const PictureMap<juce::String> displayDataUrls();
    const PictureMap<juce::String> fullSizeDataUrls();
    const PictureMap<PictureMeta> metadata();

    /** The picture at its largest known size, for the viewer: the full-size one when it
        decodes, else the display-size one; null when neither does. Decoded on demand, and kept
        in the cache of decoded pictures. */
    juce::Image largestImage (const juce::String& id);
    /** The viewer has closed: the pixels that only it needed go. */
    void viewerClosed();

    /** The bytes of this instance's pictures that the cache of decoded pictures holds now. */
    std::uint64_t decodedBytesHeld();

    //==============================================================================
    // The saved state

    /** Every display-size picture with its data URL, in id order (texts are shared handles). */
    std::vector<DisplayPicture> takeDisplayPictures();
    /** The metadata records, or none when no display-size picture is stored. */
    std::optional<PictureMap<PictureMeta>> metadataWhenAnyPicture();
    /** Files display-size pictures in the given order (a later one of the same id wins). */
    void storeDisplayPictures (const std::vector<DisplayPicture>& pictures);
    /** Replaces every metadata record. */
    void replaceMetadata (PictureMap<PictureMeta> records);
    /** The ids held now, taken in one locked step. */
    StoredPictureIds storedIds();
    /** Replaces the display-size pictures whose ids are in replaced.display with the given ones,
        in one locked step that allocates nothing: pictures added since keep their place unless
        the given ones hold the same id. Full-size pictures and metadata stay. */
    void replaceDisplayPictures (PictureMap<juce::String> pictures, const StoredPictureIds& replaced);
    /** The same for the metadata records, with replaced.records. */
    void replaceMetadata (PictureMap<PictureMeta> records, const StoredPictureIds& replaced);

    //==============================================================================
    // Cloud mode
    bool hasPictures() override;
    bool hasDisplaySize (const juce::String& id) override;
    bool hasFullSize (const juce::String& id) override;
    void keepOnly (const std::set<juce::String>& ids) override;
    void storeDownloaded (const juce::String& id, const juce::String& displaySizeDataUrl,
                          const juce::String& fullSizeDataUrl) override;

private:
    using Size = DecodedPictureCache::Size;
    using Use = DecodedPictureCache::Use;

    /** A picture turned, with the data URL of its encoded file. */
    struct TurnedPicture
    {
        juce::String dataUrl;
        juce::Image image;
    };
    /** The picture the map holds for id, turned; none when there is none or it cannot be encoded. */
    std::optional<TurnedPicture> turned (const PictureMap<juce::String>& dataUrls, Size size, const juce::String& id, int orientation);
    /** Stores both turned sizes in one locked step that cannot fail. */
    void storeTurned (const juce::String& id, const std::optional<TurnedPicture>& display, const std::optional<TurnedPicture>& full);
    /** The picture decoded from the data URL the map holds for id, from the cache when it holds
        it; null when the map has none or it does not decode. */
    juce::Image decodedPicture (const PictureMap<juce::String>& dataUrls, Size size, const juce::String& id, Use use);
    const PictureMap<juce::Image> decodeAll (const PictureMap<juce::String>& dataUrls, Size size);
    bool hasRecord (const juce::String& id);

    UserSettingsFile& settings;
    InstanceStateTree& state;
    InstanceEvents& events;
    InstancePictureFolder folder;

    juce::CriticalSection documentLock;
    PictureMap<juce::String> cachedPictures;
    PictureMap<juce::String> cachedPicturesHD;
    PictureMap<PictureMeta> picturesMetadata;
    InstanceDecodedPictures decodedPictures;

    JUCE_DECLARE_NON_COPYABLE (PictureStore)
};
} // namespace varnolt
