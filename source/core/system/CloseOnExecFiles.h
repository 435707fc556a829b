#pragma once

#include <juce_core/juce_core.h>

namespace varnolt::CloseOnExecFiles
{
/** The whole file, read through a descriptor that programs started meanwhile do not inherit.
    False when it cannot be read or is no regular file (a named pipe is refused at once, never
    waited on). */
bool load (const juce::File& file, juce::MemoryBlock& contents);

/** The same for the file's first maxBytes bytes, or all of it when it is shorter. */
bool loadStart (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents);

/** Replaces the file's contents the way juce::File::replaceWithData does (a hidden file beside it,
    moved over it once complete; no bytes deletes the file), through close-on-exec descriptors. */
bool replace (const juce::File& file, const void* data, size_t size);
} // namespace varnolt::CloseOnExecFiles
