/*
 * Feeds synthetic room responses to createChannelData and checks the averaged impulse response and
 * the spectrum it returns. The create() helper builds the pointer array, makes the call and hands
 * the returned blocks to owning objects, so the tests can compare and leave early without
 * releasing anything. Results are judged against a call with one response, against imp2Spectrum,
 * or against the expected error code. Tests that depend on the alignment or on the sample rate run
 * once per rate.
 */
#include "dsptoolbox/measurement/channel_data.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

namespace {

constexpr int rate = 48000; // of the tests that do not depend on the rate
constexpr int length = rate / 2;
constexpr int avgLength = 8928; // the job's 186 ms
// Steps of 1 Hz from 0 to 24000 Hz with both ends included give one more point than half the rate.
constexpr int bins = 24001;

// Half a second of response, the job's 186 ms of average and bins at 1 Hz spacing.
struct Sizes {
    int rate, length, avgLength, bins;
};
Sizes sizesAt(int sampleRate)
{
    // The cast cuts off the fraction: at 44100 Hz 186 ms are 8202.6 samples and avgLength becomes
    // 8202. The length is 22050 and the bins number 22051.
    return {sampleRate, sampleRate / 2, static_cast<int>(0.186 * sampleRate), sampleRate / 2 + 1};
}

struct ChannelData {
    ERR_CODE code;
    Block impulse, spectrum;
};

// Responses and delays come in as non-const references because the call takes mutable pointers to
// them, and a test can look at its delays afterwards.
ChannelData create(std::vector<std::vector<float>>& responses, std::vector<int>& delays, bool baseRate,
    float fraction = 1.0f / 12.0f, int binCount = bins, const Sizes& at = sizesAt(rate))
{
    std::vector<float*> pointers;
    for (auto& r : responses)
        pointers.push_back(r.data());
    // Both pointers start as null, so a refused call that leaves them alone yields empty blocks in
    // the result.
    float* impulse = nullptr;
    float* spectrum = nullptr;
    ChannelData d;
    d.code = createChannelData(pointers.data(), static_cast<int>(pointers.size()), at.length, delays.data(), &impulse,
        at.avgLength, &spectrum, binCount, fraction, true, baseRate, at.rate, false);
    d.impulse.reset(impulse);
    d.spectrum.reset(spectrum);
    return d;
}

// The alignment inside, at every supported rate.
class ChannelDataAtRate : public testing::TestWithParam<int> {
protected:
    const Sizes at = sizesAt(GetParam());
};

} // namespace

// The generator names each case after its rate, for example 44100, so a failing rate can be read
// from the test name; the default would be a running index.
INSTANTIATE_TEST_SUITE_P(Rates, ChannelDataAtRate, testing::Values(44100, 48000, 88200, 96000),
    [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// Three identical responses give what one gives: the same spectrum, and (after an
// alignment that finds nothing to shift) the same average response.
TEST_P(ChannelDataAtRate, ThreeIdenticalResponsesEqualOne)
{
    // These names hide the file's constants for 48000 Hz. Without them the body would compile just
    // the same, but with the wrong sizes at the other rates.
    const auto [rate, length, avgLength, bins] = at;
    const auto room = meas_test::bandLimitedRoom(rate, length, 1000, 90);
    std::vector<std::vector<float>> one {room};
    std::vector<int> oneDelay {0};
    const ChannelData single = create(one, oneDelay, false, 1.0f / 12.0f, bins, at);
    ASSERT_EQ(single.code, OK);
    // A single response has nothing to be aligned or averaged with, so its beginning must come
    // back bit for bit.
    EXPECT_EQ(std::vector<float>(single.impulse.get(), single.impulse.get() + avgLength),
        std::vector<float>(room.begin(), room.begin() + avgLength));

    for (bool baseRate : {true, false}) {
        std::vector<std::vector<float>> three {room, room, room};
        // The delays differ although the responses are equal. Since the alignment finds no shift,
        // the values must still be 5, 6 and 7 after the call.
        std::vector<int> delays {5, 6, 7};
        const ChannelData d = create(three, delays, baseRate, 1.0f / 12.0f, bins, at);
        ASSERT_EQ(d.code, OK);
        EXPECT_EQ(delays, (std::vector<int> {5, 6, 7}));
        // ASSERT ends the test at the first wrong bin; at 96 kHz there are 48001 that could each
        // report.
        for (int k = 0; k < bins; ++k)
            ASSERT_NEAR(d.spectrum[k], single.spectrum[k], 1e-4f) << k;
        // The oversampled alignment passes the two copies through the converter twice;
        // a response band-limited below its passband edge comes through unchanged.
        double e = 0.0, s = 0.0;
        for (int i = 0; i < avgLength; ++i) {
            e += std::pow(static_cast<double>(d.impulse[i]) - room[i], 2);
            s += std::pow(static_cast<double>(room[i]), 2);
        }
        // The ratio of error energy to signal energy is given in dB: -120 means 1e-12, -60 means
        // 1e-6. An error of exactly zero gives minus infinity and passes.
        EXPECT_LT(10.0 * std::log10(e / s), baseRate ? -120.0 : -60.0) << "base rate " << baseRate;
    }
}

TEST(CreateChannelData, UnsmoothedSpectrumIsThePowerSpectrumInDb)
{
    const auto room = meas_test::roomResponse(rate, length, 1000, 91);
    std::vector<std::vector<float>> one {room};
    std::vector<int> delays {0};
    const ChannelData d = create(one, delays, false, 0.005f, 1025);
    ASSERT_EQ(d.code, OK);
    float* power = nullptr;
    ASSERT_EQ(imp2Spectrum(room.data(), length, &power, 1025, false, true), OK);
    Block owner(power);
    // The values are powers, hence the factor 10 and not 20. The 1e-9 keeps an empty bin at -90
    // dB, where the logarithm of zero would be minus infinity.
    for (int k = 0; k < 1025; ++k)
        EXPECT_NEAR(d.spectrum[k], 10.0f * std::log10(power[k] + 1e-9f), 1e-4f) << k;
}

TEST(CreateChannelData, ChecksItsArgumentsBeforeAllocating)
{
    const auto room = meas_test::roomResponse(rate, length, 1000, 92);
    struct Case {
        const char* name;
        int bins;
        float fraction;
        ERR_CODE expected;
    };
    // The table has one valid row followed by rows that each change one argument: 1024 has the
    // right size but is even, 1023 is odd but too small. Fraction 1.5 passes the first check and
    // is refused by the smoothing, with that function's own code.
    const Case cases[] = {
        {"1025 bins", 1025, 0.1f, OK},
        {"1024 bins (even)", 1024, 0.1f, CREATECHANNELDATA_INVALID_INPUT},
        {"1023 bins (too few)", 1023, 0.1f, CREATECHANNELDATA_INVALID_INPUT},
        {"fraction 2.5", 1025, 2.5f, CREATECHANNELDATA_INVALID_INPUT},
        {"fraction 1.5 (smoothing refuses it)", 1025, 1.5f, OCTMAGNSMOOTH_INVALID_INPUT},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<float>> one {room};
        std::vector<int> delays {0};
        const ChannelData d = create(one, delays, false, c.fraction, c.bins);
        EXPECT_EQ(d.code, c.expected) << c.name;
        // Null outputs are expected just for the refusals made before allocating. The smoothing
        // reports its error later, so nothing is required of the blocks in that case.
        if (c.expected == CREATECHANNELDATA_INVALID_INPUT) {
            EXPECT_EQ(d.impulse, nullptr) << c.name;
            EXPECT_EQ(d.spectrum, nullptr) << c.name;
        }
    }
    // The null stands in second place, so a check of the first pointer alone would not find it.
    float* withNull[] = {const_cast<float*>(room.data()), nullptr};
    int delays[] = {0, 0};
    float* impulse = nullptr;
    float* spectrum = nullptr;
    EXPECT_EQ(createChannelData(
                  withNull, 2, length, delays, &impulse, avgLength, &spectrum, bins, 0.1f, true, false, rate, false),
        CREATECHANNELDATA_INVALID_INPUT);
    EXPECT_EQ(impulse, nullptr);
}

TEST_P(ChannelDataAtRate, PerResponseSpectraMatchTheirOwnSingleResult)
{
    const auto [rate, length, avgLength, bins] = at;
    auto a = meas_test::roomResponse(rate, length, 1000, 93);
    auto b = meas_test::roomResponse(rate, length, 1000, 94);
    // The copy keeps b's samples for the second call, independent of what the first call does with
    // its input.
    std::vector<std::vector<float>> onlyB {b};
    std::vector<int> oneDelay {0};
    const ChannelData single = create(onlyB, oneDelay, true, 1.0f / 6.0f, 1025, at);
    float* responses[] = {a.data(), b.data()};
    int delays[] = {0, 0};
    float* impulse = nullptr;
    float* spectrum = nullptr;
    float* perResponse[] = {nullptr, nullptr};
    ASSERT_EQ(createChannelData(responses, 2, length, delays, &impulse, avgLength, &spectrum, perResponse, 1025,
                  1.0f / 6.0f, true, true, rate, false),
        OK);
    // The wrappers take over all four blocks at once; i, s and p0 are there only to release them.
    Block i(impulse), s(spectrum), p0(perResponse[0]), p1(perResponse[1]);
    // The second response is compared, not the first, so that a spectrum of a or of the average
    // stored in its place would be noticed.
    for (int k = 0; k < 1025; ++k)
        ASSERT_NEAR(perResponse[1][k], single.spectrum[k], 1e-5f) << k;
}
