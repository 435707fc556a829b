/*
 * Fetches a picture with one plain GET through performTransfer, capped at maxBytes and using the
 * given limits and header lines. It returns a copy of the body only when the transfer completed,
 * whatever the HTTP status.
 */
#include "cloud/PictureDownload.h"

namespace varnolt
{
std::optional<juce::MemoryBlock> PictureDownload::fetch (const juce::String& url, const juce::StringArray& headerLines,
                                                         TransferLimits limits)
{
    TransferRequest request;
    request.url = url.toStdString();
    request.maxAnswerBytes = maxBytes;
    request.limits = limits;
    for (const auto& line : headerLines)
        request.headerLines.push_back (line.toStdString());

    const auto answer = performTransfer (request);
    if (! answer.isComplete())
        return std::nullopt;
    return juce::MemoryBlock (answer.body.data(), answer.body.size());
}
} // namespace varnolt
