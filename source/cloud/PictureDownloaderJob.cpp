#include "cloud/PictureDownloaderJob.h"

#include "cloud/PictureDownload.h"

#include "cloud/ProjectsDocument.h"
#include "core/ImageUtilities.h"
#include "core/PictureCoding.h"
#include "plugin/VarnoltAudioProcessor.h"

namespace varnolt
{
std::optional<juce::String> PictureDownloaderJob::wantedUrl()
{
    const auto read = [this] (const juce::Identifier& name)
    {
        return processor.state.getProperty (name, juce::String()).toString().toStdString();
    };
    const auto projectId = read (StateIds::selectedProjectId);
    const auto versionId = read (StateIds::selectedVersionId);
    const auto trackId = read (StateIds::selectedTrackId);
    if (projectId.empty() || versionId.empty() || trackId.empty())
        return std::nullopt;

    const juce::ScopedLock lock (processor.documentLock);
    const auto* items = ProjectsDocument::selectedTrackItems (processor.projects, projectId, versionId, trackId);
    if (items == nullptr || processor.getPictureStore().hasFullSize (pictureId))
        return std::nullopt;

    const auto url = ProjectsDocument::pictureDownloadUrl (*items, pictureId.toStdString());
    if (! url)
        return std::nullopt;
    return juce::String::fromUTF8 (url->c_str());
}

juce::ThreadPoolJob::JobStatus PictureDownloaderJob::runJob()
{
    const auto url = wantedUrl();
    if (! url)
        return jobHasFinished;

    // A plain GET: the files of cloud pictures need no token.
    const auto downloaded = PictureDownload::fetch (*url);
    if (! downloaded || processorGone())
        return jobHasFinished;

    const auto& bytes = *downloaded;

    auto image = PictureCoding::decodeImage (bytes.getData(), bytes.getSize());
    if (! image.isValid())
        return jobHasFinished;

    if (const auto orientation = getJpegExifOrientation (bytes.getData(), bytes.getSize()); orientation > 1)
        image = applyExifOrientation (image, orientation);

    store (image, PictureCoding::makeJpegDataUrl (bytes));
    return jobHasFinished;
}

void PictureDownloaderJob::store (const juce::Image& fullSize, const juce::String& fullSizeDataUrl)
{
    auto& pictures = processor.getPictureStore();
    const bool needsDisplaySize = ! pictures.hasDisplaySize (pictureId);

    juce::Image displaySize;
    juce::String displaySizeDataUrl;
    if (needsDisplaySize)
    {
        const auto maxDimension = UserSettings::maxDimensionOrDefault (processor.appProperties.readValue ("resizeMaxDimensionCloud", {}),
                                                                       UserSettings::maxDimensionCloudDefault);
        displaySize = downscaleToMaxDimension (fullSize, maxDimension);
        if (displaySize.isValid())
            displaySizeDataUrl = PictureCoding::makeJpegDataUrl (PictureCoding::encodeJpeg (displaySize));
    }
    const bool madeDisplaySize = displaySize.isValid();

    if (processorGone())
        return;

    pictures.storeDownloaded (pictureId, displaySize, displaySizeDataUrl, fullSize, fullSizeDataUrl);

    if (madeDisplaySize)
        processor.triggerChange ("pictures");
    processor.triggerChange ("picturesHD");
    processor.notifyHostOfStateChange();
}
} // namespace varnolt
