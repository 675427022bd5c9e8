#include "dsptoolbox/primitives/xcorr.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;

namespace {

struct HtbFree {
    void operator()(float* p) const { htb_free(p); }
};
using HtbFloats = std::unique_ptr<float[], HtbFree>;

// Exponential sweep from its closed form: sin(2π f1 T/ln(f2/f1) · (e^{t ln(f2/f1)/T} − 1)).
std::vector<float> logSweep(int length, double rate, double f1, double f2)
{
    const double T = length / rate;
    const double k = std::log(f2 / f1);
    std::vector<float> x(static_cast<std::size_t>(length));
    for (int n = 0; n < length; ++n)
        x[n] = static_cast<float>(std::sin(2.0 * M_PI * f1 * T / k * (std::exp(n / rate * k / T) - 1.0)));
    return x;
}

// |DFT| in dB of x zero-padded to n, at bin k (double precision, direct sum).
double magnitudeDb(const std::vector<float>& x, int n, int k)
{
    std::complex<double> s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        s += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * k * static_cast<double>(i) / n);
    return 20.0 * std::log10(std::abs(s));
}

} // namespace

TEST(Xcorr, FindsSweepDelayAndMatchesNumpy)
{
    const int len = 8192, delay = 1234;
    const auto a = logSweep(len, 48000.0, 20.0, 20000.0);
    std::vector<float> b(len + delay + 500, 0.0f);
    for (int i = 0; i < len; ++i)
        b[delay + i] = 0.5f * a[i] + 0.01f * std::sin(0.37f * static_cast<float>(i)); // delayed, plus a tone

    const int outLength = 4096;
    float* raw = nullptr;
    ASSERT_EQ(xcorr(a.data(), len, b.data(), static_cast<int>(b.size()), &raw, outLength), OK);
    HtbFloats out(raw);
    EXPECT_EQ(findMaxIndex(out.get(), outLength), delay);

    TempDir dir;
    halvo::test::writeFloats(dir / "a", a);
    halvo::test::writeFloats(dir / "b", b);
    runPython("tba_xcorr.py",
        {"correlate", (dir / "a").string(), (dir / "b").string(), std::to_string(outLength), (dir / "ref").string()});
    const auto ref = halvo::test::readDoubles(dir / "ref");
    ASSERT_EQ(static_cast<int>(ref.size()), outLength);
    double peak = 0.0;
    for (double v : ref)
        peak = std::max(peak, std::fabs(v));
    for (int k = 0; k < outLength; ++k)
        ASSERT_NEAR(out[k], ref[k], 1e-5 * peak) << k;
}

TEST(Xcorr, LimitsAndCallerBuffer)
{
    std::vector<float> a(100, 0.0f), b(100, 0.0f);
    a[0] = 1.0f;
    b[7] = 2.0f;
    const int n = nextFftSize(200);
    std::vector<float> out(n + 1, -1.0f);
    float* p = out.data();
    ASSERT_EQ(xcorr(a.data(), 100, b.data(), 100, &p, n), OK); // outLength = N is accepted
    EXPECT_EQ(p, out.data());
    EXPECT_NEAR(out[7], 2.0f, 1e-6);
    EXPECT_NEAR(out[8], 0.0f, 1e-6);
    EXPECT_EQ(out[n], -1.0f); // nothing written past outLength

    EXPECT_EQ(xcorr(a.data(), 100, b.data(), 100, &p, n + 1), XCORR_INVALID_INPUT);
    EXPECT_EQ(xcorr(a.data(), 100, b.data(), 100, &p, 0), XCORR_INVALID_INPUT);
    EXPECT_EQ(xcorr(a.data(), 99, b.data(), 100, &p, 10), XCORR_INVALID_INPUT);
    EXPECT_EQ(xcorr(a.data(), 100, b.data(), 99, &p, 10), XCORR_INVALID_INPUT);
    EXPECT_EQ(xcorr(nullptr, 100, b.data(), 100, &p, 10), XCORR_INVALID_INPUT);
}

TEST(MinPhase, ButterworthMagnitudeGivesTheFilterItself)
{
    const int bins = 16385, irLength = 2048, n = 2 * bins - 2;
    TempDir dir;
    runPython("tba_xcorr.py", {"butter", std::to_string(bins), std::to_string(irLength), dir.path().string()});

    // The Butterworth filter is itself minimum phase, so its impulse response is the answer.
    // Its zeros on the unit circle make the cepstrum decay only as 1/n, which leaves about
    // 1 % of aliasing error at any FFT length; with the zeros moved inside to radius 0.9 the
    // cepstrum decays geometrically and the match is tight.
    struct Case {
        const char* suffix;
        double irTol;
    };
    for (const Case c : {Case {"", 3e-3}, Case {"_in", 2e-5}}) {
        const auto magnitude = halvo::test::readFloats(dir / (std::string("magn") + c.suffix));
        const auto ir = halvo::test::readDoubles(dir / (std::string("ir") + c.suffix));
        ASSERT_EQ(static_cast<int>(magnitude.size()), bins);
        int length = irLength;
        float* raw = nullptr;
        ASSERT_EQ(magn2MinPhase(magnitude.data(), bins, &raw, &length), OK);
        HtbFloats out(raw);
        EXPECT_EQ(length, irLength);
        for (int i = 0; i < irLength; ++i)
            ASSERT_NEAR(out[i], ir[i], c.irTol) << c.suffix << " at " << i;

        // Magnitude within 0.01 dB wherever float resolution allows (above -80 dB).
        const std::vector<float> h(out.get(), out.get() + irLength);
        for (int k = 0; k < bins; k += 97) {
            const double want = 20.0 * std::log10(magnitude[k]);
            if (want > -80.0) {
                EXPECT_NEAR(magnitudeDb(h, n, k), want, 0.01) << c.suffix << " at bin " << k;
            }
        }
    }
}

TEST(MinPhase, ReversedFirBecomesMinimumPhase)
{
    // (1 - 0.5/z)(1 + 0.3/z) = 1 - 0.2/z - 0.15/z² has both zeros inside the unit circle;
    // the reversed taps, delayed, have the same magnitude and both zeros outside.
    const float minPhase[] = {1.0f, -0.2f, -0.15f};
    std::vector<float> response(200, 0.0f);
    response[100] = minPhase[2];
    response[101] = minPhase[1];
    response[102] = minPhase[0];
    int length = 64;
    float* raw = nullptr;
    ASSERT_EQ(imp2MinPhase(response.data(), 200, &raw, &length), OK);
    HtbFloats out(raw);
    for (int i = 0; i < length; ++i)
        EXPECT_NEAR(out[i], i < 3 ? minPhase[i] : 0.0f, 1e-5) << i;
}

TEST(MinPhase, UnitMagnitudeGivesImpulseAndBadInputIsRejected)
{
    std::vector<float> ones(33, 1.0f);
    int length = 40; // FFT length 64
    std::vector<float> out(41, 9.0f);
    float* p = out.data();
    ASSERT_EQ(magn2MinPhase(ones.data(), 33, &p, &length), OK);
    EXPECT_EQ(length, 40);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    for (int i = 1; i < 40; ++i)
        EXPECT_NEAR(out[i], 0.0f, 1e-6) << i;
    EXPECT_EQ(out[40], 9.0f); // exactly *length samples are written

    // More samples than the FFT length: the rest is zero.
    length = 100;
    float* big = nullptr;
    ASSERT_EQ(magn2MinPhase(ones.data(), 33, &big, &length), OK);
    HtbFloats owned(big);
    EXPECT_EQ(owned[64], 0.0f);
    EXPECT_EQ(owned[99], 0.0f);

    length = 32;
    EXPECT_EQ(magn2MinPhase(ones.data(), 31, &p, &length), MAGN2MINPHASE_INVALID_INPUT);
    EXPECT_EQ(magn2MinPhase(nullptr, 33, &p, &length), MAGN2MINPHASE_INVALID_INPUT);
    EXPECT_EQ(imp2MinPhase(ones.data(), 31, &p, &length), MAGN2MINPHASE_INVALID_INPUT);
    length = 31;
    EXPECT_EQ(magn2MinPhase(ones.data(), 33, &p, &length), MAGN2MINPHASE_INVALID_INPUT);
    EXPECT_EQ(imp2MinPhase(ones.data(), 33, &p, &length), MAGN2MINPHASE_INVALID_INPUT);
    EXPECT_EQ(length, 31);
}
