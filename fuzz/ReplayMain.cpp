// Runs a fuzz target's entry point once for each file given, or for each file in a folder given,
// so that every saved input is checked in every build, with or without the fuzzing engine.

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
std::vector<std::filesystem::path> inputsIn (const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> found;
    if (! std::filesystem::exists (path))
        return found;
    if (std::filesystem::is_directory (path))
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                found.push_back (entry.path());
        std::sort (found.begin(), found.end());
    }
    else
    {
        found.push_back (path);
    }
    return found;
}
} // namespace

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);

    size_t count = 0;
    for (int i = 1; i < argc; ++i)
    {
        for (const auto& input : inputsIn (argv[i]))
        {
            std::ifstream file (input, std::ios::binary);
            if (! file)
            {
                std::fprintf (stderr, "cannot read %s\n", input.c_str());
                return 1;
            }
            const std::vector<char> bytes { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
            std::fprintf (stderr, "%s\n", input.c_str());
            LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
            ++count;
        }
    }
    std::printf ("ran %zu inputs\n", count);
    return count > 0 ? 0 : 1;
}
