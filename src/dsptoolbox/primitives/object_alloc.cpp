/*
 * Hands out zero-filled blocks from the platform allocator or a test hook kept in one atomic
 * pointer; objectFree releases both kinds the same way.
 */
#include "dsptoolbox/primitives/object_alloc.h"

#include "platform/AlignedAlloc.h"

#include <atomic>
#include <cstring>

namespace halvotoolbox {

namespace detail {

namespace {
std::atomic<PlatformAllocFn> testAlloc {nullptr};
}

void* objectAlloc(std::size_t bytes, std::size_t alignment) noexcept
{
    void* block = nullptr;
    if (PlatformAllocFn fn = testAlloc.load(std::memory_order_acquire))
        block = fn(bytes);
    else
        block = halvo::platform::alignedAlloc(bytes, alignment);
    // Clearing here covers both sources, so a hook may return uninitialised memory.
    if (block != nullptr)
        std::memset(block, 0, bytes);
    return block;
}

void objectFree(void* block) noexcept
{
    halvo::platform::alignedFree(block);
}

void setObjectAllocForTesting(PlatformAllocFn fn)
{
    testAlloc.store(fn, std::memory_order_release);
}

} // namespace detail

} // namespace halvotoolbox
