/*
 * Checks the multi-rate filter design against NumPy and SciPy and against a model of the device.
 * The design splits a long FIR into hr taps, delayed by an HR delay, and lr taps, which act at a
 * sixteenth of the rate; the model joins both paths again. Tables, inputs and results pass to the
 * Python reference script as raw float files in a temporary folder, so the tables must be written
 * before a design is compared. Synthetic FIRs come from fixed seeds, which keeps the input of each
 * test the same on every run with the same library.
 */
#include "FakeSource.h"

#include "halvoioapi/topology/MultiRateDesign.h"
#include "halvoioapi/topology/MultiRateTables.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace halvo::topology;
using halvo::topology::test::channelWithFir;
using halvo::topology::test::FakeFirSource;

namespace {

void writeTable(const std::filesystem::path& file, const Eigen::VectorXf& table)
{
    halvo::test::writeFloats(file, std::vector<float>(table.begin(), table.end()));
}

// The script is handed only the folder, so the file names are the link between the two sides and
// have to change together.
void writeTables(const std::filesystem::path& dir)
{
    writeTable(dir / "decimationFilterSingle.f32", decimationFilterSingle());
    writeTable(dir / "decimationFilterStage.f32", decimationFilterStage());
    writeTable(dir / "bandSplitLowPass.f32", bandSplitLowPass());
    writeTable(dir / "complementHighPassSingle.f32", complementHighPassSingle());
    writeTable(dir / "complementHighPassDouble.f32", complementHighPassDouble());
}

std::vector<double> toDoubles(const Eigen::VectorXf& v)
{
    return {v.begin(), v.end()};
}

// Norm of the difference divided by the norm of the reference: {3, 4.5} against {3, 4} gives 0.5 /
// 5 = 0.1. The reference must not be all zero.
double relativeError(const Eigen::VectorXf& got, const std::vector<double>& want)
{
    EXPECT_EQ(std::size_t(got.size()), want.size());
    if (std::size_t(got.size()) != want.size()) {
        // Vectors of different length cannot be subtracted, so this returns early with a value far
        // above the 1e-5 bounds of the callers.
        return 1.0;
    }
    // A view on the memory of want, without a copy.
    const Eigen::Map<const Eigen::VectorXd> w(want.data(), Eigen::Index(want.size()));
    return (got.cast<double>() - w).norm() / w.norm();
}

// A correction FIR as the filter design makes them: a main impulse after a bulk delay, a
// short burst of high-frequency detail and slowly decaying low-frequency room modes,
// faded out at the end.
Eigen::VectorXf correctionFir(Eigen::Index n, double fs, double modeDecaySeconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    // 400 samples from n = 1600 upwards, a quarter of the length below that: 175 for n = 700. This
    // keeps the main impulse inside short FIRs.
    const Eigen::Index onset = std::min<Eigen::Index>(400, n / 4);
    Eigen::VectorXf fir = Eigen::VectorXf::Zero(n);
    fir[onset] = 1.0f;
    // Pairs of frequency in Hz and amplitude.
    const double modes[][2] = {{35.0, 0.05}, {52.0, -0.04}, {87.0, 0.03}, {140.0, 0.02}, {310.0, 0.01}};
    for (Eigen::Index k = onset; k < n; ++k) {
        const double t = double(k - onset);
        double v = 0.3 * g(rng) * std::exp(-t / 60.0);
        for (const auto& [f, a] : modes) {
            // The decay time becomes samples here: 0.004 s at 48 kHz is 192 samples, 0.2 s is
            // 9600.
            v += a * std::exp(-t / (modeDecaySeconds * fs)) * std::sin(2.0 * std::numbers::pi * f * t / fs);
        }
        // Added, not assigned, because the sample at the onset already holds the main impulse.
        fir[k] += float(v);
    }
    // The last tenth is weighted by a half cosine that starts at 1 and falls towards 0. Below ten
    // taps the fade is empty and the loop does not run.
    const Eigen::Index fade = n / 10;
    for (Eigen::Index i = 0; i < fade; ++i) {
        fir[n - fade + i] *= float(0.5 + 0.5 * std::cos(std::numbers::pi * double(i) / double(fade)));
    }
    return fir;
}

} // namespace

TEST(MultiRateTables, MeetTheirFiguresInNumpyAndScipy)
{
    halvo::test::TempDir dir;
    writeTables(dir.path());
    const auto result = halvo::test::runPython("topo_reference.py", {"tables", dir.path().string()});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
    // Two cascades have their own chain delay; any other count tried here, negative ones included,
    // gets that of the single stage.
    EXPECT_EQ(chainDelayForCascades(2), 370);
    for (int c : {0, 1, 3, -1}) {
        EXPECT_EQ(chainDelayForCascades(c), 298) << c;
    }
}

// The expected delays follow the peak index minus the HR length, not below 0 and not above 768.
// For 1024 taps a peak at 1500 gives 476, while one at 2000 would give 976 and is held at 768.
// With two equal peaks the earlier one counts, so 1300 and 1800 give 276 in either order.
TEST(MultiRateDesign, HrDelayRuleFromThePeakOfTheRunningSum)
{
    struct Case {
        std::vector<Eigen::Index> peaks; // indices holding the largest value
        Eigen::Index delayExpected;
    };
    const Case cases[]
        = {{{900}, 0}, {{1500}, 476}, {{2000}, 768}, {{1024}, 0}, {{1300, 1800}, 276}, {{1800, 1300}, 276}, {{0}, 0}};
    for (const auto& c : cases) {
        Eigen::VectorXf e = Eigen::VectorXf::Constant(4000, 0.5f);
        for (Eigen::Index p : c.peaks) {
            e[p] = 3.0f;
        }
        EXPECT_EQ(selectHrDelay(e, 1024), c.delayExpected) << c.peaks.front();
    }
    // An empty curve has no peak and yields 0.
    EXPECT_EQ(selectHrDelay(Eigen::VectorXf(), 1024), 0);
}

TEST(MultiRateDesign, SplitMatchesScipyReference)
{
    // hr, lr, the HR delay and the high-passed FIR from scipy.signal.fftconvolve and a
    // cumulative-sum running window; one FIR long enough, one shorter than 16 (L - 1) + 1
    // (zero-padded), for both cascade counts.
    struct Case {
        Eigen::Index firLength;
        std::int32_t lrTaps, hrTaps;
        int cascades;
    };
    // With 128 LR taps the minimum length is 16 * 127 + 1 = 2033, so 700 taps are padded and 3000
    // are not. With 300 it is 4785, just under the 5000 given.
    const Case cases[] = {{3000, 128, 1024, 1}, {3000, 128, 1024, 2}, {700, 128, 512, 1}, {5000, 300, 2048, 2}};
    halvo::test::TempDir dir;
    writeTables(dir.path());
    unsigned seed = 3;
    for (const auto& c : cases) {
        const Eigen::VectorXf fir = correctionFir(c.firLength, 48000.0, 0.004, seed++);
        Eigen::VectorXf hr, lr, highPassed;
        std::int32_t delay = -1;
        designMultiRateFilter(fir, c.lrTaps, c.hrTaps, hr, lr, &highPassed, c.cascades, delay);
        halvo::test::writeDoubles(dir / "fir.f64", toDoubles(fir));
        // The script receives the delay found here and judges it instead of computing its own,
        // since rounding can decide between peaks that are nearly equal.
        const auto out = halvo::test::runPython("topo_reference.py",
            {"design", (dir / "fir.f64").string(), std::to_string(c.lrTaps), std::to_string(c.hrTaps),
                std::to_string(c.cascades), dir.path().string(), dir.path().string(), std::to_string(delay)});
        const std::string what = std::to_string(c.firLength) + " taps, cascades " + std::to_string(c.cascades);
        EXPECT_EQ(out.out, "1\n") << what << ": HR delay " << delay << " is no peak of the running sum";
        // The reference files have the same names in each case and are overwritten by the next
        // run, so they are read before the loop goes on.
        EXPECT_LT(relativeError(highPassed, halvo::test::readDoubles(dir / "y1.f64")), 1e-5) << what;
        EXPECT_LT(relativeError(hr, halvo::test::readDoubles(dir / "hr.f64")), 1e-5) << what;
        EXPECT_LT(relativeError(lr, halvo::test::readDoubles(dir / "lr.f64")), 1e-5) << what;
        const Eigen::Index padded = std::max<Eigen::Index>(c.firLength, 16 * (c.lrTaps - 1) + 1);
        // High-passing lengthens the FIR by twice the chain delay, 2 * 298 = 596 or 2 * 370 = 740.
        // The 700 tap case ends up with 2033 + 596 = 2629 samples.
        EXPECT_EQ(highPassed.size(), padded + (c.cascades == 2 ? 740 : 596)) << what;
    }
}

TEST(MultiRateDesign, CascadeCountsOtherThanTwoUseTheSingleStage)
{
    const Eigen::VectorXf fir = correctionFir(2000, 48000.0, 0.004, 9);
    Eigen::VectorXf hr1, lr1, hp1;
    std::int32_t d1 = 0;
    designMultiRateFilter(fir, 64, 128, hr1, lr1, &hp1, 1, d1);
    for (int cascades : {0, 3, -2}) {
        Eigen::VectorXf hr, lr, hp;
        std::int32_t d = 0;
        designMultiRateFilter(fir, 64, 128, hr, lr, &hp, cascades, d);
        // Exact equality is right here: the same input through the same stage must give the same
        // floats.
        EXPECT_EQ(hp, hp1) << cascades;
        EXPECT_EQ(hr, hr1) << cascades;
        EXPECT_EQ(d, d1) << cascades;
    }
    Eigen::VectorXf hr, lr;
    std::int32_t d = 0;
    // Zero or negative tap counts and an empty FIR are refused with an exception, not mended.
    EXPECT_THROW(designMultiRateFilter(fir, 0, 128, hr, lr, nullptr, 1, d), std::invalid_argument);
    EXPECT_THROW(designMultiRateFilter(fir, 64, -1, hr, lr, nullptr, 1, d), std::invalid_argument);
    EXPECT_THROW(designMultiRateFilter(Eigen::VectorXf(), 64, 128, hr, lr, nullptr, 1, d), std::invalid_argument);
}

TEST(MultiRateDesign, DeviceModelReconstructsTheFir)
{
    // The model of the device, fed an impulse, must give back the FIR (lined up by the
    // model's removal of the chain delay). Measured error energies at 48 kHz: see the
    // issue note; the bound leaves a margin below the smallest of them.
    struct Case {
        int cascades;
        std::int32_t taps;
        double modeDecaySeconds;
    };
    const Case cases[] = {{1, 1024, 0.05}, {2, 1024, 0.05}, {1, 4096, 0.2}, {2, 4096, 0.2}};
    unsigned seed = 21;
    for (const auto& c : cases) {
        // L taps at a sixteenth of the rate span about 16 L samples, so the FIR is as long as the
        // LR path can cover.
        const Eigen::Index n = 16 * Eigen::Index(c.taps);
        const Eigen::VectorXf fir = correctionFir(n, 48000.0, c.modeDecaySeconds, seed++);
        Eigen::VectorXf hr, lr;
        std::int32_t delay = 0;
        designMultiRateFilter(fir, c.taps, c.taps, hr, lr, nullptr, c.cascades, delay);
        ZKFIR2::SFilterBlock record;
        // The record only points into hr and lr, so both vectors must stay alive and unresized
        // until the model has run.
        record.hrCoefficients = hr.data();
        record.hrTapCount = std::uint32_t(hr.size());
        record.lrCoefficients = lr.data();
        record.lrTapCount = std::uint32_t(lr.size());
        record.hrDelay = std::uint32_t(delay);
        Eigen::VectorXf impulse = Eigen::VectorXf::Zero(n);
        impulse[0] = 1.0f;
        const Eigen::VectorXf out = simulateMultiRateFilter(impulse, record, c.cascades);
        // The output may be longer than the FIR; only its first n samples are compared.
        ASSERT_GE(out.size(), n);
        // Error energy relative to the energy of the FIR. The bound of -50 dB is a ratio of 1e-5.
        const double errorDb = 10.0 * std::log10((out.head(n) - fir).squaredNorm() / fir.squaredNorm());
        std::printf("cascades %d, L %d: error energy %.1f dB\n", c.cascades, c.taps, errorDb);
        EXPECT_LT(errorDb, -50.0) << "cascades " << c.cascades << ", L " << c.taps;

        // The same coefficients in the other record type must give the identical output, sample
        // for sample.
        ZKFIR::SFilterBlock narrow;
        narrow.hrCoefficients = hr.data();
        narrow.hrTapCount = record.hrTapCount;
        narrow.lrCoefficients = lr.data();
        narrow.lrTapCount = record.lrTapCount;
        narrow.hrDelay = record.hrDelay;
        EXPECT_EQ(simulateMultiRateFilter(impulse, narrow, c.cascades), out) << "both layouts model alike";
    }
}

TEST(MultiRateDesign, ModelConvolutionsAgreeWithScipy)
{
    // The model's HR path alone (no LR taps): hrDelay zeros, the HR FIR, minus the chain delay.
    halvo::test::TempDir dir;
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0.0f, 1.0f);
    Eigen::VectorXf x(5000), hr(700);
    for (auto& v : x) {
        v = g(rng);
    }
    for (auto& v : hr) {
        v = g(rng);
    }
    ZKFIR::SFilterBlock record;
    record.hrCoefficients = hr.data();
    record.hrTapCount = 700;
    record.hrDelay = 500;
    const Eigen::VectorXf out = simulateMultiRateFilter(x, record, 1);
    halvo::test::writeDoubles(dir / "x.f64", toDoubles(x));
    halvo::test::writeDoubles(dir / "h.f64", toDoubles(hr));
    halvo::test::runPython("topo_reference.py",
        {"fftconvolve", (dir / "x.f64").string(), (dir / "h.f64").string(), (dir / "y.f64").string()});
    // The full convolution has 5000 + 700 - 1 = 5699 samples.
    std::vector<double> want = halvo::test::readDoubles(dir / "y.f64");
    // HR path length 500 + 5699; LR path 16 * ((5000 + 298) / 16) + 298 = 5578: the shorter.
    want.insert(want.begin(), 500, 0.0);
    // The order matters: the 500 zeros go in front first, the 6199 samples are then cut to 5578,
    // and only then is the chain delay of 298 dropped. That leaves 5280, a length relativeError
    // checks too.
    want.resize(5578);
    want.erase(want.begin(), want.begin() + 298);
    EXPECT_LT(relativeError(out, want), 1e-5);
}

// The result is the largest channel gain, at least 0, and then limited by the cap. The cap comes
// last, so a cap of -2 gives -2 even though the gains alone never go below 0. Text that is not a
// number as a whole, such as "3dB", and "nan" count as no cap, while blanks around a number are
// accepted. Without channels the result is 0.
TEST(MultiRateDesign, HeadroomAttenuation)
{
    struct Case {
        std::vector<double> gains;
        const char* cap; // nullptr: no setting
        float attenuationDb;
    };
    const Case cases[] = {{{-2.0, 4.5, 3.0}, nullptr, 4.5f}, {{-2.0, 4.5, 3.0}, "3", 3.0f},
        {{-2.0, -0.5, 0.0}, nullptr, 0.0f}, {{1.0, 4.5}, "-2", -2.0f}, {{-2.0, 4.5}, "abc", 4.5f},
        {{-2.0, 4.5}, "3dB", 4.5f}, {{-2.0, 4.5}, "nan", 4.5f}, {{-2.0, 4.5}, " 2.5 ", 2.5f}, {{}, nullptr, 0.0f}};
    for (const auto& c : cases) {
        FakeFirSource source;
        for (double gain : c.gains) {
            source.channels.push_back(channelWithFir(Eigen::VectorXf::Ones(4)));
            source.channels.back().maxGainDb = gain;
        }
        juce::PropertySet settings;
        // The key is left out entirely when there is no cap, which is a different case from a
        // value that cannot be read.
        if (c.cap != nullptr) {
            settings.setValue("MaxFilterAttenuation", c.cap);
        }
        EXPECT_FLOAT_EQ(computeHeadroomAttenuation(source, &settings), c.attenuationDb) << (c.cap ? c.cap : "-");
        // Passing no settings at all must act like settings without the key.
        if (c.cap == nullptr) {
            EXPECT_FLOAT_EQ(computeHeadroomAttenuation(source, nullptr), c.attenuationDb);
        }
    }
}
