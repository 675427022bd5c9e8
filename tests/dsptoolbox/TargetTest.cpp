/*
 * Checks the target curve functions: building a target power spectrum from limits and breakpoints,
 * dividing a measured spectrum by it in place, packing parameters into a float array, creating
 * preset breakpoints and finding a speaker's usable band. Synthetic speaker spectra go in, and
 * results are compared with a Python script, with formulas written out here or with each other.
 * Most spectra hold linear power on an even grid from 0 Hz to Nyquist, so their levels are 10 *
 * log10, while the band search also takes dB values. Blocks that targetParams2Spectrum and
 * packTargetParams allocate are handed to a smart pointer that calls htb_free.
 */
#include "dsptoolbox/design/target.h"
#include "dsptoolbox/design/target_curve.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/interpolation.h"

#include "TargetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::test::TempDir;
using halvotoolbox::targetBreakPointS;
using halvotoolbox::targetParamS;

// Blocks from the library's allocator have to go back through htb_free, so the default delete[] of
// unique_ptr<float[]> must not be used for them.
struct HtbFree {
    void operator()(float* p) const { htb_free(p); }
};
using HtbFloats = std::unique_ptr<float[], HtbFree>;

constexpr std::int32_t kRate = 48000;

// The last bin is exactly Nyquist, hence bins - 1 in the divisor. With 48001 bins at 48 kHz the
// bins are 0.5 Hz apart. There must be at least two bins.
double binHz(std::int32_t i, std::int32_t bins, double rate)
{
    return static_cast<double>(i) / (bins - 1) * rate / 2.0;
}

// Sets just the limits and the breakpoints. Slope switches, orders and corner frequencies keep the
// defaults of targetParamS, and tests that need them set them afterwards.
targetParamS makeTarget(float lowHz, float highHz, std::vector<targetBreakPointS> points)
{
    targetParamS t;
    t.lowLimitHz = lowHz;
    t.highLimitHz = highHz;
    t.tgtBreakPoints = std::move(points);
    return t;
}

HtbFloats targetSpectrum(const std::vector<float>& measured, const targetParamS& t, std::int32_t rate = kRate)
{
    // A null pointer asks the function to allocate the block. A non-null one would be taken as the
    // caller's own block and written to.
    float* out = nullptr;
    const ERR_CODE code
        = targetParams2Spectrum(&out, measured.data(), static_cast<std::int32_t>(measured.size()), &t, rate);
    // Ownership is taken before the code is checked, so the block is freed on a failure too. The
    // result can then be null, which is why callers test it before indexing.
    HtbFloats owned(out);
    EXPECT_EQ(code, OK);
    return owned;
}

// The stream keeps its default of six significant digits, enough for breakpoints such as 12000 Hz
// or -1 dB. A value that needs more digits would reach the reference rounded.
std::string pointsJson(const targetParamS& t)
{
    std::ostringstream os;
    os << "[";
    for (std::size_t i = 0; i < t.tgtBreakPoints.size(); ++i)
        os << (i ? "," : "") << "[" << t.tgtBreakPoints[i].freq << "," << t.tgtBreakPoints[i].gain << "]";
    os << "]";
    return os.str();
}

std::string paramsJson(const targetParamS& t, std::int32_t rate)
{
    std::ostringstream os;
    // Nine significant digits are enough to restore any float exactly, so the script computes with
    // the same limits and corner frequencies as the tested code.
    os.precision(9);
    os << "{\"rate\":" << rate << ",\"low\":" << t.lowLimitHz << ",\"high\":" << t.highLimitHz
       << ",\"points\":" << pointsJson(t) << ",\"hp\":[" << (t.HPSlopeOn ? "true" : "false") << "," << t.HPorder << ","
       << t.f_HP << "],\"lp\":[" << (t.LPSlopeOn ? "true" : "false") << "," << t.LPorder << "," << t.f_LP << "]}";
    return os.str();
}

// Runs the Python implementation on the same input. The mode is "spectrum" for the target itself
// or "apply" for the corrected spectrum. The result is read into memory before the temporary
// directory goes out of scope.
std::vector<float> reference(
    const char* mode, const std::vector<float>& measured, const targetParamS& t, std::int32_t rate)
{
    TempDir dir;
    halvo::test::writeFloats(dir / "m.bin", measured);
    halvo::test::runPython(
        "tgt_target.py", {mode, (dir / "m.bin").string(), (dir / "r.bin").string(), paramsJson(t, rate)});
    return halvo::test::readFloats(dir / "r.bin");
}

// ---- targetParams2Spectrum ------------------------------------------------------------

TEST(TargetSpectrumTest, FlatBreakpointsGiveExactlyOneBetweenThemAndTheMeasurementOutsideTheLimits)
{
    const std::int32_t bins = kRate + 1;
    const std::vector<float> measured = tgt_test::powerSpectrum(tgt_test::Speaker {}, bins, kRate);
    const targetParamS t = makeTarget(20.0f, 20000.0f, {{40.0f, 0.0f}, {1000.0f, 0.0f}, {15000.0f, 0.0f}});
    const HtbFloats out = targetSpectrum(measured, t);
    ASSERT_TRUE(out);
    // Bin 0 is 0 Hz and has no place on a logarithmic axis. It lies below the lower limit and has
    // to be copied from the measurement unchanged.
    EXPECT_EQ(out[0], measured[0]);
    int exact = 0;
    for (std::int32_t i = 1; i < bins; ++i) {
        const double hz = binHz(i, bins, kRate);
        // The margin of 0.2 % keeps the exact comparison off the bins right beside the outer
        // breakpoints. The stretches between breakpoints and limits, where the curve passes over
        // to the measurement, are left out of both branches.
        if (hz >= 40.0 * 1.002 && hz <= 15000.0 / 1.002) {
            ASSERT_EQ(out[i], 1.0f) << hz << " Hz";
            ++exact;
        } else if (hz < 19.0 || (hz > 21000.0 && hz < 23000.0)) {
            EXPECT_NEAR(10.0 * std::log10(out[i] / measured[i]), 0.0, 0.02) << hz << " Hz";
        }
    }
    // Makes sure the exact branch really ran. At 0.5 Hz per bin it covers bins 81 to 29940, which
    // is 29860 bins.
    EXPECT_GT(exact, 29000);
}

TEST(TargetSpectrumTest, MatchesNumpyImplementation)
{
    struct Case {
        std::int32_t rate, bins;
        targetParamS target;
    };
    // The last row has no breakpoints and limits at 0 Hz and Nyquist, the two ends of the axis.
    // The others vary the rate, the grid size and the number of breakpoints.
    const std::vector<Case> cases {
        {48000, 48001,
            makeTarget(30.0f, 16000.0f, {{60.0f, 2.0f}, {500.0f, -1.0f}, {4000.0f, -3.0f}, {12000.0f, -4.0f}})},
        {96000, 8193, makeTarget(100.0f, 30000.0f, {{1000.0f, 3.0f}})},
        {44100, 4097, makeTarget(0.0f, 22050.0f, {})},
    };
    for (const Case& c : cases) {
        const std::vector<float> measured = tgt_test::powerSpectrum(tgt_test::Speaker {}, c.bins, c.rate);
        const HtbFloats out = targetSpectrum(measured, c.target, c.rate);
        ASSERT_TRUE(out);
        const std::vector<float> ref = reference("spectrum", measured, c.target, c.rate);
        ASSERT_EQ(ref.size(), static_cast<std::size_t>(c.bins));
        for (std::int32_t i = 0; i < c.bins; ++i)
            ASSERT_NEAR(10.0 * std::log10(out[i] / ref[i]), 0.0, 1e-3) << "rate " << c.rate << " bin " << i;
    }
}

TEST(TargetSpectrumTest, RejectsBadInput)
{
    const std::vector<float> measured(1025, 1.0f);
    const targetParamS good = makeTarget(20.0f, 20000.0f, {});
    struct Case {
        const char* name;
        targetParamS target;
        std::int32_t bins, rate;
    };
    // Each row breaks one rule. NaN needs its own row because every ordered comparison with it is
    // false, so a check of the form "below zero or above Nyquist" would let it pass.
    const std::vector<Case> cases {
        {"low limit -1", makeTarget(-1.0f, 20000.0f, {}), 1025, kRate},
        {"high limit above Nyquist", makeTarget(20.0f, 24000.5f, {}), 1025, kRate},
        {"NaN limit", makeTarget(NAN, 20000.0f, {}), 1025, kRate},
        {"breakpoint above Nyquist", makeTarget(20.0f, 20000.0f, {{30000.0f, 0.0f}}), 1025, kRate},
        {"one bin", good, 1, kRate},
        {"rate", good, 1025, 32000},
    };
    for (const Case& c : cases) {
        float* out = nullptr;
        EXPECT_EQ(targetParams2Spectrum(&out, measured.data(), c.bins, &c.target, c.rate),
            TARGETPARAMS2SPECTRUM_INVALID_INDATA)
            << c.name;
        htb_free(out);
    }
    float* out = nullptr;
    EXPECT_EQ(targetParams2Spectrum(&out, nullptr, 1025, &good, kRate), TARGETPARAMS2SPECTRUM_INVALID_INDATA);
    EXPECT_EQ(targetParams2Spectrum(&out, measured.data(), 1025, nullptr, kRate), TARGETPARAMS2SPECTRUM_INVALID_INDATA);
    // Still null after both refusals, so the arguments are checked before a block is allocated.
    EXPECT_EQ(out, nullptr);

    // A breakpoint on a limit puts two curve points on one grid index.
    const targetParamS onLimit = makeTarget(20.0f, 20000.0f, {{20.0f, 0.0f}});
    // This case throws instead of returning a code, so callers need a handler besides the check of
    // the result. The block is released below in case it was allocated before the throw.
    EXPECT_THROW(targetParams2Spectrum(&out, measured.data(), 1025, &onLimit, kRate), InterpolationException);
    htb_free(out);
    std::vector<float> spectrum = measured;
    EXPECT_THROW(applyTargetToSpectrum(spectrum.data(), 1025, &onLimit, kRate), InterpolationException);
    // The in-place function lets the same exception through, and the caller's spectrum must not be
    // half written by then.
    EXPECT_EQ(spectrum, measured);
}

TEST(TargetSpectrumTest, WritesIntoCallersBlock)
{
    const std::vector<float> measured = tgt_test::powerSpectrum(tgt_test::Speaker {}, 2049, kRate);
    const targetParamS t = makeTarget(25.0f, 18000.0f, {{100.0f, 1.0f}});
    // Prefilled with -1, which no power value can equal, so a bin that was never written fails the
    // comparison below.
    std::vector<float> block(2049, -1.0f);
    float* out = block.data();
    ASSERT_EQ(targetParams2Spectrum(&out, measured.data(), 2049, &t, kRate), OK);
    // The pointer must still be the caller's, because a replaced one would leak the new block and
    // leave the caller reading old data.
    EXPECT_EQ(out, block.data());
    const HtbFloats fresh = targetSpectrum(measured, t);
    for (std::int32_t i = 0; i < 2049; ++i)
        ASSERT_EQ(block[i], fresh[i]);
}

TEST(TargetPackTest, PackAndUnpackRoundTrip)
{
    targetParamS t;
    t.f_LP = 18000.0f;
    t.f_HP = 40.0f;
    t.lowLimitHz = 30.0f;
    t.highLimitHz = 19000.0f;
    t.LPorder = 8;
    t.HPorder = 4;
    t.LPSlopeOn = false;
    t.HPSlopeOn = true;
    // Packing takes the auxiliary breakpoints, not tgtBreakPoints, which stays empty here. The
    // first and last of them sit on the two limits.
    t.auxBreakPoints = {{30.0f, -3.0f}, {100.0f, 1.0f}, {1000.0f, 0.0f}, {19000.0f, -6.0f}};

    float* packed = nullptr;
    std::int32_t length = 0;
    ASSERT_TRUE(packTargetParams(&packed, &length, t));
    HtbFloats owned(packed);
    // Eight header values and two floats per breakpoint: 8 + 2 * 4 = 16. The flags are stored as 0
    // and 1, and the low-pass value comes before the high-pass one in each pair.
    ASSERT_EQ(length, 16);
    const std::vector<float> expected {18000, 40, 30, 19000, 8, 4, 0, 1, 30, -3, 100, 1, 1000, 0, 19000, -6};
    EXPECT_EQ(std::vector<float>(packed, packed + length), expected);

    targetParamS* back = nullptr;
    ASSERT_TRUE(unpackTargetParams(packed, length, &back));
    // The caller owns the unpacked object and deletes it. The separate owner keeps hold of it
    // while the raw pointer is passed again to the refused calls below.
    std::unique_ptr<targetParamS> owner(back);
    EXPECT_EQ(back->f_LP, 18000.0f);
    EXPECT_EQ(back->HPorder, 4);
    EXPECT_TRUE(back->HPSlopeOn);
    EXPECT_FALSE(back->LPSlopeOn);
    ASSERT_EQ(back->auxBreakPoints.size(), 4u);
    // Unpacking rebuilds the target breakpoints from the inner auxiliary points. The two end
    // points, at 30 and 19000 Hz, are left out, so 100 and 1000 Hz remain.
    ASSERT_EQ(back->tgtBreakPoints.size(), 2u);
    EXPECT_EQ(back->tgtBreakPoints[0].freq, 100.0f);
    EXPECT_EQ(back->tgtBreakPoints[1].freq, 1000.0f);

    // A given block must have the packed length; bad counts are refused.
    std::vector<float> small(10);
    float* given = small.data();
    std::int32_t givenLength = 10;
    EXPECT_FALSE(packTargetParams(&given, &givenLength, t));
    // The cast picks the overload that takes a pointer, since a bare nullptr would not name the
    // type.
    EXPECT_FALSE(packTargetParams(&given, &givenLength, static_cast<const targetParamS*>(nullptr)));
    // Ten floats would be the header and a single breakpoint, and thirteen would end in half a
    // pair.
    EXPECT_FALSE(unpackTargetParams(packed, 10, &back));
    EXPECT_FALSE(unpackTargetParams(packed, 13, &back));
}

// ---- applyTargetToSpectrum ------------------------------------------------------------

TEST(ApplyTargetTest, MatchesNumpyImplementationWithSlopesAndBlends)
{
    const std::int32_t bins = 8193;
    tgt_test::Speaker speaker;
    // Each target has one slope switched on and leaves the other end at its default, so the two
    // runs cover the high-pass and the low-pass side separately.
    targetParamS hpOn = makeTarget(30.0f, 16000.0f, {{60.0f, 2.0f}, {500.0f, -1.0f}, {12000.0f, -4.0f}});
    hpOn.HPSlopeOn = true;
    hpOn.HPorder = 4;
    hpOn.f_HP = 35.0f;
    targetParamS lpOn = makeTarget(50.0f, 19000.0f, {{200.0f, 0.0f}, {8000.0f, -2.0f}});
    lpOn.LPSlopeOn = true;
    lpOn.LPorder = 8;
    lpOn.f_LP = 17000.0f;
    for (const targetParamS& t : {hpOn, lpOn}) {
        std::vector<float> spectrum = tgt_test::powerSpectrum(speaker, bins, kRate);
        // The reference has to be computed first, because the call below overwrites the spectrum
        // with the ratio.
        const std::vector<float> ref = reference("apply", spectrum, t, kRate);
        ASSERT_EQ(applyTargetToSpectrum(spectrum.data(), bins, &t, kRate), OK);
        ASSERT_EQ(ref.size(), spectrum.size());
        for (std::int32_t i = 0; i < bins; ++i)
            ASSERT_NEAR(10.0 * std::log10(spectrum[i] / ref[i]), 0.0, 1e-3) << "bin " << i;
    }
}

TEST(ApplyTargetTest, BlendRisesFromOneAtTheLowLimitToThePlainRatio)
{
    const std::int32_t bins = 4097;
    const std::vector<float> measured = tgt_test::powerSpectrum(tgt_test::Speaker {}, bins, kRate);
    const targetParamS t = makeTarget(200.0f, 16000.0f, {{300.0f, 3.0f}, {10000.0f, 3.0f}});
    const HtbFloats target = targetSpectrum(measured, t);
    std::vector<float> ratio = measured;
    ASSERT_EQ(applyTargetToSpectrum(ratio.data(), bins, &t, kRate), OK);

    const double step = kRate * 0.5 / (bins - 1);
    // The bins are 5.859 Hz apart, so 200 Hz falls on bin 34. The blend is a quarter of an octave
    // wide: 34 * 1.189 - 34 gives m = 6 bins.
    const auto loIdx = static_cast<std::int32_t>(200.0 / step + 0.5);
    const auto m = static_cast<std::int32_t>(loIdx * std::pow(2.0, 0.25) - loIdx);
    ASSERT_GT(m, 2);
    for (std::int32_t i = 0; i < loIdx; ++i)
        EXPECT_FLOAT_EQ(ratio[i], measured[i] / target[i]) << i;
    const float plainAtLimit = measured[loIdx] / target[loIdx];
    // The first blended bin already carries one step of the raised cosine. For m = 6 its weight is
    // (1 - cos(π / 6)) / 2 = 0.067, so the ratio is still close to 1.
    EXPECT_NEAR(ratio[loIdx] - 1.0f, (plainAtLimit - 1.0f) * (1.0f - std::cos(3.1415927f / m)) * 0.5f, 1e-6f);
    // At the sixth bin, 39, the cosine argument is π and the weight 1, so the plain ratio is
    // reached there and not one bin later.
    EXPECT_FLOAT_EQ(ratio[loIdx + m - 1], measured[loIdx + m - 1] / target[loIdx + m - 1]);
    // Inside the band, at the 3 dB breakpoints, the correction ratio sits 3 dB under the measurement.
    const auto k = static_cast<std::int32_t>(1000.0 / step);
    EXPECT_NEAR(10.0 * std::log10(ratio[k] / measured[k]), -3.0, 1e-4);
}

TEST(ApplyTargetTest, LowLimitNearNyquistStopsTheBlendAtTheLastBin)
{
    const std::int32_t bins = 4097;
    const std::vector<float> measured = tgt_test::powerSpectrum(tgt_test::Speaker {}, bins, kRate);
    // The lower limit falls on bin 3925 and a quarter octave above it is 742 bins, so an uncut
    // blend would run to bin 4666 although the last one is 4096.
    const targetParamS t = makeTarget(23000.0f, 23990.0f, {});
    // Exact-size block (an overrun shows under the address sanitizer) followed by a
    // guarded copy (an overrun shows as a changed sentinel).
    float* exact = static_cast<float*>(htb_alloc(bins * sizeof(float)));
    HtbFloats owned(exact);
    std::copy(measured.begin(), measured.end(), exact);
    EXPECT_EQ(applyTargetToSpectrum(exact, bins, &t, kRate), OK);

    std::vector<float> guarded = measured;
    // An uncut blend would write 570 values too many, so 1024 sentinels are enough to catch every
    // one of them.
    guarded.resize(bins + 1024, 12345.0f);
    EXPECT_EQ(applyTargetToSpectrum(guarded.data(), bins, &t, kRate), OK);
    for (std::size_t i = bins; i < guarded.size(); ++i)
        ASSERT_EQ(guarded[i], 12345.0f) << i;
    // Both runs get the same input, so any difference would mean that the result depends on what
    // lies behind the spectrum.
    for (std::int32_t i = 0; i < bins; ++i)
        ASSERT_EQ(guarded[i], exact[i]);
}

TEST(ApplyTargetTest, HalfOrderZeroSlopeOnlyFloorsTheTarget)
{
    const std::int32_t bins = 2049;
    std::vector<float> measured = tgt_test::powerSpectrum(tgt_test::Speaker {}, bins, kRate);
    for (std::int32_t i = 0; i < 4; ++i)
        measured[i] = 1e-18f; // a target below the floor there
    targetParamS t = makeTarget(20.0f, 20000.0f, {{100.0f, 0.0f}});
    t.HPSlopeOn = true;
    // An order of 1 halves to 0 in integer arithmetic. With both slopes on at this order the
    // target keeps its shape, and the blends at the limits drop out as well.
    t.HPorder = 1;
    t.f_HP = 50.0f;
    t.LPSlopeOn = true;
    t.LPorder = 1;
    t.f_LP = 10000.0f;
    const HtbFloats target = targetSpectrum(measured, t);
    std::vector<float> ratio = measured;
    ASSERT_EQ(applyTargetToSpectrum(ratio.data(), bins, &t, kRate), OK);
    // The ratio is the plain one from the first bin to the last, with the target raised to at
    // least 1e-15 so that a tiny target cannot blow up the division.
    for (std::int32_t i = 0; i < bins; ++i)
        ASSERT_FLOAT_EQ(ratio[i], measured[i] / std::max(target[i], 1e-15f)) << i;
    // Bin 1 is 11.7 Hz, below the lower limit, so the target follows the measured 1e-18 and is
    // floored: 1e-18 / 1e-15 = 1e-3. Without the floor the ratio would be about 1.
    EXPECT_NEAR(ratio[1], 1e-3f, 1e-6f);
}

TEST(ApplyTargetTest, FailureLeavesSpectrumUnchanged)
{
    std::vector<float> spectrum(1025, 2.0f);
    const targetParamS t = makeTarget(-1.0f, 20000.0f, {});
    // The error code is that of the target calculation, handed on unchanged. The spectrum is
    // written only once that step has succeeded.
    EXPECT_EQ(applyTargetToSpectrum(spectrum.data(), 1025, &t, kRate), TARGETPARAMS2SPECTRUM_INVALID_INDATA);
    EXPECT_EQ(spectrum, std::vector<float>(1025, 2.0f));
}

// ---- createBreakpoints ----------------------------------------------------------------

TEST(CreateBreakpointsTest, PresetOnePoints)
{
    struct Case {
        std::int32_t hpOrder;
        float fHp, low, high;
        std::vector<targetBreakPointS> expected;
    };
    // In the first row the last point is 0.8 * 18000 = 14400 Hz and the middle one the geometric
    // mean, sqrt(50.67 * 14400) = 854.2 Hz. In the second the band is too narrow for three points,
    // so one is placed at sqrt(200 * 240) = 219.1 Hz.
    const std::vector<Case> cases {
        {4, 40.0f, 30.0f, 18000.0f, {{50.67f, 1.821f}, {854.2f, -0.217f}, {14400.0f, -2.254f}}},
        {4, 40.0f, 200.0f, 240.0f, {{219.1f, 0.0f}}},
    };
    for (const Case& c : cases) {
        targetParamS t;
        t.HPorder = c.hpOrder;
        t.f_HP = c.fHp;
        t.lowLimitHz = c.low;
        t.highLimitHz = c.high;
        ASSERT_EQ(createBreakpoints(1, &t), OK);
        ASSERT_EQ(t.tgtBreakPoints.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const float f = t.tgtBreakPoints[i].freq;
            EXPECT_NEAR(f, c.expected[i].freq, c.expected[i].freq * 2e-4) << i;
            // The tilt line: -0.5 dB per octave through 0 dB at sqrt(20 * 20000) Hz.
            EXPECT_NEAR(t.tgtBreakPoints[i].gain, -0.5 * std::log2(f / std::sqrt(20.0 * 20000.0)), 1e-4) << i;
            // The gain of 0 in the one-point row is a filler and not an expected value. The tilt
            // line gives about 0.76 dB at 219.1 Hz, and the check above covers it.
            if (c.expected.size() == 3) {
                EXPECT_NEAR(t.tgtBreakPoints[i].gain, c.expected[i].gain, 1e-3) << i;
            }
        }
    }
}

TEST(CreateBreakpointsTest, AppendsAndReportsErrors)
{
    targetParamS t;
    t.HPorder = 4;
    t.f_HP = 40.0f;
    t.lowLimitHz = 80.0f; // above the asymptote crossing: the first point is 15 % above the limit
    t.highLimitHz = 18000.0f;
    t.tgtBreakPoints = {{10.0f, 1.0f}};
    ASSERT_EQ(createBreakpoints(1, &t), OK);
    // The existing breakpoint stays in front and the three new ones follow it, so calling this
    // twice without clearing the list would double the preset.
    ASSERT_EQ(t.tgtBreakPoints.size(), 4u);
    EXPECT_EQ(t.tgtBreakPoints[0].freq, 10.0f);
    // 80 Hz * 1.15 = 92 Hz.
    EXPECT_FLOAT_EQ(t.tgtBreakPoints[1].freq, 92.0f);

    EXPECT_EQ(createBreakpoints(2, &t), CREATEBREAKPOINTS_UNKNOWN_PRESET);
    // An unknown preset empties the list, including points that were there before the call, so a
    // caller cannot count on its old breakpoints after this error.
    EXPECT_TRUE(t.tgtBreakPoints.empty());
    EXPECT_EQ(createBreakpoints(0, &t), CREATEBREAKPOINTS_INVALID_INDATA);
    EXPECT_EQ(createBreakpoints(1, nullptr), CREATEBREAKPOINTS_INVALID_INDATA);
    t.HPorder = 0;
    EXPECT_EQ(createBreakpoints(1, &t), CREATEBREAKPOINTS_INVALID_INDATA);
    // Each bad value is put right before the next one is set, so that every refusal has a single
    // cause.
    t.HPorder = 4;
    t.f_HP = -1.0f;
    EXPECT_EQ(createBreakpoints(1, &t), CREATEBREAKPOINTS_INVALID_INDATA);
    t.f_HP = 40.0f;
    t.highLimitHz = -1.0f;
    EXPECT_EQ(createBreakpoints(1, &t), CREATEBREAKPOINTS_INVALID_INDATA);
}

// ---- findSpectrumEndPoints ------------------------------------------------------------

double octavesBetween(double a, double b)
{
    // Distance on a logarithmic axis, the same in either order: 50 and 100 Hz are one octave
    // apart, as are 10 and 20 kHz.
    return std::abs(std::log2(a / b));
}

TEST(FindSpectrumEndPointsTest, LimitsSitAtTheMinus12DbPointsOfTheSpeaker)
{
    const std::int32_t bins = 24001;
    const tgt_test::Speaker speaker; // 4th-order high-pass at 40 Hz, low-pass at 18 kHz, room modes
    const double lowRef = tgt_test::butterworthLevelHz(40.0, 4, kRate, true, -12.0);
    const double highRef = tgt_test::butterworthLevelHz(18000.0, 4, kRate, false, -12.0);
    // The same speaker is passed once in dB and once as linear power. The last argument tells the
    // function which it gets, and both must lead to the same limits.
    for (bool inDb : {true, false}) {
        const std::vector<float> spectrum
            = inDb ? tgt_test::dbSpectrum(speaker, bins, kRate) : tgt_test::powerSpectrum(speaker, bins, kRate);
        targetParamS t;
        t.HPSlopeOn = true;
        t.tgtBreakPoints = {{100.0f, 1.0f}};
        ASSERT_EQ(findSpectrumEndPoints(&t, spectrum.data(), bins, 15.0f, kRate, inDb), OK);
        // A twelfth of an octave is a semitone, about 6 %, so near 34 Hz the limit may be off by
        // roughly 2 Hz.
        EXPECT_LT(octavesBetween(t.lowLimitHz, lowRef), 1.0 / 12.0) << t.lowLimitHz << " vs " << lowRef;
        EXPECT_LT(octavesBetween(t.highLimitHz, highRef), 1.0 / 12.0) << t.highLimitHz << " vs " << highRef;
        // The search also sets the corner frequencies to the limits it found and both orders to 4.
        // The slope switch and the breakpoints set before the call stay as they were.
        EXPECT_EQ(t.f_HP, t.lowLimitHz);
        EXPECT_EQ(t.f_LP, t.highLimitHz);
        EXPECT_EQ(t.HPorder, 4);
        EXPECT_EQ(t.LPorder, 4);
        EXPECT_TRUE(t.HPSlopeOn);
        EXPECT_EQ(t.tgtBreakPoints.size(), 1u);
    }
}

TEST(FindSpectrumEndPointsTest, DeepGapBelowThePeakMovesTheSearchStart)
{
    // A port resonance near 16 Hz at full level, a gap of -40 dB over two octaves, then a
    // speaker that starts with a 4th-order high-pass at 100 Hz: the lower limit belongs to
    // the speaker, not to the resonance.
    const std::int32_t bins = 24001;
    tgt_test::Speaker speaker;
    speaker.hpHz = 100.0;
    speaker.roomModes = false;
    std::vector<float> spectrum = tgt_test::dbSpectrum(speaker, bins, kRate);
    // The bins are 1 Hz apart. The resonance is set to a flat 0.5 dB, and the gap is capped at -40
    // dB with min, so bins where the speaker is already quieter keep their lower level.
    for (std::int32_t i = 0; i < bins; ++i) {
        const double hz = binHz(i, bins, kRate);
        if (hz > 10.0 && hz < 22.0)
            spectrum[i] = 0.5f;
        else if (hz >= 22.0 && hz < 90.0)
            spectrum[i] = std::min(spectrum[i], -40.0f);
    }
    targetParamS t;
    ASSERT_EQ(findSpectrumEndPoints(&t, spectrum.data(), bins, 15.0f, kRate, true), OK);
    // The resonance ends at 22 Hz, so a search that stopped there would return a value far below
    // 60 Hz.
    EXPECT_GT(t.lowLimitHz, 60.0f);
    EXPECT_LT(t.lowLimitHz, 100.0f);
}

TEST(FindSpectrumEndPointsTest, PeakAtNyquistKeepsTheDipSearchInsideTheSpectrum)
{
    // A response rising to its maximum at Nyquist (a tweeter measured without low-pass):
    // the dip windows below the peak would reach past the last point of the log axis.
    const std::int32_t bins = 4097;
    // The level rises in a straight line over the bins from -30 dB at 0 Hz to +2 dB at Nyquist,
    // which makes the very last bin the peak.
    std::vector<float> spectrum(bins);
    for (std::int32_t i = 0; i < bins; ++i)
        spectrum[i] = static_cast<float>(-30.0 + 32.0 * i / (bins - 1));
    targetParamS t;
    ASSERT_EQ(findSpectrumEndPoints(&t, spectrum.data(), bins, 15.0f, kRate, true), OK);
    EXPECT_LT(t.lowLimitHz, t.highLimitHz);
    // The upper limit is capped at 19900 Hz, even though this response never falls above its peak.
    EXPECT_LE(t.highLimitHz, 19900.0f);
}

TEST(FindSpectrumEndPointsTest, SpectrumThatNeverFallsGivesStartAndTopLimits)
{
    const std::int32_t bins = 4097;
    std::vector<float> spectrum(bins, 0.5f);
    targetParamS t;
    ASSERT_EQ(findSpectrumEndPoints(&t, spectrum.data(), bins, 15.0f, kRate, true), OK);
    // The lower limit is the frequency of the bin nearest to minHz and not minHz itself: 15 Hz is
    // 2.56 bins, rounded to bin 3, which is 17.58 Hz. The result is never below 12 Hz.
    const auto minIdx = static_cast<std::int32_t>(15.0f / 24000.0f * (bins - 1) + 0.5);
    EXPECT_FLOAT_EQ(t.lowLimitHz, std::max(12.0f, minIdx / float(bins - 1) * 24000.0f));
    EXPECT_EQ(t.highLimitHz, 19900.0f);
}

TEST(FindSpectrumEndPointsTest, RejectsBadInputAndKeepsTheTarget)
{
    const std::vector<float> spectrum(4097, 0.0f);
    targetParamS t;
    // A marker value that the last line of the test looks for after all the refused calls.
    t.lowLimitHz = 1.0f;
    struct Case {
        const char* name;
        const float* data;
        std::int32_t bins;
        float minHz;
        std::int32_t rate;
        // A pointer, so that one row can pass null. The other rows share a single target, and a
        // write by any of them would show in the final check.
        targetParamS* target;
    };
    const Case cases[] = {
        {"minHz above Nyquist", spectrum.data(), 4097, 24001.0f, kRate, &t},
        {"negative minHz", spectrum.data(), 4097, -1.0f, kRate, &t},
        {"9 bins", spectrum.data(), 9, 15.0f, kRate, &t},
        {"rate", spectrum.data(), 4097, 15.0f, 32000, &t},
        {"null spectrum", nullptr, 4097, 15.0f, kRate, &t},
        {"null target", spectrum.data(), 4097, 15.0f, kRate, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findSpectrumEndPoints(c.target, c.data, c.bins, c.minHz, c.rate, true),
            FINDSPECTRUMENDPOINTS_INVALID_INDATA)
            << c.name;
    EXPECT_EQ(t.lowLimitHz, 1.0f);
}

} // namespace
