#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varnolt::test
{
/** Records every file that the code of a test program opens through open() while an instance
    lives, with whether its descriptor was close-on-exec the moment open() returned it (a flag
    set afterwards leaves a moment in which a program started by another thread inherits it).
    The suites are linked so that their calls to open() pass through here. */
class OpenedFiles
{
public:
    struct Opened
    {
        juce::String path;
        bool closeOnExec = false;
    };

    OpenedFiles();
    ~OpenedFiles();

    OpenedFiles (const OpenedFiles&) = delete;
    OpenedFiles& operator= (const OpenedFiles&) = delete;

    /** What was opened so far inside the folder, in the order it was opened. */
    std::vector<Opened> inside (const juce::File& folder) const;
};
} // namespace varnolt::test
