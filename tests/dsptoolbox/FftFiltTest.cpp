/*
 * Checks FFT block convolution in three ways: against a double-precision reference computed
 * outside the C++ code, against hand-worked block lengths and edge cases, and against itself,
 * since the prepared, repeatable filter must reproduce the one-shot result exactly. Noise signals
 * with fixed seeds go through temporary files to the reference and through the filter calls, and
 * the two results meet in a peak-relative error. The allocation test swaps a process-wide hook, so
 * it has to put it back before it checks anything.
 */
#include "dsptoolbox/measurement/fftfilt.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

namespace {

struct ConvCase {
    int filterLength;
    int inputLength;
};

class FftFiltAgainstNumpy : public ::testing::TestWithParam<ConvCase> { };

// Divides the largest deviation by the peak of the reference, not sample by sample, so samples
// near zero don't inflate the result: a peak of 2 and a worst deviation of 0.00001 give 5e-6. The
// first n reference values must exist and include a nonzero one.
double maxRelativeError(const float* got, const std::vector<double>& want, std::size_t n)
{
    double peak = 0.0;
    double err = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::abs(want[i]));
        err = std::max(err, std::abs(got[i] - want[i]));
    }
    return err / peak;
}

} // namespace

// Every output form against numpy.convolve in double: a new block with the full
// convolution, a caller's block truncated to the input length, and in place.
TEST_P(FftFiltAgainstNumpy, EqualsLinearConvolution)
{
    const auto c = GetParam();
    const auto x = meas_test::noise(c.inputLength, 11);
    const auto h = meas_test::noise(c.filterLength, 12, 0.1f);
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "x.f32", x);
    halvo::test::writeFloats(dir / "h.f32", h);
    meas_test::reference({"convolve", dir / "x.f32", dir / "h.f32", dir / "y.f64"});
    const auto want = halvo::test::readDoubles(dir / "y.f64");
    // Linear convolution yields input + filter - 1 samples, so 50 and 2 give 51. The comparisons
    // below index the reference up to this length.
    const int full = c.inputLength + c.filterLength - 1;
    ASSERT_EQ(static_cast<int>(want.size()), full);

    float* fresh = nullptr;
    ASSERT_EQ(fftFiltToNewBuffer(x.data(), c.inputLength, h.data(), c.filterLength, &fresh, full), OK);
    Block freshOwner(fresh);
    EXPECT_LT(maxRelativeError(fresh, want, full), 1e-5) << "filter length " << c.filterLength;

    // The fill value shows up as a large error wherever the call leaves a sample unwritten.
    std::vector<float> given(c.inputLength, 123.0f);
    float* givenPtr = given.data();
    // The parameter is a pointer to a non-const pointer, hence the cast; x is const, so this call
    // must only read it.
    float* input = const_cast<float*>(x.data());
    ASSERT_EQ(fftFilt(&input, c.inputLength, h.data(), c.filterLength, &givenPtr, c.inputLength), OK);
    EXPECT_EQ(givenPtr, given.data());
    EXPECT_LT(maxRelativeError(given.data(), want, c.inputLength), 1e-5);

    Block inPlace(meas_test::htbCopy(x));
    float* p = inPlace.get();
    // Passing the same pointer as input and output requests in-place filtering, which needs equal
    // lengths.
    ASSERT_EQ(fftFilt(&p, c.inputLength, h.data(), c.filterLength, &p, c.inputLength), OK);
    EXPECT_EQ(p, inPlace.get());
    EXPECT_LT(maxRelativeError(p, want, c.inputLength), 1e-5);
}

// Includes the shortest accepted filter and input, 2 and 50, and a filter far longer than its
// input.
INSTANTIATE_TEST_SUITE_P(FilterLengths, FftFiltAgainstNumpy,
    ::testing::Values(
        ConvCase {2, 50}, ConvCase {3, 1000}, ConvCase {101, 20000}, ConvCase {8880, 48000}, ConvCase {65536, 3000}));

TEST(FftFilt, ChoosesTheCheapestBlockLength)
{
    using halvotoolbox::detail::fftFiltBlockLength;
    EXPECT_EQ(fftFiltBlockLength(1000, 3), 16); // hop 14, 72 blocks, cost 21816
    EXPECT_EQ(fftFiltBlockLength(240000, 8880), 131072); // hop 122193, 2 blocks
    // Hop 41537 needs 6 blocks; 131072 would need 3, the same total samples but with a longer
    // transform.
    EXPECT_EQ(fftFiltBlockLength(240000, 24000), 65536);
    EXPECT_EQ(fftFiltBlockLength(50, 2), 2); // 50 blocks of cost 18 beat 17 blocks of 4 (900 vs 1003)
    EXPECT_EQ(fftFiltBlockLength(1000, 1 << 20), 0);
}

TEST(FftFilt, RejectsBadArguments)
{
    std::vector<float> x(100, 1.0f), h {1.0f, 0.0f};
    float* in = x.data();
    float* out = nullptr;
    EXPECT_EQ(fftFilt(&in, 49, h.data(), 2, &out, 49), FFTFILT_INVALID_INPUT);
    EXPECT_EQ(fftFilt(&in, 100, h.data(), 1, &out, 100), FFTFILT_INVALID_INPUT);
    EXPECT_EQ(fftFilt(&in, 100, h.data(), 2, &out, 0), FFTFILT_INVALID_INPUT);
    EXPECT_EQ(fftFilt(&in, 100, nullptr, 2, &out, 100), FFTFILT_INVALID_INPUT);
    EXPECT_EQ(fftFilt(&in, 100, h.data(), 2, &in, 99), FFTFILT_INVALID_INPUT); // in place needs equal lengths
    EXPECT_EQ(fftFiltToNewBuffer(nullptr, 100, h.data(), 2, &out, 100), FFTFILT_INVALID_INPUT);
    EXPECT_EQ(out, nullptr);

    // A filter of 2^20 taps has no block length that beats the bound: refused, not run.
    std::vector<float> longFilter(1 << 20, 0.0f);
    longFilter[0] = 1.0f;
    EXPECT_EQ(fftFiltToNewBuffer(x.data(), 100, longFilter.data(), 1 << 20, &out, 100), FFTFILT_INVALID_INPUT);
    EXPECT_EQ(out, nullptr);
}

TEST(FftFilt, IdentityFilterKeepsTheInputAndLongOutputEndsInZeros)
{
    const auto x = meas_test::noise(50, 3);
    const std::vector<float> h {1.0f, 0.0f};
    float* out = nullptr;
    ASSERT_EQ(fftFiltToNewBuffer(x.data(), 50, h.data(), 2, &out, 80), OK);
    Block owner(out);
    for (int i = 0; i < 50; ++i)
        EXPECT_NEAR(out[i], x[i], 1e-6f);
    // The full convolution has 51 samples, so exact zeros start at index 51. Index 50 is computed
    // by the transform and may hold rounding residue, so it is left out.
    for (int i = 51; i < 80; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
}

TEST(FftFilt, AllocationFailureLeavesTheOutputAlone)
{
    const auto x = meas_test::noise(1000, 4);
    const std::vector<float> h {0.5f, 0.5f, 0.25f};
    float* out = nullptr;
    halvotoolbox::detail::setPlatformAllocForTesting([](std::uint64_t) -> void* { return nullptr; });
    const ERR_CODE code = fftFiltToNewBuffer(x.data(), 1000, h.data(), 3, &out, 1000);
    // Restored before any check; an ASSERT returning earlier would leave later tests with the
    // failing allocator.
    halvotoolbox::detail::setPlatformAllocForTesting(nullptr);
    EXPECT_EQ(code, FFTFILT_MEM_ALLOC_ERR);
    EXPECT_EQ(out, nullptr);
}

// The repeated filter gives fftFilt's samples bit for bit, for several filters in turn, and
// a window gives the same samples inside it (windows that start and end inside blocks, on
// a block edge, empty) and leaves the rest of the output as it was.
TEST(RepeatedFftFilt, EqualsFftFiltAndAWindowKeepsItsSamplesAndTheRest)
{
    constexpr int n = 5000, taps = 700;
    const auto x = meas_test::noise(n, 5);
    detail::RepeatedFftFilt repeated;
    // The input is prepared once, and every run below reuses it with another filter of the same
    // length.
    ASSERT_EQ(repeated.prepare(x.data(), n, taps, n), OK);
    // Samples each block contributes: a block length of 2048 would give 2048 - 700 + 1 = 1349.
    const std::int32_t hop = detail::fftFiltBlockLength(n, taps) - taps + 1;
    ASSERT_LT(hop, n / 2) << "the input must span several blocks";
    for (int seed = 10; seed < 13; ++seed) {
        const auto h = meas_test::noise(taps, seed);
        float* want = nullptr;
        ASSERT_EQ(fftFiltToNewBuffer(x.data(), n, h.data(), taps, &want, n), OK);
        Block owner(want);
        std::vector<float> got(n, -7.0f);
        repeated.run(h.data(), got.data());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want)) << "filter " << seed;

        const std::pair<int, int> windows[] = {{0, n}, {123, 123 + 2 * hop}, {hop, 2 * hop}, {n - 10, n}, {40, 40}};
        for (const auto& [from, to] : windows) {
            // Clears the previous run's samples, so anything written outside the half-open window
            // is caught; for 40..40 everything must stay -7.
            std::fill(got.begin(), got.end(), -7.0f);
            repeated.run(h.data(), got.data(), from, to);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[i], i >= from && i < to ? want[i] : -7.0f)
                    << "window " << from << ".." << to << " at " << i;
        }
    }
}
