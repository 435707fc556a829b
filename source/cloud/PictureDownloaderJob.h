#pragma once

#include "cloud/SessionJob.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace varnolt
{
/** Downloads one picture of the selected cloud track, turns it upright and files it in full and
    display size with their data URLs. */
class PictureDownloaderJob final : public SessionJob
{
public:
    PictureDownloaderJob (CloudSession& owner, const juce::String& name, const juce::String& id)
        : SessionJob (owner, name), pictureId (id) {}

    JobStatus runJob() override;

private:
    /** The picture's download URL when it is still wanted: in the selected track and not held in
        full size. */
    void download();
    std::optional<juce::String> wantedUrl();
    void store (const juce::Image& fullSize, const juce::String& fullSizeDataUrl);

    juce::String pictureId;
};
} // namespace varnolt
