#include "dsptoolbox/measurement/rec2imp.h"
#include "dsptoolbox/measurement/sweep.h"
#include "dsptoolbox/primitives/spectrum_conv.h"

#include "MeasTestSupport.h"
#include "platform/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

namespace {

constexpr int rate = 48000;
constexpr int sweepLength = 2 * rate;
constexpr int silence = rate / 2;
constexpr int tailLength = silence - 11520; // the job's: silence less 240 ms
constexpr int periods = 2;
constexpr double startHz = 10.0, endHz = 24000.0, fadeOutHz = 1000.0;
constexpr int impulseLength = rate / 2;

// The measurement stimulus as the job makes it: one sweep (scaled by 0.5) and the
// played sequence of `periods` sweeps with silence.
struct Stimulus {
    std::vector<float> sweep;
    std::vector<float> sequence;
};

const Stimulus& stimulus()
{
    static const Stimulus s = [] {
        Stimulus r;
        halvotoolbox::Vector<float> v;
        EXPECT_EQ(generateLogSweep(v, sweepLength, startHz, endHz, silence, periods, rate, fadeOutHz, 1.0, -1, -1), OK);
        r.sequence.assign(v.begin(), v.end());
        for (auto& x : r.sequence)
            x *= 0.5f;
        r.sweep.assign(r.sequence.begin(), r.sequence.begin() + sweepLength);
        return r;
    }();
    return s;
}

std::vector<float> record(const std::vector<float>& signal, const std::vector<float>& room, int delay, double noiseDb)
{
    return meas_test::record(signal, room, delay, noiseDb, 7, signal.size() + room.size() + delay);
}

struct Result {
    ERR_CODE code;
    Block impulse;
    int startOffset = 0;
    float gain = 1.0f;
};

Result deconvolve(const std::vector<float>& recording, bool subwoofer = false, int periodCount = periods)
{
    Result r;
    float* impulse = nullptr;
    r.code = rec2Imp(recording.data(), static_cast<int>(recording.size()), stimulus().sweep.data(), sweepLength,
        silence, tailLength, periodCount, rate, endHz - fadeOutHz, &impulse, impulseLength, &r.startOffset, &r.gain,
        subwoofer);
    r.impulse.reset(impulse);
    return r;
}

int absPeak(const float* x, int n)
{
    int p = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs(x[i]) > std::abs(x[p]))
            p = i;
    return p;
}

std::vector<std::complex<double>> spectrum(const std::vector<double>& x)
{
    halvo::platform::RealFft<double> fft(static_cast<int>(x.size()));
    std::vector<std::complex<double>> out(x.size() / 2 + 1);
    fft.forward(x.data(), out.data());
    return out;
}

// The 5 Hz, Q 0.7 second-order high-pass (audio-EQ cookbook form) that the deconvolution
// applies once to the recording, evaluated on the unit circle.
std::complex<double> highPass5Hz(double hz)
{
    const double w0 = 2.0 * std::numbers::pi * 5.0 / rate;
    const double alpha = std::sin(w0) / (2.0 * 0.7);
    const double c = std::cos(w0);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> num = (1.0 + c) / 2.0 * (1.0 - 2.0 * z1 + z1 * z1);
    const std::complex<double> den = (1.0 + alpha) - 2.0 * c * z1 + (1.0 - alpha) * z1 * z1;
    return num / den;
}

void expectFlat(const float* impulse)
{
    std::vector<double> x(impulse, impulse + impulseLength);
    const auto s = spectrum(x);
    double lo = 1e9, hi = -1e9;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const double hz = static_cast<double>(k) * rate / impulseLength;
        if (hz < 20.0 || hz > 20000.0)
            continue;
        const double db = 20.0 * std::log10(std::abs(s[k]));
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    EXPECT_LT(hi, 0.2);
    EXPECT_GT(lo, -0.2);
}

} // namespace

// A room response recorded 1000 samples late gives its direct sound
// 480 samples (the 10 ms pre-roll) into the response and adds about 520 to the offset;
// over 20 Hz .. 20 kHz the response equals the room's (times the high-pass) to -50 dB.
TEST(Rec2Imp, RecoversAKnownRoomResponse)
{
    const auto room = meas_test::roomResponse(rate, 12000, 0, 31, 0.2);
    const auto recording = record(stimulus().sequence, room, 1000, -60.0);
    Result r = deconvolve(recording);
    ASSERT_EQ(r.code, OK);
    EXPECT_NEAR(r.startOffset, 520, 1);
    EXPECT_NEAR(absPeak(r.impulse.get(), impulseLength), 480, 1);

    // Undo the normalisation and compare spectra with the room placed at the same spot.
    const int at = 1000 - r.startOffset;
    std::vector<double> got(impulseLength), want(impulseLength, 0.0);
    for (int i = 0; i < impulseLength; ++i)
        got[i] = static_cast<double>(r.impulse[i]) * r.gain;
    for (int i = 0; i < 12000 && at + i < impulseLength; ++i)
        want[at + i] = room[i];
    const auto g = spectrum(got), w = spectrum(want);
    double err = 0.0, ref = 0.0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        const double hz = static_cast<double>(k) * rate / impulseLength;
        if (hz < 20.0 || hz > 20000.0)
            continue;
        const std::complex<double> expected = w[k] * highPass5Hz(hz);
        err += std::norm(g[k] - expected);
        ref += std::norm(expected);
    }
    EXPECT_LT(10.0 * std::log10(err / ref), -50.0);
}

// Averaged over two periods, and from a single one.
TEST(Rec2Imp, DeconvolvingTheStimulusItselfIsFlat)
{
    std::vector<float> recording(1000, 0.0f);
    recording.insert(recording.end(), stimulus().sequence.begin(), stimulus().sequence.end());
    for (int periodCount : {2, 1}) {
        Result r = deconvolve(recording, false, periodCount);
        ASSERT_EQ(r.code, OK);
        expectFlat(r.impulse.get());
    }
}

// A response that starts within the pre-roll gets leading zeros: negative offset.
TEST(Rec2Imp, EarlyStartGivesLeadingZerosAndLateSubwooferPeakIsFound)
{
    std::vector<float> early(100, 0.0f);
    early.insert(early.end(), stimulus().sequence.begin(), stimulus().sequence.end());
    Result r = deconvolve(early);
    ASSERT_EQ(r.code, OK);
    EXPECT_NEAR(r.startOffset, 99 - 480, 1);
    EXPECT_NEAR(absPeak(r.impulse.get(), impulseLength), 480, 1);
    for (int i = 0; i < 370; ++i)
        ASSERT_EQ(r.impulse[i], 0.0f) << i;

    // A subwoofer: a low-passed room, found on the 500 Hz low-passed trace at 7 %.
    auto room = meas_test::roomResponse(rate, 12000, 0, 32, 0.3);
    std::vector<float> smooth(room.size(), 0.0f);
    for (std::size_t i = 0; i < room.size(); ++i)
        for (std::size_t k = 0; k < 48 && k <= i; ++k)
            smooth[i] += room[i - k] / 48.0f; // 1 ms moving average: a steep low-pass
    Result sub = deconvolve(record(stimulus().sequence, smooth, 3000, -60.0), true);
    ASSERT_EQ(sub.code, OK);
    EXPECT_NEAR(sub.startOffset, 3000 - 480, 40);
}

TEST(Rec2Imp, RejectsBadArgumentsAndImpossibleStarts)
{
    const auto& s = stimulus();
    const int minimum = (sweepLength + silence) * periods - silence + tailLength;
    std::vector<float> rec(minimum, 0.0f);
    std::copy(s.sequence.begin(), s.sequence.begin() + minimum, rec.begin());
    struct Case {
        const char* name;
        int recordingLength, silence, tailLength, periods, rate;
        double flatAboveHz;
        int impulseLength;
        ERR_CODE expected;
    };
    const double flat = endHz - fadeOutHz;
    const Case cases[] = {
        {"shortest recording", minimum, silence, tailLength, periods, rate, flat, impulseLength, OK},
        {"one sample short", minimum - 1, silence, tailLength, periods, rate, flat, impulseLength,
            REC2IMP_INVALID_INPUT},
        {"tail longer than silence", minimum, silence, silence + 1, 1, rate, flat, impulseLength,
            REC2IMP_INVALID_INPUT},
        {"impulse too short", minimum, silence, tailLength, periods, rate, flat, 9, REC2IMP_INVALID_INPUT},
        {"rate 32000", minimum, silence, tailLength, periods, 32000, flat, impulseLength, REC2IMP_INVALID_INPUT},
        {"no period", minimum, silence, tailLength, 0, rate, flat, impulseLength, REC2IMP_INVALID_INPUT},
        // Settings or a device could hand over a flat band outside the spectrum.
        {"flat band above Nyquist", minimum, silence, tailLength, periods, rate, 24000.5, impulseLength,
            REC2IMP_INVALID_INPUT},
        {"flat band at 0 Hz", minimum, silence, tailLength, periods, rate, 0.0, impulseLength, REC2IMP_INVALID_INPUT},
        {"flat band NaN", minimum, silence, tailLength, periods, rate, std::nan(""), impulseLength,
            REC2IMP_INVALID_INPUT},
        // (stimulus + silence) * periods beyond 2^31 must not wrap into a small length.
        {"period count overflows", minimum, 2000000, 0, 2000, rate, flat, impulseLength, REC2IMP_INVALID_INPUT},
    };
    for (const Case& c : cases) {
        float* impulse = nullptr;
        int offset = 0;
        float gain = 1.0f;
        const ERR_CODE code = rec2Imp(rec.data(), c.recordingLength, s.sweep.data(), sweepLength, c.silence,
            c.tailLength, c.periods, c.rate, c.flatAboveHz, &impulse, c.impulseLength, &offset, &gain, false);
        Block owner(impulse);
        EXPECT_EQ(code, c.expected) << c.name;
    }

    float block = 0.0f;
    float* given = &block;
    int offset = 0;
    float gain = 1.0f;
    EXPECT_EQ(rec2Imp(rec.data(), minimum, s.sweep.data(), sweepLength, silence, tailLength, periods, rate, flat,
                  &given, impulseLength, &offset, &gain, false),
        REC2IMP_INVALID_INPUT);

    // A recording that starts 1000 samples into the sweep puts the peak at a negative time.
    std::vector<float> late(s.sequence.begin() + 1000, s.sequence.end());
    late.resize(s.sequence.size(), 0.0f);
    Result r = deconvolve(late);
    EXPECT_EQ(r.code, REC2IMP_IMP_START_IDX_IS_NEGATIVE);
    EXPECT_EQ(r.startOffset, 0);
}

// The onset search looks at the first second only: a response that arrives later has no
// onset there. Both the broadband and the subwoofer search must then fail instead of
// cutting at index -1 and reporting a wrong response as good.
TEST(Rec2Imp, NoOnsetWithinTheFirstSecondFailsOnBothPaths)
{
    const auto room = meas_test::roomResponse(rate, 4000, 0, 33, 0.05);
    // Peak at 1.25 s; one period, so that no part of a sweep lands at a negative time.
    const auto recording = record(stimulus().sequence, room, 60000, -60.0);
    for (bool subwoofer : {false, true}) {
        Result r = deconvolve(recording, subwoofer, 1);
        EXPECT_EQ(r.code, REC2IMP_IMP_START_IDX_DETECTION_ERROR) << (subwoofer ? "subwoofer" : "broadband");
        EXPECT_EQ(r.startOffset, 0) << "the offset changes only when a start was found";
    }
}

// What the recording check lets through (NaN in sample 0, infinities) and a stimulus that
// cannot be inverted are rejected; a response is never reported good when not finite.
TEST(Rec2Imp, NonFiniteOrSilentInputIsRejected)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto good = record(stimulus().sequence, meas_test::roomResponse(rate, 4000, 0, 34, 0.05), 1000, -60.0);
    for (float& v : good)
        v *= 0.25f; // unclipped, so that the recording check passes it
    struct Case {
        const char* name;
        std::size_t at; // sample to spoil (recording or stimulus)
        float value;
        bool inStimulus;
        bool zeroStimulus;
    };
    const Case cases[] = {
        {"NaN at recording sample 0", 0, nan, false, false},
        {"+inf in the recording", 150000, inf, false, false},
        {"-inf in the last recording sample", good.size() - 1, -inf, false, false},
        {"NaN in the stimulus", 5000, nan, true, false},
        {"all-zero stimulus", 0, 0.0f, true, true},
    };
    for (const Case& c : cases) {
        auto recording = good;
        auto sweep = stimulus().sweep;
        if (c.zeroStimulus)
            std::fill(sweep.begin(), sweep.end(), 0.0f);
        else if (c.inStimulus)
            sweep[c.at] = c.value;
        else
            recording[c.at] = c.value;
        if (c.at == 0 && !c.inStimulus) {
            EXPECT_EQ(checkRec(recording.data(), static_cast<int>(recording.size())), OK) << "the check skips it";
        }
        float* impulse = nullptr;
        int offset = 0;
        float gain = 1.0f;
        const ERR_CODE code = rec2Imp(recording.data(), static_cast<int>(recording.size()), sweep.data(), sweepLength,
            silence, tailLength, 1, rate, endHz - fadeOutHz, &impulse, impulseLength, &offset, &gain, false);
        Block owner(impulse);
        EXPECT_EQ(code, REC2IMP_INVALID_INPUT) << c.name;
        if (code == OK) {
            EXPECT_TRUE(std::all_of(impulse, impulse + impulseLength, [](float v) { return std::isfinite(v); }))
                << c.name << ": success with a response that is not finite";
        }
    }

    // The normalisation the response goes through rejects what it cannot scale.
    std::vector<float> response(1000, 0.0f);
    response[10] = 1.0f;
    response[500] = nan;
    float divisor = 1.0f;
    EXPECT_EQ(pwrNormalizeLog(response.data(), 1000, 16.0f, 20000.0f, rate, &divisor), PWRNORMALIZELOG_INVALID_INPUT);
}

TEST(CheckRec, LevelClippingAndNan)
{
    auto sine = [](int n, double dbfsRms) {
        std::vector<float> x(n);
        const double a = std::sqrt(2.0) * std::pow(10.0, dbfsRms / 20.0);
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 997.0 * i / rate));
        return x;
    };
    const auto ok = sine(48000, -20.0);
    EXPECT_EQ(checkRec(ok.data(), 48000), OK);
    const std::vector<float> silent(48000, 0.0f);
    EXPECT_EQ(checkRec(silent.data(), 48000), CHECKREC_REC_LEVEL_TOO_LOW);
    const auto quiet = sine(48000, -36.0);
    EXPECT_EQ(checkRec(quiet.data(), 48000), CHECKREC_REC_LEVEL_TOO_LOW);

    auto clipped = [&](std::initializer_list<int> at) {
        auto x = ok;
        for (int i : at)
            x[i] = 1.0f;
        return checkRec(x.data(), 48000);
    };
    EXPECT_EQ(clipped({100, 101, 102}), CHECKREC_TOO_MANY_CLIPPED_SAMPLES);
    EXPECT_EQ(clipped({100, 101, 200, 201}), OK);
    EXPECT_EQ(clipped({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}), CHECKREC_TOO_MANY_CLIPPED_SAMPLES);
    EXPECT_EQ(clipped({0}), OK); // sample 0 is not examined

    auto withNan = silent;
    withNan[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(checkRec(withNan.data(), 48000), CHECKREC_RECORDING_CONTAINS_NAN); // even when too quiet
    auto nanFirst = ok;
    nanFirst[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(checkRec(nanFirst.data(), 48000), OK);
    EXPECT_EQ(checkRec(nullptr, 10), CHECKREC_INVALID_INPUT);
}
