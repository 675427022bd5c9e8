#include "dsptoolbox/measurement/resampler.h"

#include "MeasTestSupport.h"
#include "platform/SoxrResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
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

// Signal-to-error ratio in dB of got against want over [from, to).
double snrDb(const float* got, const std::vector<float>& want, int from, int to)
{
    double s = 0.0, e = 0.0;
    for (int i = from; i < to; ++i) {
        s += static_cast<double>(want[i]) * want[i];
        e += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
    }
    return 10.0 * std::log10(s / e);
}

} // namespace

TEST(Resampl, SineFrom44100To48000MatchesTheAnalyticSine)
{
    const int n = 44100;
    auto x = sine(n, 1000.0, 44100.0);
    float* in = x.data();
    int length = n;
    float* out = nullptr;
    const double factor = 48000.0 / 44100.0;
    ASSERT_EQ(resampl(&in, &length, factor, &out, 48000), OK);
    Block owner(out);
    EXPECT_EQ(length, n);
    const auto want = sine(48000, 1000.0, 48000.0);
    // The converter is delay-free, so the sine lines up from the start; the first and last
    // few milliseconds hold the filter's edge transients.
    EXPECT_GE(snrDb(out, want, 500, 47500), 60.0);
}

TEST(Resampl, UpByFourAndBackReproducesTheBand)
{
    // Band-limited test signal: a room response convolved with noise, low-passed to
    // 0.8 of Nyquist by construction (a sum of sines below it).
    const int n = 8000;
    std::vector<float> x(n, 0.0f);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    for (int k = 1; k <= 40; ++k) {
        const double hz = k * 480.0; // up to 19.2 kHz at 48 kHz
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
    EXPECT_GE(snrDb(back, x, 200, n - 200), 60.0);
}

TEST(Resampl, FactorOneCopiesTheInputUnchanged)
{
    const auto x = meas_test::noise(5000, 22);
    float* in = const_cast<float*>(x.data());
    int length = 5000;
    float* out = nullptr;
    ASSERT_EQ(resampl(&in, &length, 1.0, &out, 5000), OK);
    Block owner(out);
    EXPECT_EQ(std::vector<float>(out, out + 5000), x);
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
    EXPECT_EQ(out, nullptr);

    halvotoolbox::detail::setPlatformAllocForTesting([](std::uint64_t) -> void* { return nullptr; });
    const ERR_CODE code = resampl(&in, &n, 2.0, &out, 400);
    halvotoolbox::detail::setPlatformAllocForTesting(nullptr);
    EXPECT_EQ(code, RESAMPL_MEM_ALLOC_ERR);
    EXPECT_EQ(out, nullptr);
}

// Block-wise conversion through the state gives the same samples as the one-shot routine.
TEST(ResamplerState, BlocksJoinToTheOneShotResult)
{
    const auto x = meas_test::noise(10000, 25);
    const double factor = 0.9999;
    float* in = const_cast<float*>(x.data());
    int length = 10000;
    float* whole = nullptr;
    const int produced = static_cast<int>(std::ceil(10000 * factor));
    ASSERT_EQ(resampl(&in, &length, factor, &whole, produced), OK);
    Block owner(whole);

    ResamplerState* state = resamplerOpen(1, factor, factor);
    ASSERT_NE(state, nullptr);
    std::vector<float> joined;
    std::vector<float> buffer(333);
    int used = 0;
    for (;;) {
        const int block = std::min(777, 10000 - used);
        int taken = 0;
        const int got = resamplerProcess(state, factor, x.data() + used, block, used + block == 10000 ? 1 : 0, &taken,
            buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GE(got, 0);
        used += taken;
        joined.insert(joined.end(), buffer.begin(), buffer.begin() + got);
        if (got == 0 && used == 10000)
            break;
    }
    int taken = 0;
    EXPECT_EQ(resamplerProcess(state, 1.5, x.data(), 10, 1, &taken, buffer.data(), 10), -1); // outside its range
    resamplerClose(state);
    ASSERT_GE(static_cast<int>(joined.size()), produced);
    for (int i = 0; i < produced; ++i)
        ASSERT_NEAR(joined[i], whole[i], 1e-6f) << i;

    EXPECT_EQ(resamplerOpen(1, 0.0, 1.0), nullptr);
    EXPECT_EQ(resamplerOpen(1, 2.0, 1.0), nullptr);
    resamplerClose(nullptr);
}

TEST(ResamplerState, RangeStateKeepsTheFactorOfItsFirstBlock)
{
    ResamplerState* state = resamplerOpen(1, 0.5, 2.0);
    ASSERT_NE(state, nullptr);
    const auto x = sine(20000, 1000.0, 48000.0);
    std::vector<float> out(40000);
    int used = 0, done = 0;
    for (;;) {
        int taken = 0;
        const int block = std::min(4096, 20000 - used);
        const int got = resamplerProcess(
            state, 1.5, x.data() + used, block, used + block == 20000 ? 1 : 0, &taken, out.data() + done, 40000 - done);
        ASSERT_GE(got, 0);
        used += taken;
        done += got;
        if (got == 0 && used == 20000)
            break;
    }
    int taken = 0;
    EXPECT_EQ(resamplerProcess(state, 1.25, x.data(), 100, 1, &taken, out.data(), 100), -1);
    resamplerClose(state);
    EXPECT_EQ(done, 30000);
    // The same 1 kHz sine at 72 kHz, aligned from the first sample.
    EXPECT_GE(snrDb(out.data(), sine(30000, 1000.0, 72000.0), 300, 29700), 60.0);
}

// The platform converter is delay-free: a band-limited pulse at input sample m peaks at
// output sample m·factor.
TEST(SoxrResampler, OutputIsAlignedWithTheInput)
{
    using halvo::platform::SoxrResampler;
    for (double factor : {4.0, 0.25, 48000.0 / 44100.0, 1.0 / 1.0001}) {
        const int n = 4000;
        std::vector<float> x(n, 0.0f);
        for (int i = -40; i <= 40; ++i) // a Hann-windowed sinc at 0.2 of the rate, centred on 2000
            x[2000 + i] = static_cast<float>(
                (i == 0 ? 1.0 : std::sin(0.4 * std::numbers::pi * i) / (0.4 * std::numbers::pi * i))
                * (0.5 + 0.5 * std::cos(std::numbers::pi * i / 41.0)));
        SoxrResampler converter(factor, SoxrResampler::Quality::VeryHigh);
        std::vector<float> y(static_cast<std::size_t>(n * factor) + 100);
        std::size_t used = 0;
        long done = converter.process(x.data(), n, used, y.data(), y.size());
        ASSERT_GE(done, 0);
        EXPECT_EQ(used, static_cast<std::size_t>(n));
        for (long got = 1; got > 0; done += got) {
            std::size_t none = 0;
            got = converter.process(nullptr, 0, none, y.data() + done, y.size() - done);
            ASSERT_GE(got, 0);
        }
        EXPECT_NEAR(done, n * factor, 1.0) << factor;
        int peak = 0;
        for (int i = 1; i < done; ++i)
            if (y[i] > y[peak])
                peak = i;
        EXPECT_NEAR(peak, 2000 * factor, 1.0) << factor;
    }
    EXPECT_THROW(SoxrResampler(0.0, SoxrResampler::Quality::High), std::invalid_argument);
    EXPECT_THROW(SoxrResampler(std::nan(""), SoxrResampler::Quality::High), std::invalid_argument);
}
