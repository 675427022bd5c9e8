/*
 * Checks the real and complex Fourier transforms against a slow reference sum, then the plan cache
 * and the aligned allocator. The transforms are unscaled in both directions, so forward followed
 * by inverse gives n times the input, and the tests divide by n or expect that factor. The typed
 * tests run once for float and once for double, each with its own tolerance. The cache tests
 * compare fftPlanCount() with a value read earlier in the same test, because plans made by other
 * tests in the process may already be counted.
 */
#include "platform/Fft.h"
#include "platform/AlignedAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace halvo::platform;

namespace {

// Slow reference DFT in long double: X[k] = sum x[n] exp(sign * 2πi kn/N).
template <typename T>
std::vector<std::complex<long double>> referenceDft(const std::vector<std::complex<T>>& x, int sign)
{
    // The cost grows with the square of n, so the lengths tested against it stay small.
    const std::size_t n = x.size();
    std::vector<std::complex<long double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> acc = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing k * j modulo n keeps the angle within one turn, where it loses less
            // precision. For n = 1029 and k = j = 1028 the product 1056784 reduces to 1, the same
            // point on the circle.
            const long double ang
                = sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * j) % n) / n;
            acc += std::complex<long double>(x[j].real(), x[j].imag()) * std::polar(1.0L, ang);
        }
        out[k] = acc;
    }
    return out;
}

// The seed is fixed by the caller, so a failing case repeats with the same samples on the same
// library.
template <typename T> std::vector<T> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<T> d(-1, 1);
    std::vector<T> v(static_cast<std::size_t>(n));
    for (auto& s : v)
        s = d(rng);
    return v;
}

} // namespace

template <typename T> class RealFftTest : public ::testing::Test {
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealFftTest, Precisions);

TYPED_TEST(RealFftTest, CosineLandsInItsBinsUnscaled)
{
    using T = TypeParam;
    const int n = 96; // not a power of two: the toolbox asks for 2^a 3^b 5^c 7^d 11^e lengths
    std::vector<T> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<T>(std::cos(2.0 * std::numbers::pi * 5.0 * i / n));
    // A real signal's spectrum is mirrored, so only bins 0 to n / 2 are stored: 49 of them for n =
    // 96.
    std::vector<std::complex<T>> X(n / 2 + 1);
    RealFft<T> fft(n);
    fft.forward(x.data(), X.data());
    const double tol = std::is_same_v<T, float> ? 1e-4 : 1e-11;
    for (int k = 0; k <= n / 2; ++k) {
        // A cosine of amplitude 1 with 5 cycles splits evenly between bin 5 and its mirror, bin
        // 91. Only bin 5 is in the stored half, and it holds n / 2 = 48.
        const double expect = (k == 5) ? n / 2.0 : 0.0;
        EXPECT_NEAR(X[k].real(), expect, tol * n) << "bin " << k;
        EXPECT_NEAR(X[k].imag(), 0.0, tol * n) << "bin " << k;
    }
}

TYPED_TEST(RealFftTest, MatchesReferenceDftAndRoundTripsForOddAndEvenLengths)
{
    using T = TypeParam;
    const double tol = std::is_same_v<T, float> ? 2e-5 : 1e-12;
    // 1 is the shortest length allowed, and 7, 77 and 1029 are odd. For those n / 2 rounds down,
    // so n = 7 has 4 bins and no bin at half the sampling rate.
    for (int n : {1, 2, 7, 8, 30, 77, 210, 1029}) {
        const auto x = noise<T>(n, 1234u + n);
        std::vector<std::complex<T>> xc(x.begin(), x.end());
        const auto ref = referenceDft(xc, -1);
        RealFft<T> fft(n);
        ASSERT_EQ(fft.numBins(), n / 2 + 1);
        std::vector<std::complex<T>> X(fft.numBins());
        fft.forward(x.data(), X.data());
        for (int k = 0; k < fft.numBins(); ++k) {
            EXPECT_NEAR(X[k].real(), static_cast<double>(ref[k].real()), tol * n) << "n=" << n << " k=" << k;
            EXPECT_NEAR(X[k].imag(), static_cast<double>(ref[k].imag()), tol * n) << "n=" << n << " k=" << k;
        }
        // Kept to show that inverse only reads its input.
        const auto bins = X;
        std::vector<T> back(n);
        fft.inverse(X.data(), back.data());
        EXPECT_EQ(X, bins) << "inverse must leave its input untouched, n=" << n;
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(back[i] / n, x[i], tol) << "n=" << n << " i=" << i;
        // This has to come last, since it may overwrite X. It still starts from the forward
        // result, because the check above found X unchanged.
        fft.inverseDestroyingInput(X.data(), back.data());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(back[i] / n, x[i], tol) << "n=" << n << " i=" << i;
    }
}

TYPED_TEST(RealFftTest, UnalignedBuffersGiveTheSameResult)
{
    using T = TypeParam;
    const int n = 256;
    const auto x = noise<T>(n, 7);
    std::vector<T> shifted(n + 1);
    std::copy(x.begin(), x.end(), shifted.begin() + 1);
    // One spare element in b, so that its 129 bins can start at index 1. Bin k of a is therefore
    // compared with b[k + 1].
    std::vector<std::complex<T>> a(n / 2 + 1), b(n / 2 + 2);
    RealFft<T> fft(n);
    fft.forward(x.data(), a.data());
    // Starting one element in moves the input by 4 bytes for float or 8 for double, and the output
    // by twice that.
    fft.forward(shifted.data() + 1, b.data() + 1);
    for (int k = 0; k <= n / 2; ++k)
        EXPECT_NEAR(std::abs(a[k] - b[k + 1]), 0.0, (std::is_same_v<T, float> ? 1e-3 : 1e-10));
}

TYPED_TEST(RealFftTest, ComplexForwardAndInverseMatchReferenceInAndOutOfPlace)
{
    using T = TypeParam;
    const double tol = std::is_same_v<T, float> ? 2e-5 : 1e-12;
    for (int n : {1, 5, 16, 99}) {
        // Different seeds, so the real and imaginary parts are unrelated and swapping them would
        // show.
        const auto re = noise<T>(n, 11), im = noise<T>(n, 12);
        std::vector<std::complex<T>> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = {re[i], im[i]};
        ComplexFft<T> fft(n);
        // The sign of the exponent picks the direction: -1 is forward, +1 is inverse. The
        // reference is unscaled for both.
        for (int sign : {-1, +1}) {
            const auto ref = referenceDft(x, sign);
            std::vector<std::complex<T>> out(n), inPlace = x;
            if (sign < 0) {
                fft.forward(x.data(), out.data());
                fft.forward(inPlace.data(), inPlace.data());
            } else {
                fft.inverse(x.data(), out.data());
                fft.inverse(inPlace.data(), inPlace.data());
            }
            for (int k = 0; k < n; ++k) {
                EXPECT_NEAR(std::abs(std::complex<long double>(out[k].real(), out[k].imag()) - ref[k]), 0.0L, tol * n);
                // Exact equality, not a tolerance: working in place must not change the result at
                // all.
                EXPECT_EQ(out[k], inPlace[k]);
            }
        }
    }
}

TEST(FftPlanCache, PlansAreMadeOncePerLengthAndSharedAcrossThreads)
{
    // Makes the plan for this length before the count is read, so the threads below should add
    // none.
    RealFft<float> first(4410);
    const std::size_t before = fftPlanCount();
    std::vector<std::thread> threads;
    std::vector<double> sums(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &sums] {
            RealFft<float> fft(4410); // cached: no new plan
            std::vector<float> x(4410, 1.0f);
            std::vector<std::complex<float>> X(fft.numBins());
            for (int r = 0; r < 50; ++r)
                fft.forward(x.data(), X.data());
            // Each thread writes only its own element, and the sums are read after the joins, so
            // no lock is needed. Bin 0 is the plain sum of the input, here 4410 ones.
            sums[t] = X[0].real();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(fftPlanCount(), before);
    for (double s : sums)
        EXPECT_DOUBLE_EQ(s, 4410.0);
}

// A transform plans only what it runs: the forward plan for aligned buffers at
// construction, each other direction or alignment when first used, and threads that
// first use the same missing plan at once make it once.
TEST(FftPlanCache, PlansAreMadeWhenFirstNeededAndOnceUnderARace)
{
    constexpr int n = 3001; // a length no other test uses
    const std::size_t before = fftPlanCount();
    RealFft<double> fft(n);
    EXPECT_EQ(fftPlanCount(), before + 1);
    // One element more than the transform needs, so that in + 1 below still has n samples behind
    // it.
    auto* in = static_cast<double*>(alignedAlloc(sizeof(double) * (n + 1)));
    auto* bins = static_cast<std::complex<double>*>(alignedAlloc(sizeof(std::complex<double>) * fft.numBins()));
    std::fill(in, in + n + 1, 1.0);
    fft.forward(in, bins);
    EXPECT_EQ(fftPlanCount(), before + 1) << "the aligned forward plan exists";
    EXPECT_DOUBLE_EQ(bins[0].real(), n);

    // All eight threads share one transform object and one input. The first inverse calls may
    // overlap, and they must still add a single plan. The bins are those of a constant 1, so each
    // output sample is n.
    std::vector<std::thread> threads;
    std::vector<double> first(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<double> out(n);
            fft.inverse(bins, out.data());
            first[t] = out[0];
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(fftPlanCount(), before + 2) << "one inverse plan for all threads";
    for (double v : first)
        EXPECT_NEAR(v, n, 1e-9 * n);
    fft.forward(in + 1, bins); // a buffer off FFTW's alignment takes the unaligned plan
    EXPECT_EQ(fftPlanCount(), before + 3);
    EXPECT_DOUBLE_EQ(bins[0].real(), n);
    alignedFree(in);
    alignedFree(bins);
}

TEST(FftPlanCache, RejectsLengthsBelowOne)
{
    EXPECT_THROW(RealFft<float>(0), std::invalid_argument);
    EXPECT_THROW(ComplexFft<double>(-4), std::invalid_argument);
}

TEST(AlignedAlloc, BlocksAreAlignedAndZeroBytesIsAValidBlock)
{
    for (std::size_t align : {16u, 32u, 64u}) {
        // 100 is not a multiple of any of these alignments, so the size need not be one.
        void* p = alignedAlloc(100, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
        alignedFree(p);
    }
    // The result for zero bytes is a real pointer that must be freed like any other, so null can
    // be read as failure. Freeing null is allowed too.
    void* z = alignedAlloc(0);
    EXPECT_NE(z, nullptr);
    alignedFree(z);
    alignedFree(nullptr);
    EXPECT_EQ(alignedAlloc(16, 24), nullptr) << "alignment must be a power of two";
}
