#pragma once
// Process-wide settings of the C library's heap, made once at start-up.

namespace halvo::platform {

/**
 * Keeps freed large blocks inside the process for reuse: blocks up to 32 MiB come from the
 * heap instead of separate mappings, and up to 64 MiB of free memory at a heap's end stays
 * mapped. The filter designs allocate and free working blocks of several MiB per call, one
 * design after another on the pool threads; with the default settings every call mapped
 * and unmapped them again (page faults and zeroing of fresh pages), which made the 96 kHz
 * design three times slower after other designs than run alone. Returns false when the
 * C library refused a setting. Call before other threads start.
 */
bool keepLargeBlocksInProcess() noexcept;

} // namespace halvo::platform
