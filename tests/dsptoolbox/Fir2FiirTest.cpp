#include "dsptoolbox/design/fir2fiir.h"
#include "DiagnosticCapture.h"

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_buffer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;
using halvotoolbox::HtbBuffer;

namespace {

struct FiirDeleter {
    void operator()(Fiir* f) const { fiir_release(f); }
};
using FiirPtr = std::unique_ptr<Fiir, FiirDeleter>;

// Jury's test for z² + a1·z + a2: both roots inside the unit circle.
bool rootsInside(float a1, float a2)
{
    return std::fabs(a2) < 1.0f && std::fabs(a1) < 1.0f + a2;
}

// The 24 000-tap minimum-phase correction FIR at 48 kHz from the reference script, made once.
[[maybe_unused]] const std::vector<float>& correctionFir()
{
    static const std::vector<float> fir = [] {
        TempDir dir;
        runPython("tc_reference.py", {"corrfir", "24000", "48000", (dir / "fir").string()});
        return halvo::test::readFloats(dir / "fir");
    }();
    return fir;
}

} // namespace

// A 24 000-tap minimum-phase correction FIR at 48 kHz into 1000 taps and 30 sections.
TEST(Fir2FiirCorrection, KeepsTheHeadMatchesTheMagnitudeAndIsStable)
{
    const std::vector<float>& fir = correctionFir();
    ASSERT_EQ(fir.size(), 24000u);
    Fiir* raw = nullptr;
    float* impulse = nullptr;
    halvotest::DiagnosticCapture capture;
    const ERR_CODE code = fir2fiir(fir.data(), 24000, 30, 1000, 48000, &raw, &impulse, 48000);
    const std::string printed = capture.take();
    HtbBuffer<float> response(impulse);
    ASSERT_EQ(code, OK);
    FiirPtr filter(raw);

    ASSERT_EQ(fiir_getNumBq(raw), 30u);
    for (std::uint32_t s = 0; s < 30; ++s) {
        float* q = nullptr;
        ASSERT_TRUE(fiir_getBq(raw, s, &q));
        EXPECT_TRUE(rootsInside(q[0], q[1]) || (q[0] == 0.0f && q[1] == 0.0f)) << "section " << s;
        EXPECT_FALSE(isSectionUnstable(q)) << "section " << s;
    }
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(response[k], fir[k]) << k;

    // The order came from the 99 % rule: the line is printed once, and the sections it
    // needs are followed by the direct term and all-zero sections.
    EXPECT_EQ(printed.rfind("99 percent is reached at Singular value ", 0), 0u) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    float* last = nullptr;
    ASSERT_TRUE(fiir_getBq(raw, 29, &last));
    EXPECT_TRUE(last[0] == 0.0f && last[1] == 0.0f && last[2] == 0.0f && last[3] == 0.0f);

    TempDir dir;
    halvo::test::writeFloats(dir / "fir", fir);
    halvo::test::writeFloats(dir / "imp", std::vector<float>(response.get(), response.get() + 48000));
    const auto dev = runPython(
        "tc_reference.py", {"magdev", (dir / "fir").string(), (dir / "imp").string(), "48000", "20", "20000"});
    EXPECT_LT(std::stod(dev.out), 0.5) << "largest deviation (dB, Hz): " << dev.out;
}

// Two sections leave room for one pole pair and the direct term; the order is then capped
// without the diagnostic line, and no impulse response is asked for.
TEST(Fir2FiirCorrection, SmallestBankAndNoImpulseResponse)
{
    const std::vector<float>& fir = correctionFir();
    Fiir* raw = nullptr;
    float* impulse = nullptr;
    halvotest::DiagnosticCapture capture;
    const ERR_CODE code = fir2fiir(fir.data(), 24000, 2, 2000, 48000, &raw, &impulse, 0);
    EXPECT_EQ(capture.take(), "");
    ASSERT_EQ(code, OK);
    FiirPtr filter(raw);
    EXPECT_EQ(impulse, nullptr);
    EXPECT_EQ(fiir_getNumBq(raw), 2u);
    float* taps = nullptr;
    ASSERT_EQ(fiir_getFir(raw, &taps), 2000u);
    EXPECT_EQ(taps[1999], fir[1999]);
    float* pole = nullptr;
    ASSERT_TRUE(fiir_getBq(raw, 0, &pole));
    EXPECT_TRUE(rootsInside(pole[0], pole[1]));
    EXPECT_TRUE(pole[0] != 0.0f || pole[1] != 0.0f);
}

// A tail that is exactly three decaying resonances (50, 150 and 400 Hz): 99 % of the singular
// values is reached at index 5, so the model has six poles, and the sections are the three
// pole pairs in closed form (a1 = -2·r·cos ω, a2 = r², b0 = amplitude·cos φ), then the
// (vanishing) direct term.
TEST(Fir2FiirCorrection, RecoversTheResonancesOfAnExponentialTail)
{
    const int taps = 1000, length = 12000;
    const double radius[3] = {0.999, 0.998, 0.996}, hz[3] = {50.0, 150.0, 400.0}, amplitude[3] = {0.02, 0.01, 0.005};
    std::vector<float> fir(length, 0.0f);
    for (int k = 0; k < taps; ++k)
        fir[k] = 0.001f * std::sin(0.1f * static_cast<float>(k));
    for (int k = 0; k < length - taps; ++k) {
        double v = 0.0;
        for (int i = 0; i < 3; ++i)
            v += amplitude[i] * std::pow(radius[i], k) * std::cos(2.0 * M_PI * hz[i] / 48000.0 * k + 0.3 * i);
        fir[taps + k] = static_cast<float>(v);
    }
    Fiir* raw = nullptr;
    halvotest::DiagnosticCapture capture;
    ASSERT_EQ(fir2fiir(fir.data(), length, 30, taps, 48000, &raw, nullptr, 0), OK);
    EXPECT_EQ(capture.take(), "99 percent is reached at Singular value 5 of 767\n");
    FiirPtr filter(raw);
    std::vector<bool> matched(3, false);
    for (std::uint32_t s = 0; s < 3; ++s) {
        float* q = nullptr;
        ASSERT_TRUE(fiir_getBq(raw, s, &q));
        for (int i = 0; i < 3; ++i) {
            const double w = 2.0 * M_PI * hz[i] / 48000.0;
            if (std::fabs(q[0] + 2.0 * radius[i] * std::cos(w)) < 1e-5
                && std::fabs(q[1] - radius[i] * radius[i]) < 1e-5) {
                matched[i] = true;
                EXPECT_NEAR(q[2], amplitude[i] * std::cos(0.3 * i), 1e-4) << i;
            }
        }
    }
    EXPECT_EQ(matched, std::vector<bool>(3, true));
    float* direct = nullptr;
    ASSERT_TRUE(fiir_getBq(raw, 3, &direct));
    EXPECT_NEAR(direct[2], 0.0f, 1e-6f);
    EXPECT_EQ(direct[1], 0.0f);
}

TEST(Fir2Fiir, RejectsBadArgumentsAndLeavesTheOutputAlone)
{
    const std::vector<float> fir(24000, 0.001f);
    Fiir* const sentinel = reinterpret_cast<Fiir*>(0x10);
    struct Case {
        const char* name;
        const float* fir;
        int firLen, nSections, nTaps, rate;
    } cases[] = {
        {"tail of 3000 taps (under 80 ms)", fir.data(), 4000, 30, 1000, 48000},
        {"negative tap count", fir.data(), 24000, 30, -1, 48000},
        {"more taps than the filter", fir.data(), 24000, 30, 24001, 48000},
        {"one section", fir.data(), 24000, 1, 1000, 48000},
        {"no section", fir.data(), 24000, 0, 1000, 48000},
        {"rate", fir.data(), 24000, 30, 1000, 32000},
        {"short", fir.data(), 7, 30, 0, 48000},
        {"null", nullptr, 24000, 30, 1000, 48000},
    };
    for (const Case& c : cases) {
        Fiir* out = sentinel;
        float* impulse = nullptr;
        EXPECT_EQ(fir2fiir(c.fir, c.firLen, c.nSections, c.nTaps, c.rate, &out, &impulse, 100), FIR2FIIR_INVALID_INPUT)
            << c.name;
        EXPECT_EQ(out, sentinel) << c.name;
        EXPECT_EQ(impulse, nullptr) << c.name;
    }
    Fiir* out = sentinel;
    EXPECT_EQ(fir2fiir(fir.data(), 24000, 30, 1000, 48000, &out, nullptr, 100), FIR2FIIR_INVALID_INPUT);
}

TEST(IsSectionUnstable, RootsOnOrOutsideTheCircle)
{
    struct Case {
        float a1, a2;
        bool unstable;
    } cases[] = {
        {0.0f, 0.99f, false}, // ±0.995j
        {0.0f, 1.0f, true}, // on the circle
        {-2.0f, 1.0f, true}, // double root at 1
        {-1.9f, 0.9025f, false}, // double root at 0.95
        {0.5f, -1.5f, true}, // roots 1 and -1.5
        {-0.5f, 0.0f, false}, // one real pole at 0.5
        {-1.0f, 0.0f, true}, // one real pole at 1
    };
    for (const Case& c : cases) {
        const float section[4] = {c.a1, c.a2, 1.0f, 0.0f};
        EXPECT_EQ(isSectionUnstable(section), c.unstable) << c.a1 << ", " << c.a2;
    }
}
