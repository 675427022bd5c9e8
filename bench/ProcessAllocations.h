#pragma once
// Counts every heap allocation of the benchmark process (operator new included, every thread)
// by standing in for malloc, calloc and realloc. Include it in exactly one file of an executable.

#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace halvo::bench {
inline std::atomic<long> processAllocations {0};
}

extern "C" void* malloc(std::size_t n)
{
    halvo::bench::processAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size)
{
    halvo::bench::processAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    halvo::bench::processAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
