#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varnolt
{
/** What the desktop's opener is given for an address from the page, or nothing when the address
    may not leave the plug-in: a web address as it is; for "file://" followed by a path, the
    canonical path of that file, and only when it is a picture inside the picture root. The path
    is never read as a URI, so "#" and "%" in names are part of the name. */
std::optional<juce::String> externalTargetFor (const juce::String& address, const juce::File& pictureRoot);

/** Whether a regular file is a picture that the desktop may open: a JPEG or PNG extension and
    the matching first bytes. Mode bits say nothing on exFAT, NTFS or SMB folders, where every file
    shows them; an executable or a desktop entry has neither the extension nor the bytes. */
bool isOpenablePicture (const juce::File& file);

/** Hands the target to the desktop's opener as one argument, without a shell parsing it. */
bool openWithSystem (const juce::String& target);
} // namespace varnolt
