#include "core/system/CloseOnExecFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

namespace varnolt::CloseOnExecFiles
{
namespace
{
class Descriptor
{
public:
    explicit Descriptor (int fdToOwn) : fd (fdToOwn) {}
    ~Descriptor() { close(); }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

    /** False when closing reports an error (for a written file: the bytes may not have landed). */
    bool close()
    {
        if (fd < 0)
            return true;
        return ::close (std::exchange (fd, -1)) == 0;
    }

private:
    int fd = -1;
};

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}
} // namespace

bool load (const juce::File& file, juce::MemoryBlock& contents)
{
    return loadStart (file, std::numeric_limits<size_t>::max(), contents);
}

bool loadStart (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents)
{
    // Opening a named pipe would wait for a writer; without blocking it opens, and is refused below.
    Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (! in.isOpen())
        return false;

    struct stat info
    {};
    if (::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    // Read into a block of the file's size: growing it chunk by chunk would move a photo's bytes
    // again and again, and each move of a large block takes the process's memory map lock, which
    // every other thread's page faults wait for.
    juce::MemoryBlock bytes (std::min ((size_t) std::max ((off_t) 0, info.st_size), maxBytes));
    size_t filled = 0;
    char chunk[65536];
    while (filled < maxBytes)
    {
        auto* target = filled < bytes.getSize() ? static_cast<char*> (bytes.getData()) + filled : chunk;
        const auto room = filled < bytes.getSize() ? bytes.getSize() - filled : std::min (sizeof (chunk), maxBytes - filled);
        const auto got = ::read (in.get(), target, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (target == chunk) // the file grew since it was measured
            bytes.append (chunk, (size_t) got);
        filled += (size_t) got;
    }

    bytes.setSize (filled);
    contents = std::move (bytes);
    return true;
}

bool replace (const juce::File& file, const void* data, size_t size)
{
    if (size == 0)
        return file.deleteFile();

    const auto hidden = file.getSiblingFile ("." + file.getFileNameWithoutExtension() + "_temp"
                                             + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                             + file.getFileExtension());
    const auto hiddenPath = hidden.getFullPathName();

    Descriptor out (::open (hiddenPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (! out.isOpen())
        return false;

    const bool written = writeAll (out.get(), static_cast<const char*> (data), size);
    const bool closed = out.close();
    if (! written || ! closed || std::rename (hiddenPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (hiddenPath.toRawUTF8());
        return false;
    }
    return true;
}
} // namespace varnolt::CloseOnExecFiles
