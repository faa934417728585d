#include "platform/Memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstring>

namespace molvik::memory {

namespace {
constexpr int kMapThreshold = 256 * 1024;
constexpr int kTrimThreshold = 1024 * 1024;
constexpr int kHeaps = 4;

bool userTuned()
{
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "MALLOC_", 7) == 0 || std::strncmp(*entry, "GLIBC_TUNABLES=", 15) == 0)
            return true;
    return false;
}
} // namespace

void tuneAllocator()
{
    if (userTuned())
        return;
    // Setting either threshold also stops glibc from raising them itself.
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_ARENA_MAX, kHeaps);
}

void releaseFreed()
{
    malloc_trim(0);
}

} // namespace molvik::memory
