#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace varnolt::test
{
/** The process's peak resident memory in kB, or -1 when it cannot be read (each test runs in its
    own process, so the peak is the test's). */
inline long peakResidentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::strtol (line.c_str() + 6, nullptr, 10);
    return -1;
}
} // namespace varnolt::test
