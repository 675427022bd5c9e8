/*
 * Checks that the start of each channel's sweep is found in one long recording where the channels
 * play one after another. A half-amplitude sweep passes through a separate room per channel, the
 * results are summed into one buffer, and the returned map from channel to start index is compared
 * with the known positions. A second test uses silent input and puts the window sizes just past
 * and just on their limits. The constants build on each other, so changing one shifts the
 * exact-fit lengths the second test relies on.
 */
#include "dsptoolbox/measurement/start_detection.h"
#include "dsptoolbox/measurement/sweep.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr int rate = 48000;
constexpr int sweepLength = rate;
constexpr int period = sweepLength + rate / 2;
constexpr int channels = 6;
// The job's windows: 1000 ms initial delay and 240 ms between channels.
constexpr int lagCount = 48000 + 11520 + 1;
constexpr int searchLength = lagCount + sweepLength;
// The last block starts at 5 * 72000 = 360000 and its search window of 107521 samples ends at
// 467521, which leaves 1000 samples spare.
constexpr int recordingLength = (channels - 1) * period + searchLength + 1000;

std::vector<float> sweep()
{
    halvotoolbox::Vector<float> v;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // has to return one.
    EXPECT_EQ(generateLogSweep(v, sweepLength, 10.0, 24000.0, 0, 1, rate, 1000.0, 1.0, -1, -1), OK);
    std::vector<float> s(v.begin(), v.end());
    for (auto& x : s)
        x *= 0.5f;
    return s;
}

// One channel after the other, each through its own room with its own latency; channel
// `inverted` has its polarity reversed.
std::vector<float> multiChannelRecording(const std::vector<float>& stimulus, const int* latencies, int inverted)
{
    std::vector<float> recording(recordingLength, 0.0f);
    for (int c = 0; c < channels; ++c) {
        auto room = meas_test::roomResponse(rate, 9600, 0, 40 + c, 0.15);
        if (c == inverted)
            for (auto& v : room)
                v = -v;
        const auto y = meas_test::record(stimulus, room, c * period + latencies[c], -60.0, 50 + c, recordingLength);
        // Each channel's signal spans the whole recording, so adding keeps whatever part of one
        // channel reaches into the next block.
        for (int i = 0; i < recordingLength; ++i)
            recording[i] += y[i];
    }
    return recording;
}

} // namespace

TEST(DetectDataStartIndicesInRec, FindsEveryChannelIncludingAnInvertedOne)
{
    const auto stimulus = sweep();
    const int latencies[channels] = {2000, 2650, 3100, 3777, 4400, 5000};
    const auto recording = multiChannelRecording(stimulus, latencies, 3);
    // The stale key 99 has to be gone after the call, otherwise the size check below would count
    // seven entries instead of six.
    std::map<std::uint32_t, std::int32_t> starts {{99, 1}};
    ASSERT_EQ(detectDataStartIndicesInRec(recording.data(), recordingLength, stimulus.data(), sweepLength, searchLength,
                  lagCount, 50, period, 1, channels, rate, starts, {}),
        OK);
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(channels));
    // The margin of 50 samples is taken off each start. The inverted channel 3 is expected at
    // 216000 + 3777 - 50 = 219727, so a search for positive peaks alone would miss it.
    for (int c = 0; c < channels; ++c)
        EXPECT_NEAR(starts[c], c * period + latencies[c] - 50, 2) << "channel " << c;

    // A margin larger than the latency is clamped at the block start.
    ASSERT_EQ(detectDataStartIndicesInRec(recording.data(), recordingLength, stimulus.data(), sweepLength, searchLength,
                  lagCount, 5100, period, 1, channels, rate, starts, {}),
        OK);
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ(starts[c], c * period) << "channel " << c;
}

TEST(DetectDataStartIndicesInRec, RejectsWindowsThatDoNotFit)
{
    const std::vector<float> recording(recordingLength, 0.0f), stimulus(sweepLength, 0.0f);
    std::map<std::uint32_t, std::int32_t> starts;
    const auto detect = [&](int length, int lags, int search) {
        return detectDataStartIndicesInRec(recording.data(), length, stimulus.data(), sweepLength, search, lags, 50,
            period, 1, channels, rate, starts, {});
    };
    EXPECT_EQ(detect(recordingLength, period + 1, searchLength), DETECTDATASTARTINDICESINREC_INVALID_INPUT);
    // 467520 samples are one too few for the last channel's search window. The next call passes
    // 467521, an exact fit, and gets OK even though the recording is silent.
    EXPECT_EQ(detect(recordingLength - 1001, lagCount, searchLength), DETECTDATASTARTINDICESINREC_INVALID_INPUT);
    EXPECT_EQ(detect(recordingLength - 1000, lagCount, searchLength), OK);
    EXPECT_EQ(detectDataStartIndicesInRec(nullptr, recordingLength, stimulus.data(), sweepLength, searchLength,
                  lagCount, 50, period, 1, channels, rate, starts, {}),
        DETECTDATASTARTINDICESINREC_INVALID_INPUT);
    // Period counts whose product wraps a 32-bit integer do not pass as small lengths.
    EXPECT_EQ(detectDataStartIndicesInRec(recording.data(), recordingLength, stimulus.data(), sweepLength, searchLength,
                  lagCount, 50, period, 65536, 2, rate, starts, {}),
        DETECTDATASTARTINDICESINREC_INVALID_INPUT);
    // A search window shorter than the correlation needs fails in the correlation.
    EXPECT_EQ(detect(recordingLength, 50, 99), DETECTDATASTARTINDICESINREC_XCORR_FAILED);
}
