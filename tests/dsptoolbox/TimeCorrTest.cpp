/*
 * Checks the chain that turns measured responses into time-correction filters, and the check for
 * cancellation between filtered channels. A Python script builds responses with known all-pass
 * zero pairs; the search must find those zeros and the polarity, and the zeros are then turned
 * into one filter per sample rate. Zeros travel as angle and radius, with the angle as a fraction
 * of half the sample rate. A rate map acts as both request and result: a null entry asks for a
 * filter, and the test owns what is put there.
 */
#include "dsptoolbox/design/time_corr.h"

#include "dsptoolbox/primitives/htb_alloc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;
using halvotoolbox::cplxZeroPolarForm;
using halvotoolbox::RateFilterMap;
using halvotoolbox::Vector;
using halvotoolbox::ZeroList;

namespace {

constexpr int kRate = 48000;
constexpr int kLength = 4096;
constexpr float kFilterMs = 50.0f;
// The angle is 300 / 24000 = 0.0125. A radius above 1 puts the zero outside the unit circle, which
// is what makes the response non-minimum-phase and gives the search something to find.
const cplxZeroPolarForm kPair300 = {300.0 / 24000.0, 1.05};
const cplxZeroPolarForm kPair3000 = {3000.0 / 24000.0, 1.05};

// Responses from the reference script, one per (sign, zero pairs): a minimum-phase part times
// the all-pass of the given zero pairs, delayed by 300 samples, times sign.
struct Spec {
    float sign;
    std::vector<cplxZeroPolarForm> pairs;
};
// Runs the script once for all specs, which are separated by "--" on the command line. It leaves
// one file per spec, named by its index, so the results come back in the order of the specs.
std::vector<std::vector<float>> responses(const std::vector<Spec>& specs)
{
    TempDir dir;
    std::vector<std::string> args = {"tcinput", dir.path().string(), "48000", std::to_string(kLength), "300"};
    for (const Spec& s : specs) {
        if (&s != &specs.front())
            args.push_back("--");
        // std::to_string writes six decimals. That is exact enough for 1.05 and 0.0125, but a pair
        // with more digits would reach the script rounded while the tests compare with the full
        // value.
        args.push_back(std::to_string(s.sign));
        for (const auto& p : s.pairs) {
            args.push_back(std::to_string(p.radius));
            args.push_back(std::to_string(p.normAngle));
        }
    }
    runPython("tc_reference.py", args);
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < specs.size(); ++i)
        out.push_back(halvo::test::readFloats(dir / std::to_string(i)));
    return out;
}
std::vector<float> response(float sign, const std::vector<cplxZeroPolarForm>& pairs)
{
    return responses({{sign, pairs}})[0];
}

struct Result {
    ERR_CODE code;
    ZeroList zeros;
    bool inverted;
};

Result findZeros(const std::vector<float>& x, float toleranceDb = 0.5f, bool subwoofer = false, int n = kLength,
    float filterMs = kFilterMs)
{
    const float* irs[] = {x.data()};
    // The result starts with a bogus zero and the polarity set, so a search that succeeds without
    // writing its outputs fails the tests that expect an empty list or normal polarity.
    Result r {OK, {{0.5, 3.0}}, true};
    r.code = excessPhaseZerosForTimeCorrFilter(irs, 1, n, kRate, filterMs, &r.zeros, toleranceDb, 1.0f, filterMs / 10,
        &r.inverted, false, subwoofer, 20.0f, 20000.0f);
    return r;
}

// Grid resolution of the zero search on (at most) kLength samples: 1/(8·kLength) in angle,
// 4 % of ln r in radius.
bool nearGrid(const cplxZeroPolarForm& z, const cplxZeroPolarForm& truth)
{
    // The angle may be off by 4 / (8 · 3696), about 0.000135 or 3.2 Hz at 48 kHz. For a radius of
    // 1.05 the second limit accepts roughly 1.048 to 1.052.
    return std::fabs(z.normAngle - truth.normAngle) < 4.0 / (8.0 * (kLength - 400))
        && std::fabs(std::log(z.radius) - std::log(truth.radius)) < 0.04 * std::log(truth.radius);
}

// Deletes the filters that the design puts into the map, also when an ASSERT leaves the test
// early. Entries still null are harmless to delete. It must not be copied, as both copies would
// delete the same filters.
struct OwnedFilters {
    RateFilterMap map;
    ~OwnedFilters()
    {
        for (auto& [rate, v] : map)
            delete v;
    }
};

} // namespace

// (Minimum phase) ⊗ (all-pass with a pair at r = 1.05, 300 Hz): the pair is found, and its
// time-reversed all-pass flattens the excess group delay over 100 Hz - 1 kHz (scipy).
TEST(ExcessPhaseZerosForTimeCorrFilter, FindsThePairAndFlattensTheGroupDelay)
{
    const Result r = findZeros(response(1.0f, {kPair300}));
    ASSERT_EQ(r.code, OK);
    EXPECT_FALSE(r.inverted);
    ASSERT_EQ(r.zeros.size(), 1u);
    EXPECT_TRUE(nearGrid(r.zeros[0], kPair300)) << r.zeros[0].normAngle << ", " << r.zeros[0].radius;

    OwnedFilters filters;
    // The null entry is the request for a filter at this rate; 50 ms at 48 kHz then gives 2400
    // samples.
    filters.map[kRate] = nullptr;
    ASSERT_EQ(apZerosToImpulseResponses(filters.map, r.zeros, kRate, kFilterMs, r.inverted, kFilterMs / 10, 0.75f), OK);
    ASSERT_EQ(filters.map[kRate]->size, 2400);
    TempDir dir;
    halvo::test::writeFloats(dir / "f", std::vector<float>(filters.map[kRate]->begin(), filters.map[kRate]->end()));
    // The script gets the true pair, not the one found, so the filter is judged against the real
    // all-pass and an error in the search shows up as remaining group delay.
    const auto gd = runPython("tc_reference.py",
        {"excessgd", (dir / "f").string(), "48000", "1.05", std::to_string(kPair300.normAngle), "100", "1000"});
    double before = 0.0, after = 0.0;
    ASSERT_EQ(std::sscanf(gd.out.c_str(), "%lf %lf", &before, &after), 2) << gd.out;
    // Makes sure that the pair disturbs the group delay strongly to begin with; otherwise the
    // small value afterwards would prove nothing.
    EXPECT_GT(before, 20.0);
    EXPECT_LT(after, 1.0);
}

TEST(ExcessPhaseZerosForTimeCorrFilter, DetectsInvertedPolarity)
{
    // The same pair as before with the sign turned: the polarity must be reported separately and
    // must not disturb the zero that is found.
    const Result r = findZeros(response(-1.0f, {kPair300}));
    ASSERT_EQ(r.code, OK);
    EXPECT_TRUE(r.inverted);
    ASSERT_EQ(r.zeros.size(), 1u);
    EXPECT_TRUE(nearGrid(r.zeros[0], kPair300));
}

TEST(ExcessPhaseZerosForTimeCorrFilter, MinimumPhaseOrZeroToleranceLeavesNoZero)
{
    const auto x = responses({{1.0f, {}}, {1.0f, {kPair300, kPair3000}}});
    // The response still carries the 300-sample delay, so this also shows that a plain delay is
    // not mistaken for excess phase.
    const Result minimumPhase = findZeros(x[0]);
    EXPECT_EQ(minimumPhase.code, OK);
    EXPECT_TRUE(minimumPhase.zeros.empty());
    EXPECT_FALSE(minimumPhase.inverted);

    // Every all-pass deviates somewhat from 0 dB: the zeros go one by one.
    const Result strict = findZeros(x[1], 0.0f);
    // Dropping all zeros to meet the tolerance counts as success, so callers must be ready for an
    // empty list together with OK.
    EXPECT_EQ(strict.code, OK);
    EXPECT_TRUE(strict.zeros.empty());
}

TEST(ExcessPhaseZerosForTimeCorrFilter, SubwooferKeepsOnlyZerosUpTo400Hz)
{
    const auto x = response(1.0f, {kPair300, kPair3000});
    const Result full = findZeros(x);
    ASSERT_EQ(full.code, OK);
    // The full-range search has to find both pairs first, with the one at 3000 Hz in second place.
    // Only then does its absence from the subwoofer result mean anything.
    ASSERT_EQ(full.zeros.size(), 2u);
    EXPECT_TRUE(nearGrid(full.zeros[1], kPair3000));

    const Result sub = findZeros(x, 0.5f, true);
    ASSERT_EQ(sub.code, OK);
    // Without this the loop below would pass on an empty list. The limit is 400 / 24000 = 0.0167,
    // so 0.0125 (300 Hz) may stay and 0.125 (3000 Hz) must go.
    ASSERT_FALSE(sub.zeros.empty());
    for (const auto& z : sub.zeros)
        EXPECT_LE(z.normAngle, 400.0 / 24000.0);
}

TEST(ExcessPhaseZerosForTimeCorrFilter, RejectsBadArguments)
{
    const std::vector<float> x(kLength, 0.0f);
    // In turn: one sample below 1024, a filter of only about 7 samples (0.15 ms), and one of 4320
    // samples (90 ms), longer than the 4096 of the response.
    EXPECT_EQ(findZeros(x, 0.5f, false, 1023).code, EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    EXPECT_EQ(findZeros(x, 0.5f, false, kLength, 0.15f).code, EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    EXPECT_EQ(findZeros(x, 0.5f, false, kLength, 90.0f).code, EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    ZeroList zeros;
    bool inverted = false;
    const float* missing[] = {x.data(), nullptr};
    EXPECT_EQ(excessPhaseZerosForTimeCorrFilter(
                  missing, 2, kLength, kRate, kFilterMs, &zeros, 0.5f, 1.0f, 5.0f, &inverted, false, false, 0, 0),
        EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
    // With a count of 1 the null pointer lies outside the input; the sample rate of 22050 is the
    // new element here.
    EXPECT_EQ(excessPhaseZerosForTimeCorrFilter(
                  missing, 1, kLength, 22050, kFilterMs, &zeros, 0.5f, 1.0f, 5.0f, &inverted, false, false, 0, 0),
        EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT);
}

TEST(RemoveZeros, ClosestToAFrequencyAndSmallestRadius)
{
    // The survivors must keep their order, since the lists are compared element by element. Equal
    // zeros are removed one at a time.
    ZeroList zeros = {{0.1, 1.5}, {0.2, 1.1}, {0.2, 1.1}, {0.6, 1.01}};
    removeClosestZero(zeros, 0.21); // the first of the two equal zeros at 0.2 goes
    EXPECT_EQ(zeros, (ZeroList {{0.1, 1.5}, {0.2, 1.1}, {0.6, 1.01}}));
    removeClosestZero(zeros, 0.45); // 0.6 at radius 1.01 is nearer than 0.2 at 1.1
    EXPECT_EQ(zeros, (ZeroList {{0.1, 1.5}, {0.2, 1.1}}));
    removeSmallestRadiusZero(zeros);
    EXPECT_EQ(zeros, (ZeroList {{0.1, 1.5}}));
    removeSmallestRadiusZero(zeros);
    // The list is already empty here: this call and the next must leave it alone and not fail.
    removeSmallestRadiusZero(zeros);
    removeClosestZero(zeros, 0.5);
    EXPECT_TRUE(zeros.empty());
}

// No zeros, 10 ms, 1 ms fade at 48 kHz: a pure delay of 480 samples (negated with reverseSign).
TEST(ApZerosToImpulseResponses, EmptyListGivesAPureDelay)
{
    for (const bool reverse : {false, true}) {
        OwnedFilters filters;
        filters.map[kRate] = nullptr;
        ASSERT_EQ(apZerosToImpulseResponses(filters.map, {}, kRate, 10.0f, reverse, 1.0f, 0.75f), OK);
        const Vector<float>& f = *filters.map[kRate];
        ASSERT_EQ(f.size, 480);
        // The impulse sits in the last sample, index 479, and everything before it must be exactly
        // zero. The expected ±1 also shows that the fade leaves that sample at full height.
        for (int k = 0; k < 479; ++k)
            ASSERT_EQ(f[k], 0.0f) << k;
        EXPECT_EQ(f[479], reverse ? -1.0f : 1.0f);
    }
}

// Zeros found at 48 kHz become filters of rate·10 ms samples at every empty rate; a filled
// entry stays; the polarity flag negates the filter.
TEST(ApZerosToImpulseResponses, FillsEveryEmptyRate)
{
    const ZeroList zeros = {kPair300, {0.2, 1.2}};
    OwnedFilters plain, negated;
    // A length of 3 cannot come from the design, which would make 480 samples at this rate, so an
    // overwritten entry is noticed. Once in the map, the vector is deleted by `plain`.
    auto* kept = new Vector<float>();
    ASSERT_TRUE(kept->assign(nullptr, 3));
    plain.map = {{44100u, nullptr}, {48000u, kept}, {96000u, nullptr}};
    negated.map = {{44100u, nullptr}, {96000u, nullptr}};
    ASSERT_EQ(apZerosToImpulseResponses(plain.map, zeros, kRate, 10.0f, false, 1.0f, 0.75f), OK);
    ASSERT_EQ(apZerosToImpulseResponses(negated.map, zeros, kRate, 10.0f, true, 1.0f, 0.75f), OK);
    EXPECT_EQ(plain.map[48000u], kept);
    EXPECT_EQ(kept->size, 3);
    for (const std::uint32_t rate : {44100u, 96000u}) {
        const Vector<float>& f = *plain.map[rate];
        // 10 ms is rate / 100 samples: 441 at 44.1 kHz and 960 at 96 kHz.
        ASSERT_EQ(f.size, static_cast<int>(rate / 100));
        double energy = 0.0;
        for (int k = 0; k < f.size; ++k) {
            energy += static_cast<double>(f[k]) * f[k];
            // The polarity flag may only flip the sign, so the two filters are compared exactly.
            ASSERT_EQ((*negated.map[rate])[k], -f[k]) << rate << ", " << k;
        }
        // An all-pass has gain 1 at every frequency and so an impulse response of energy 1. The
        // tolerance covers what is lost by cutting and fading it to 10 ms.
        EXPECT_NEAR(energy, 1.0, 1e-4) << rate;
    }
}

TEST(ApZerosToImpulseResponses, RejectsBadArguments)
{
    OwnedFilters filters;
    filters.map[kRate] = nullptr;
    // In turn: a fade of 11 ms in a 10 ms filter, a filter of about 2 samples, a source rate of
    // 32000, and below a map without any entry.
    EXPECT_EQ(apZerosToImpulseResponses(filters.map, {}, kRate, 10.0f, false, 11.0f, 1.0f),
        APZEROSTOIMPULSERESPONSES_INVALID_INPUT);
    EXPECT_EQ(apZerosToImpulseResponses(filters.map, {}, kRate, 0.05f, false, 0.0f, 1.0f),
        APZEROSTOIMPULSERESPONSES_INVALID_INPUT);
    EXPECT_EQ(apZerosToImpulseResponses(filters.map, {}, 32000, 10.0f, false, 1.0f, 1.0f),
        APZEROSTOIMPULSERESPONSES_INVALID_INPUT);
    RateFilterMap empty;
    EXPECT_EQ(
        apZerosToImpulseResponses(empty, {}, kRate, 10.0f, false, 1.0f, 1.0f), APZEROSTOIMPULSERESPONSES_INVALID_INPUT);
    // The unsupported rate is now a target, not the source, and a zero is present that must be
    // converted to it. This gives an error code of its own, and the entry stays null.
    filters.map[32000u] = nullptr;
    EXPECT_EQ(apZerosToImpulseResponses(filters.map, {kPair300}, kRate, 10.0f, false, 1.0f, 1.0f),
        APZEROSTOIMPULSERESPONSES_RESAMPLEEXCESSPHASEZEROS_FAILED);
    EXPECT_EQ(filters.map[32000u], nullptr);
}

// Gives two channels the same response, so the filters alone decide the outcome: equal filters
// double the sum, opposite ones cancel it to nothing.
class PhaseCancellationCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A decaying response, loud (about +20 dB) at low frequencies.
        std::vector<float> x(kLength);
        // The samples 0.9^k add up to about 10, which is 20 dB at 0 Hz. At 1000 Hz the level is
        // still near 16 dB, so the default band of 20 to 1000 Hz is loud throughout.
        for (int k = 0; k < kLength; ++k)
            x[k] = std::pow(0.9f, static_cast<float>(k));
        for (Vector<float>* r : {&left, &right})
            ASSERT_TRUE(r->assign(x.data(), kLength));
        std::vector<float> impulse(8, 0.0f);
        impulse[0] = 1.0f;
        ASSERT_TRUE(unit.assign(impulse.data(), 8));
        // The buffer is reused with the sign turned, which relies on `unit` holding its own copy
        // of the samples.
        impulse[0] = -1.0f;
        ASSERT_TRUE(inverted.assign(impulse.data(), 8));
        // The channel numbers 0 and 3 leave a gap, so filters have to be matched to responses by
        // key and not by position.
        responses = {{0u, &left}, {3u, &right}};
    }
    ERR_CODE check(const halvotoolbox::ChannelVectorMap& filters, bool* found, double low = 20.0, double high = 1000.0,
        std::uint32_t rate = kRate)
    {
        return phaseCancellationCheck(filters, responses, &rate, low, high, found);
    }
    Vector<float> left, right, unit, inverted;
    halvotoolbox::ChannelVectorMap responses;
};

TEST_F(PhaseCancellationCheck, UnitFiltersChangeNothing)
{
    // The flag starts at the opposite of the expected answer, here and in the next test, so the
    // call has to write it.
    bool found = true;
    ASSERT_EQ(check({{0u, &unit}, {3u, &unit}}, &found), OK);
    EXPECT_FALSE(found);
}

TEST_F(PhaseCancellationCheck, OppositeFiltersCancel)
{
    bool found = false;
    ASSERT_EQ(check({{0u, &unit}, {3u, &inverted}}, &found), OK);
    EXPECT_TRUE(found);
}

TEST_F(PhaseCancellationCheck, RejectsBadArgumentsAndLeavesTheFlag)
{
    // Each call below has one flaw, and none may clear the flag: a lower limit of 0.5 Hz, limits
    // in the wrong order, an upper limit above 24000 Hz, and a rate of 32000.
    bool found = true;
    EXPECT_EQ(check({{0u, &unit}, {3u, &unit}}, &found, 0.5), PHASECANCELLATIONCHECK_INVALID_INPUT);
    EXPECT_EQ(check({{0u, &unit}, {3u, &unit}}, &found, 500.0, 400.0), PHASECANCELLATIONCHECK_INVALID_INPUT);
    EXPECT_EQ(check({{0u, &unit}, {3u, &unit}}, &found, 20.0, 24001.0), PHASECANCELLATIONCHECK_INVALID_INPUT);
    EXPECT_EQ(check({{0u, &unit}, {3u, &unit}}, &found, 20.0, 1000.0, 32000), PHASECANCELLATIONCHECK_INVALID_INPUT);
    // The filters must cover the same channels as the responses: channel 2 has no response, and in
    // the next call channel 3 has no filter.
    EXPECT_EQ(check({{0u, &unit}, {2u, &unit}}, &found), PHASECANCELLATIONCHECK_INVALID_INPUT);
    EXPECT_EQ(check({{0u, &unit}}, &found), PHASECANCELLATIONCHECK_INVALID_INPUT);
    Vector<float> tiny;
    // Seven samples against the 8 of the other filter.
    ASSERT_TRUE(tiny.assign(nullptr, 7));
    EXPECT_EQ(check({{0u, &unit}, {3u, &tiny}}, &found), PHASECANCELLATIONCHECK_INVALID_INPUT);
    EXPECT_TRUE(found);
}
