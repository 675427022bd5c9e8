/*
 * Checks the conversion of impulse responses to spectra and the fractional-octave smoothing
 * against closed forms, numpy results and a direct sum written out here. Responses and spectra go
 * to the numpy side as files in a temporary directory, and its results come back as doubles. The
 * output argument works in two ways: a null pointer makes the function supply the array, which the
 * test hands to a Block, while a non-null pointer names the caller's own buffer. A spectrum of n
 * bins belongs to a transform of 2 * (n - 1) samples.
 */
#include "dsptoolbox/measurement/spectra.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

TEST(Imp2Spectrum, UnitImpulseIsFlatInPowerMagnitudeAndDb)
{
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    for (bool power : {true, false}) {
        for (bool inDb : {false, true}) {
            float* out = nullptr;
            ASSERT_EQ(imp2Spectrum(impulse.data(), 64, &out, 33, inDb, power), OK);
            Block owner(out);
            for (int k = 0; k < 33; ++k)
                EXPECT_NEAR(out[k], inDb ? 0.0f : 1.0f, 1e-6f) << k;
        }
    }
}

// A room response longer than the transform: only its first N samples count. The power
// spectrum is checked against numpy's rfft of the truncated response.
TEST(Imp2Spectrum, MatchesNumpyAndUsesOnlyTheFirstNSamples)
{
    const int bins = 1025; // N = 2048
    const auto h = meas_test::roomResponse(48000, 4000, 20, 5);
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "h.f32", h);
    meas_test::reference({"spectrum", dir / "h.f32", "2048", dir / "p.f64"});
    const auto want = halvo::test::readDoubles(dir / "p.f64");
    ASSERT_EQ(want.size(), static_cast<std::size_t>(bins));

    // Here the pointer is not null, so the result must land in this vector, and the checks read it
    // from there.
    std::vector<float> given(bins);
    float* out = given.data();
    ASSERT_EQ(imp2Spectrum(h.data(), 4000, &out, bins, false, true), OK);
    // The tolerance is tied to the strongest bin, because the rounding error of a float transform
    // depends on the overall level. A bound relative to each bin would be too strict in deep
    // notches.
    double peak = 0;
    for (double w : want)
        peak = std::max(peak, w);
    for (int k = 0; k < bins; ++k)
        EXPECT_NEAR(given[k], want[k], 1e-5 * peak) << k;
}

TEST(Imp2Spectrum, AverageOfTwoFlatSpectra)
{
    std::vector<float> a(16, 0.0f), b(16, 0.0f);
    a[0] = 1.0f;
    // The delay of three samples changes phase only, so this response has power 3 in each bin. The
    // average is taken in power: (1 + 3) / 2 = 2, and sqrt(2) as magnitude, not the mean of the
    // magnitudes, which would be about 1.37.
    b[3] = std::sqrt(3.0f);
    const float* both[] = {a.data(), b.data()};
    for (bool power : {true, false}) {
        float* out = nullptr;
        ASSERT_EQ(impsToAvgSpectrum(both, 2, 16, &out, 9, false, power), OK);
        Block owner(out);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(out[k], power ? 2.0f : std::sqrt(2.0f), 1e-5f);
    }
}

TEST(Imp2Spectrum, RejectsBadArguments)
{
    std::vector<float> h(10, 1.0f);
    float* out = nullptr;
    EXPECT_EQ(imp2Spectrum(nullptr, 10, &out, 9, false, true), IMP2SPECTRUM_INVALID_INPUT);
    EXPECT_EQ(imp2Spectrum(h.data(), 4, &out, 9, false, true), IMP2SPECTRUM_INVALID_INPUT);
    EXPECT_EQ(imp2Spectrum(h.data(), 10, &out, 4, false, true), IMP2SPECTRUM_INVALID_INPUT);
    // The null entry comes second, so the list has to be checked beyond its first response. The
    // next call passes the same list with a count of 0.
    const float* withNull[] = {h.data(), nullptr};
    EXPECT_EQ(impsToAvgSpectrum(withNull, 2, 10, &out, 9, false, true), IMP2SPECTRUM_INVALID_INPUT);
    EXPECT_EQ(impsToAvgSpectrum(withNull, 0, 10, &out, 9, false, true), IMP2SPECTRUM_INVALID_INPUT);
    EXPECT_EQ(out, nullptr);
}

// The smoothing against a numpy implementation of its definition, at the fractions the
// system uses (1/12 for measured spectra, 1/6 for the microphone filter) and the widest.
TEST(OctMagnSmooth, MatchesNumpyDefinition)
{
    const int bins = 8193;
    auto h = meas_test::roomResponse(48000, 16384, 10, 6);
    float* power = nullptr;
    ASSERT_EQ(imp2Spectrum(h.data(), 16384, &power, bins, false, true), OK);
    Block powerOwner(power);
    const std::vector<float> spectrum(power, power + bins);
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "s.f32", spectrum);
    for (float fraction : {1.0f / 12.0f, 1.0f / 6.0f, 1.0f}) {
        meas_test::reference({"smooth", dir / "s.f32", meas_test::exact(fraction), dir / "r.f64"});
        const auto want = halvo::test::readDoubles(dir / "r.f64");
        ASSERT_EQ(want.size(), static_cast<std::size_t>(bins));
        float* out = nullptr;
        ASSERT_EQ(octMagnSmooth(spectrum.data(), bins, &out, fraction), OK);
        Block owner(out);
        int bad = 0;
        // Each miss raises bad, but the message is printed for the first four only, so a broad
        // failure does not flood the log. The check after the loop still sees the full count.
        for (int i = 0; i < bins; ++i)
            if (std::abs(out[i] - want[i]) > 1e-5 * std::abs(want[i]) && ++bad < 5)
                ADD_FAILURE() << "fraction " << fraction << " bin " << i << ": " << out[i] << " vs " << want[i];
        EXPECT_EQ(bad, 0);
    }
}

// The definition as a direct weighted sum in double, the reference for the running sums.
std::vector<double> directSmooth(const std::vector<float>& s, float fraction)
{
    const int count = static_cast<int>(s.size());
    // The width is worked out in float on purpose of matching: another precision could round d to
    // a neighbouring integer and change the weights of that bin.
    const float f = static_cast<float>(static_cast<double>(fraction) * 0.7071);
    std::vector<double> out(s.begin(), s.end());
    const int kept = std::min(static_cast<int>(3.0f / f + 1.0f + 0.5f), count);
    for (int i = kept; i < count; ++i) {
        const int d = static_cast<int>(static_cast<float>(i) * f + 0.5f);
        // An even width is lowered to the next odd one so that the window has a centre: bin 100 at
        // fraction 1/3 has d = 24, uses 23 and gets h = 11.
        const int h = ((d % 2 != 0 ? d : d - 1) - 1) / 2;
        double sum = 0.0;
        // Past the top the last bin is repeated. No clamp is needed at the bottom, because h stays
        // below i for fractions up to 1. The weights add up to (h + 1)^2, the divisor used below.
        for (int k = -h; k <= h; ++k)
            sum += (h + 1 - std::abs(k)) * static_cast<double>(s[std::min(i + k, count - 1)]);
        out[i] = sum / ((h + 1.0) * (h + 1.0));
    }
    return out;
}

// The magnitude-correction sizes (0.5 Hz bins at 48 and 96 kHz) on a power spectrum that
// spans some 120 dB: a room with deep notches above a steep roll-off. Running sums must
// not lose the quiet bins next to loud ones.
TEST(OctMagnSmooth, RunningSumsMatchTheDirectSumOverAWideRange)
{
    for (int rate : {48000, 96000}) {
        const int bins = rate + 1;
        auto h = meas_test::roomResponse(rate, 2 * rate, 10, 9);
        float* power = nullptr;
        ASSERT_EQ(imp2Spectrum(h.data(), 2 * rate, &power, bins, false, true), OK);
        Block powerOwner(power);
        std::vector<float> spectrum(power, power + bins);
        for (int i = 0; i < bins; ++i) {
            const double hz = 0.5 * i;
            // The fall is about 57 dB at 24 kHz and 93 dB at 48 kHz, the top bins for the two
            // rates.
            spectrum[i] *= static_cast<float>(1.0 / (1.0 + std::pow(hz / 8000.0, 12.0))); // -120 dB at 80 kHz
            if (i % 5000 == 17)
                spectrum[i] *= 1e-6f; // isolated deep notches
        }
        for (float fraction : {0.125f, 1.0f / 3.0f}) { // the design's and a wider one
            const std::vector<double> want = directSmooth(spectrum, fraction);
            float* out = nullptr;
            ASSERT_EQ(octMagnSmooth(spectrum.data(), bins, &out, fraction), OK);
            Block owner(out);
            double worst = 0.0;
            // The error is taken relative to each bin, so a loss of precision in a notch or in the
            // roll-off counts as much as one at the peak.
            for (int i = 0; i < bins; ++i)
                worst = std::max(worst, std::abs(out[i] - want[i]) / std::abs(want[i]));
            EXPECT_LT(worst, 1e-5) << rate << " Hz, fraction " << fraction;
        }
    }
}

TEST(OctMagnSmooth, ConstantStaysConstantAndInPlaceEqualsSeparate)
{
    std::vector<float> constant(1000, 2.5f);
    float* out = nullptr;
    ASSERT_EQ(octMagnSmooth(constant.data(), 1000, &out, 1.0f / 3.0f), OK);
    Block owner(out);
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(out[i], 2.5f, 1e-6f) << i;

    auto ramp = meas_test::noise(2000, 8);
    for (auto& v : ramp)
        v = std::abs(v);
    std::vector<float> separate(2000);
    float* sep = separate.data();
    // The separate run must come first, because the in-place run overwrites ramp. The two results
    // must be bit-identical, so smoothing may not read bins it has already replaced.
    ASSERT_EQ(octMagnSmooth(ramp.data(), 2000, &sep, 0.5f), OK);
    float* self = ramp.data();
    ASSERT_EQ(octMagnSmooth(self, 2000, &self, 0.5f), OK);
    EXPECT_EQ(self, ramp.data());
    EXPECT_EQ(separate, ramp);
}

TEST(OctMagnSmooth, RejectsBadArguments)
{
    std::vector<float> s(100, 1.0f);
    float* out = nullptr;
    // 0.04 and 1.01 are outside the accepted fractions, while 1.0 passes in the numpy test. Seven
    // bins are refused as input; eight get past that check and fail later, with a different code.
    EXPECT_EQ(octMagnSmooth(s.data(), 100, &out, 0.04f), OCTMAGNSMOOTH_INVALID_INPUT);
    EXPECT_EQ(octMagnSmooth(s.data(), 100, &out, 1.01f), OCTMAGNSMOOTH_INVALID_INPUT);
    EXPECT_EQ(octMagnSmooth(s.data(), 7, &out, 0.5f), OCTMAGNSMOOTH_INVALID_INPUT);
    EXPECT_EQ(octMagnSmooth(nullptr, 100, &out, 0.5f), OCTMAGNSMOOTH_INVALID_INPUT);
    // Too short for even one window bin: the weight table cannot be made.
    EXPECT_EQ(octMagnSmooth(s.data(), 8, &out, 0.1f), OCTMAGNSMOOTH_MEM_ALLOC_ERR);
    EXPECT_EQ(out, nullptr);
}
