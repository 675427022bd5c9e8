/*
 * Checks the prediction of filtered measurements and the impulse response of a Fiir filter against
 * results that can be worked out by hand or with scipy. For the prediction tests, Measurements
 * supplies seeded random input, run() forwards it with a filter and its dB spectrum, and QvOutputs
 * collects and frees what comes back. Output pointers work in two ways: a null one is filled with
 * a new block, while a non-null one is written in place. The rejection cases expect an error code
 * and, where checked, a pointer that is still null.
 */
#include "dsptoolbox/design/quickval.h"

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_buffer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace halvotoolbox;

using halvo::test::runPython;
using halvo::test::TempDir;
using halvotoolbox::HtbBuffer;

namespace {

constexpr int kBins = 1025;
// Lies between the two response lengths in use: 600 samples get cut to 400, 300 samples leave 100
// to be filled past their end.
constexpr int kQvLen = 400;

// Measured data of `count` positions: responses of 600 samples and spectra in dB.
struct Measurements {
    std::vector<std::vector<float>> responses, spectra;
    // These point into the vectors above, so a copied Measurements would still refer to the
    // original's data; pass it by reference.
    std::vector<const float*> responsePtrs, spectrumPtrs;
    std::vector<float> average;

    explicit Measurements(int count, int responseLen = 600)
    {
        std::mt19937 rng(5);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (int i = 0; i < count; ++i) {
            responses.emplace_back(responseLen);
            spectra.emplace_back(kBins);
            for (float& v : responses.back())
                v = g(rng);
            for (float& v : spectra.back())
                v = 10.0f * g(rng);
        }
        // Deliberately not the mean of the random spectra: an output of exactly -3 dB under a 0 dB
        // filter shows that the given average is used, not one recomputed from the spectra.
        average.assign(kBins, -3.0f);
        for (auto& r : responses)
            responsePtrs.push_back(r.data());
        for (auto& s : spectra)
            spectrumPtrs.push_back(s.data());
    }
};

// All outputs of one call, released on destruction.
struct QvOutputs {
    // Must equal the number of measured positions, because the destructor frees this many entries
    // of each list.
    int count;
    float* avgResponse = nullptr;
    float** responses = nullptr;
    float* avgSpectrum = nullptr;
    float** spectra = nullptr;
    explicit QvOutputs(int count) : count(count) { }
    // Entries go before the list that holds them. After a rejected call the lists can still be
    // null, hence the check before indexing.
    ~QvOutputs()
    {
        htb_free(avgResponse);
        htb_free(avgSpectrum);
        for (float** list : {responses, spectra}) {
            if (list != nullptr)
                for (int i = 0; i < count; ++i)
                    htb_free(list[i]);
            htb_free(list);
        }
    }
};

// The one spectrumLen serves the filter, measured and output spectra alike, so it must not exceed
// the kBins values stored. The response length is read from position 0, which requires at least
// one position and equal lengths throughout.
ERR_CODE run(const std::vector<float>& filter, const std::vector<float>& filterDb, const Measurements& m,
    QvOutputs& out, int spectrumLen = kBins, bool inDb = true)
{
    return createQuickValData(filter.data(), static_cast<int>(filter.size()), filterDb.data(), spectrumLen,
        m.responsePtrs.data(), static_cast<int>(m.responses.size()), static_cast<int>(m.responses[0].size()),
        m.average.data(), m.spectrumPtrs.data(), spectrumLen, &out.avgResponse, &out.responses, kQvLen,
        &out.avgSpectrum, &out.spectra, spectrumLen, 1.0f / 12, inDb, 48000);
}

} // namespace

// A unit-impulse filter with a 0 dB spectrum predicts the measurements themselves.
TEST(CreateQuickValData, UnitFilterPredictsTheMeasurements)
{
    const Measurements m(3);
    std::vector<float> unit(64, 0.0f);
    unit[0] = 1.0f;
    const std::vector<float> zeroDb(kBins, 0.0f);
    QvOutputs out(3);
    ASSERT_EQ(run(unit, zeroDb, m, out), OK);
    for (int k = 0; k < kQvLen; ++k) {
        double sum = 0.0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_NEAR(out.responses[i][k], m.responses[i][k], 1e-5) << i << ", " << k;
            sum += out.responses[i][k];
        }
        // Compared with the mean of the returned responses, not of the measured ones, so filtering
        // error does not count against the averaging.
        ASSERT_NEAR(out.avgResponse[k], sum / 3.0, 1e-6) << k;
    }
    for (int k = 0; k < kBins; ++k) {
        ASSERT_EQ(out.avgSpectrum[k], -3.0f);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(out.spectra[i][k], m.spectra[i][k]);
    }
}

// A two-tap average filter and +6 dB: the responses are filtered (direct convolution) and
// the dB gain is added; a response shorter than qvLen counts as silent after its end, and
// caller-given outputs are filled in place.
TEST(CreateQuickValData, FiltersAndAddsTheFilterGain)
{
    const Measurements m(2, 300);
    const std::vector<float> filter(60, 0.0f);
    std::vector<float> twoTap = filter;
    twoTap[0] = 0.5f;
    twoTap[1] = 0.5f;
    const std::vector<float> sixDb(kBins, 6.0f);
    QvOutputs out(2);
    // Has to come from htb_alloc, since QvOutputs releases it with htb_free. The other three
    // outputs stay null, so one call covers both ways of passing them.
    out.avgResponse = static_cast<float*>(htb_alloc(sizeof(float) * kQvLen));
    float* const given = out.avgResponse;
    ASSERT_EQ(run(twoTap, sixDb, m, out), OK);
    EXPECT_EQ(out.avgResponse, given);
    for (int i = 0; i < 2; ++i) {
        const auto& x = m.responses[i];
        for (int k = 0; k < kQvLen; ++k) {
            const float now = k < 300 ? x[k] : 0.0f;
            // The second tap reaches one sample past the end: at k = 300 the expected value is 0.5
            // * x[299], and from k = 301 on it is 0. At k = 0 there is no earlier sample.
            const float before = k >= 1 && k - 1 < 300 ? x[k - 1] : 0.0f;
            ASSERT_NEAR(out.responses[i][k], 0.5f * (now + before), 1e-5) << i << ", " << k;
        }
        for (int k = 0; k < kBins; ++k)
            ASSERT_EQ(out.spectra[i][k], m.spectra[i][k] + 6.0f);
    }
}

TEST(CreateQuickValData, RejectsBadArguments)
{
    const Measurements m(1);
    std::vector<float> unit(64, 0.0f);
    unit[0] = 1.0f;
    const std::vector<float> zeroDb(kBins, 0.0f);
    QvOutputs even(1), notDb(1), shortSpectrum(1);
    EXPECT_EQ(run(unit, zeroDb, m, even, 1024), CREATEQUICKVALDATA_INVALID_INPUT);
    // 1023 is odd like the accepted 1025, so being odd is not enough for a length to pass.
    EXPECT_EQ(run(unit, zeroDb, m, shortSpectrum, 1023), CREATEQUICKVALDATA_INVALID_INPUT);
    EXPECT_EQ(run(unit, zeroDb, m, notDb, kBins, false), CREATEQUICKVALDATA_INVALID_INPUT);
    EXPECT_EQ(even.avgResponse, nullptr);

    Measurements broken(2);
    // Only the second entry is null, so looking at the list pointer or its first entry would not
    // catch it.
    broken.spectrumPtrs[1] = nullptr;
    QvOutputs out(2);
    EXPECT_EQ(run(unit, zeroDb, broken, out), CREATEQUICKVALDATA_INVALID_INPUT);
}

// Five taps and two sections (one resonant pair, one real pole) against scipy's lfilter.
TEST(CreateFiirImpulseResponse, MatchesScipyAndLeavesTheFilterAtRest)
{
    const std::vector<float> taps = {0.5f, -0.25f, 0.125f, 0.0f, 0.3f};
    // The first pair has complex poles of radius sqrt(0.81) = 0.9, the second a pole at 0.7. Since
    // 0.9^200 is about 7e-10, the response has practically died out within the 200 samples
    // compared.
    const std::vector<std::array<float, 4>> sections = {{-1.6f, 0.81f, 0.2f, -0.1f}, {-0.7f, 0.0f, 0.05f, 0.0f}};
    Fiir* f = nullptr;
    ASSERT_TRUE(fiir_create(0, &f));
    ASSERT_TRUE(fiir_setFir(f, taps.data(), 5));
    for (const auto& s : sections)
        ASSERT_TRUE(fiir_addBq(f, s.data()));
    ASSERT_TRUE(fiir_cook(f));

    const int n = 200;
    float* first = nullptr;
    ASSERT_EQ(createFiirImpulseResponse(f, &first, n), OK);
    HtbBuffer<float> ownedFirst(first);
    // Prefilled with 7 so that any sample the call failed to overwrite would differ from the first
    // response.
    std::vector<float> second(n, 7.0f);
    float* given = second.data();
    ASSERT_EQ(createFiirImpulseResponse(f, &given, n), OK);

    TempDir dir;
    halvo::test::writeFloats(dir / "taps", taps);
    // The script gets the sections as one run of eight floats, four per section in the order they
    // were added.
    std::vector<float> flat;
    for (const auto& s : sections)
        flat.insert(flat.end(), s.begin(), s.end());
    halvo::test::writeFloats(dir / "secs", flat);
    runPython("tc_reference.py",
        {"fiirimp", (dir / "taps").string(), (dir / "secs").string(), std::to_string(n), (dir / "ref").string()});
    const auto ref = halvo::test::readDoubles(dir / "ref");
    ASSERT_EQ(static_cast<int>(ref.size()), n);
    for (int k = 0; k < n; ++k) {
        ASSERT_NEAR(first[k], ref[k], 1e-6) << k;
        ASSERT_EQ(second[k], first[k]) << k; // the first call left the filter at rest
    }

    float* out = nullptr;
    EXPECT_EQ(createFiirImpulseResponse(f, &out, 9), CREATEFIIRIMPULSERESPONSE_INVALID_INPUT);
    EXPECT_EQ(createFiirImpulseResponse(nullptr, &out, 100), CREATEFIIRIMPULSERESPONSE_INVALID_INPUT);
    std::vector<std::uint64_t> stray(64, 0); // not a live filter
    EXPECT_EQ(createFiirImpulseResponse(reinterpret_cast<Fiir*>(stray.data()), &out, 100),
        CREATEFIIRIMPULSERESPONSE_INVALID_INPUT);
    // One check covers all three rejected calls, as they share this pointer.
    EXPECT_EQ(out, nullptr);
    fiir_release(f);
}
