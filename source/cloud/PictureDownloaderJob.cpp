/*
 * A pool job that downloads the full-size cloud picture for the selected track, unless one is
 * already stored, and stores it with a display-size copy. runJob calls download, which finds the
 * URL under the document lock, fetches the picture, then decodes and orients the image. store then
 * encodes and saves it and announces the change. sessionGone is checked after the download and
 * again before storing.
 */
#include "cloud/PictureDownloaderJob.h"

#include "cloud/PictureDownload.h"

#include "cloud/ProjectsDocument.h"
#include "core/images/ImageUtilities.h"
#include "core/images/PictureCoding.h"

namespace varnolt
{
std::optional<juce::String> PictureDownloaderJob::wantedUrl()
{
    // A missing property reads as an empty string, which ends the search.
    const auto read = [this] (const juce::Identifier& name) {
        return state().getProperty (name, juce::String()).toString().toStdString();
    };
    const auto projectId = read (StateIds::selectedProjectId);
    const auto versionId = read (StateIds::selectedVersionId);
    const auto trackId = read (StateIds::selectedTrackId);
    if (projectId.empty() || versionId.empty() || trackId.empty())
        return std::nullopt;

    // Held while the document is read and the stored pictures are checked; the URL is copied out
    // before the lock is released.
    const juce::ScopedLock lock (documentLock());
    const auto* items = ProjectsDocument::selectedTrackItems (projects(), projectId, versionId, trackId);
    if (items == nullptr || pictures().hasFullSize (pictureId))
        return std::nullopt;

    const auto url = ProjectsDocument::pictureDownloadUrl (*items, pictureId.toStdString());
    if (! url)
        return std::nullopt;
    return juce::String::fromUTF8 (url->c_str());
}

juce::ThreadPoolJob::JobStatus PictureDownloaderJob::runJob()
{
    // PictureDownload::fetch may throw std::bad_alloc, and nothing thrown here leaves the pool
    // job.
    try
    {
        download();
    }
    catch (...)
    {
        // Out of memory: the picture is not stored, and the page may ask for it again.
    }
    return jobHasFinished;
}

void PictureDownloaderJob::download()
{
    const auto url = wantedUrl();
    if (! url)
        return;

    // A plain GET: the files of cloud pictures need no token.
    const auto downloaded = PictureDownload::fetch (*url);
    if (! downloaded || sessionGone())
        return;

    const auto& bytes = *downloaded;

    auto image = PictureCoding::decodeImage (bytes.getData(), bytes.getSize());
    if (! image.isValid())
        return;

    // EXIF orientation 1 is upright, so only larger values need turning or flipping.
    if (const auto orientation = getJpegExifOrientation (bytes.getData(), bytes.getSize()); orientation > 1)
        image = applyExifOrientation (image, orientation);

    // The full-size data URL is built from the downloaded bytes, not from the oriented pixels.
    store (image, PictureCoding::makeJpegDataUrl (bytes));
}

void PictureDownloaderJob::store (const juce::Image& fullSize, const juce::String& fullSizeDataUrl)
{
    // A display-size picture is made only when none is stored yet.
    const bool needsDisplaySize = ! pictures().hasDisplaySize (pictureId);

    // Only the encoded pictures are stored: these pixels end with the job.
    juce::String displaySizeDataUrl;
    if (needsDisplaySize)
    {
        const auto maxDimension = UserSettings::maxDimensionOrDefault (settings().readValue ("resizeMaxDimensionCloud", {}),
                                                                       UserSettings::maxDimensionCloudDefault);
        // A failed encode leaves the display-size URL empty.
        if (const auto encoded = PictureCoding::encodeJpeg (downscaleToMaxDimension (fullSize, maxDimension)); ! encoded.isEmpty())
            displaySizeDataUrl = PictureCoding::makeJpegDataUrl (encoded);
    }
    const bool madeDisplaySize = displaySizeDataUrl.isNotEmpty();

    if (sessionGone())
        return;

    pictures().storeDownloaded (pictureId, displaySizeDataUrl, fullSizeDataUrl);

    // "pictures" is announced only when a display size was made; "picturesHD" is announced every
    // time.
    if (madeDisplaySize)
        events().triggerChange ("pictures");
    events().triggerChange ("picturesHD");
    events().notifyHostOfStateChange();
}
} // namespace varnolt
