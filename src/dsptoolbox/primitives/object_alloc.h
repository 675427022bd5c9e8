#pragma once
// Heap blocks of the toolbox's own objects (biquad sections, FIIR filters, meters).
// They live outside the scratch allocator's accounting: an object may outlive the
// routine that made it by the whole session.

#include "dsptoolbox/primitives/htb_alloc.h"

#include <cstddef>

namespace halvotoolbox {

namespace detail {

/**
 * A zero-filled block of `bytes` bytes aligned to `alignment` (a power of two, 16 or
 * more), or null when memory is not available. Any thread.
 */
void* objectAlloc(std::size_t bytes, std::size_t alignment = 16) noexcept;

/** Releases a block from objectAlloc; null does nothing. */
void objectFree(void* block) noexcept;

/**
 * Test hook: when set, objectAlloc takes its memory from this function instead (null
 * simulates exhaustion; a non-null block must be 64-byte aligned, enough for every request, and is released with
 * the platform's aligned free). Null restores the platform allocation. Not for product code.
 */
void setObjectAllocForTesting(PlatformAllocFn fn);

} // namespace detail

} // namespace halvotoolbox
