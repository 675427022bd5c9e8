/*
 * Splits a full-rate FIR into a high-passed part kept at the full rate and a low-passed part taken
 * at every 16th sample, and models how a device adds the two up again. The design convolves the
 * FIR with the complement of the resampling chain, lets selectHrDelay place the HR window, and
 * samples the band-split result for the LR FIR. Its outputs must be put into a record before the
 * model or a dump can use them. Design and model need the same cascade count, since it picks the
 * high-pass in one and the filters and chain delay in the other.
 */
#include "halvoioapi/topology/MultiRateDesign.h"

#include "halvoioapi/topology/FilterDumps.h"
#include "halvoioapi/topology/MultiRateTables.h"
#include "halvoioapi/topology/TopologyParameters.h"

#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/lib2/log_sweep.h"
#include "utils/AtomicFileWriter.h"
#include "utils/NumberText.h"

#include <algorithm>
#include <stdexcept>

namespace halvo::topology {

using halvotoolbox::lib2::fftConvolve;

namespace {

// Decimation ratio of the device's low-rate path.
constexpr Eigen::Index kRatio = 16;
// Group delay of the 321-tap band-split low-pass, (321 - 1) / 2. Reading from here makes LR tap 0
// stand for sample 0 of the FIR.
constexpr Eigen::Index kBandSplitDelay = 160;

// fftConvolve, with an empty operand (a too short signal after decimation, a record with
// no taps) giving silence of the full-convolution length instead of an exception.
Eigen::VectorXf convolveOrSilence(const Eigen::VectorXf& a, const Eigen::VectorXf& b)
{
    if (a.size() == 0 || b.size() == 0) {
        // The clamp matters when both are empty, as 0 + 0 - 1 would be a negative size. An empty
        // operand and one of 10 samples give 9 zeros.
        return Eigen::VectorXf::Zero(std::max<Eigen::Index>(a.size() + b.size() - 1, 0));
    }
    return fftConvolve(a, b);
}

// Every factor-th value from the first (remainder dropped), times gain.
Eigen::VectorXf decimate(const Eigen::VectorXf& a, Eigen::Index factor, float gain)
{
    // 35 values by 16 give 2, from indices 0 and 16; index 32 starts an incomplete group and is
    // left out.
    Eigen::VectorXf out(a.size() / factor);
    for (Eigen::Index i = 0; i < out.size(); ++i) {
        out[i] = a[i * factor] * gain;
    }
    return out;
}

// factor - 1 zeros after each value, the values times gain.
Eigen::VectorXf upsample(const Eigen::VectorXf& a, Eigen::Index factor, float gain)
{
    Eigen::VectorXf out = Eigen::VectorXf::Zero(a.size() * factor);
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        out[i * factor] = a[i] * gain;
    }
    return out;
}

// A template because the two record types are distinct but share the member names read here. The
// HR path gets its delay as leading zeros, the LR path runs through the resampling chain, and both
// are added sample by sample.
template <typename Record> Eigen::VectorXf simulate(const Eigen::VectorXf& x, const Record& record, int cascades)
{
    // A count of 0 gives an empty vector without mapping the coefficients; that path then turns
    // into silence.
    const Eigen::VectorXf hr = record.hrTapCount > 0
        ? Eigen::VectorXf(Eigen::Map<const Eigen::VectorXf>(record.hrCoefficients, record.hrTapCount))
        : Eigen::VectorXf();
    const Eigen::VectorXf lr = record.lrTapCount > 0
        ? Eigen::VectorXf(Eigen::Map<const Eigen::VectorXf>(record.lrCoefficients, record.lrTapCount))
        : Eigen::VectorXf();

    const Eigen::VectorXf filtered = convolveOrSilence(x, hr);
    Eigen::VectorXf hrPath = Eigen::VectorXf::Zero(Eigen::Index(record.hrDelay) + filtered.size());
    hrPath.tail(filtered.size()) = filtered;

    Eigen::VectorXf a;
    if (cascades == 2) {
        const Eigen::VectorXf& stage = decimationFilterStage();
        a = x;
        for (int i = 0; i < 2; ++i) {
            // The low-pass has to come before samples are dropped, or content above the new half
            // rate would fold into the low band.
            a = decimate(convolveOrSilence(a, stage), 4, 1.0f);
        }
        a = convolveOrSilence(a, lr);
        for (int i = 0; i < 2; ++i) {
            // Zero stuffing lowers the low band to a quarter per stage, which the gain of 4 makes
            // good; the low-pass after it removes the spectral images.
            a = convolveOrSilence(upsample(a, 4, 4.0f), stage);
        }
    } else {
        const Eigen::VectorXf& single = decimationFilterSingle();
        // Here the whole gain of 16 sits on the decimation and the upsampling uses 1; the
        // two-stage branch reaches the same 16 as 4 x 4.
        a = decimate(convolveOrSilence(x, single), kRatio, float(kRatio));
        a = convolveOrSilence(a, lr);
        a = convolveOrSilence(upsample(a, kRatio, 1.0f), single);
    }

    const Eigen::Index length = std::min(hrPath.size(), a.size());
    const Eigen::Index delay = chainDelayForCascades(cascades);
    // The delay is that of the low-passes passed on the way: 2 x 149 = 298 for one cascade, 2 x
    // (37 + 4 x 37) = 370 for two. An output no longer than that holds nothing aligned, so the
    // result is empty.
    if (length <= delay) {
        return {};
    }
    return (hrPath.head(length) + a.head(length)).tail(length - delay);
}

void writeTextFile(const juce::File& file, const juce::String& text)
{
    halvo::replaceFileAtomically(
        file, [&text](juce::FileOutputStream& out) { return out.writeText(text, false, false, nullptr); });
}

// The vectors are written as designed, while FIR_ZKFIR and sigOutMIMO come from running the model
// on the record, so record and vectors must belong to the same design for the files to be
// comparable.
template <typename Record>
void dump(const juce::File& folder, const juce::String& name, unsigned int rate, const Eigen::VectorXf& fir,
    const Eigen::VectorXf& hr, const Eigen::VectorXf& lr, const Record& record, int cascades)
{
    if (folder == juce::File()) {
        return;
    }
    writeTextFile(makeDumpFile("HRDelay", rate, name, folder), juce::String(record.hrDelay));
    writeVectorAsText(lr, makeDumpFile("FIR_LR", rate, name, folder));
    writeVectorAsText(hr, makeDumpFile("FIR_HR", rate, name, folder));
    writeVectorAsText(fir, makeDumpFile("FIR_full", rate, name, folder));
    if (fir.size() > 0) {
        // A unit impulse as long as the FIR makes the model return its own impulse response, to be
        // held against FIR_full.
        Eigen::VectorXf impulse = Eigen::VectorXf::Zero(fir.size());
        impulse[0] = 1.0f;
        writeVectorAsText(
            simulateMultiRateFilter(impulse, record, cascades), makeDumpFile("FIR_ZKFIR", rate, name, folder));
    }
    // The sweep runs from 10 Hz to half the rate: there is none at absurdly low rates.
    if (rate / 2 <= 10 || fir.size() == 0) {
        // The division is in integers: a rate of 21 gives 10 and stops here, 22 gives 11 and goes
        // on.
        return;
    }
    Eigen::MatrixXf shaping(2, 2);
    shaping << 10.0f, 0.25f, 10000.0f, 0.25f;
    const Eigen::VectorXf sweep = halvotoolbox::lib2::generateShapedLogSweep(
        3 * rate, 10.0, rate / 2, rate / 2, 1, double(rate), 300.0, shaping);
    writeVectorAsText(sweep, folder.getChildFile(juce::String::formatted("sigIn_%u.txt", rate)));
    // The model has already dropped the chain delay, so the reference is the plain
    // convolution: delaying it by that delay once more would set the two files apart.
    Eigen::VectorXf out = simulateMultiRateFilter(sweep, record, cascades);
    Eigen::VectorXf ref = fftConvolve(sweep, fir);
    // The model resamples in whole groups and cuts to its shorter path, so its length differs from
    // the plain convolution; both files get the common part.
    const Eigen::Index length = std::min(ref.size(), out.size());
    writeVectorAsText(ref.head(length), makeDumpFile("sigOut", rate, name, folder));
    writeVectorAsText(out.head(length), makeDumpFile("sigOutMIMO", rate, name, folder));
}

} // namespace

// With 256 HR taps, a peak at 300 gives a delay of 44, a peak at 100 gives 0, and a peak at 600
// gives 344, which is capped to 192.
std::int32_t selectHrDelay(const Eigen::VectorXf& e, std::int32_t hrTaps)
{
    if (e.size() == 0) {
        return 0;
    }
    Eigen::Index peak = 0;
    for (Eigen::Index i = 1; i < e.size(); ++i) {
        if (e[i] > e[peak]) {
            peak = i; // strictly greater: of equal values the first stays
        }
    }
    // 64-bit arithmetic keeps 3 x hrTaps from overflowing, and the cap brings the result back into
    // the 32-bit range before the cast.
    const std::int64_t fromPeak = std::max<std::int64_t>(std::int64_t(peak) - hrTaps, 0);
    return std::int32_t(std::min<std::int64_t>(fromPeak, (3 * std::int64_t(hrTaps)) / 4));
}

// The high-pass is a delayed impulse minus the resampling chain, so the HR path supplies what the
// LR path cannot carry. The device's hrDelay zeros put the HR window back at its place in the
// high-passed FIR.
void designMultiRateFilter(const Eigen::VectorXf& fir, std::int32_t lrTaps, std::int32_t hrTaps, Eigen::VectorXf& hr,
    Eigen::VectorXf& lr, Eigen::VectorXf* highPassed, int cascades, std::int32_t& hrDelay)
{
    if (fir.size() == 0 || lrTaps < 1 || hrTaps < 1) {
        throw std::invalid_argument("multi-rate design: empty FIR or a tap count below 1 (LR " + std::to_string(lrTaps)
            + ", HR " + std::to_string(hrTaps) + ")");
    }
    // The LR FIR takes every 16th low-passed sample up to 16 (lrTaps - 1): a shorter FIR is
    // zero-padded to reach it.
    const Eigen::Index needed = kRatio * (Eigen::Index(lrTaps) - 1) + 1;
    // With 128 LR taps needed is 16 x 127 + 1 = 2033, so a FIR of 1024 taps gets 1009 zeros. The
    // caller's vector is not changed.
    Eigen::VectorXf padded;
    const Eigen::VectorXf* input = &fir;
    if (fir.size() < needed) {
        padded = Eigen::VectorXf::Zero(needed);
        padded.head(fir.size()) = fir;
        input = &padded;
    }

    const Eigen::VectorXf& highPass = cascades == 2 ? complementHighPassDouble() : complementHighPassSingle();
    Eigen::VectorXf y1 = fftConvolve(*input, highPass);
    // Convolving the magnitudes with hrTaps ones gives, at index i, the sum over the hrTaps
    // samples ending at i.
    const Eigen::VectorXf e = fftConvolve(y1.cwiseAbs(), Eigen::VectorXf::Ones(hrTaps));
    const std::int32_t delay = selectHrDelay(e, hrTaps);

    hr = Eigen::VectorXf::Zero(hrTaps);
    // The high-passed FIR can end inside the window: 696 samples, a delay of 0 and 4096 taps give
    // 696 copied values and 3400 zeros.
    const Eigen::Index available = std::clamp<Eigen::Index>(y1.size() - delay, 0, hrTaps);
    hr.head(available) = y1.segment(delay, available);

    const Eigen::VectorXf y2 = fftConvolve(*input, bandSplitLowPass());
    lr.resize(lrTaps);
    for (Eigen::Index k = 0; k < lrTaps; ++k) {
        // The low-pass has 1/16 at its centre, which the factor 16 undoes: a FIR with a single 1
        // at index 0 gives lr[0] = 1. The padding keeps the largest index, 160 + 16 (lrTaps - 1),
        // inside y2.
        lr[k] = float(kRatio) * y2[kBandSplitDelay + kRatio * k];
    }
    // Moving gives y1 away, so this has to follow the copy of the HR window.
    if (highPassed != nullptr) {
        *highPassed = std::move(y1);
    }
    hrDelay = delay;
}

// The template is private to this source; these overloads are how either record type reaches it.
Eigen::VectorXf simulateMultiRateFilter(const Eigen::VectorXf& input, const ZKFIR::SFilterBlock& record, int cascades)
{
    return simulate(input, record, cascades);
}

Eigen::VectorXf simulateMultiRateFilter(const Eigen::VectorXf& input, const ZKFIR2::SFilterBlock& record, int cascades)
{
    return simulate(input, record, cascades);
}

// Gains of -3, 2.5 and 6 dB give 6; a cap of 4 makes that 4, and a cap of -1 makes it -1. Starting
// from 0 means channels that only attenuate ask for no headroom.
float computeHeadroomAttenuation(IFIRSource& source, const juce::PropertySet* settings)
{
    float m = 0.0f;
    const unsigned int n = source.getNumChannels();
    for (unsigned int c = 0; c < n; ++c) {
        m = std::max(m, float(source.getMaxGain(c)));
    }
    if (settings != nullptr && settings->containsKey(kSettingMaxFilterAttenuation)) {
        const juce::String text = settings->getValue(kSettingMaxFilterAttenuation).trim();
        if (const std::optional<float> cap = halvo::numtext::parseFloat(text.toStdString())) {
            m = std::min(*cap, m);
        }
    }
    return m;
}

// 256 samples at 48000 Hz give about 5.33 ms.
float zkfirLatencyMs(const juce::StringPairArray& parameters, unsigned int sampleRate)
{
    return latencyToMs(readIntegerParameter(parameters, kParamLatency).value_or(256), sampleRate);
}

void dumpMultiRateDesign(const juce::File& dumpFolder, const juce::String& channelName, unsigned int sampleRate,
    const Eigen::VectorXf& fir, const Eigen::VectorXf&, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
    const ZKFIR::SFilterBlock& record, int cascades)
{
    dump(dumpFolder, channelName, sampleRate, fir, hr, lr, record, cascades);
}

void dumpMultiRateDesign(const juce::File& dumpFolder, const juce::String& channelName, unsigned int sampleRate,
    const Eigen::VectorXf& fir, const Eigen::VectorXf&, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
    const ZKFIR2::SFilterBlock& record, int cascades)
{
    dump(dumpFolder, channelName, sampleRate, fir, hr, lr, record, cascades);
}

} // namespace halvo::topology
