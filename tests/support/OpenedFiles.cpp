/*
 * Records each open() and open64() call that succeeds, through the linker wrappers, with its path
 * and whether FD_CLOEXEC was set right after the call. Records are kept only while one OpenedFiles
 * instance lives. recordLock guards the list because any thread may open files.
 */
#include "support/OpenedFiles.h"

#include <fcntl.h>

#include <cstdarg>
#include <mutex>
#include <utility>

namespace
{
std::mutex recordLock;
std::vector<varnolt::test::OpenedFiles::Opened>* record = nullptr;

int recorded (const char* path, int fd)
{
    // A failed open or a null path passes the result through and is not recorded.
    if (fd < 0 || path == nullptr)
        return fd;
    // Read before taking the lock; if fcntl fails (flags -1), the file counts as not
    // close-on-exec.
    const int flags = ::fcntl (fd, F_GETFD);
    const std::lock_guard<std::mutex> guard (recordLock);
    if (record != nullptr)
        record->push_back ({ juce::String (juce::CharPointer_UTF8 (path)), flags >= 0 && (flags & FD_CLOEXEC) != 0 });
    return fd;
}

mode_t modeArgument (int flags, va_list arguments)
{
    // The mode is variadic and present only when O_CREAT or O_TMPFILE asks for it. Reading it
    // otherwise would read an argument that was never passed, so 0 goes to the real open instead.
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (arguments, int) : 0;
}
} // namespace

// The test programs are linked with --wrap=open and --wrap=open64: every call to open() in them
// (the plug-in's code and the framework's included) comes here, and __real_* is the C library's.
extern "C"
{
    int __real_open (const char* path, int flags, ...);
    int __real_open64 (const char* path, int flags, ...);

    int __wrap_open (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeArgument (flags, arguments);
        va_end (arguments);
        return recorded (path, __real_open (path, flags, mode));
    }

    int __wrap_open64 (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeArgument (flags, arguments);
        va_end (arguments);
        return recorded (path, __real_open64 (path, flags, mode));
    }
}

namespace varnolt::test
{
OpenedFiles::OpenedFiles()
{
    const std::lock_guard<std::mutex> guard (recordLock);
    // Only one recorder may exist at a time; debug builds assert this.
    jassert (record == nullptr);
    record = new std::vector<Opened>();
}

OpenedFiles::~OpenedFiles()
{
    const std::lock_guard<std::mutex> guard (recordLock);
    delete std::exchange (record, nullptr);
}

std::vector<OpenedFiles::Opened> OpenedFiles::inside (const juce::File& folder) const
{
    const std::lock_guard<std::mutex> guard (recordLock);
    std::vector<Opened> result;
    // Paths are stored as passed to open, so relative paths never match. With folder /tmp/a, the
    // slash lets /tmp/a/x match but not /tmp/ab/x or /tmp/a itself.
    for (const auto& opened : *record)
        if (opened.path.startsWith (folder.getFullPathName() + "/"))
            result.push_back (opened);
    return result;
}
} // namespace varnolt::test
