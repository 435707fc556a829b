#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>

namespace varnolt
{
/** Metadata of one picture of local mode. */
struct PictureMeta
{
    juce::String insertedAt; // UTC, "%Y-%m-%dT%H:%M:%SZ"
    juce::String type;       // "picture"
    std::optional<juce::String> description;
    int32_t position = 0; // display order from 0
};
} // namespace varnolt
