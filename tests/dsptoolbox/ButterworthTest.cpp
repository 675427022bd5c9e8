/*
 * Designs Butterworth filters and compares their frequency response with independent results:
 * values computed by SciPy through a helper script, closed formulas for the squared magnitude, and
 * a second filter object set up from scratch. Frequencies reach the filter in cycles per sample,
 * so 0.5 is half the sample rate, while the setup calls take hertz and a sample rate. The SciPy
 * tests write their frequency list to a file, run the script and read one flat array back, which
 * the loops must walk in the order the script wrote it. The remaining tests cover reuse of one
 * object, the order limit, shelves and the single section.
 */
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
    // Both frequencies are in cycles per sample. At f = fc the ratio is 1 and the result is 0.5
    // for whatever order, low-pass or high-pass.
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
    // The 120 points are spaced evenly on a logarithmic axis: i = 0 gives 5 Hz and i = 119 gives
    // 23990 Hz, just under the 24000 Hz where the tangent in closedForm has its pole.
    for (int i = 0; i < 120; ++i)
        freqs.push_back(5.0 * std::pow(23990.0 / 5.0, i / 119.0));
    // The two cutoffs are added by hand because the logarithmic grid need not hit them, and the
    // half-power points are worth an exact check.
    freqs.push_back(lowPassHz);
    freqs.push_back(highPassHz);

    TempDir dir;
    halvo::test::writeDoubles(dir / "f.bin", freqs);
    halvo::test::runPython("tgt_butter.py",
        {(dir / "f.bin").string(), (dir / "ref.bin").string(), "48000", "18000", "40", std::to_string(maxOrder)});
    const std::vector<double> ref = halvo::test::readDoubles(dir / "ref.bin");
    // 122 frequencies, two filter types and 16 orders make 3904 values. The assertion stops the
    // test here on a short file, before ref[k] could read past its end.
    ASSERT_EQ(ref.size(), freqs.size() * 2 * maxOrder);

    ButterworthFilter filter;
    // k runs through the reference without being reset: order outermost, then low-pass before
    // high-pass, then frequency. Changing the nesting of the loops would pair results with the
    // wrong reference values.
    std::size_t k = 0;
    for (int order = 1; order <= maxOrder; ++order) {
        for (bool highPass : {false, true}) {
            if (highPass)
                filter.setupHighPass(order, fs, highPassHz);
            else
                filter.setupLowPass(order, fs, lowPassHz);
            // A section takes two poles and an odd order leaves one over, so the division rounds
            // up: order 5 needs 3 sections, order 6 also 3.
            EXPECT_EQ(filter.numSections(), (order + 1) / 2);
            const double fc = (highPass ? highPassHz : lowPassHz) / fs;
            for (double hz : freqs) {
                const double got = power(filter, hz / fs);
                EXPECT_NEAR(got, ref[k], 1e-9) << "order " << order << (highPass ? " HP " : " LP ") << hz << " Hz";
                // The closed form is a second opinion that does not depend on the script, so a
                // mistake in the reference data and one in the filter can be told apart.
                EXPECT_NEAR(got, closedForm(highPass, order, hz / fs, fc), 1e-9);
                ++k;
            }
        }
    }
}

TEST(ButterworthTest, OrderZeroIsUnity)
{
    // Without sections the response is an empty product. It must be exactly 1, hence the
    // comparison without a tolerance.
    ButterworthFilter filter;
    filter.setupLowPass(0, 48000.0, 1000.0);
    EXPECT_EQ(filter.numSections(), 0);
    for (double f : {0.0, 0.1, 0.25, 0.5})
        EXPECT_EQ(filter.chainResponse(f), std::complex<double>(1.0, 0.0));
}

TEST(ButterworthTest, NormalisationPoints)
{
    ButterworthFilter filter;
    // With a sample rate of 1 the cutoff is already in cycles per sample. 0.25 is the point where
    // tan(pi f) is 1, so the frequency warping has no influence here.
    filter.setupLowPass(1, 1.0, 0.25);
    EXPECT_NEAR(power(filter, 0.25), 0.5, 1e-12);
    EXPECT_NEAR(power(filter, 0.0), 1.0, 1e-12);

    filter.setupHighPass(4, 48000.0, 100.0);
    EXPECT_NEAR(power(filter, 100.0 / 48000.0), 0.5, 1e-12);
    // The high-pass has its unit gain at half the sample rate, as the low-pass has it at 0.
    EXPECT_NEAR(std::abs(filter.chainResponse(0.5)), 1.0, 1e-12);
}

TEST(ButterworthTest, RedesignWithSameOrderFollowsNewCutoff)
{
    // The second design reuses the cached prototype and must equal a fresh design.
    ButterworthFilter reused;
    // The first cutoff only serves to fill the cache; nothing of the 500 Hz may remain in the
    // second design.
    reused.setupLowPass(6, 48000.0, 500.0);
    reused.setupLowPass(6, 48000.0, 2000.0);
    ButterworthFilter fresh;
    fresh.setupLowPass(6, 48000.0, 2000.0);
    // Both objects should go through the same arithmetic for the final cutoff, so the responses
    // are compared for equality and not within a tolerance.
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
    // Order 40 must act as order 16, which fills 8 sections. The closed form below is therefore
    // evaluated with 16, which shows that the design itself was limited and not merely the section
    // count.
    filter.setupLowPass(40, 48000.0, 1000.0);
    EXPECT_EQ(filter.numSections(), ButterworthFilter::kMaxSections);
    EXPECT_NEAR(power(filter, 0.03), closedForm(false, 16, 0.03, 1000.0 / 48000.0), 1e-12);
}

// The band transforms' frequency axis: the prototype frequency seen at f for the band-pass
// with edges f1, f2 (cycles per sample); the band-stop sees its reciprocal.
double bandOmega(double f, double f1, double f2)
{
    // The edges become angles in radians per sample. They must lie strictly between 0 and pi, with
    // f1 below f2.
    const double w1 = 2.0 * std::numbers::pi * f1, w2 = 2.0 * std::numbers::pi * f2;
    const double alpha = std::cos((w2 + w1) / 2.0) / std::cos((w2 - w1) / 2.0);
    const double k = std::tan((w2 - w1) / 2.0);
    const double w = 2.0 * std::numbers::pi * f;
    // The result is 0 at the centre where cos(w) equals alpha, -1 at f1 and +1 at f2, so callers
    // raise it to an even power to lose the sign. At f = 0 and f = 0.5 the sine vanishes, and
    // callers have to stay between these two.
    return (alpha - std::cos(w)) / (k * std::sin(w));
}

// H(f) = k * prod(1 - z e^-jw) / prod(1 - p e^-jw) from poles, zeros and gain read back.
std::complex<double> fromPoleZeros(const std::vector<PoleZeroPair>& pairs, double k, double f)
{
    const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * f);
    std::complex<double> h = k;
    // An infinite root stands for a factor that is not there and counts as 1. Multiplying it by zi
    // would spread infinities or NaN through the whole product.
    auto factor = [&](std::complex<double> r) { return std::isinf(r.real()) ? 1.0 : 1.0 - r * zi; };
    for (const PoleZeroPair& p : pairs) {
        h *= factor(p.zero1) / factor(p.pole1);
        // A pair with a single pole has no second factor to apply, so its second pole and zero are
        // left out.
        if (!p.isSinglePole())
            h *= factor(p.zero2) / factor(p.pole2);
    }
    return h;
}

TEST(ButterworthTest, BandPassAndBandStopMatchScipy)
{
    constexpr double fs = 48000.0;
    constexpr double centerHz = 1650.0, widthHz = 2700.0; // edges 300 and 3000 Hz
    constexpr double f1 = (centerHz - widthHz / 2) / fs, f2 = (centerHz + widthHz / 2) / fs;
    constexpr int maxOrder = 8;
    std::vector<double> freqs;
    // 80 points from 10 Hz to 23900 Hz, again logarithmic, keep away from 0 and 24000 Hz, where
    // bandOmega would divide by zero.
    for (int i = 0; i < 80; ++i)
        freqs.push_back(10.0 * std::pow(23900.0 / 10.0, i / 79.0));
    freqs.push_back(300.0);
    freqs.push_back(3000.0);

    TempDir dir;
    halvo::test::writeDoubles(dir / "f.bin", freqs);
    halvo::test::runPython("tgt_butter_band.py",
        {(dir / "f.bin").string(), (dir / "ref.bin").string(), "48000", "300", "3000", std::to_string(maxOrder)});
    const std::vector<double> ref = halvo::test::readDoubles(dir / "ref.bin");
    // Each design takes one gain followed by a real and an imaginary part per frequency. With 82
    // frequencies that is 165 values, times two types and 8 orders 2640.
    ASSERT_EQ(ref.size(), (1 + 2 * freqs.size()) * 2 * maxOrder);

    ButterworthFilter filter;
    std::size_t at = 0;
    for (int order = 1; order <= maxOrder; ++order) {
        for (bool stop : {false, true}) {
            if (stop)
                filter.setupBandStop(order, fs, centerHz, widthHz);
            else
                filter.setupBandPass(order, fs, centerHz, widthHz);
            const std::string what = std::to_string(order) + (stop ? " stop" : " pass");
            // The band transform turns each prototype pole into two, so order n has 2n poles and
            // fills n sections, for odd orders too.
            EXPECT_EQ(filter.numSections(), order) << what;
            const double k = ref[at++];
            // The tolerance is relative because the gain of a band-pass shrinks quickly as the
            // order grows; an absolute 1e-9 could accept a wrong small value.
            EXPECT_NEAR(filter.gain(), k, 1e-9 * std::abs(k)) << what;
            const std::vector<PoleZeroPair> pairs = filter.poleZeros();
            for (double hz : freqs) {
                const std::complex<double> want(ref[at], ref[at + 1]);
                at += 2;
                const std::complex<double> got = filter.chainResponse(hz / fs);
                // The complex difference also catches a wrong phase or sign, which the squared
                // magnitude checked below cannot see.
                EXPECT_NEAR(std::abs(got - want), 0.0, 1e-9) << what << " at " << hz << " Hz";
                const double omega = std::pow(bandOmega(hz / fs, f1, f2), 2.0 * order);
                // The band-stop sees the reciprocal frequency, and 1 / (1 + 1/omega) is written as
                // omega / (1 + omega) so that the centre, where omega is 0, needs no division by
                // zero.
                EXPECT_NEAR(std::norm(got), stop ? omega / (1.0 + omega) : 1.0 / (1.0 + omega), 1e-9);
                // This ties the poles, zeros and gain that are reported back to the response that
                // is computed: together they must describe the same filter, sign of the gain
                // included.
                EXPECT_NEAR(std::abs(fromPoleZeros(pairs, filter.gain(), hz / fs) - got), 0.0, 1e-9);
            }
            // At both edges bandOmega has magnitude 1, so pass and stop alike give half power
            // there, whatever the order.
            EXPECT_NEAR(power(filter, f1), 0.5, 1e-9) << what;
            EXPECT_NEAR(power(filter, f2), 0.5, 1e-9) << what;
        }
    }

    // Twice the poles: orders above 8 are limited to 8.
    filter.setupBandPass(12, fs, centerHz, widthHz);
    EXPECT_EQ(filter.numSections(), ButterworthFilter::kMaxSections);
}

// Shelves: |H|^2 = (A + r^2n) / (1/A + r^2n) with A = 10^(gain/20) and r the prototype
// frequency (tan ratio, its inverse for the high shelf, the band axis for the band shelf).
TEST(ButterworthTest, ShelvesFollowTheirClosedFormAndStayMinimumPhase)
{
    constexpr double fs = 48000.0;
    enum Kind { low, high, band };
    struct Case {
        Kind kind;
        int order;
        double gainDb;
    };
    const Case cases[] = {{low, 1, 6.0}, {low, 4, -12.0}, {low, 7, 9.0}, {high, 1, -6.0}, {high, 2, 12.0},
        {high, 5, 3.0}, {band, 1, 6.0}, {band, 3, -9.0}, {band, 8, 12.0}};
    const double cutoffHz = 500.0, centerHz = 2000.0, widthHz = 1000.0;
    for (const Case& c : cases) {
        ButterworthFilter filter;
        if (c.kind == low)
            filter.setupLowShelf(c.order, fs, cutoffHz, c.gainDb);
        else if (c.kind == high)
            filter.setupHighShelf(c.order, fs, cutoffHz, c.gainDb);
        else
            filter.setupBandShelf(c.order, fs, centerHz, widthHz, c.gainDb);
        const std::string what = std::to_string(c.kind) + " order " + std::to_string(c.order);
        // For 6 dB a is about 1.995. The shelf's squared magnitude is then a^2 at r = 0, a at r =
        // 1 and 1 for large r, which means that the cutoff sits at half the gain in dB, here 3 dB.
        const double a = std::pow(10.0, c.gainDb / 20.0);
        // The 40 steps run from 0.001 to about 0.496, so neither the tangents nor the sine in
        // bandOmega meet their zeros at the ends of the axis.
        for (double f = 0.001; f < 0.5; f += 0.0127) {
            double r;
            if (c.kind == band)
                r = bandOmega(f, (centerHz - widthHz / 2) / fs, (centerHz + widthHz / 2) / fs);
            else
                r = std::tan(std::numbers::pi * f) / std::tan(std::numbers::pi * cutoffHz / fs);
            if (c.kind == high)
                r = 1.0 / r;
            const double r2n = std::pow(r, 2.0 * c.order);
            // With a very large r both numerator and denominator overflow, and infinity over
            // infinity would be NaN. The limit of the quotient is 1, the untouched side of the
            // shelf.
            const double want = std::isinf(r2n) ? 1.0 : (a + r2n) / (1.0 / a + r2n);
            // Dividing by the expected value makes the tolerance relative, so boosts and cuts are
            // judged equally strictly.
            EXPECT_NEAR(power(filter, f) / want, 1.0, 1e-9) << what << " at " << f;
        }
        // Poles and zeros (also the first-order section's) lie inside the unit circle.
        for (const PoleZeroPair& p : filter.poleZeros()) {
            EXPECT_LT(std::abs(p.pole1), 1.0) << what;
            EXPECT_LT(std::abs(p.zero1), 1.0) << what;
            if (!p.isSinglePole()) {
                EXPECT_LT(std::abs(p.pole2), 1.0) << what;
                EXPECT_LT(std::abs(p.zero2), 1.0) << what;
            }
        }
    }

    // A new gain with the same order rebuilds the cached shelf prototype.
    ButterworthFilter reused, fresh;
    reused.setupLowShelf(4, fs, cutoffHz, 6.0);
    // Order and cutoff stay the same and only the gain changes sign, so a prototype cached by
    // order alone would give the boost again.
    reused.setupLowShelf(4, fs, cutoffHz, -6.0);
    fresh.setupLowShelf(4, fs, cutoffHz, -6.0);
    EXPECT_EQ(reused.chainResponse(0.001), fresh.chainResponse(0.001));
    reused.setupLowPass(4, fs, cutoffHz);
    fresh.setupLowPass(4, fs, cutoffHz);
    EXPECT_EQ(reused.chainResponse(0.01), fresh.chainResponse(0.01));
}

TEST(ButterworthTest, SectionHelpers)
{
    // z1 lies on the unit circle at angle 0, so the expected response at f = 0 is zero. This is
    // why the differences are compared absolutely.
    const std::complex<double> p(0.5, 0.5), z1(1.0, 0.0), z2(-0.25, 0.0);
    IirSection s;
    s.setFromPair(PoleZeroPair {p, std::conj(p), z1, z2});
    for (double f : {0.0, 0.1, 0.3, 0.5}) {
        const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * f);
        const std::complex<double> want
            = (1.0 - z1 * zi) * (1.0 - z2 * zi) / ((1.0 - p * zi) * (1.0 - std::conj(p) * zi));
        EXPECT_NEAR(std::abs(s.response(f) - want), 0.0, 1e-12) << f;
    }
    PoleZeroPair back = s.poleZeros();
    EXPECT_NEAR(back.pole1.real(), 0.5, 1e-12);
    // Either pole of the conjugate pair may be returned first, so the sign of the imaginary part
    // is left open. The zeros below are sorted with max and min for the same reason.
    EXPECT_NEAR(std::abs(back.pole1.imag()), 0.5, 1e-12);
    EXPECT_EQ(back.pole2, std::conj(back.pole1));
    EXPECT_NEAR(std::max(back.zero1.real(), back.zero2.real()), 1.0, 1e-12);
    EXPECT_NEAR(std::min(back.zero1.real(), back.zero2.real()), -0.25, 1e-12);

    // Scaling changes the gain and the response by the factor, not the roots.
    s.applyScale(-2.0);
    EXPECT_DOUBLE_EQ(s.gain(), -2.0);
    EXPECT_NEAR(s.poleZeros().zero1.real(), back.zero1.real(), 1e-12);

    // A first-order pair keeps its zero where it was placed.
    s.setFromPair(PoleZeroPair {0.9, 0.0, 0.3, 0.0});
    back = s.poleZeros();
    EXPECT_TRUE(back.isSinglePole());
    EXPECT_DOUBLE_EQ(back.pole1.real(), 0.9);
    EXPECT_DOUBLE_EQ(back.zero1.real(), 0.3);
    EXPECT_NEAR(std::abs(s.response(0.0)), 0.7 / 0.1, 1e-12);

    // Explicit coefficients (a0 not 1) and the identity.
    s.setCoefficients(2.0, -1.0, 0.5, 4.0, 2.0, 0.0);
    const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * 0.2);
    EXPECT_NEAR(std::abs(s.response(0.2) - (4.0 + 2.0 * zi) / (2.0 - zi + 0.5 * zi * zi)), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(s.gain(), 2.0);
    back = s.poleZeros();
    // 4 + 2 z^-1 over a second-order denominator: zeros at -0.5 and at the origin.
    EXPECT_NEAR(back.zero1.real(), -0.5, 1e-12);
    EXPECT_EQ(back.zero2, std::complex<double>(0.0, 0.0));
    s.setIdentity();
    EXPECT_EQ(s.response(0.37), std::complex<double>(1.0, 0.0));
}

} // namespace
