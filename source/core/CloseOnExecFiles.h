#pragma once

#include <juce_core/juce_core.h>

namespace varnolt::CloseOnExecFiles
{
/** The whole file, read through a descriptor that programs started meanwhile do not inherit.
    False when it cannot be read. */
bool load (const juce::File& file, juce::MemoryBlock& contents);

/** Replaces the file's contents the way juce::File::replaceWithData does (a hidden file beside it,
    moved over it once complete; no bytes deletes the file), through close-on-exec descriptors. */
bool replace (const juce::File& file, const void* data, size_t size);
} // namespace varnolt::CloseOnExecFiles
