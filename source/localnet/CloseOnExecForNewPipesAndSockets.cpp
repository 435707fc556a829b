#include "localnet/CloseOnExecForNewPipesAndSockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace jucey
{
namespace
{
/** What /proc says the number refers to ("pipe:[123]", a path...), empty once it is closed. */
std::string targetOf (int fd)
{
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    char target[64] {};
    const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);
    return length > 0 ? std::string (target, (size_t) length) : std::string();
}

/** Each open number with what it refers to. The number alone would not do: another thread may
    close one of its descriptors meanwhile and the library be given the same number. */
std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> result;
    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        const int listing = ::dirfd (folder); // its number is free again once the listing is done
        while (const auto* entry = ::readdir (folder))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                if (const int fd = std::atoi (entry->d_name); fd != listing)
                    result.emplace (fd, targetOf (fd));
        ::closedir (folder);
    }
    return result;
}

bool namesPipeOrSocket (const std::string& target)
{
    return target.rfind ("pipe:[", 0) == 0 || target.rfind ("socket:[", 0) == 0;
}

enum class CloseOnExecState
{
    set,
    clear,
    unknown
};

/** Whether the number's open file carries close-on-exec, read from its /proc entry; unknown when
    that cannot be read (the number was closed meanwhile). */

CloseOnExecState closeOnExecStateOf (int fd)
{
    const auto path = "/proc/self/fdinfo/" + std::to_string (fd);
    const int info = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return CloseOnExecState::unknown;

    char text[512] {};
    const auto length = ::read (info, text, sizeof (text) - 1);
    ::close (info);
    if (length <= 0)
        return CloseOnExecState::unknown;

    // "flags:" then the open flags in octal, where the kernel shows close-on-exec as O_CLOEXEC.
    const char* line = std::strstr (text, "\nflags:");
    if (line == nullptr)
        return CloseOnExecState::unknown;
    char* end = nullptr;
    const auto flags = std::strtoul (line + 7, &end, 8);
    if (end == line + 7)
        return CloseOnExecState::unknown;
    return (flags & O_CLOEXEC) != 0 ? CloseOnExecState::set : CloseOnExecState::clear;
}
} // namespace

CloseOnExecForNewPipesAndSockets::CloseOnExecForNewPipesAndSockets() : before (openDescriptors()) {}

CloseOnExecForNewPipesAndSockets::~CloseOnExecForNewPipesAndSockets()
{
    for (const auto& [fd, target] : openDescriptors())
        if (namesPipeOrSocket (target) && (before.count (fd) == 0 || before.at (fd) != target)
            && closeOnExecStateOf (fd) == CloseOnExecState::clear)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC); // the only descriptor flag there is
}

void CloseOnExecForNewPipesAndSockets::setCloseOnExec (int fd)
{
    const int flags = ::fcntl (fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
        ::fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
}
} // namespace jucey
