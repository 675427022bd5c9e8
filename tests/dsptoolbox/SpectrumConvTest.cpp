/*
 * Tests spectrum helpers: conversion to a logarithmic frequency axis, level normalisation, soft
 * clipping, averaging of strong bins and change of sample rate. Where no closed form is used, a
 * Python script writes both the input and the reference into a temporary directory, so the C++
 * side reads the same data the reference was made from. Arrays returned through a null pointer go
 * into HtbPtr, whereas the normaliser and the soft clipper change the caller's data in place. The
 * tests end with arguments just past a limit or out of order, which must give the function's own
 * error code.
 */
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/spectrum_conv.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace halvotoolbox;

using halvo::test::readDoubles;
using halvo::test::readFloats;
using halvo::test::runPython;
using halvo::test::TempDir;

namespace {
// Gives arrays from the toolbox back through htb_free; the default deleter of unique_ptr would
// call delete[] on memory that did not come from new[].
struct HtbFree {
    void operator()(void* p) const { htb_free(p); }
};
template <typename T> using HtbPtr = std::unique_ptr<T[], HtbFree>;
} // namespace

TEST(SpectrumConv, LogBase2)
{
    EXPECT_DOUBLE_EQ(logBase2(1024.0), 10.0);
    EXPECT_DOUBLE_EQ(logBase2(0.125), -3.0);
}

TEST(SpectrumConv, LinSpec2LogSpecMatchesScipyPchip)
{
    TempDir dir;
    runPython("tba_spectrum.py", {"linlog", dir.path().string()});
    const auto spec = readFloats(dir / "spec");
    const auto ref = readDoubles(dir / "ref");
    ASSERT_EQ(spec.size(), 1025u);
    // Passed by address as the wanted number of points, and checked after the call to be still
    // 1024.
    int points = 1024;
    double* raw = nullptr;
    ASSERT_EQ(linSpec2LogSpec(spec.data(), 1025, &raw, &points, 48000), OK);
    HtbPtr<double> out(raw);
    EXPECT_EQ(points, 1024);
    for (int i = 0; i < points; ++i)
        ASSERT_NEAR(out[i], ref[i], 1e-9) << i;
    EXPECT_NEAR(out[1023], spec[1024], 1e-9); // the last point is 24 kHz

    double* none = nullptr;
    // One argument is wrong at a time: points still holds 1024 for the first two calls and drops
    // to 63 for the last.
    EXPECT_EQ(linSpec2LogSpec(spec.data(), 63, &none, &points, 48000), LINSPEC2LOGSPEC_INVALID_INPUT);
    EXPECT_EQ(linSpec2LogSpec(spec.data(), 1025, &none, &points, 32000), LINSPEC2LOGSPEC_INVALID_INPUT);
    points = 63;
    EXPECT_EQ(linSpec2LogSpec(spec.data(), 1025, &none, &points, 48000), LINSPEC2LOGSPEC_INVALID_INPUT);
    EXPECT_EQ(none, nullptr);
}

TEST(SpectrumConv, PwrNormalizeLogMatchesNumpyAndFlatSpectrum)
{
    // A scaled impulse has a flat power spectrum at 20·log10(A) dB: the divisor is A.
    std::vector<float> imp(4800, 0.0f);
    // The position of the impulse affects phase only, so the spectrum is flat at 3.7 and the
    // chosen band does not matter.
    imp[10] = 3.7f;
    float divisor = 0.0f;
    ASSERT_EQ(pwrNormalizeLog(imp.data(), 4800, 20.0f, 20000.0f, 48000, &divisor), OK);
    EXPECT_NEAR(divisor, 3.7f, 3.7e-5);
    EXPECT_NEAR(imp[10], 1.0f, 1e-5);

    TempDir dir;
    runPython("tba_spectrum.py", {"pwrnorm", dir.path().string()});
    const auto sig = readFloats(dir / "sig");
    const auto ref = readDoubles(dir / "ref");
    ASSERT_EQ(ref.size(), 2u);
    const float bands[2][2] = {{16.0f, 250.0f}, {20.0f, 20000.0f}};
    for (int b = 0; b < 2; ++b) {
        // The call scales its input in place, so each band needs a fresh copy of the signal.
        std::vector<float> s = sig;
        ASSERT_EQ(pwrNormalizeLog(s.data(), static_cast<int>(s.size()), bands[b][0], bands[b][1], 48000, &divisor), OK);
        // 0.02 dB allows the divisor to be off by about 0.23 percent.
        EXPECT_NEAR(20.0 * std::log10(divisor), 20.0 * std::log10(ref[b]), 0.02) << b; // dB
        // Multiplying by the reported divisor must restore the input, which ties the returned
        // number to the scaling really applied.
        EXPECT_NEAR(s[100] * divisor, sig[100], 1e-5 * std::fabs(sig[100]) + 1e-9);
    }

    EXPECT_EQ(pwrNormalizeLog(imp.data(), 9, 20.0f, 200.0f, 48000, &divisor), PWRNORMALIZELOG_INVALID_INPUT);
    // 24001 Hz is just above half the sample rate. The calls after it have the band limits
    // swapped, a negative lower limit and a rate of 32000.
    EXPECT_EQ(pwrNormalizeLog(imp.data(), 4800, 20.0f, 24001.0f, 48000, &divisor), PWRNORMALIZELOG_INVALID_INPUT);
    EXPECT_EQ(pwrNormalizeLog(imp.data(), 4800, 300.0f, 200.0f, 48000, &divisor), PWRNORMALIZELOG_INVALID_INPUT);
    EXPECT_EQ(pwrNormalizeLog(imp.data(), 4800, -1.0f, 200.0f, 48000, &divisor), PWRNORMALIZELOG_INVALID_INPUT);
    EXPECT_EQ(pwrNormalizeLog(imp.data(), 4800, 20.0f, 200.0f, 32000, &divisor), PWRNORMALIZELOG_INVALID_INPUT);
}

TEST(SpectrumConv, SoftClipFollowsTheCubic)
{
    // Closed form for knee 7, top 14, limit 10: p = (1/343, -8/49, 20/7, -6).
    auto cubicDb = [](double f) { return ((f / 343.0 - 8.0 / 49.0) * f + 20.0 / 7.0) * f - 6.0; };
    // As power these are 5, 10, 12, 14 and 20 dB: below the knee, two on the curve, at the top and
    // above it. The cubic leaves the knee at 7 dB with slope 1 and reaches the limit at 14 dB with
    // slope 0 (8 - 32 + 40 - 6 = 10), so the curve has no kink.
    std::vector<float> v = {std::pow(10.0f, 0.5f), 10.0f, std::pow(10.0f, 1.2f), std::pow(10.0f, 1.4f), 100.0f};
    float* p = v.data();
    ASSERT_EQ(softClipSpectrum(&p, 5, 7.0f, 14.0f, 10.0f, "pwr"), OK);
    EXPECT_EQ(v[0], std::pow(10.0f, 0.5f)); // below the knee: unchanged
    EXPECT_NEAR(10.0 * std::log10(v[1]), cubicDb(10.0), 1e-4);
    EXPECT_NEAR(10.0 * std::log10(v[1]), 9.16, 0.005);
    EXPECT_NEAR(10.0 * std::log10(v[2]), cubicDb(12.0), 1e-4);
    EXPECT_NEAR(10.0 * std::log10(v[3]), 10.0, 1e-5);
    EXPECT_NEAR(10.0 * std::log10(v[4]), 10.0, 1e-5);

    TempDir dir;
    runPython("tba_spectrum.py", {"softclip", dir.path().string()});
    const auto lev = readFloats(dir / "lev");
    struct Case {
        const char* scale;
        float knee, top, limit;
        const char* ref;
    };
    for (const Case c : {Case {"pwr", 7, 14, 10, "ref_pwr"}, Case {"lin", 15, 25, 18, "ref_lin"}}) {
        std::vector<float> x = lev;
        float* px = x.data();
        ASSERT_EQ(softClipSpectrum(&px, static_cast<int>(x.size()), c.knee, c.top, c.limit, c.scale), OK);
        const auto ref = readDoubles(dir / c.ref);
        // Comparing logarithms makes the tolerance relative: 1e-4 is 0.001 dB for power and 0.002
        // dB for linear values.
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(std::log10(x[i]), std::log10(ref[i]), 1e-4) << c.scale << " at " << i;
    }

    // The scale name must match exactly; a trailing blank, capitals or a shortened name are
    // refused.
    for (const char* scale : {"pwr ", "PWR", "li", ""})
        EXPECT_EQ(softClipSpectrum(&p, 5, 7, 14, 10, scale), SOFTCLIPSPECTRUM_INVALID_INDATA) << scale;
    EXPECT_EQ(softClipSpectrum(&p, 5, -11, 14, 10, "pwr"), SOFTCLIPSPECTRUM_INVALID_INDATA);
    // The knee may not lie above the top (15 over 14), nor, in the next call, above the limit (12
    // over 10).
    EXPECT_EQ(softClipSpectrum(&p, 5, 15, 14, 20, "pwr"), SOFTCLIPSPECTRUM_INVALID_INDATA);
    EXPECT_EQ(softClipSpectrum(&p, 5, 12, 14, 10, "pwr"), SOFTCLIPSPECTRUM_INVALID_INDATA);
    EXPECT_EQ(softClipSpectrum(&p, 0, 7, 14, 10, "pwr"), SOFTCLIPSPECTRUM_INVALID_INDATA);
    float* null = nullptr;
    EXPECT_EQ(softClipSpectrum(&null, 5, 7, 14, 10, "pwr"), SOFTCLIPSPECTRUM_INVALID_INDATA);
}

TEST(SpectrumConv, MeanOfBinsAboveLevel)
{
    std::vector<float> v = {1, 2, 3, 4, 10, 9, 8, 0.5f, 0.1f, 6};
    float mean = -1.0f;
    // The level counts as amplitude: 10 * 10^(-6/20) = 5.012. Of the ten bins 10, 9, 8 and 6 are
    // above it, so the mean is 33 / 4 = 8.25.
    ASSERT_EQ(meanOfBinsAboveXdBBelowMax(v.data(), 10, -6.0f, &mean), OK); // threshold 5.012
    EXPECT_FLOAT_EQ(mean, (10 + 9 + 8 + 6) / 4.0f);
    // At 0 dB the threshold equals the maximum and the comparison is strict, so no bin qualifies;
    // the mean must then be 0 and not a division by zero.
    ASSERT_EQ(meanOfBinsAboveXdBBelowMax(v.data(), 10, 0.0f, &mean), OK); // nothing above the maximum
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(meanOfBinsAboveXdBBelowMax(v.data(), 9, -6.0f, &mean), MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT);
    EXPECT_EQ(meanOfBinsAboveXdBBelowMax(v.data(), 10, 0.5f, &mean), MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT);
}

TEST(SpectrumConv, ChangeSpectrumSampleRate)
{
    struct Case {
        int bins, from, to, expected;
    };
    // Exact ratios keep every bin (also at the same rate); others truncate.
    const Case cases[] = {{65, 48000, 96000, 129}, {129, 96000, 48000, 65}, {31, 44100, 44100, 31},
        {8193, 44100, 88200, 16385}, {65, 44100, 48000, 70}, {65, 48000, 44100, 59}};
    for (const auto& c : cases) {
        std::vector<float> s(c.bins);
        for (int i = 0; i < c.bins; ++i)
            s[i] = static_cast<float>(i);
        // Since each input bin holds its own index, the output shows which bin it was taken from.
        // Bins keep their place, going down cuts the top off, and going up repeats the last bin.
        float* raw = nullptr;
        int outBins = 0;
        ASSERT_EQ(changeSpectrumSampleRate(s.data(), c.bins, c.from, &raw, &outBins, c.to), OK);
        HtbPtr<float> out(raw);
        ASSERT_EQ(outBins, c.expected) << c.bins << " " << c.from << "->" << c.to;
        for (int i = 0; i < outBins; ++i)
            ASSERT_EQ(out[i], static_cast<float>(std::min(i, c.bins - 1))) << i;
    }
    std::vector<float> s(64, 1.0f);
    float* raw = nullptr;
    int outBins = 0;
    // 64 bins are refused although 65 pass above. The two calls after it try a source rate of
    // 32000 and a negative count, and raw must stay null throughout.
    EXPECT_EQ(
        changeSpectrumSampleRate(s.data(), 64, 48000, &raw, &outBins, 96000), CHANGESPECTRUMSAMPLERATE_INVALID_INPUT);
    EXPECT_EQ(
        changeSpectrumSampleRate(s.data(), 63, 32000, &raw, &outBins, 96000), CHANGESPECTRUMSAMPLERATE_INVALID_INPUT);
    EXPECT_EQ(
        changeSpectrumSampleRate(s.data(), -1, 48000, &raw, &outBins, 96000), CHANGESPECTRUMSAMPLERATE_INVALID_INPUT);
    EXPECT_EQ(raw, nullptr);
}
