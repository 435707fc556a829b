#pragma once

#include <juce_core/juce_core.h>

namespace varnolt
{
/** Whether the page may hand an address to the system: web addresses, and "file://" only for an
    existing, non-executable regular file inside the picture root. */
bool mayOpenExternally (const juce::String& address, const juce::File& pictureRoot);

/** Hands the address to the desktop's opener as one argument, without a shell parsing it. */
bool openWithSystem (const juce::String& address);
} // namespace varnolt
