#include "dsptoolbox/design/butterworth.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::test::TempDir;

double power(const ButterworthFilter& filter, double f)
{
    return std::norm(filter.chainResponse(f));
}

// Bilinear Butterworth law: |H|^2 = 1 / (1 + (tan(pi f)/tan(pi fc))^(2n)), mirrored for the high-pass.
double closedForm(bool highPass, int order, double f, double fc)
{
    const double r = std::tan(std::numbers::pi * f) / std::tan(std::numbers::pi * fc);
    return 1.0 / (1.0 + std::pow(highPass ? 1.0 / r : r, 2.0 * order));
}

TEST(ButterworthTest, MatchesScipyForOrdersOneToSixteen)
{
    constexpr double fs = 48000.0;
    constexpr double lowPassHz = 18000.0;
    constexpr double highPassHz = 40.0;
    constexpr int maxOrder = 16;
    std::vector<double> freqs;
    for (int i = 0; i < 120; ++i)
        freqs.push_back(5.0 * std::pow(23990.0 / 5.0, i / 119.0));
    freqs.push_back(lowPassHz);
    freqs.push_back(highPassHz);

    TempDir dir;
    halvo::test::writeDoubles(dir / "f.bin", freqs);
    halvo::test::runPython("tgt_butter.py",
        {(dir / "f.bin").string(), (dir / "ref.bin").string(), "48000", "18000", "40", std::to_string(maxOrder)});
    const std::vector<double> ref = halvo::test::readDoubles(dir / "ref.bin");
    ASSERT_EQ(ref.size(), freqs.size() * 2 * maxOrder);

    ButterworthFilter filter;
    std::size_t k = 0;
    for (int order = 1; order <= maxOrder; ++order) {
        for (bool highPass : {false, true}) {
            if (highPass)
                filter.setupHighPass(order, fs, highPassHz);
            else
                filter.setupLowPass(order, fs, lowPassHz);
            EXPECT_EQ(filter.numSections(), (order + 1) / 2);
            const double fc = (highPass ? highPassHz : lowPassHz) / fs;
            for (double hz : freqs) {
                const double got = power(filter, hz / fs);
                EXPECT_NEAR(got, ref[k], 1e-9) << "order " << order << (highPass ? " HP " : " LP ") << hz << " Hz";
                EXPECT_NEAR(got, closedForm(highPass, order, hz / fs, fc), 1e-9);
                ++k;
            }
        }
    }
}

TEST(ButterworthTest, OrderZeroIsUnity)
{
    ButterworthFilter filter;
    filter.setupLowPass(0, 48000.0, 1000.0);
    EXPECT_EQ(filter.numSections(), 0);
    for (double f : {0.0, 0.1, 0.25, 0.5})
        EXPECT_EQ(filter.chainResponse(f), std::complex<double>(1.0, 0.0));
}

TEST(ButterworthTest, NormalisationPoints)
{
    ButterworthFilter filter;
    filter.setupLowPass(1, 1.0, 0.25);
    EXPECT_NEAR(power(filter, 0.25), 0.5, 1e-12);
    EXPECT_NEAR(power(filter, 0.0), 1.0, 1e-12);

    filter.setupHighPass(4, 48000.0, 100.0);
    EXPECT_NEAR(power(filter, 100.0 / 48000.0), 0.5, 1e-12);
    EXPECT_NEAR(std::abs(filter.chainResponse(0.5)), 1.0, 1e-12);
}

TEST(ButterworthTest, RedesignWithSameOrderFollowsNewCutoff)
{
    // The second design reuses the cached prototype and must equal a fresh design.
    ButterworthFilter reused;
    reused.setupLowPass(6, 48000.0, 500.0);
    reused.setupLowPass(6, 48000.0, 2000.0);
    ButterworthFilter fresh;
    fresh.setupLowPass(6, 48000.0, 2000.0);
    for (double f : {0.001, 0.02, 2000.0 / 48000.0, 0.3})
        EXPECT_EQ(reused.chainResponse(f), fresh.chainResponse(f));
    EXPECT_NEAR(power(reused, 2000.0 / 48000.0), 0.5, 1e-12);

    // Switching order after a design rebuilds the prototype.
    reused.setupHighPass(3, 48000.0, 2000.0);
    EXPECT_NEAR(power(reused, 0.01), closedForm(true, 3, 0.01, 2000.0 / 48000.0), 1e-12);
}

TEST(ButterworthTest, OrderAboveCapacityIsLimitedToSixteen)
{
    ButterworthFilter filter;
    filter.setupLowPass(40, 48000.0, 1000.0);
    EXPECT_EQ(filter.numSections(), ButterworthFilter::kMaxSections);
    EXPECT_NEAR(power(filter, 0.03), closedForm(false, 16, 0.03, 1000.0 / 48000.0), 1e-12);
}

} // namespace
