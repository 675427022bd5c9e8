/*
 * Feeds known signals to a running level meter and to block helpers for sample data, and compares
 * the results with hand-worked values or plain loops. Meter ties the init and free calls of the
 * meter to a scope, while BruteForce recomputes RMS and peak over a window of the same length, so
 * both must get the same samples in the same order. The random tests use fixed seeds, which makes
 * a failure repeatable. Two tests change state outside their own objects, the allocation hook and
 * the SSE control register, and put it back before they end.
 */
#include "dsptoolbox/primitives/object_alloc.h"
#include "dsptoolbox/runtime/running_rms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <vector>
#include <xmmintrin.h>

using namespace halvotoolbox;

namespace {

// Owns one RunningRms for a scope. Copying is deleted because two copies would hold the same
// window pointer and the destructor would free it twice.
struct Meter {
    explicit Meter(std::uint32_t length) { runningRms_init(&m, length); }
    ~Meter() { runningRms_free(&m); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    // Taking the vector by value lets tests pass brace lists and temporaries. An empty vector
    // becomes a call with length 0, which the random test relies on.
    void feed(std::vector<float> x) { runningRms_process(&m, x.data(), static_cast<std::uint32_t>(x.size())); }
    RunningRms m;
};

// Keeps the last L samples and computes both values from scratch, the way the meter defines them.
struct BruteForce {
    // The window starts full of zeros, so the mean is over L samples from the first push on: one
    // sample of 4 with L = 8 gives sqrt(16 / 8).
    explicit BruteForce(std::size_t length) : window(length, 0.0f) { }
    void push(float x)
    {
        window.pop_front();
        // Squares are stored, rounded to float, so peak() is the root of the largest stored
        // square. The tests compare that peak with the meter's for exact equality, so changing the
        // precision here could break them.
        window.push_back(x * x);
    }
    double rms() const
    {
        // A fresh sum in double on each call carries no rounding error over from samples that have
        // already left the window.
        double sum = 0;
        for (float s : window)
            sum += s;
        return std::sqrt(sum / double(window.size()));
    }
    float peak() const
    {
        // Starting at 0 makes a silent window read 0, and a NaN square is passed over because its
        // comparison is false.
        float m = 0;
        for (float s : window)
            if (s > m)
                m = s;
        return std::sqrt(m);
    }
    std::deque<float> window;
};

// Plays an allocator that has run out of memory, for the failed-growth case in
// LengthChangesAndMissingWindow.
void* failingAlloc(std::uint64_t)
{
    return nullptr;
}

} // namespace

TEST(RunningRms, FourSampleWindowSequence)
{
    Meter meter(4);
    meter.feed({1, 1, 1, 1});
    EXPECT_FLOAT_EQ(runningRms_getRms(&meter.m), 1.0f);
    EXPECT_FLOAT_EQ(runningRms_getPeak(&meter.m), 1.0f);
    EXPECT_FLOAT_EQ(runningRms_getRmsToPeak(&meter.m), 1.0f);
    // Two ones and two zeros are left in the window: sqrt(2 / 4). The peak stays at 1 until the
    // last one has moved out.
    meter.feed({0, 0});
    EXPECT_FLOAT_EQ(runningRms_getRms(&meter.m), std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(runningRms_getPeak(&meter.m), 1.0f);
    meter.feed({0, 0});
    EXPECT_EQ(runningRms_getRms(&meter.m), 0.0f);
    EXPECT_EQ(runningRms_getPeak(&meter.m), 0.0f);
    // With RMS and peak both 0 the ratio would be 0 / 0; the meter is expected to give the fixed
    // value 1000 instead.
    EXPECT_EQ(runningRms_getRmsToPeak(&meter.m), 1000.0f);
}

// Random block sizes (empty, shorter than, equal to and longer than the window), levels
// from 1e4 down to 1e-6 and silent stretches, checked after every block.
TEST(RunningRms, MatchesBruteForceOverRandomBlocks)
{
    for (std::uint32_t length : {1u, 7u, 64u, 100u, 1000u}) {
        Meter meter(length);
        BruteForce ref(length);
        std::mt19937 rng(length);
        std::uniform_real_distribution<float> u(-1, 1);
        std::uniform_int_distribution<std::uint32_t> size(0, 2 * length + 3);
        for (int block = 0; block < 300; ++block) {
            // Blocks 40 to 59 of each run of 60 are silent. The others cycle through eleven
            // levels: block 25 has 25 % 11 = 3, so its level is 10^(4 - 3) = 10.
            const float level = (block / 20) % 3 == 2 ? 0.0f : std::pow(10.0f, float(4 - (block % 11)));
            std::vector<float> x(size(rng));
            for (auto& v : x) {
                v = level * u(rng);
                ref.push(v);
            }
            meter.feed(x);
            const double expect = ref.rms();
            // The tolerance scales with the expected value, so quiet blocks are held as tightly as
            // loud ones, and in full silence only 1e-30 remains.
            ASSERT_NEAR(runningRms_getRms(&meter.m), expect, 1e-6 * expect + 1e-30)
                << "L " << length << " block " << block;
            ASSERT_EQ(runningRms_getPeak(&meter.m), ref.peak()) << "L " << length << " block " << block;
        }
    }
}

TEST(RunningRms, LoudThenSilentReadsZeroAndNaNPassesThrough)
{
    const std::uint32_t length = 256;
    Meter meter(length);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    // 97 does not divide 256, so block borders fall at changing places in the window.
    std::vector<float> x(97);
    for (int block = 0; block < 50; ++block) { // wide dynamic range: 1e6 next to 1e-7
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = u(rng) * (i % 3 ? 1e6f : 1e-7f);
        meter.feed(x);
    }
    // Six blocks are 582 zeros, more than the 256 of the window, so no loud sample is left and the
    // readings must be exactly 0.
    for (int block = 0; block < 6; ++block)
        meter.feed(std::vector<float>(97, 0.0f));
    EXPECT_EQ(runningRms_getRms(&meter.m), 0.0f) << "running rounding must not leave a residue (or a NaN)";
    EXPECT_EQ(runningRms_getPeak(&meter.m), 0.0f);

    // A NaN or infinity in a running sum would stay there for good if samples were just added and
    // subtracted, so the meter has to get rid of it once the sample has left.
    meter.feed({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()});
    EXPECT_FALSE(std::isfinite(runningRms_getRms(&meter.m)));
    // A new reference can start from zeros here: the 582 samples that follow replace the whole
    // window in both the meter and the reference.
    BruteForce ref(length);
    for (int block = 0; block < 6; ++block) {
        for (auto& v : x) {
            v = u(rng);
            ref.push(v);
        }
        meter.feed(x);
    }
    EXPECT_NEAR(runningRms_getRms(&meter.m), ref.rms(), 1e-6) << "recovers once the bad samples left the window";
    EXPECT_EQ(runningRms_getPeak(&meter.m), ref.peak());
}

TEST(RunningRms, LengthChangesAndMissingWindow)
{
    Meter meter(8);
    meter.feed({2, 2, 2});
    runningRms_setLength(&meter.m, 4); // not longer: keeps L = 8, restarts from silence
    EXPECT_EQ(meter.m.length, 8u);
    EXPECT_EQ(runningRms_getRms(&meter.m), 0.0f);
    // One 4 in a window of 8 gives 16 / 8. Any of the earlier 2s still in the window would raise
    // this result.
    meter.feed({4});
    EXPECT_FLOAT_EQ(runningRms_getRms(&meter.m), std::sqrt(16.0f / 8));
    EXPECT_EQ(runningRms_getPeak(&meter.m), 4.0f);

    runningRms_setLength(&meter.m, 200); // grows
    EXPECT_EQ(meter.m.length, 200u);
    // 150 ones in a window of 200 leave 50 zeros, hence 150 / 200; a leftover 4 from before the
    // growth would show here.
    meter.feed(std::vector<float>(150, 1.0f));
    EXPECT_FLOAT_EQ(runningRms_getRms(&meter.m), std::sqrt(150.0f / 200));

    // The hook is set for this one call and taken out straight after, so later allocations are not
    // affected. The new length must exceed 200, since a shorter one keeps the present window and
    // would not test the failure.
    halvotoolbox::detail::setObjectAllocForTesting(failingAlloc);
    runningRms_setLength(&meter.m, 400);
    halvotoolbox::detail::setObjectAllocForTesting(nullptr);
    EXPECT_EQ(meter.m.length, 0u);
    EXPECT_EQ(meter.m.window, nullptr);
    // After the failed growth the meter has length 0 and no window; it must still accept samples
    // and read 0.
    meter.feed({5, 5});
    EXPECT_EQ(runningRms_getRms(&meter.m), 0.0f);
    EXPECT_EQ(runningRms_getPeak(&meter.m), 0.0f);

    Meter empty(0);
    empty.feed({1, 2, 3});
    EXPECT_EQ(runningRms_getRms(&empty.m), 0.0f);
    // The window is already null at this point, so both calls meet an empty meter, and the
    // destructor frees it once more at the end of the scope.
    runningRms_releaseWindow(&meter.m);
    runningRms_free(&meter.m); // twice is harmless
}

TEST(SampleBlocks, AbsMaxAndPositivePeakAgreeOnBothPaths)
{
    EXPECT_EQ(findAbsMax(std::vector<float> {-3, 2}.data(), 2), 3.0f);
    EXPECT_EQ(findAbsMax(nullptr, 0), 0.0f);
    EXPECT_EQ(findAbsMax(std::vector<float> {-1, -5, -2}.data(), 3), 5.0f);
    // The positive peak starts from 0, so a block of negative samples gives 0, not its largest
    // value of -1.
    EXPECT_EQ(findPositivePeak(std::vector<float> {-1, -5, -2}.data(), 3), 0.0f);
    // Reaching the level counts as exceeding it: |-0.75| against 0.75 is true, against 0.76 false.
    EXPECT_TRUE(exceedsAbsLevel(std::vector<float> {0.5f, -0.75f}.data(), 2, 0.75f));
    EXPECT_FALSE(exceedsAbsLevel(std::vector<float> {0.5f, -0.75f}.data(), 2, 0.76f));

    // Aligned blocks of 16 or more take the vector path, shifted ones the scalar path.
    alignas(16) float block[64];
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int trial = 0; trial < 200; ++trial) {
        for (float& v : block)
            v = u(rng);
        if (trial % 5 == 0)
            block[trial % 64] = std::numeric_limits<float>::quiet_NaN();
        // Lengths run from 16 to 62, so many blocks end with samples left over after the last
        // group of four. A NaN placed at or beyond n must have no effect.
        const std::uint32_t n = 16 + trial % 47;
        float absMax = 0, posMax = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            // The comparison is false for NaN, so the loop keeps the maximum so far. The tested
            // functions must skip NaN in the same way.
            absMax = std::abs(block[i]) > absMax ? std::abs(block[i]) : absMax;
            posMax = block[i] > posMax ? block[i] : posMax;
        }
        ASSERT_EQ(findAbsMax(block, n), absMax) << trial;
        ASSERT_EQ(findPositivePeak(block, n), posMax) << trial;
        float shifted[65];
        std::memcpy(shifted + 1, block, sizeof block);
        ASSERT_EQ(findAbsMax(shifted + 1, n), absMax) << trial;
    }
}

TEST(SampleBlocks, GainRampScaleAndChannelCopies)
{
    std::vector<float> x(4, 2.0f), y(4);
    // The gain at sample k is k / 4, so the end gain of 1 is not reached within the block: 2 *
    // 0.75 = 1.5 comes last. A following ramp can then start at exactly 1.
    applyGainRamp(0, 1, x.data(), y.data(), 4, 3, 1); // stride 1: the channel is ignored
    EXPECT_EQ(y, (std::vector<float> {0, 0.5f, 1, 1.5f}));
    std::vector<float> inter = {1, 1, 1, 1, 1, 1};
    applyGainRamp(1, 0, inter.data(), inter.data(), 3, 1, 2); // channel 1 of two, in place
    const std::vector<float> expect = {1, 1, 1, 2.0f / 3, 1, 1.0f / 3};
    for (std::size_t i = 0; i < inter.size(); ++i)
        EXPECT_NEAR(inter[i], expect[i], 1e-7) << i;
    scaleBlock(-2, x.data(), y.data(), 4);
    EXPECT_EQ(y, std::vector<float>(4, -4.0f));

    const std::int32_t src[] = {1, 2, 3, 4, 5, 6};
    std::int32_t dst[6] = {};
    // Writes just the odd slots of dst; the zeros expected in the even ones show that the other
    // channel is left alone.
    copyChannelInt32(src, dst, 3, 1, 2);
    EXPECT_EQ(std::vector<std::int32_t>(dst, dst + 6), (std::vector<std::int32_t> {0, 2, 0, 4, 0, 6}));
    std::int32_t a[3], b[3];
    std::int32_t* outs[] = {a, b};
    deinterleaveInt32(src, outs, 3, 2);
    EXPECT_EQ(std::vector<std::int32_t>(b, b + 3), (std::vector<std::int32_t> {2, 4, 6}));
    const std::int32_t* ins[] = {a, b};
    // The round trip also covers a, which has no check of its own: the values 1, 3 and 5 can reach
    // dst only through it.
    interleaveInt32(ins, dst, 3, 2);
    EXPECT_EQ(std::vector<std::int32_t>(dst, dst + 6), std::vector<std::int32_t>(src, src + 6));
}

TEST(SampleBlocks, CosineFadesFollowTheCosine)
{
    for (std::uint32_t n : {1u, 480u, 48000u}) { // long fades included: one second at 48 kHz
        std::vector<float> a(n, 1.0f), b(n, 0.0f), out(n), in(n, 1.0f), outFade(n, 1.0f);
        crossFadeCosine(a.data(), b.data(), out.data(), n, 0, 1);
        fadeInCosine(in.data(), n, 0, 1);
        fadeOutCosine(outFade.data(), n, 0, 1);
        for (std::uint32_t k = 0; k < n; ++k) {
            // g runs from 0.5 at k = 0 towards -0.5, which would come at k = n. With n = 480 and k
            // = 240 it is 0 and all three gains are 0.5; with n = 1 just the start gain is used.
            const double g = 0.5 * std::cos(M_PI * k / n);
            ASSERT_NEAR(out[k], 0.5 + g, 1e-6) << n << " " << k;
            ASSERT_NEAR(in[k], 0.5 - g, 1e-6) << n << " " << k;
            ASSERT_NEAR(outFade[k], 0.5 + g, 1e-6) << n << " " << k;
        }
    }
    std::vector<float> inter(6, 1.0f);
    fadeOutCosine(inter.data(), 2, 1, 3); // frames at 1 and 4
    EXPECT_EQ(inter, (std::vector<float> {1, 1, 1, 1, 0.5f, 1}));
    fadeInCosine(nullptr, 0, 0, 1);
}

TEST(SampleBlocks, FormatConvertersRoundSaturateAndPack)
{
    // Scaled by 32768, 0.5 becomes 16384 and the last value exactly 1. Both 1.0 and 1.5 are above
    // 32767 and saturate, -1.0 fits exactly, and NaN must become 0.
    alignas(16) const float in[8] = {0.0f, 0.5f, -1.0f, 1.0f, -0.25f, 1.5f, std::nanf(""), 3.0517578125e-05f};
    alignas(16) std::int16_t s16[8];
    EXPECT_TRUE(floatToInt16(in, s16, 8));
    EXPECT_EQ(std::vector<std::int16_t>(s16, s16 + 8),
        (std::vector<std::int16_t> {0, 16384, -32768, 32767, -8192, 32767, 0, 1}));
    EXPECT_FALSE(floatToInt16(in, s16, 7)) << "short blocks do not report saturation";
    alignas(16) std::int32_t s32[8];
    EXPECT_TRUE(floatToInt32(in, s32, 8));
    EXPECT_EQ(s32[1], 1 << 30);
    EXPECT_EQ(s32[3], INT32_MAX);
    EXPECT_EQ(s32[2], INT32_MIN);
    EXPECT_FALSE(floatToInt32(in, s32, 2));

    // Three bytes per sample, low byte first, so sample k starts at byte 3k: sample 1 (0.5) is at
    // bytes 3 to 5 and sample 3 (1.0) at 9 to 11.
    std::uint8_t p24[24];
    EXPECT_TRUE(floatToInt24(in, p24, 8));
    EXPECT_EQ(p24[3], 0x00); // 0.5 -> 0x400000 little-endian
    EXPECT_EQ(p24[4], 0x00);
    EXPECT_EQ(p24[5], 0x40);
    EXPECT_EQ(p24[9], 0xFF); // 1.0 saturates to 0x7FFFFF
    EXPECT_EQ(p24[11], 0x7F);
    float back[8];
    EXPECT_FALSE(int24ToFloat(p24, back, 8));
    EXPECT_EQ(back[1], 0.5f);
    EXPECT_EQ(back[2], -1.0f);
    EXPECT_EQ(back[4], -0.25f);
    EXPECT_TRUE(floatToInt20In24(in, p24, 8));
    EXPECT_EQ(p24[9], 0xF0) << "lowest four bits cleared";
    EXPECT_FALSE(int20In24ToFloat(p24, back, 8));
    EXPECT_EQ(back[3], float(0x7FFFF0) / 8388608.0f);

    EXPECT_FALSE(int16ToFloat(s16, back, 8));
    EXPECT_EQ(back[1], 0.5f);
    EXPECT_EQ(back[2], -1.0f);
    EXPECT_FALSE(int32ToFloat(s32, back, 8));
    EXPECT_EQ(back[1], 0.5f);
    // The converters to float return true when the input block is all zeros, and false for the
    // blocks with signal above.
    const std::int16_t zeros16[3] = {};
    const std::int32_t zeros32[3] = {};
    const std::uint8_t zeros24[9] = {};
    EXPECT_TRUE(int16ToFloat(zeros16, back, 3));
    EXPECT_TRUE(int32ToFloat(zeros32, back, 3));
    EXPECT_TRUE(int24ToFloat(zeros24, back, 3));
}

TEST(SampleBlocks, MixSoftClipAndFlushToZero)
{
    const float in[] = {1, 10, 100, 2, 20, 200}; // two frames, three channels
    float out[6] = {9, 9, 9, 9, 9, 9};
    const std::uint32_t masks[] = {0b101, 0b1000, 0b010}; // bit 3 is beyond the input channels
    // Output channel i sums the input channels whose bits are set in masks[i]. In frame 1 that
    // gives 2 + 200 = 202, nothing, and 20. Frame 0 is not mixed but must be cleared, so the 9s
    // may not survive.
    mixChannelsByMask(in, out, 1, 2, 3, 3, masks);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float> {0, 0, 0, 202, 0, 20}));

    const float x[] = {0.5f, -0.5f, 2.0f, -4.0f};
    float y[4];
    // Above the knee of 0.5 the expected values follow 1 - 0.25 / |x| with the sign kept: 2 gives
    // 0.875 and -4 gives -0.9375. A sample exactly on the knee is unchanged and does not count as
    // clipped, so the call on the first two returns false.
    EXPECT_TRUE(softClip(x, y, 4, 0.5f));
    EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float> {0.5f, -0.5f, 0.875f, -0.9375f}));
    EXPECT_FALSE(softClip(x, y, 2, 0.5f));

    // The control register belongs to the thread, so it is saved for the tests that follow.
    // Clearing the bit first makes sure the first call has something to switch on; the second
    // finds it set and returns false.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved & ~_MM_FLUSH_ZERO_ON);
    EXPECT_TRUE(enableFlushToZero());
    EXPECT_FALSE(enableFlushToZero());
    _mm_setcsr(saved);
}
