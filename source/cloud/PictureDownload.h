#pragma once

#include "cloud/CurlTransfer.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace varnolt
{
/** A picture file, fetched whole with a plain GET, or nothing. */
struct PictureDownload
{
    /** Ten times the largest phone photo; no picture the plug-in shows comes near it. */
    static constexpr std::size_t maxBytes = 64 * 1024 * 1024;

    /** The body of the answer, whatever its status, when the transfer ran to its end; nothing when
        it failed, stalled, outgrew maxBytes or was stopped. headerLines are "Name: value" lines. */
    static std::optional<juce::MemoryBlock> fetch (const juce::String& url, const juce::StringArray& headerLines = {},
                                                   TransferLimits limits = TransferLimits::defaults());
};
} // namespace varnolt
