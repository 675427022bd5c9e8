#pragma once
// Scratch allocator of the toolbox: 16-byte aligned blocks with process-wide byte
// accounting and a failure callback.
//
// Threading: every function may be called from any thread. The counters and the
// handler are guarded by one process-wide mutex; the platform allocation itself runs
// outside it. The handler is called with the mutex held, so it must not allocate or
// free through htb_alloc/htb_free.

#include <cstdint>

namespace halvotoolbox {

/** printf-style failure callback: user data, format, then the format's arguments. */
using htb_error_handler = void (*)(void* userData, const char* format, ...);

/**
 * A 16-byte aligned block of `size` bytes (contents undefined), or null when memory is
 * not available; 0 bytes yields a valid block. On failure the installed handler is called
 * once with "htb_alloc failed size=%llu (max %llu bytes, current %llu)", the requested
 * size, the peak and the current byte count; the counters do not change.
 */
void* htb_alloc(std::uint64_t size);

/** Releases a block from htb_alloc; null does nothing. */
void htb_free(void* block);

/** Installs (or with null removes) the failure callback and its first argument. */
void htb_setErrorHandler(htb_error_handler handler, void* userData);

/** Sum of the requested sizes of all live blocks. */
std::uint64_t htb_currentBytes();

/** Largest value the live byte count has reached since start (or the last reset). */
std::uint64_t htb_peakBytes();

/** Sets the peak to the current live byte count (benchmarks measure one phase at a time). */
void htb_resetPeakBytes();

namespace detail {
/**
 * Test hook: when set, the platform allocation is replaced by this function (which may
 * return null to simulate exhaustion). Not for product code.
 */
using PlatformAllocFn = void* (*)(std::uint64_t bytes);
void setPlatformAllocForTesting(PlatformAllocFn fn);
} // namespace detail

} // namespace halvotoolbox
