#pragma once

#include "core/CloudPictures.h"
#include "core/InstanceEvents.h"
#include "core/InstancePictureFolder.h"
#include "core/InstanceStateTree.h"
#include "core/PictureMaps.h"
#include "core/UserSettings.h"

#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace varnolt
{
/** One display-size picture with the data URL that the store holds for it (empty when none). */
struct DisplayPicture
{
    juce::String id;
    juce::Image image;
    juce::String dataUrl;
};

/** The instance's pictures: four maps keyed by picture id that hold each picture as an image and
    as a data URL, at display size and, where one is known, at full size, and the metadata records
    of local mode's pictures; with the operations that add, edit and remove them.

    Every read and write of the maps holds documentLock, and only for the map work itself: never
    across decoding, encoding, a file, a notification or a post. The lock is re-entrant and also
    guards the cloud documents that live beside the store, so it is shared through
    getDocumentLock(). No member may be called on the audio thread. */
class PictureStore final : public CloudPictures
{
public:
    /** The store keeps references to the instance's settings, state tree and events; all three
        must outlive it. */
    PictureStore (UserSettingsFile& settings, InstanceStateTree& state, InstanceEvents& events);

    /** The document lock: guards the maps here and the documents that share it. */
    juce::CriticalSection& getDocumentLock() noexcept { return documentLock; }

    //==============================================================================
    /** Decodes a picture from a data URL, turns it upright, writes the received bytes into the
        picture folder when local saving is on, scales it down when asked and files it with its
        metadata. False when the data URL holds no picture. Any thread but the audio thread.
        Throws nlohmann::json::type_error for a "description" that is neither text nor null. */
    bool addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata);
    /** addPicture for a picture the user picked in the page, with its toasts and notifications.
        Message thread. */
    bool addPictureFromPage (const juce::String& id, const juce::String& dataUrl);

    /** Turns a picture and its files a quarter turn. Message thread. */
    void rotatePicture (const juce::String& id, bool clockwise);
    /** Removes a picture, closes the gap in the positions and deletes its files. Message thread. */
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
    /** The local-pictures document for the page, or null in cloud mode or without pictures.
        Message thread. */
    nlohmann::json buildLocalPicturesJson();

    //==============================================================================
    /** Copies of the maps, taken in one locked step (images and texts are shared handles). */
    const PictureMap<juce::Image> displayImages();
    const PictureMap<juce::Image> fullSizeImages();
    const PictureMap<juce::String> displayDataUrls();
    const PictureMap<juce::String> fullSizeDataUrls();
    const PictureMap<PictureMeta> metadata();

    /** The picture at its largest known size: the full-size one when valid, else the display-size
        one; null when neither is valid. */
    juce::Image largestImage (const juce::String& id);

    //==============================================================================
    // The saved state

    /** Every display-size picture with its data URL, in id order. */
    std::vector<DisplayPicture> takeDisplayPictures();
    /** The metadata records, or none when no display-size picture is stored. */
    std::optional<PictureMap<PictureMeta>> metadataWhenAnyPicture();
    /** Empties the display-size pictures and their data URLs; the rest stays. */
    void clearDisplayPictures();
    /** Files display-size pictures in the given order (a later one of the same id wins). */
    void storeDisplayPictures (const std::vector<DisplayPicture>& pictures);
    /** Replaces every metadata record. */
    void replaceMetadata (PictureMap<PictureMeta> records);

    //==============================================================================
    // Cloud mode
    bool hasPictures() override;
    bool hasDisplaySize (const juce::String& id) override;
    bool hasFullSize (const juce::String& id) override;
    void keepOnly (const std::set<juce::String>& ids) override;
    void storeDownloaded (const juce::String& id, const juce::Image& displaySize,
                          const juce::String& displaySizeDataUrl, const juce::Image& fullSize,
                          const juce::String& fullSizeDataUrl) override;

private:
    void rotateStored (PictureMap<juce::Image>& images, PictureMap<juce::String>& dataUrls,
                       const juce::String& id, int orientation);
    bool hasRecord (const juce::String& id);

    UserSettingsFile& settings;
    InstanceStateTree& state;
    InstanceEvents& events;
    InstancePictureFolder folder;

    juce::CriticalSection documentLock;
    PictureMap<juce::Image> pictureImages;
    PictureMap<juce::Image> pictureImagesHD;
    PictureMap<juce::String> cachedPictures;
    PictureMap<juce::String> cachedPicturesHD;
    PictureMap<PictureMeta> picturesMetadata;

    JUCE_DECLARE_NON_COPYABLE (PictureStore)
};
} // namespace varnolt
