#pragma once
// Aligned heap blocks for SIMD code and FFT buffers.

#include <cstddef>

namespace halvo::platform {

/**
 * A block of `bytes` bytes aligned to `alignment` (a power of two, at least sizeof(void*)).
 * A request of 0 bytes yields a valid, freeable block. Returns nullptr when memory is
 * not available or the alignment is invalid; never throws. Any thread.
 */
void* alignedAlloc(std::size_t bytes, std::size_t alignment = 16) noexcept;

/** Releases a block from alignedAlloc; nullptr is accepted. */
void alignedFree(void* block) noexcept;

} // namespace halvo::platform
