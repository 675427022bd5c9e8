#include "dsptoolbox/design/magn_corr.h"
#include "dsptoolbox/design/target_curve.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include "TargetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::test::TempDir;
using halvotoolbox::targetParamS;
using halvotoolbox::Vector;
using FilterMap = std::unordered_map<std::uint32_t, Vector<float>*>;

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kSamples = 48000;

std::vector<float> speakerIr(const std::string& json)
{
    TempDir dir;
    halvo::test::runPython(
        "tgt_speaker_ir.py", {(dir / "ir.bin").string(), std::to_string(kRate), std::to_string(kSamples), json});
    return halvo::test::readFloats(dir / "ir.bin");
}

// A speaker with Linkwitz–Riley 4th-order roll-offs at 40 Hz and 18 kHz, and the target
// that describes exactly that speaker: the same slopes and a flat 0 dB curve between them.
const char* const kSpeaker = R"({"hp": [40, 4], "lp": [18000, 4], "peaks": []})";
// The same speaker in a room (modes at 55 and 110 Hz) with a deep notch at 1 kHz.
const char* const kNotched
    = R"({"hp": [40, 4], "lp": [18000, 4], "peaks": [[55, 6, 8], [110, -8, 6], [1000, -25, 2]]})";

targetParamS speakerTarget()
{
    targetParamS t;
    t.HPSlopeOn = true;
    t.HPorder = 4;
    t.f_HP = 40.0f;
    t.LPSlopeOn = true;
    t.LPorder = 4;
    t.f_LP = 18000.0f;
    t.lowLimitHz = 20.0f;
    t.highLimitHz = 20000.0f;
    t.tgtBreakPoints = {{60.0f, 0.0f}, {1000.0f, 0.0f}, {12000.0f, 0.0f}};
    return t;
}

class MagnCorrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        flat = new std::vector<float>(speakerIr(kSpeaker));
        notched = new std::vector<float>(speakerIr(kNotched));
    }
    static void TearDownTestSuite()
    {
        delete flat;
        delete notched;
    }
    void TearDown() override
    {
        for (auto& [rate, filter] : filters)
            delete filter;
    }

    ERR_CODE design(const std::vector<float>& ir, std::vector<std::uint32_t> rates, float firLengthMs = 500.0f,
        const targetParamS& target = speakerTarget())
    {
        for (auto& [rate, filter] : filters)
            delete filter;
        filters.clear();
        for (std::uint32_t r : rates)
            filters[r] = nullptr;
        const float* irs[] = {ir.data(), ir.data()};
        return designMinPhaseFilters(
            irs, 2, static_cast<std::int32_t>(ir.size()), kRate, &target, firLengthMs, &filters, {});
    }

    static std::vector<float>* flat;
    static std::vector<float>* notched;
    FilterMap filters;
};

std::vector<float>* MagnCorrTest::flat = nullptr;
std::vector<float>* MagnCorrTest::notched = nullptr;

TEST_F(MagnCorrTest, ResponseEqualToTargetGivesFlatFiltersAtEveryRate)
{
    ASSERT_EQ(design(*flat, {44100, 48000, 96000}), OK);
    const std::vector<double> band = tgt_test::logFrequencies(60.0, 12000.0, 160);
    for (const auto& [rate, filter] : filters) {
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->size, static_cast<std::int32_t>(rate / 2)) << rate; // 500 ms
        const std::vector<double> db = tgt_test::firMagnitudeDb(filter->data, filter->size, band, rate);
        for (std::size_t i = 0; i < band.size(); ++i)
            EXPECT_NEAR(db[i], 0.0, 0.1) << rate << " Hz filter at " << band[i] << " Hz";
    }
}

TEST_F(MagnCorrTest, FlatResponseAndFlatTargetGiveUnitImpulse)
{
    std::vector<float> impulse(1024, 0.0f);
    impulse[0] = 1.0f;
    targetParamS t;
    t.lowLimitHz = 20.0f;
    t.highLimitHz = 20000.0f;
    t.tgtBreakPoints = {{100.0f, 0.0f}, {10000.0f, 0.0f}};
    ASSERT_EQ(design(impulse, {48000}, 500.0f, t), OK);
    const Vector<float>* f = filters.at(48000);
    EXPECT_NEAR(f->data[0], 1.0f, 1e-4f);
    float tail = 0.0f;
    for (std::int32_t i = 1; i < f->size; ++i)
        tail = std::max(tail, std::abs(f->data[i]));
    EXPECT_LT(tail, 1e-4f);
}

TEST_F(MagnCorrTest, DeepNotchGetsAtMostTenDbOfBoost)
{
    ASSERT_EQ(design(*notched, {48000}), OK);
    const Vector<float>* f = filters.at(48000);
    ASSERT_NE(f, nullptr);
    const std::vector<double> db
        = tgt_test::firMagnitudeDb(f->data, f->size, tgt_test::logFrequencies(300.0, 3000.0, 200), kRate);
    const double peak = *std::max_element(db.begin(), db.end());
    EXPECT_LE(peak, 10.0 + 0.1);
    EXPECT_GT(peak, 8.0); // filled as far as allowed
    // The 8 dB room dip at 110 Hz lies inside the unbent range: fully corrected (within the 1/8-octave smoothing).
    const double at110 = tgt_test::firMagnitudeDb(f->data, f->size, {110.0}, kRate)[0];
    EXPECT_GT(at110, 5.0);
    EXPECT_LT(at110, 8.5);
}

TEST_F(MagnCorrTest, TapCountsAndFadeOut)
{
    ASSERT_EQ(design(*notched, {48000}, 1000.0f), OK);
    const std::vector<float> longer(filters.at(48000)->data, filters.at(48000)->data + filters.at(48000)->size);
    ASSERT_EQ(longer.size(), 48000u);
    ASSERT_EQ(design(*notched, {48000, 88200}, 500.0f), OK);
    const Vector<float>* f = filters.at(48000);
    ASSERT_EQ(f->size, 24000);
    EXPECT_EQ(filters.at(88200)->size, 44100);
    // Both come from one minimum-phase response: the shorter one equals the longer one up
    // to its last 25 ms (1200 taps), which fade out with a half raised cosine.
    const std::int32_t fade = 1200;
    for (std::int32_t i = 0; i < f->size - fade; ++i)
        ASSERT_EQ(f->data[i], longer[i]) << i;
    for (std::int32_t k = 1; k <= fade; k += 7) {
        const float g = (1.0f - std::cos(k * 3.1415927f / fade)) * 0.5f;
        const std::int32_t i = f->size - k;
        ASSERT_NEAR(f->data[i], longer[i] * g, 1e-6f * std::abs(longer[i]) + 1e-12f) << i;
    }
}

TEST_F(MagnCorrTest, FailuresLeaveNoFilters)
{
    const std::uint64_t before = htb_currentBytes();
    EXPECT_EQ(design(*flat, {}), DESIGNMINPHASEFILTERS_INVALID_INPUT);
    EXPECT_EQ(htb_currentBytes(), before);

    // Shorter than the 25 ms fade.
    EXPECT_EQ(design(*flat, {48000, 96000}, 20.0f), APPLYHALFWINDOW_INVALID_INPUT);
    // A rate the spectrum cannot be moved to, after the others may have been designed.
    EXPECT_EQ(design(*flat, {48000, 44100, 32000}), CHANGESPECTRUMSAMPLERATE_INVALID_INPUT);
    for (const auto& [rate, filter] : filters)
        EXPECT_EQ(filter, nullptr) << rate;
    EXPECT_EQ(htb_currentBytes(), before);

    targetParamS badTarget = speakerTarget();
    badTarget.lowLimitHz = -1.0f;
    EXPECT_EQ(design(*flat, {48000}, 500.0f, badTarget), TARGETPARAMS2SPECTRUM_INVALID_INDATA);
    EXPECT_EQ(design(*flat, {48000}, 0.5f), DESIGNMINPHASEFILTERS_INVALID_INPUT);
    EXPECT_EQ(htb_currentBytes(), before);

    FilterMap one {{48000u, nullptr}};
    const float* withNull[] = {flat->data(), nullptr};
    const targetParamS t = speakerTarget();
    EXPECT_EQ(
        designMinPhaseFilters(withNull, 2, kSamples, kRate, &t, 500.0f, &one, {}), DESIGNMINPHASEFILTERS_INVALID_INPUT);
    EXPECT_EQ(designMinPhaseFilters(withNull, 1, 15, kRate, &t, 500.0f, &one, {}), DESIGNMINPHASEFILTERS_INVALID_INPUT);
    EXPECT_EQ(
        designMinPhaseFilters(withNull, 1, kSamples, 32000, &t, 500.0f, &one, {}), DESIGNMINPHASEFILTERS_INVALID_INPUT);
    EXPECT_EQ(designMinPhaseFilters(withNull, 1, kSamples, kRate, nullptr, 500.0f, &one, {}),
        DESIGNMINPHASEFILTERS_INVALID_INPUT);
    // A rate whose double does not fit an int32 is rejected before it sizes anything (the
    // undefined-behaviour sanitizer reports the overflow otherwise).
    EXPECT_EQ(
        designMinPhaseFilters(withNull, 1, kSamples, std::numeric_limits<std::int32_t>::max(), &t, 500.0f, &one, {}),
        DESIGNMINPHASEFILTERS_INVALID_INPUT);
    EXPECT_EQ(one.at(48000), nullptr);
}

// Non-finite numbers in a response or in the target are invalid input; no step reports
// success with a result that is not finite.
TEST_F(MagnCorrTest, NonFiniteInputIsRejected)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::int32_t sample; // spoiled response sample, -1 for none
        float value;
        void (*spoilTarget)(targetParamS&);
    };
    const Case cases[] = {
        {"NaN at response sample 0", 0, nan, nullptr},
        {"+inf in the response", 30000, inf, nullptr},
        {"NaN target gain", -1, 0.0f, [](targetParamS& t) { t.tgtBreakPoints[1].gain = std::nanf(""); }},
        {"NaN high-pass corner", -1, 0.0f, [](targetParamS& t) { t.f_HP = std::nanf(""); }},
        {"infinite low-pass corner", -1, 0.0f,
            [](targetParamS& t) { t.f_LP = std::numeric_limits<float>::infinity(); }},
    };
    const std::uint64_t before = htb_currentBytes();
    for (const Case& c : cases) {
        std::vector<float> ir = *flat;
        if (c.sample >= 0)
            ir[c.sample] = c.value;
        targetParamS t = speakerTarget();
        if (c.spoilTarget != nullptr)
            c.spoilTarget(t);
        const ERR_CODE code = design(ir, {48000}, 500.0f, t);
        EXPECT_EQ(code, DESIGNMINPHASEFILTERS_INVALID_INPUT) << c.name;
        const Vector<float>* f = filters.at(48000);
        EXPECT_EQ(f, nullptr) << c.name;
        if (code == OK && f != nullptr) {
            EXPECT_TRUE(std::all_of(f->begin(), f->end(), [](float v) { return std::isfinite(v); })) << c.name;
        }

        // The target steps on their own: a spoilt target never gives a NaN ratio with OK.
        if (c.spoilTarget != nullptr) {
            std::vector<float> spectrum(24001, 1.0f);
            EXPECT_EQ(applyTargetToSpectrum(spectrum.data(), 24001, &t, kRate), TARGETPARAMS2SPECTRUM_INVALID_INDATA)
                << c.name;
        }
    }
    EXPECT_EQ(htb_currentBytes(), before);
}

} // namespace
