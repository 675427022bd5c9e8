#include "platform/HeapSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// A design-sized block comes from the heap, not from a mapping of its own, and stays with
// the process after it is freed, so the next design reuses its pages.
TEST(HeapSettings, LargeBlocksStayInTheHeapAfterFree)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's heap, whose thresholds this sets";
#endif
    ASSERT_TRUE(halvo::platform::keepLargeBlocksInProcess());
    constexpr std::size_t kBytes = 16u << 20;
    const std::size_t mappedBefore = mallinfo2().hblks;
    void* block = std::malloc(kBytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBytes);
    EXPECT_EQ(mallinfo2().hblks, mappedBefore) << "the block got a mapping of its own";
    const std::size_t heapWithBlock = mallinfo2().arena;
    std::free(block);
    EXPECT_GE(mallinfo2().arena, heapWithBlock) << "the freed block was returned to the system";
    EXPECT_GE(mallinfo2().fordblks, kBytes);
}

} // namespace
