#pragma once

#include <turbojpeg.h>

#include <cstring>
#include <memory>

namespace varnolt::TurboJpeg
{
struct HandleDeleter
{
    void operator() (void* handle) const noexcept { tjDestroy (handle); }
};
/** A compressor or decompressor of libjpeg-turbo, destroyed with its owner. */
using Handle = std::unique_ptr<void, HandleDeleter>;

/** Whether the last error of the handle was memory that ran out (libjpeg's own message, or the
    one that libjpeg-turbo's layer above it gives), as opposed to data it refuses. */
inline bool ranOutOfMemory (tjhandle handle) noexcept
{
    const char* message = tjGetErrorStr2 (handle);
    return message != nullptr
        && (std::strstr (message, "Insufficient memory") != nullptr || std::strstr (message, "Memory allocation failure") != nullptr);
}
} // namespace varnolt::TurboJpeg
