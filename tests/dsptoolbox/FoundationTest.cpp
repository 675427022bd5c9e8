/*
 * Exercises the base layer that the rest of the toolbox stands on: error code names, the counting
 * allocator and the Vector that owns blocks from it. The allocator's byte counters are shared by
 * all threads, so tests read a baseline first and compare differences with it. The failure test
 * also installs a global handler and a replacement allocator, and has to remove both before it
 * ends.
 */
#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace halvotoolbox;

TEST(ErrCodes, NamesRoundTripAndUnknownCodesAreFormatted)
{
    // Going from code to name and back also proves the names distinct: two codes sharing a name
    // could not both come back as themselves.
    for (int c = 0; c < HTB_ERR_CODE_COUNT; ++c) {
        const std::string name = errCodeToString(c);
        EXPECT_EQ(errCodeFromString(name.c_str()), c) << name;
    }
    EXPECT_STREQ(errCodeToString(0), "OK");
    EXPECT_STREQ(errCodeToString(23), "REC2IMP_INVALID_INPUT");
    EXPECT_STREQ(errCodeToString(176), "ERR_OPERATION_CANCELED");
    EXPECT_STREQ(errCodeToString(177), "ERR_CODE 177 not defined");
    EXPECT_STREQ(errCodeToString(-1), "ERR_CODE -1 not defined");
    // Lookup ignores case. Unknown and null names give 177, a code that itself has no name.
    EXPECT_EQ(errCodeFromString("rec2imp_invalid_input"), 23);
    EXPECT_EQ(errCodeFromString("NO_SUCH_CODE"), 177);
    EXPECT_EQ(errCodeFromString(nullptr), 177);
}

TEST(ErrCodes, UnknownCodeTextIsPerThread)
{
    const char* mine = errCodeToString(1000);
    // The join makes sure the other thread has formatted its text before mine is read. With one
    // shared buffer, mine would then show -2000.
    std::thread other([] { errCodeToString(-2000); });
    other.join();
    EXPECT_STREQ(mine, "ERR_CODE 1000 not defined");
}

namespace {
struct HandlerLog {
    int calls = 0;
    std::string text;
};
// The user pointer carries the log, so the handler needs no global state. Text beyond 255
// characters would be cut off by the buffer.
void recordingHandler(void* user, const char* format, ...)
{
    auto* log = static_cast<HandlerLog*>(user);
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    ++log->calls;
    log->text = buf;
}
void* failingAlloc(std::uint64_t)
{
    return nullptr;
}
} // namespace

TEST(Allocator, CountsLiveBytesAndPeak)
{
    const std::uint64_t base = htb_currentBytes();
    htb_resetPeakBytes();
    // A request for zero bytes still yields a real pointer that must be freed, but adds nothing to
    // the count: the peak below is 0 + 100 + 200 = 300.
    void* zero = htb_alloc(0);
    ASSERT_NE(zero, nullptr);
    void* a = htb_alloc(100);
    void* b = htb_alloc(200);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    htb_free(a);
    EXPECT_EQ(htb_currentBytes() - base, 200u);
    EXPECT_EQ(htb_peakBytes() - base, 300u);
    htb_free(b);
    htb_free(zero);
    htb_free(nullptr);
    EXPECT_EQ(htb_currentBytes(), base);
}

TEST(Allocator, FailureCallsTheHandlerOnceWithSizePeakAndCurrent)
{
    HandlerLog log;
    void* live = htb_alloc(64);
    // Read before the failing request, because the message must report the counters as they stood
    // without it. The live block keeps both at 64 or more.
    const std::uint64_t cur = htb_currentBytes(), peak = htb_peakBytes();
    htb_setErrorHandler(recordingHandler, &log);
    halvotoolbox::detail::setPlatformAllocForTesting(failingAlloc);
    EXPECT_EQ(htb_alloc(12345), nullptr);
    // Null brings back the normal allocator. Both hooks are reset before the checks, since they
    // are global and the handler's log is a local that dies with this test.
    halvotoolbox::detail::setPlatformAllocForTesting(nullptr);
    htb_setErrorHandler(nullptr, nullptr);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.text,
        "htb_alloc failed size=12345 (max " + std::to_string(peak) + " bytes, current " + std::to_string(cur) + ")");
    EXPECT_EQ(htb_currentBytes(), cur) << "a failed request leaves the counters alone";
    htb_free(live);
}

TEST(Allocator, ConcurrentRandomAllocFreeBalances)
{
    const std::uint64_t base = htb_currentBytes();
    htb_resetPeakBytes();
    constexpr int threads = 8, rounds = 100000;
    std::vector<std::uint64_t> maxLive(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &maxLive] {
            // A seed per thread gives each one a different but repeatable sequence.
            std::mt19937 rng(42 + t);
            std::vector<std::pair<void*, std::uint64_t>> live;
            std::uint64_t liveBytes = 0;
            for (int r = 0; r < rounds; ++r) {
                // An empty list forces an allocation and 64 live blocks force a free. In between,
                // about two steps in three allocate, so the list tends to stay near its limit.
                if (live.empty() || (rng() % 3 != 0 && live.size() < 64)) {
                    const std::uint64_t size = rng() % 4096;
                    void* p = htb_alloc(size);
                    ASSERT_NE(p, nullptr);
                    live.emplace_back(p, size);
                    liveBytes += size;
                    maxLive[t] = std::max(maxLive[t], liveBytes);
                } else {
                    const std::size_t i = rng() % live.size();
                    htb_free(live[i].first);
                    liveBytes -= live[i].second;
                    // The last entry fills the gap, which keeps removal cheap; the order of the
                    // list does not matter.
                    live[i] = live.back();
                    live.pop_back();
                }
            }
            for (auto& [p, s] : live)
                htb_free(p);
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(htb_currentBytes(), base);
    std::uint64_t largestSingleThread = 0;
    for (auto m : maxLive)
        largestSingleThread = std::max(largestSingleThread, m);
    // The exact peak depends on how the threads interleave. It can't be lower than one thread's
    // own maximum, because the shared total includes that thread's live bytes at that moment.
    EXPECT_GE(htb_peakBytes() - base, largestSingleThread);
}

TEST(ToolboxVector, AssignSetDataAndCopies)
{
    using halvotoolbox::Vector;
    const std::uint64_t base = htb_currentBytes();
    {
        Vector<float> v;
        // Length 0 is refused and leaves the vector empty, while a null source with a positive
        // length gives zeros.
        EXPECT_FALSE(v.assign(nullptr, 0));
        EXPECT_TRUE(v.empty());
        ASSERT_TRUE(v.assign(nullptr, 4));
        EXPECT_EQ(v.size, 4);
        for (float s : v)
            EXPECT_EQ(s, 0.0f);
        const float src[3] = {1, 2, 3};
        ASSERT_TRUE(v.assign(src, 3));
        Vector<float> copy = v;
        EXPECT_EQ(copy, v);
        EXPECT_NE(copy.data, v.data);
        // setData takes over this block without copying it, so it must come from htb_alloc: the
        // vector releases it later, and the final byte count has to balance.
        auto* block = static_cast<float*>(htb_alloc(2 * sizeof(float)));
        block[0] = 7;
        block[1] = 8;
        v.setData(block, 2);
        EXPECT_EQ(v.size, 2);
        EXPECT_EQ(v[1], 8.0f);
        Vector<float> moved = std::move(v);
        // The move hands over the pointer and empties the source, so the block is released once.
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(moved.data, block);
    }
    EXPECT_EQ(htb_currentBytes(), base) << "every vector released its block";
}
