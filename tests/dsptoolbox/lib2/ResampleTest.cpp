#include "dsptoolbox/lib2/resample.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

// Position of the largest sample, refined by a parabola through it and its neighbours.
double peakPosition(const Eigen::VectorXf& y)
{
    Eigen::Index k = 0;
    y.cwiseAbs().maxCoeff(&k);
    if (k == 0 || k + 1 >= y.size()) {
        return double(k);
    }
    const double a = y[k - 1], b = y[k], c = y[k + 1];
    return double(k) + 0.5 * (a - c) / (a - 2.0 * b + c);
}

// A tone of unit amplitude with 2000-sample raised-cosine ends, so that switching it on
// and off puts no broadband energy into the measurement.
Eigen::VectorXf taperedTone(double freqHz, double fs, int n)
{
    Eigen::VectorXf x(n);
    const int ramp = 2000;
    for (int i = 0; i < n; ++i) {
        double g = 1.0;
        if (i < ramp || i >= n - ramp) {
            const int k = i < ramp ? i : n - 1 - i;
            g = 0.5 - 0.5 * std::cos(std::numbers::pi * k / ramp);
        }
        x[i] = float(g * std::sin(2.0 * std::numbers::pi * freqHz / fs * i));
    }
    return x;
}

} // namespace

TEST(Resample, DownsamplingPassBandAndStopBand)
{
    // 96 kHz -> 48 kHz, as the network devices call it (attenuation 80 dB).
    Eigen::VectorXf impulse = Eigen::VectorXf::Zero(32768);
    impulse[16384] = 1.0f;
    const Eigen::VectorXf h = resampleSignal(impulse, 0.5, 80.0);
    ASSERT_EQ(h.size(), 16384);

    const std::vector<double> stopTones = {24500.0, 30000.0, 40000.0, 47000.0};
    std::vector<double> tones = {double(stopTones.size())};
    for (double f : stopTones) {
        const Eigen::VectorXf y = resampleSignal(taperedTone(f, 96000.0, 65536), 0.5, 80.0);
        tones.insert(tones.end(), {1.0, double(y.size())});
        tones.insert(tones.end(), y.begin(), y.end());
    }
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "h.f64", std::vector<double>(h.begin(), h.end()));
    halvo::test::writeDoubles(dir / "tones.f64", tones);
    halvo::test::runPython("lib2_resample_check.py",
        {(dir / "h.f64").string(), "48000", "21600", (dir / "tones.f64").string(), (dir / "m.f64").string()});
    const std::vector<double> m = halvo::test::readDoubles(dir / "m.f64");
    ASSERT_EQ(m.size(), 1 + stopTones.size());
    EXPECT_LT(m[0], 0.1) << "pass-band ripple to 0.45 fs";
    for (std::size_t i = 0; i < stopTones.size(); ++i) {
        EXPECT_LT(m[i + 1], -80.0) << stopTones[i] << " Hz";
    }
}

TEST(Resample, ImpulseLandsAtItsScaledPosition)
{
    struct Case {
        double ratio;
        int m;
    } cases[] = {{0.5, 3}, {0.5, 1001}, {0.5, 4097}, {2.0, 5}, {2.0, 5000}, {48000.0 / 44100.0, 7},
        {48000.0 / 44100.0, 9000}, {44100.0 / 96000.0, 12345}};
    for (const auto& c : cases) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(20000);
        x[c.m] = 1.0f;
        const Eigen::VectorXf y = resampleSignal(x, c.ratio, 80.0);
        EXPECT_EQ(y.size(), Eigen::Index(std::floor(20000 * c.ratio + 0.5)));
        EXPECT_NEAR(peakPosition(y), c.m * c.ratio, 0.5) << c.ratio << " " << c.m;
    }
}

TEST(Resample, LengthsCopiesAndBlocks)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    Eigen::VectorXf x(10000);
    for (auto& v : x) {
        v = uni(rng);
    }
    EXPECT_EQ(resampleSignal(x, 1.0, 80.0), x);
    EXPECT_EQ(resampleSignal(Eigen::VectorXf(), 0.5, 80.0).size(), 0);
    // n·ratio = 100.5 rounds up, 100.49 down.
    EXPECT_EQ(resampleSignal(Eigen::VectorXf(x.head(201)), 0.5, 80.0).size(), 101);
    EXPECT_EQ(resampleSignal(Eigen::VectorXf(x.head(100)), 1.0049, 80.0).size(), 100);
    // A short signal needs several blocks of zeros to flush the filter.
    EXPECT_EQ(resampleSignal(Eigen::VectorXf(x.head(10)), 10.0, 80.0).size(), 100);

    // Blocks through one converter, then zeros, give the whole-signal result.
    const Eigen::VectorXd xd = x.cast<double>();
    const Eigen::VectorXd whole = resampleSignal(xd, 0.75, 100.0);
    Resampler* raw = nullptr;
    ASSERT_TRUE(createResampler(&raw, 0.75, 4096, 100.0));
    std::unique_ptr<Resampler> r(raw);
    EXPECT_EQ(resampleBlock(*r, Eigen::VectorXd()).size(), 0); // an empty block does not end the stream
    std::vector<double> joined;
    for (Eigen::Index p = 0; Eigen::Index(joined.size()) < whole.size(); p += 4096) {
        const Eigen::VectorXd block = p < xd.size()
            ? Eigen::VectorXd(xd.segment(p, std::min<Eigen::Index>(4096, xd.size() - p)))
            : Eigen::VectorXd(Eigen::VectorXd::Zero(4096));
        const Eigen::VectorXd out = resampleBlock(*r, block);
        joined.insert(joined.end(), out.begin(), out.end());
    }
    joined.resize(std::size_t(whole.size()));
    EXPECT_EQ(Eigen::Map<Eigen::VectorXd>(joined.data(), whole.size()), whole);
    EXPECT_THROW(resampleBlock(*r, Eigen::VectorXd(Eigen::VectorXd::Zero(4097))), std::invalid_argument);
    // A block without data once made the converter wait for ever for it to be taken in.
    const double* out = nullptr;
    EXPECT_THROW(r->process(nullptr, 100, out), std::invalid_argument);
}

// The float form runs in float through the converter; it must give exactly what the
// double form gives for the same samples, rounded to float, in both of the converter's
// filter precisions (single up to 120 dB, double above).
TEST(Resample, FloatFormIsTheDoubleFormRoundedToFloat)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    Eigen::VectorXf x(9000);
    for (auto& v : x) {
        v = uni(rng);
    }
    for (double attenuationDb : {80.0, 150.0}) {
        for (double ratio : {0.5, 48000.0 / 44100.0, 10.0}) {
            const Eigen::VectorXf viaDouble
                = resampleSignal(Eigen::VectorXd(x.cast<double>()), ratio, attenuationDb).cast<float>();
            EXPECT_EQ(resampleSignal(x, ratio, attenuationDb), viaDouble) << attenuationDb << " dB, ratio " << ratio;
        }
    }
}

TEST(Resample, RatiosOutsideTheConverterAreRefused)
{
    const Eigen::VectorXf x = Eigen::VectorXf::Ones(100);
    const double inf = std::numeric_limits<double>::infinity();
    for (double ratio : {0.0, -1.0, -0.5, 0.099, 10.01, inf, -inf, std::nan("")}) {
        EXPECT_THROW(resampleSignal(x, ratio, 80.0), std::invalid_argument) << ratio;
        Resampler* r = reinterpret_cast<Resampler*>(0x1);
        EXPECT_FALSE(createResampler(&r, ratio, 4096, 80.0)) << ratio;
        EXPECT_EQ(r, reinterpret_cast<Resampler*>(0x1));
    }
    for (double att : {0.0, -80.0, 10.0, 500.0, std::nan("")}) {
        EXPECT_THROW(resampleSignal(x, 0.5, att), std::invalid_argument) << att;
    }
    EXPECT_FALSE(createResampler(nullptr, 0.5, 4096, 80.0));
    for (double ratio : {0.1, 10.0}) {
        Resampler* r = nullptr;
        ASSERT_TRUE(createResampler(&r, ratio, 4096, 80.0)) << ratio;
        delete r;
    }
}
