#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace varnolt::test
{
/** A "kB" field of /proc/self/status, or -1 when it cannot be read. */
inline long statusKb (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::strtol (line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

/** The process's peak resident memory in kB, or -1 when it cannot be read (each test runs in its
    own process, so the peak is the test's). */
inline long peakResidentKb() { return statusKb ("VmHWM"); }

/** The process's resident memory now, in kB, or -1 when it cannot be read. */
inline long residentKb() { return statusKb ("VmRSS"); }

/** Sets the peak resident memory back to what the process holds now, so that a later
    peakResidentKb tells what happened since. */
inline void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }
} // namespace varnolt::test
