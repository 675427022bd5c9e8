#include "platform/HeapSettings.h"

#include <malloc.h>

namespace halvo::platform {

namespace {
// 32 MiB is the largest threshold glibc accepts for its thread heaps (half their 64 MiB
// size); the trim threshold holds two such blocks.
constexpr int kMmapThreshold = 32 * 1024 * 1024;
constexpr int kTrimThreshold = 64 * 1024 * 1024;
} // namespace

bool keepLargeBlocksInProcess() noexcept
{
    const bool mmapSet = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
    const bool trimSet = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
    return mmapSet && trimSet;
}

} // namespace halvo::platform
