/*
 * Implements CloudPictures over four picture maps and a critical section that it only refers to,
 * so all five must outlive it. Every method holds the lock for its whole body. The display-size
 * image map is the index: hasPictures and keepOnly look only at it, and keepOnly erases each
 * leaving id from all four maps.
 */
#pragma once

#include "core/CloudPictures.h"
#include "core/PictureMaps.h"

namespace varnolt
{
/** Cloud mode's operations on the processor's own picture maps, each under the document lock. */
class ProcessorCloudPictures final : public CloudPictures
{
public:
    ProcessorCloudPictures (juce::CriticalSection& lock, PictureMap<juce::Image>& displaySize,
                            PictureMap<juce::Image>& fullSize, PictureMap<juce::String>& displaySizeDataUrls,
                            PictureMap<juce::String>& fullSizeDataUrls)
        : documentLock (lock), pictureImages (displaySize), pictureImagesHD (fullSize),
          cachedPictures (displaySizeDataUrls), cachedPicturesHD (fullSizeDataUrls)
    {
    }

    bool hasPictures() override
    {
        const juce::ScopedLock lock (documentLock);
        return ! pictureImages.empty();
    }

    bool hasDisplaySize (const juce::String& id) override
    {
        const juce::ScopedLock lock (documentLock);
        return pictureImages.count (id) != 0;
    }

    bool hasFullSize (const juce::String& id) override
    {
        const juce::ScopedLock lock (documentLock);
        return pictureImagesHD.count (id) != 0;
    }

    // Ids are gathered first and erased afterwards, because erasing inside the range-for would
    // invalidate its iterator. An id held only in the full-size or text maps is never gathered, so
    // it stays.
    void keepOnly (const std::set<juce::String>& ids) override
    {
        const juce::ScopedLock lock (documentLock);
        std::vector<juce::String> leaving;
        for (const auto& entry : pictureImages)
            if (ids.count (entry.first) == 0)
                leaving.push_back (entry.first);

        for (const auto& id : leaving)
        {
            pictureImages.erase (id);
            pictureImagesHD.erase (id);
            cachedPictures.erase (id);
            cachedPicturesHD.erase (id);
        }
    }

    // The full-size pair is always written. The display-size pair is written only for a valid
    // image, so an invalid one keeps the earlier display entry.
    void storeDownloaded (const juce::String& id, const juce::Image& displaySize, const juce::String& displaySizeDataUrl,
                          const juce::Image& fullSize, const juce::String& fullSizeDataUrl) override
    {
        const juce::ScopedLock lock (documentLock);
        if (displaySize.isValid())
        {
            pictureImages[id] = displaySize;
            cachedPictures[id] = displaySizeDataUrl;
        }
        pictureImagesHD[id] = fullSize;
        cachedPicturesHD[id] = fullSizeDataUrl;
    }

private:
    juce::CriticalSection& documentLock;
    PictureMap<juce::Image>& pictureImages;
    PictureMap<juce::Image>& pictureImagesHD;
    PictureMap<juce::String>& cachedPictures;
    PictureMap<juce::String>& cachedPicturesHD;
};
} // namespace varnolt
