#include "dsptoolbox/measurement/resampler.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

namespace {

std::vector<float> sine(int n, double hz, double rate, double amplitude = 0.5)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return x;
}

// Error of got against want over [from, to), in dB relative to want.
double errorDb(const float* got, const std::vector<float>& want, int from, int to)
{
    double s = 0.0, e = 0.0;
    for (int i = from; i < to; ++i) {
        s += static_cast<double>(want[i]) * want[i];
        e += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
    }
    return 10.0 * std::log10(e / s);
}

std::string exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

struct Closer {
    void operator()(ResamplerState* s) const noexcept { resamplerClose(s); }
};
using State = std::unique_ptr<ResamplerState, Closer>;

// Feeds x through the state in blocks of `block` samples (0: all at once), the last one
// flagged, each call writing at most `capacity` samples; returns everything delivered.
std::vector<float> convertInBlocks(
    ResamplerState* state, double factor, const std::vector<float>& x, int block, int capacity)
{
    const int n = static_cast<int>(x.size());
    std::vector<float> y;
    std::vector<float> buffer(static_cast<std::size_t>(capacity));
    int used = 0;
    for (;;) {
        const int size = block == 0 ? n - used : std::min(block, n - used);
        int taken = 0;
        const int got = resamplerProcess(
            state, factor, x.data() + used, size, used + size == n ? 1 : 0, &taken, buffer.data(), capacity);
        EXPECT_GE(got, 0);
        if (got < 0)
            return y;
        used += taken;
        y.insert(y.end(), buffer.begin(), buffer.begin() + got);
        if (got == 0 && used == n)
            return y;
    }
}

} // namespace

TEST(KaiserResampler, TableEqualsTheReferenceModel)
{
    halvo::test::TempDir dir;
    const int wing = 4096 * 35;
    halvo::test::runPython(
        "meas_kaiser_resampler.py", {"table", std::to_string(wing), "0.4762", "6", "4096", dir / "t.f64"});
    const auto want = halvo::test::readDoubles(dir / "t.f64");
    ASSERT_EQ(want.size(), static_cast<std::size_t>(wing));
    std::vector<double> c(wing);
    kaiserLowpassTable(c.data(), wing, 0.4762, 6.0, 4096);
    for (int i = 0; i < wing; ++i)
        ASSERT_NEAR(c[i], want[i], 1e-14) << i;
    EXPECT_EQ(c[0], 0.9524);
    EXPECT_GT(std::abs(c[wing - 1]), 0.0); // the window is not forced to zero at the end
}

// The converter against an independent numpy model of the same algorithm, for the
// callers' factors and for one-shot, block-wise and output-starved calls.
TEST(KaiserResampler, MatchesTheReferenceModel)
{
    struct Case {
        double factor;
        int block, capacity;
        int highQuality = 1;
    };
    const Case cases[] = {{48000.0 / 44100.0, 0, 1 << 20}, {48000.0 / 44100.0, 777, 333},
        {44100.0 / 48000.0, 0, 1 << 20}, {44100.0 / 48000.0, 5000, 4096}, {4.0, 0, 1 << 20}, {4.0, 513, 100},
        {0.25, 0, 1 << 20}, {0.25, 3000, 50}, {2.0, 0, 1 << 20}, {2.0, 64, 7}, {0.5, 0, 1 << 20}, {0.5, 4096, 1 << 20},
        {1.0001, 0, 1 << 20}, {1.0001, 1111, 999}, {1.0 / 1.0001, 2500, 2500}, {48000.0 / 44100.0, 700, 500, 0},
        {0.25, 0, 1 << 20, 0}}; // the last two with 11 crossings
    const auto x = meas_test::noise(12000, 25, 0.5f);
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "x.f32", x);
    std::vector<std::string> args {"convert", dir / "x.f32"};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        args.insert(args.end(),
            {std::to_string(cases[i].highQuality), exact(cases[i].factor), std::to_string(cases[i].block),
                std::to_string(cases[i].capacity), dir / ("y" + std::to_string(i) + ".f32")});
    halvo::test::runPython("meas_kaiser_resampler.py", args);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", block " << c.block << ", room " << c.capacity
                                        << ", high quality " << c.highQuality);
        const auto want = halvo::test::readFloats(dir / ("y" + std::to_string(i) + ".f32"));
        State state(resamplerOpen(c.highQuality, c.factor, c.factor));
        ASSERT_NE(state, nullptr);
        const auto got = convertInBlocks(state.get(), c.factor, x, c.block, c.capacity);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_NEAR(static_cast<double>(got.size()), std::ceil(12000 * c.factor), 1.0);
        for (std::size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR(got[k], want[k], 1e-6f) << k;
    }
}

// How the input is split into blocks moves the converter's running position by rounding
// only: dyadic factors keep exact positions and agree bit for bit. For other factors a
// position that falls on the edge of a table entry may pick its neighbour (1/4096 of a
// sample away), which changes that sample by at most one table step of the filter (about
// 1e-3 for this signal), and the end padding reaches one sample further or not.
TEST(KaiserResampler, BlockSplittingKeepsTheOutput)
{
    const auto x = meas_test::noise(20000, 26, 0.5f);
    for (double factor : {4.0, 0.25, 2.0, 0.5, 1.0001, 48000.0 / 44100.0, 44100.0 / 48000.0}) {
        SCOPED_TRACE(factor);
        const bool dyadic = factor == 4.0 || factor == 0.25 || factor == 2.0 || factor == 0.5;
        State whole(resamplerOpen(1, factor, factor));
        const auto oneShot = convertInBlocks(whole.get(), factor, x, 0, 1 << 20);
        for (auto [block, capacity] : {std::pair {1, 1}, {777, 333}, {4096, 4096}, {10007, 64}}) {
            State state(resamplerOpen(1, factor, factor));
            const auto split = convertInBlocks(state.get(), factor, x, block, capacity);
            if (dyadic) {
                EXPECT_EQ(split, oneShot) << block;
                continue;
            }
            ASSERT_NEAR(static_cast<double>(split.size()), static_cast<double>(oneShot.size()), 1.0) << block;
            for (std::size_t k = 0; k < std::min(split.size(), oneShot.size()); ++k)
                ASSERT_NEAR(split[k], oneShot[k], 2e-3f) << block << " " << k;
        }
    }
}

// A sine converted lands on the same sine at the new rate, to well below -60 dB up to 0.43
// of the lower rate. Factors with exact binary positions (2, 1/2) use only a few table
// phases and do better; the others are held near -70 dB by the un-interpolated table.
TEST(KaiserResampler, SineLandsOnTheSineAtTheNewRate)
{
    struct Case {
        int inRate, outRate;
        double hz, maxErrorDb;
    };
    const Case cases[] = {{44100, 48000, 1000, -68}, {44100, 48000, 15000, -68}, {48000, 44100, 1000, -68},
        {48000, 44100, 19000, -68}, {48000, 96000, 1000, -90}, {96000, 48000, 1000, -90}, {88200, 44100, 9000, -75},
        {48000, 192000, 20000, -68}, {192000, 48000, 7000, -75}, {48000, 48005, 1000, -68}};
    for (const Case& c : cases) {
        const int n = c.inRate / 2;
        auto x = sine(n, c.hz, c.inRate);
        float* in = x.data();
        int length = n;
        const double factor = static_cast<double>(c.outRate) / c.inRate;
        const int outLength = static_cast<int>(std::ceil(n * factor));
        float* out = nullptr;
        ASSERT_EQ(resampl(&in, &length, factor, &out, outLength), OK);
        Block owner(out);
        // Away from the ends, where the converter reads the zeros before and after the signal.
        const int edge = static_cast<int>(200 * std::max(1.0, factor));
        EXPECT_LT(errorDb(out, sine(outLength, c.hz, c.outRate), edge, outLength - edge), c.maxErrorDb)
            << c.inRate << " -> " << c.outRate << " at " << c.hz << " Hz";
    }
}

// At factor 1 the converter still filters: an impulse comes out as the filter itself,
// the windowed sinc sampled at whole samples (35 taps each side, the last one dropped).
TEST(KaiserResampler, FactorOneGivesTheWindowedSinc)
{
    const int n = 400, at = 200;
    std::vector<float> x(n, 0.0f);
    x[at] = 1.0f;
    float* in = x.data();
    int length = n;
    float* out = nullptr;
    ASSERT_EQ(resampl(&in, &length, 1.0, &out, n), OK);
    Block owner(out);
    const double i0Beta = std::cyl_bessel_i(0.0, 6.0);
    for (int k = -40; k <= 40; ++k) {
        const int i = std::abs(k) * 4096; // table entry of a tap a whole sample away
        double want = 0.9524;
        if (k != 0) {
            const double t = std::numbers::pi * i / 4096.0;
            const double r = i / (4096.0 * 35 - 1);
            want = std::abs(k) >= 35 ? 0.0
                                     : std::sin(2.0 * t * 0.4762) / t
                    * std::cyl_bessel_i(0.0, 6.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        }
        EXPECT_NEAR(out[at + k], want, 1e-7) << k;
    }
}

TEST(Resampl, UpByFourAndBackReproducesTheBand)
{
    // A sum of sines up to 19.2 kHz at 48 kHz: below the converter's pass-band edge.
    const int n = 8000;
    std::vector<float> x(n, 0.0f);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    for (int k = 1; k <= 40; ++k) {
        const double hz = k * 480.0;
        const double ph = phase(rng);
        for (int i = 0; i < n; ++i)
            x[i] += static_cast<float>(0.05 * std::sin(2.0 * std::numbers::pi * hz * i / 48000.0 + ph));
    }
    float* in = x.data();
    int length = n;
    float* up = nullptr;
    ASSERT_EQ(resampl(&in, &length, 4.0, &up, 4 * n), OK);
    Block upOwner(up);
    int upLength = 4 * n;
    float* back = nullptr;
    ASSERT_EQ(resampl(&up, &upLength, 0.25, &back, n), OK);
    Block backOwner(back);
    EXPECT_LT(errorDb(back, x, 200, n - 200), -60.0);
}

TEST(Resampl, OutputLengthCutsOrPadsWithZeros)
{
    const auto x = meas_test::noise(1000, 23);
    float* in = const_cast<float*>(x.data());
    int length = 1000;
    float* longer = nullptr;
    ASSERT_EQ(resampl(&in, &length, 1.5, &longer, 2000), OK);
    Block longOwner(longer);
    for (int i = 1500; i < 2000; ++i)
        ASSERT_EQ(longer[i], 0.0f) << i;

    // The same conversion through the reference model.
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "x.f32", x);
    halvo::test::runPython("meas_kaiser_resampler.py", {"resampl", dir / "x.f32", "1.5", "2000", dir / "y.f32"});
    const auto want = halvo::test::readFloats(dir / "y.f32");
    ASSERT_EQ(want.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR(longer[i], want[i], 1e-6f) << i;

    std::vector<float> shorter(700, 9.0f);
    float* given = shorter.data();
    ASSERT_EQ(resampl(&in, &length, 1.5, &given, 700), OK);
    EXPECT_EQ(given, shorter.data());
    EXPECT_EQ(shorter, std::vector<float>(longer, longer + 700));

    // In place: the block is replaced and the length follows the output.
    float* own = meas_test::htbCopy(x);
    int ownLength = 1000;
    ASSERT_EQ(resampl(&own, &ownLength, 1.5, &own, 1600), OK);
    Block ownOwner(own);
    EXPECT_EQ(ownLength, 1600);
    EXPECT_EQ(std::vector<float>(own, own + 1500), std::vector<float>(longer, longer + 1500));
    EXPECT_EQ(own[1599], 0.0f);
}

TEST(Resampl, RejectsBadArgumentsAndReportsFailures)
{
    auto x = meas_test::noise(200, 24);
    float* in = x.data();
    float* out = nullptr;
    int n99 = 99;
    EXPECT_EQ(resampl(&in, &n99, 2.0, &out, 198), RESAMPL_INVALID_INPUT);
    int n = 200;
    EXPECT_EQ(resampl(&in, &n, 0.009, &out, 10), RESAMPL_INVALID_INPUT);
    EXPECT_EQ(resampl(&in, &n, std::nan(""), &out, 10), RESAMPL_INVALID_INPUT);
    EXPECT_EQ(resampl(&in, &n, 2.0, &out, 0), RESAMPL_INVALID_INPUT);
    EXPECT_EQ(resampl(&in, &n, 100.5, &out, 20100), RESAMPL_OPEN_MEM_ALLOC_ERR); // beyond the converter
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(resampl(&in, &n, 0.01, &out, 2), OK); // the lowest factor still converts
    Block owner(out);
    out = nullptr;

    halvotoolbox::detail::setPlatformAllocForTesting([](std::uint64_t) -> void* { return nullptr; });
    const ERR_CODE code = resampl(&in, &n, 2.0, &out, 400);
    halvotoolbox::detail::setPlatformAllocForTesting(nullptr);
    EXPECT_EQ(code, RESAMPL_MEM_ALLOC_ERR);
    EXPECT_EQ(out, nullptr);
}

// Factors outside 0.01 ... 100 are refused at once: a tiny factor would size the history
// by its reciprocal and never finish.
TEST(ResamplerState, OpensOnlyForTheAcceptedFactors)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const std::pair<double, double> refused[] = {{0.0, 1.0}, {-1.0, 1.0}, {1e-300, 1.0}, {1e-12, 1e-12}, {0.0099, 1.0},
        {1.0, 100.01}, {1.0, inf}, {nan, 1.0}, {1.0, nan}, {2.0, 1.0}};
    for (auto [lo, hi] : refused)
        EXPECT_EQ(resamplerOpen(1, lo, hi), nullptr) << lo << " " << hi;
    // reach = (int)((crossings + 1)/2 * max(1, 1/factor) + 10) over both ends of the range.
    const struct {
        int high;
        double lo, hi;
        int reach;
    } accepted[] = {{1, 1.0, 1.0, 46}, {1, 0.25, 4.0, 154}, {0, 0.5, 2.0, 22}, {1, 0.01, 100.0, 3610}};
    for (const auto& a : accepted) {
        State s(resamplerOpen(a.high, a.lo, a.hi));
        ASSERT_NE(s, nullptr) << a.lo << " " << a.hi;
        EXPECT_EQ(resamplerFilterWidth(s.get()), a.reach) << a.lo << " " << a.hi;
    }
    EXPECT_EQ(resamplerFilterWidth(nullptr), -1);
    resamplerClose(nullptr);
    EXPECT_EQ(resamplerClone(nullptr), nullptr);
}

// A range state takes any factor of its range per call and refuses the others; a clone
// made mid-stream continues exactly as the original does.
TEST(ResamplerState, RangeFactorsAndClones)
{
    const auto x = sine(20000, 1000.0, 48000.0);
    State state(resamplerOpen(1, 0.5, 2.0));
    ASSERT_NE(state, nullptr);
    std::vector<float> out(100);
    int taken = -1;
    EXPECT_EQ(resamplerProcess(state.get(), 2.5, x.data(), 100, 0, &taken, out.data(), 100), -1);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(resamplerProcess(state.get(), std::nan(""), x.data(), 100, 0, &taken, out.data(), 100), -1);
    EXPECT_EQ(resamplerProcess(state.get(), 1.5, nullptr, 100, 0, &taken, out.data(), 100), -1);
    EXPECT_EQ(resamplerProcess(state.get(), 1.5, x.data(), 100, 0, nullptr, out.data(), 100), -1);

    const int half = 10000;
    std::vector<float> first(40000);
    ASSERT_GE(resamplerProcess(state.get(), 1.5, x.data(), half, 0, &taken, first.data(), 40000), 0);
    ASSERT_EQ(taken, half);
    State clone(resamplerClone(state.get()));
    ASSERT_NE(clone, nullptr);
    std::vector<float> rest(x.begin() + half, x.end());
    const auto a = convertInBlocks(state.get(), 1.5, rest, 0, 40000);
    const auto b = convertInBlocks(clone.get(), 1.5, rest, 0, 40000);
    EXPECT_EQ(a, b);
    EXPECT_GT(a.size(), 14000u);
}
