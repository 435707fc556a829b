/*
 * Reads and replaces files through descriptors opened with O_CLOEXEC. Descriptor closes each one
 * on every return path. loadStart refuses anything but a regular file and reads up to a byte
 * limit. replace writes a hidden sibling file completely, closes it and only then renames it over
 * the target, so the target holds either its old bytes or all the new ones.
 */
#include "core/CloseOnExecFiles.h"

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
        // The fd is set to -1 before ::close runs, so the destructor never closes the same number
        // twice after an explicit close().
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
        // A write interrupted by a signal is retried. A write of 0 bytes counts as failure, which
        // keeps the loop from spinning with no progress.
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
    // The largest size_t acts as no limit, so the loop stops only at end of file or on an error.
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
    // Directories, devices and pipes all fail here. A pipe opened with O_NONBLOCK never blocked on
    // the open above.
    if (::fstat (in.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    juce::MemoryBlock bytes;
    char chunk[65536];
    while (bytes.getSize() < maxBytes)
    {
        // Each read asks for at most what is left below maxBytes, so the result never grows past
        // the limit. A limit of 0 reads nothing and returns an empty block.
        const auto got = ::read (in.get(), chunk, std::min (sizeof (chunk), maxBytes - bytes.getSize()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        bytes.append (chunk, (size_t) got);
    }

    // contents is only changed on success; every failure leaves the caller's block as it was.
    contents = std::move (bytes);
    return true;
}

bool replace (const juce::File& file, const void* data, size_t size)
{
    if (size == 0)
        return file.deleteFile();

    // The name looks like ".name_tempXXXX.ext" with a random hex part. O_EXCL below makes the open
    // fail rather than reuse a file that already has that name.
    const auto hidden = file.getSiblingFile ("." + file.getFileNameWithoutExtension() + "_temp"
                                             + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                             + file.getFileExtension());
    const auto hiddenPath = hidden.getFullPathName();

    Descriptor out (::open (hiddenPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (! out.isOpen())
        return false;

    const bool written = writeAll (out.get(), static_cast<const char*> (data), size);
    // The close result is checked because a failed close can mean the bytes never landed. The
    // rename happens only after both the write and the close have succeeded.
    const bool closed = out.close();
    if (! written || ! closed || std::rename (hiddenPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (hiddenPath.toRawUTF8());
        return false;
    }
    return true;
}
} // namespace varnolt::CloseOnExecFiles
