#pragma once
// Counts heap allocations made by the current thread while a scope is open: operator new in
// every form and, outside sanitizer builds, malloc, calloc and realloc too.

#include <cstdint>

namespace halvo::audiotest {

/** Counts the allocations of the thread that made it, from construction to count(). */
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::uint64_t count() const;

private:
    std::uint64_t start;
    bool wasCounting;
};

/** True when malloc itself is counted (not in sanitizer builds, whose runtime owns malloc). */
bool countsMalloc();

} // namespace halvo::audiotest
