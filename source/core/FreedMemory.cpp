#include "core/FreedMemory.h"

#include <cstddef> // defines __GLIBC__ where that is the C library

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace varnolt::FreedMemory
{
void giveBackToSystem()
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}
} // namespace varnolt::FreedMemory
