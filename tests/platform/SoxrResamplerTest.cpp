#include "platform/SoxrResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

using halvo::platform::SoxrResampler;

namespace {

const SoxrResampler::Filter kFilter {28.0, 0.95, 1.0};

// Converts x in one block and drains the converter.
template <typename Sample> std::vector<Sample> convertAll(SoxrResampler& converter, const std::vector<Sample>& x)
{
    std::vector<Sample> y(static_cast<std::size_t>(x.size() * converter.factor()) + 100);
    std::size_t used = 0;
    long done = converter.process(x.data(), x.size(), used, y.data(), y.size());
    EXPECT_GE(done, 0);
    EXPECT_EQ(used, x.size());
    for (long got = 1; got > 0; done += got) {
        std::size_t none = 0;
        got = converter.process(static_cast<const Sample*>(nullptr), 0, none, y.data() + done, y.size() - done);
        EXPECT_GE(got, 0);
    }
    y.resize(static_cast<std::size_t>(std::max(done, 0L)));
    return y;
}

} // namespace

// The converter is delay-free: a band-limited pulse at input sample m peaks at output
// sample m·factor; float and double samples give the same result.
TEST(SoxrResampler, OutputIsAlignedWithTheInput)
{
    for (double factor : {4.0, 0.25, 48000.0 / 44100.0, 1.0 / 1.0001}) {
        const int n = 4000;
        std::vector<float> x(n, 0.0f);
        for (int i = -40; i <= 40; ++i) // a Hann-windowed sinc at 0.2 of the rate, centred on 2000
            x[2000 + i] = static_cast<float>(
                (i == 0 ? 1.0 : std::sin(0.4 * std::numbers::pi * i) / (0.4 * std::numbers::pi * i))
                * (0.5 + 0.5 * std::cos(std::numbers::pi * i / 41.0)));
        SoxrResampler converter(factor, kFilter, SoxrResampler::Samples::Float32);
        const std::vector<float> y = convertAll(converter, x);
        EXPECT_NEAR(static_cast<double>(y.size()), n * factor, 1.0) << factor;
        int peak = 0;
        for (int i = 1; i < static_cast<int>(y.size()); ++i)
            if (y[i] > y[peak])
                peak = i;
        EXPECT_NEAR(peak, 2000 * factor, 1.0) << factor;

        SoxrResampler twin(factor, kFilter, SoxrResampler::Samples::Float64);
        const std::vector<double> yd = convertAll(twin, std::vector<double>(x.begin(), x.end()));
        ASSERT_EQ(yd.size(), y.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(yd[i], y[i], 1e-6) << factor << " " << i;
    }
}

// Factors far outside the callers' 0.1 ... 10 made libsoxr work for minutes (1e-12 never
// returned); they, and filters it cannot build, are refused at once.
TEST(SoxrResampler, RefusesFactorsAndFiltersOutsideItsRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double factor : {0.0, -1.0, 1e-300, 1e-12, 0.099, 10.01, 1e12, inf, std::nan("")})
        EXPECT_THROW(SoxrResampler(factor, kFilter, SoxrResampler::Samples::Float32), std::invalid_argument) << factor;
    for (double factor : {0.1, 10.0})
        EXPECT_NO_THROW(SoxrResampler(factor, kFilter, SoxrResampler::Samples::Float32)) << factor;
    const SoxrResampler::Filter bad[] = {{14.0, 0.95, 1.0}, {34.0, 0.95, 1.0}, {28.0, 0.0, 1.0}, {28.0, 0.95, 0.9},
        {28.0, 0.95, 1.1}, {std::nan(""), 0.95, 1.0}};
    for (const auto& filter : bad)
        EXPECT_THROW(SoxrResampler(2.0, filter, SoxrResampler::Samples::Float32), std::invalid_argument)
            << filter.precisionBits << " " << filter.passbandEnd << " " << filter.stopbandBegin;

    // Samples of the other type are refused, not reinterpreted.
    SoxrResampler converter(2.0, kFilter, SoxrResampler::Samples::Float32);
    std::vector<double> in(16, 0.0), out(64);
    std::size_t used = 99;
    EXPECT_EQ(converter.process(in.data(), in.size(), used, out.data(), out.size()), -1);
    EXPECT_EQ(used, 0u);
}
