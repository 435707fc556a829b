#include "support/ThreadNames.h"

#include <filesystem>
#include <fstream>

namespace varnolt::test
{
int countThreadsNamed (const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string threadName;
        // A thread that ends during the scan leaves no readable comm and is not counted.
        if (std::getline (comm, threadName) && threadName == name)
            ++count;
    }
    return count;
}
} // namespace varnolt::test
