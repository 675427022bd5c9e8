/*
 * Replaces the global allocation functions so that each thread tallies its own allocation calls
 * while its counting flag is set. An AllocationCounter raises the flag, remembers the tally at its
 * start and answers the difference; the flag and tally are thread-local, so no locking is needed.
 * Frees are not counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVO_COUNT_MALLOC 0
#else
#define HALVO_COUNT_MALLOC 1
#endif

namespace {

thread_local bool counting = false;
thread_local std::uint64_t allocations = 0;

void noteAllocation()
{
    if (counting)
        ++allocations;
}

void* allocateOrThrow(std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    const auto a = static_cast<std::size_t>(alignment);
    // posix_memalign is not replaced here, so noteAllocation counts it in every build. It needs an
    // alignment of at least a pointer's size: with 8-byte pointers, a request for 4 becomes 8.
    if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

} // namespace

#if HALVO_COUNT_MALLOC
extern "C" {
// These are glibc's own entry points; calling malloc from its replacement would recurse without
// end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc(p, size);
}
}
#endif

// operator new goes through malloc, which counts it already when malloc is counted.
void* operator new(std::size_t size)
{
    // Going straight to allocateOrThrow would count one new twice, in noteAllocation and again in
    // malloc.
    if (HALVO_COUNT_MALLOC)
        if (void* p = std::malloc(size == 0 ? 1 : size))
            return p;
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
    // Both malloc and posix_memalign memory is released with free, so every form of delete can
    // share it.
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace halvo::audiotest {

// Counters may nest: with starts at 10 and 12 and a tally of 15, the outer one answers 5 and the
// inner one 3. Restoring wasCounting keeps the outer one counting after the inner one ends.
AllocationCounter::AllocationCounter() : start(allocations), wasCounting(counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = wasCounting;
}

std::uint64_t AllocationCounter::count() const
{
    // The tally read is the calling thread's, so this must run on the thread that made the
    // counter.
    return allocations - start;
}

bool countsMalloc()
{
    return HALVO_COUNT_MALLOC != 0;
}

} // namespace halvo::audiotest
