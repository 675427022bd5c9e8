/*
 * Tests a second-order filter section that works in place and keeps its state, and a tiny offset
 * that changes sign after each block, between calls. Results are compared with coefficients from a
 * Python script, a double-precision filter, a mirrored block or values worked out by hand. Several
 * tests copy the section's raw floats to look at coefficients, state and offset directly. Since
 * state carries over from call to call, independent passes need a reset between them or separate
 * sections.
 */
#include "dsptoolbox/runtime/hbq.h"
#include "dsptoolbox/primitives/object_alloc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace halvotoolbox;

namespace {

struct HbqDeleter {
    void operator()(Hbq* s) const { hbq_free(s); }
};
using HbqPtr = std::unique_ptr<Hbq, HbqDeleter>;

// Arguments run b0 b1 b2 a1 a2, unlike the stored order, which starts with a1 a2. If creation
// fails, the expectation is recorded and the result holds null.
HbqPtr makeSection(float b0, float b1, float b2, float a1, float a2)
{
    Hbq* s = nullptr;
    EXPECT_TRUE(hbq_init(&s, b0, b1, b2, a1, a2));
    return HbqPtr(s);
}

// The section is eight floats in a fixed order: a1 a2 b0 b1 b2 w1 w2 offset.
std::array<float, 8> fields(const Hbq* s)
{
    std::array<float, 8> f {};
    // Copying the bytes depends on the struct starting with these eight floats; reordering its
    // members breaks the tests that index the result.
    std::memcpy(f.data(), s, sizeof f);
    return f;
}

// Direct form II in double with the same offset convention, independent of the unrolled code.
std::vector<double> referenceFilter(const std::array<double, 5>& c, const std::vector<float>& x, double offset)
{
    const auto [b0, b1, b2, a1, a2] = c;
    double w1 = 0, w2 = 0;
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The offset enters the recursion rather than the output, so it passes through both the
        // feedback and the b coefficients. It keeps one sign here, which matches a single block
        // only.
        const double w = x[i] - a1 * w1 - a2 * w2 + offset;
        y[i] = b0 * w + b1 * w1 + b2 * w2;
        // w2 must take the old w1 before w1 is overwritten.
        w2 = w1;
        w1 = w;
    }
    return y;
}

void* failingAlloc(std::uint64_t)
{
    return nullptr;
}

} // namespace

TEST(Hbq, ButterworthDesignsMatchScipy)
{
    struct Case {
        double fs, fc;
    };
    // The corners run from 10 Hz at 48 kHz, where the poles crowd towards 1 and rounding matters
    // most, up to about two thirds of Nyquist (30000 of 44100 Hz).
    const std::vector<Case> cases
        = {{48000, 20}, {48000, 1000}, {44100, 80}, {96000, 15000}, {88200, 30000}, {48000, 10}};
    std::vector<double> flat;
    for (const auto& c : cases) {
        flat.push_back(c.fs);
        flat.push_back(c.fc);
    }
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "cases.f64", flat);
    halvo::test::runPython("tbb_butter2.py", {(dir / "cases.f64").string(), (dir / "out.f64").string()});
    const std::vector<double> ref = halvo::test::readDoubles(dir / "out.f64");
    // Ten doubles per case: five for the low pass, then five for the high pass.
    ASSERT_EQ(ref.size(), cases.size() * 10);

    HbqPtr s = makeSection(1, 0, 0, 0, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (int kind = 0; kind < 2; ++kind) {
            // A quality of 1/√2 makes a second-order section a Butterworth filter.
            const float q = static_cast<float>(1 / std::sqrt(2.0));
            if (kind == 0)
                hbq_designLowPass(s.get(), static_cast<float>(cases[i].fs), static_cast<float>(cases[i].fc), q);
            else
                hbq_designHighPass(s.get(), static_cast<float>(cases[i].fs), static_cast<float>(cases[i].fc), q);
            const auto f = fields(s.get());
            // For example, the high pass of case 1 starts at 1 × 10 + 1 × 5 = 15.
            const double* r = &ref[i * 10 + kind * 5]; // b0 b1 b2 a1 a2
            const double got[5] = {f[2], f[3], f[4], f[0], f[1]};
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR(got[k], r[k], 1e-6)
                    << "fs " << cases[i].fs << " fc " << cases[i].fc << " kind " << kind << " coefficient " << k;
        }
    }
}

TEST(Hbq, DesignKeepsStateAndOffsetAndNormalisedSetterDivides)
{
    HbqPtr s = makeSection(1, 0, 0, 0, 0);
    std::vector<float> x = {1, 2, 3};
    // With b0 = 1 and the other coefficients 0, the state is simply the last two inputs.
    hbq_process(s.get(), x.data(), 3); // state now 3, 2; offset negated
    hbq_designLowPass(s.get(), 48000, 1000, 0.7071f);
    auto f = fields(s.get());
    EXPECT_FLOAT_EQ(f[5], 3.0f);
    EXPECT_FLOAT_EQ(f[6], 2.0f);
    EXPECT_EQ(f[7], -1e-20f);

    // The fourth argument, 2, is the divisor: b becomes 1, 2, 3 and a1, a2 become 1/2 and -1/2.
    hbq_setNormalizedCoefficients(s.get(), 2, 4, 6, 2, 1, -1);
    f = fields(s.get());
    const std::array<float, 5> expect = {0.5f, -0.5f, 1, 2, 3}; // a1 a2 b0 b1 b2
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(f[k], expect[k]) << k;

    hbq_reset(s.get());
    f = fields(s.get());
    EXPECT_EQ(f[5], 0.0f);
    EXPECT_EQ(f[6], 0.0f);
    EXPECT_EQ(f[7], -1e-20f) << "reset keeps the offset and its sign";
}

TEST(Hbq, PassThroughAddsAlternatingOffsetPerBlock)
{
    Hbq* raw = nullptr;
    ASSERT_TRUE(hbq_initUnity(&raw));
    HbqPtr s(raw);
    std::vector<float> x(7, 0.0f);
    // Silence goes in, so the output is the offset alone: positive in this first block and
    // negative in the next, whichever direction it runs.
    hbq_process(s.get(), x.data(), 7);
    for (float v : x)
        EXPECT_EQ(v, 1e-20f);
    std::fill(x.begin(), x.end(), 0.0f);
    hbq_processReverse(s.get(), x.data(), 7);
    for (float v : x)
        EXPECT_EQ(v, -1e-20f);
    EXPECT_EQ(fields(s.get())[7], 1e-20f);
    hbq_process(s.get(), x.data(), 0); // an empty block still flips the sign
    EXPECT_EQ(fields(s.get())[7], -1e-20f);
}

TEST(Hbq, ForwardMatchesDoubleReferenceAndSplitsIntoBlocks)
{
    // The poles are a complex pair of radius √0.81 = 0.9, so the section rings but is stable.
    const std::array<double, 5> c = {0.2, -0.3, 0.1, -1.6, 0.81};
    std::mt19937 rng(7);
    std::normal_distribution<float> noise;
    std::vector<float> x(1001);
    for (auto& v : x)
        v = noise(rng);

    HbqPtr one = makeSection(0.2f, -0.3f, 0.1f, -1.6f, 0.81f);
    std::vector<float> y1 = x;
    hbq_process(one.get(), y1.data(), static_cast<std::uint32_t>(y1.size()));
    const std::vector<double> ref = referenceFilter(c, x, 1e-20);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y1[i], ref[i], 1e-4 * (1 + std::abs(ref[i]))) << i;

    // Split at several odd points: the state carries over, so the blocks join seamlessly
    // (the 1e-20 offset is far below float resolution of these samples).
    HbqPtr split = makeSection(0.2f, -0.3f, 0.1f, -1.6f, 0.81f);
    std::vector<float> y2 = x;
    // The blocks are 3, 2, 245, 1 and 750 samples long, which covers odd, even and single-sample
    // lengths.
    const std::uint32_t cuts[] = {0, 3, 5, 250, 251, 1001};
    for (std::size_t k = 0; k + 1 < std::size(cuts); ++k)
        hbq_process(split.get(), y2.data() + cuts[k], cuts[k + 1] - cuts[k]);
    EXPECT_EQ(y1, y2);
}

TEST(Hbq, ReverseIsForwardOnTheMirroredBlock)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(37);
    for (auto& v : x)
        v = u(rng);
    HbqPtr a = makeSection(0.3f, 0.2f, -0.1f, -0.5f, 0.25f);
    // A second fresh section, so that both runs start with zero state and the same offset sign.
    HbqPtr b = makeSection(0.3f, 0.2f, -0.1f, -0.5f, 0.25f);
    std::vector<float> fwd(x.rbegin(), x.rend());
    hbq_process(a.get(), fwd.data(), 37);
    std::vector<float> rev = x;
    hbq_processReverse(b.get(), rev.data(), 37);
    EXPECT_EQ(std::vector<float>(fwd.rbegin(), fwd.rend()), rev);
}

TEST(Hbq, ForwardResetReverseIsZeroPhaseWithSquaredMagnitude)
{
    HbqPtr s = makeSection(1, 0, 0, 0, 0);
    hbq_designLowPass(s.get(), 48000, 2000, 0.7071f);
    // The impulse sits in the exact middle, with 2000 samples on either side for both tails to die
    // away.
    const std::uint32_t n = 4001, mid = 2000;
    std::vector<float> x(n, 0.0f);
    x[mid] = 1.0f;
    hbq_process(s.get(), x.data(), n);
    // Without the reset, the state left by the forward pass would leak into the start of the
    // reverse pass. The second pass cancels the phase of the first and squares the magnitude.
    hbq_reset(s.get());
    hbq_processReverse(s.get(), x.data(), n);
    for (std::uint32_t k = 1; k < 1500; ++k)
        ASSERT_NEAR(x[mid + k], x[mid - k], 1e-7) << k;
    // Sum of the response is the DC gain squared (1 for a low-pass); at Nyquist it is 0.
    double dc = 0, nyq = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        dc += x[i];
        nyq += (i % 2 ? -1.0 : 1.0) * x[i];
    }
    EXPECT_NEAR(dc, 1.0, 1e-5);
    EXPECT_NEAR(nyq, 0.0, 1e-5);
    // |H|^2 at the corner of a Butterworth section is 1/2.
    const double w = 2 * M_PI * 2000 / 48000;
    double re = 0, im = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Phase is counted from the middle sample, so a symmetric response gives a purely real sum
        // equal to |H|². At the corner |H| equals the quality, and 0.7071² is about 0.5.
        re += x[i] * std::cos(w * (double(i) - mid));
        im += x[i] * std::sin(w * (double(i) - mid));
    }
    EXPECT_NEAR(re, 0.5, 1e-4);
    EXPECT_NEAR(im, 0.0, 1e-5);
}

TEST(Hbq, CreationFailureLeavesOutPointerAlone)
{
    halvotoolbox::detail::setObjectAllocForTesting(failingAlloc);
    // A made-up address that is only compared, never followed; it shows whether a failed creation
    // wrote to the pointer.
    Hbq* s = reinterpret_cast<Hbq*>(0x1234);
    EXPECT_FALSE(hbq_init(&s, 1, 0, 0, 0, 0));
    EXPECT_FALSE(hbq_initUnity(&s));
    // Restored before the checks so that later tests can create sections again.
    halvotoolbox::detail::setObjectAllocForTesting(nullptr);
    EXPECT_EQ(s, reinterpret_cast<Hbq*>(0x1234));
    hbq_free(nullptr);
}
