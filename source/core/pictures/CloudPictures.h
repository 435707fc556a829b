#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace varnolt
{
/** What cloud mode does with the instance's picture maps. Every member takes the document lock
    itself; the lock is re-entrant, so a caller that holds it (to read the projects document in
    the same step) may call them. */
class CloudPictures
{
public:
    virtual ~CloudPictures() = default;

    /** Whether any display-size picture is held. */
    virtual bool hasPictures() = 0;
    virtual bool hasDisplaySize (const juce::String& id) = 0;
    virtual bool hasFullSize (const juce::String& id) = 0;
    /** Removes every display-size picture whose id is not in ids, with its full-size picture and
        both texts; metadata records stay. */
    virtual void keepOnly (const std::set<juce::String>& ids) = 0;
    /** Files a downloaded picture by the data URLs of its files: the display size only when it
        has one, the full size always. */
    virtual void storeDownloaded (const juce::String& id, const juce::String& displaySizeDataUrl,
                                  const juce::String& fullSizeDataUrl) = 0;
};
} // namespace varnolt
