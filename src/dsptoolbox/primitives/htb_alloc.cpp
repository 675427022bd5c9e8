/*
 * Hands out scratch blocks with a small hidden header in front that records the requested size, so
 * that freeing needs only the pointer. Allocation gets memory from the platform first, then takes
 * the lock to update the shared counters or report failure. Freeing goes the other way: it reads
 * the header, lowers the live count under the lock and returns the memory after unlocking. The
 * counters, the failure handler and its data live in one process-wide state object, while the
 * replaceable platform allocator is a separate atomic that is read without the lock.
 */
#include "dsptoolbox/primitives/htb_alloc.h"

#include "platform/AlignedAlloc.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

namespace halvotoolbox {

namespace {

// The header stores 8 bytes of size but takes 16, so that the caller's pointer, raw + 16, keeps
// the 16-byte alignment of raw. Allocation and release must use the same value.
constexpr std::uint64_t headerBytes = 16;

// The lock guards all the other fields. The byte counts cover requested sizes without headers, and
// peakBytes is never below currentBytes while the lock is free.
struct AllocatorState {
    std::mutex lock;
    std::uint64_t currentBytes = 0;
    std::uint64_t peakBytes = 0;
    htb_error_handler errorHandler = nullptr;
    void* errorHandlerData = nullptr;
};

// The first caller creates the object. C++ makes the initialization of a function-local static
// thread-safe, so allocations made during static start-up work too, whatever the order of the
// source files.
AllocatorState& state()
{
    // Never destroyed: blocks may be freed by static destructors that run after ours.
    static AllocatorState* s = new AllocatorState;
    return *s;
}

// Null selects the platform allocator. It is atomic because platformAlloc reads it without holding
// the state's lock.
std::atomic<halvotoolbox::detail::PlatformAllocFn> platformAllocOverride {nullptr};

// Receives the total size with the header already added, and returns null on failure. A
// replacement function must return memory that is 16-byte aligned and that alignedFree accepts,
// because htb_free releases every block that way without looking at the override.
void* platformAlloc(std::uint64_t bytes)
{
    if (auto fn = platformAllocOverride.load(std::memory_order_acquire))
        return fn(bytes);
    // Where size_t is 32 bits wide, the cast below would cut a larger request down to a small one
    // and yield a block that is too short.
    if (bytes > std::numeric_limits<std::size_t>::max())
        return nullptr;
    return halvo::platform::alignedAlloc(static_cast<std::size_t>(bytes), 16);
}

} // namespace

// A request of 100 bytes asks the platform for 116, counts 100 and returns raw + 16. A request of
// 0 still asks for the 16 header bytes, which is why it gives a real, non-null block that must be
// freed.
void* htb_alloc(std::uint64_t size)
{
    // size + header must not wrap around.
    void* raw
        = size > std::numeric_limits<std::uint64_t>::max() - headerBytes ? nullptr : platformAlloc(size + headerBytes);
    AllocatorState& s = state();
    // Taken only after the platform call, so a slow allocation holds up no other thread. It covers
    // the failure path as well, so the two counts passed to the handler belong to the same moment.
    std::lock_guard guard(s.lock);
    if (raw == nullptr) {
        if (s.errorHandler != nullptr)
            s.errorHandler(s.errorHandlerData, "htb_alloc failed size=%llu (max %llu bytes, current %llu)",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(s.peakBytes),
                static_cast<unsigned long long>(s.currentBytes));
        return nullptr;
    }
    // The size goes at the very start of raw, where htb_free reads it back. The bytes up to the
    // header's end stay unset.
    std::memcpy(raw, &size, sizeof size);
    s.currentBytes += size;
    if (s.currentBytes > s.peakBytes)
        s.peakBytes = s.currentBytes;
    return static_cast<char*>(raw) + headerBytes;
}

// The block must be a pointer exactly as htb_alloc returned it, since the header is found by
// stepping back 16 bytes from it.
void htb_free(void* block)
{
    if (block == nullptr)
        return;
    char* raw = static_cast<char*>(block) - headerBytes;
    std::uint64_t size;
    // Needs no lock, as the header belongs to this block alone. It must be read before alignedFree
    // gives the memory back.
    std::memcpy(&size, raw, sizeof size);
    AllocatorState& s = state();
    {
        std::lock_guard guard(s.lock);
        // Takes off exactly the amount added on allocation, so the count returns to its earlier
        // value once the block is gone. The peak is left as it was.
        s.currentBytes -= size;
    }
    // Outside the lock: returning a large block to the system (munmap) takes long, and every
    // thread's htb_alloc and htb_free would wait for it.
    halvo::platform::alignedFree(raw);
}

// Both fields change under one lock, so a failing allocation never calls a new handler with the
// old data pointer or the reverse.
void htb_setErrorHandler(htb_error_handler handler, void* userData)
{
    AllocatorState& s = state();
    std::lock_guard guard(s.lock);
    s.errorHandler = handler;
    s.errorHandlerData = userData;
}

std::uint64_t htb_currentBytes()
{
    AllocatorState& s = state();
    std::lock_guard guard(s.lock);
    return s.currentBytes;
}

std::uint64_t htb_peakBytes()
{
    AllocatorState& s = state();
    std::lock_guard guard(s.lock);
    return s.peakBytes;
}

// With 300 bytes live and an old peak of 1000, the peak becomes 300, and a further 200-byte block
// then raises it to 500. Starting from the live count instead of zero keeps the peak from falling
// below it.
void htb_resetPeakBytes()
{
    AllocatorState& s = state();
    std::lock_guard guard(s.lock);
    s.peakBytes = s.currentBytes;
}

namespace detail {
// The release store pairs with the acquire load in platformAlloc, so data the caller prepared
// before installing the function is visible to a thread that picks it up. Passing null restores
// the platform allocator.
void setPlatformAllocForTesting(PlatformAllocFn fn)
{
    platformAllocOverride.store(fn, std::memory_order_release);
}
} // namespace detail

} // namespace halvotoolbox
