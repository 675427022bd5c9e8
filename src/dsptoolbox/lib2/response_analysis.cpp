/*
 * Measures and conditions impulse responses: levels, onsets, averaged spectra, early-to-late
 * energy, segment extraction and clock drift. Most routines build on two local helpers, a
 * zero-padded half spectrum and the position of the largest magnitude. Splitting a recording of
 * repeated sweeps chains several steps: deconvolve by the reference, find the peak in each period,
 * cut a window around it and normalise that window by its level in a band. The clock ratio uses
 * the same deconvolution but compares the peaks of two distant periods.
 */
#include "dsptoolbox/lib2/response_analysis.h"

#include "dsptoolbox/lib2/curve_grids.h"
#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/lib2/iir_design.h"
#include "dsptoolbox/lib2/spectral_shaping.h"
#include "platform/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

namespace {

constexpr int kFft = 65536; // transform length of the tap perturbation search
constexpr int kHalf = kFft / 2;

// Shorter inputs are padded with zeros and longer ones are cut to nfft samples, so a caller with a
// fixed transform length ignores whatever lies beyond it.
Eigen::VectorXcf halfSpectrum(const Eigen::VectorXf& x, int nfft)
{
    const halvo::platform::RealFft<float> fft(nfft);
    Eigen::VectorXf padded = Eigen::VectorXf::Zero(nfft);
    const Eigen::Index k = std::min<Eigen::Index>(nfft, x.size());
    padded.head(k) = x.head(k);
    Eigen::VectorXcf spec(fft.numBins());
    fft.forward(padded.data(), spec.data());
    return spec;
}

// The index is relative to the view passed in, so callers that pass a segment must add its offset
// themselves. An empty view gives 0, which is not a valid index into it.
Eigen::Index absMaxIndex(const Eigen::Ref<const Eigen::VectorXf>& x)
{
    Eigen::Index k = 0;
    if (x.size() > 0) {
        x.cwiseAbs().maxCoeff(&k); // first of equal maxima
    }
    return k;
}

} // namespace

double amplitudeToDb(double x)
{
    // Zero gives minus infinity and a negative amplitude gives NaN; 0.5 gives about -6.02 dB.
    return 20.0 * std::log10(x);
}

std::uint32_t nextPowerOfTwo(std::uint32_t v)
{
    // Subtracting 1 first lets an exact power map to itself. The shifts then copy the top bit into
    // every lower one: 5 becomes 4, then 7, and the result is 8. Both 0 and values above 2^31 wrap
    // round to 0.
    v -= 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

std::int32_t indexOfAbsMax(const Eigen::VectorXf& x)
{
    return x.size() < 2 ? 0 : static_cast<std::int32_t>(absMaxIndex(x));
}

float rmsLevel(const Eigen::VectorXf& x)
{
    // Sums the squares in double, so long signals do not lose small contributions to float
    // rounding.
    return x.size() == 0 ? 0.0f : static_cast<float>(std::sqrt(x.cast<double>().squaredNorm() / double(x.size())));
}

Eigen::VectorXf averagePowerSpectrumDb(
    const std::vector<Eigen::VectorXf>& responses, double smoothing, std::uint32_t oversampling)
{
    if (responses.empty() || responses.front().size() == 0 || oversampling == 0) {
        throw std::invalid_argument("averagePowerSpectrumDb: no responses or oversampling 0");
    }
    // The first response sets the transform length for the whole set; longer ones that exceed it
    // are cut, shorter ones padded.
    const int nfft = powerOfTwoAtLeast(responses.front().size() * Eigen::Index(oversampling));
    Eigen::VectorXd power = Eigen::VectorXd::Zero(nfft / 2 + 1);
    for (const auto& r : responses) {
        power += halfSpectrum(r, nfft).cwiseAbs2().cast<double>();
    }
    // The mean is taken over power and converted to dB at the end, so powers 1 and 3 average to 2,
    // about 3 dB.
    power /= double(responses.size());
    if (smoothing > 0.0) {
        power = smoothFractionalOctave(power, static_cast<float>(smoothing));
    }
    // Limits the power before the logarithm, so an empty bin reads about -69.2 dB instead of minus
    // infinity.
    const double floor = std::ldexp(1.0, -23);
    return power.unaryExpr([floor](double p) { return 10.0 * std::log10(std::max(p, floor)); }).cast<float>();
}

std::int32_t onsetIndex(const Eigen::VectorXf& x, float fraction)
{
    if (x.size() == 0 || !(fraction >= 0.001f && fraction <= 1.0f)) {
        return -1;
    }
    const Eigen::Index peak = absMaxIndex(x);
    const float threshold = fraction * std::abs(x[peak]);
    // The search can stop at the peak because the peak itself meets a threshold of at most its own
    // height. For 0, 0.05, -0.3, 1 and fraction 0.1 the result is 2. A silent signal has threshold
    // 0 and returns 0.
    for (Eigen::Index i = 0; i <= peak; ++i) {
        if (std::abs(x[i]) >= threshold) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t firstIndexAtLeast(const float* values, std::int32_t count, float threshold)
{
    if (values == nullptr || count <= 0) {
        return -1;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // Compares signed values, unlike onsetIndex, so a large negative sample does not count.
        if (values[i] >= threshold) {
            return i;
        }
    }
    return -1;
}

float hfClarityDb(const Eigen::VectorXf& impulse, float durationMs, std::int32_t fs)
{
    if (fs < 1) {
        throw std::invalid_argument("hfClarityDb: sample rate " + std::to_string(fs) + " Hz");
    }
    const std::int32_t onset = onsetIndex(impulse, 0.1f);
    if (onset < 0) {
        return -1.0f;
    }
    Eigen::VectorXd x = impulse.cast<double>();
    Eigen::VectorXd b, a;
    if (designButterworthIirSingleEdge(b, a, 4, 15000.0 / (fs / 2.0), kLowPass)) {
        x = filterSignal(b, a, x);
    } // below 30 kHz sampling there is nothing above 15 kHz to remove
    const Eigen::Index n = x.size();
    // Begins 50 samples before the onset to include the rise, but not before sample 1. At 48 kHz
    // with an onset at 200 and 1 ms, the early part is samples 150 to 247 and the late part starts
    // at 248.
    const Eigen::Index start = std::min<Eigen::Index>(std::max(onset - 50, 1), n);
    const Eigen::Index split
        = std::clamp<Eigen::Index>(onset + static_cast<Eigen::Index>(durationMs * float(fs) / 1000.0f), start, n);
    const double early = x.segment(start, split - start).squaredNorm();
    const double late = x.segment(split, n - split).squaredNorm();
    // With no late energy the ratio has no finite value, so infinity is returned without dividing
    // by zero.
    if (late == 0.0) {
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(10.0 * std::log10(early / late));
}

float hfClarityTilt(const Eigen::VectorXf& impulse, std::uint32_t fs)
{
    const double tilt = 0.044 * hfClarityDb(impulse, 1.0f, static_cast<std::int32_t>(fs)) - 0.5359;
    // Clarity of about 12.2 dB or more gives 0, including infinity, and about -6 dB or less gives
    // -0.8.
    return static_cast<float>(std::clamp(tilt, -0.8, 0.0));
}

Eigen::VectorXf maxEnergySegment(
    const Eigen::VectorXf& x, std::int32_t length, double rise, std::int32_t& start, std::int32_t maxStart)
{
    if (x.size() == 0 || length < 1 || !(rise >= 0.0 && rise <= 1.0)) {
        throw std::invalid_argument("maxEnergySegment: " + std::to_string(x.size()) + " samples, length "
            + std::to_string(length) + ", rise " + std::to_string(rise));
    }
    const double peak = rise * double(length);
    Eigen::VectorXf tri(length);
    for (std::int32_t i = 0; i < length; ++i) {
        const double t = double(i);
        // A triangular weight that rises to 1 at peak and falls to 0 at the last sample: length 5
        // with rise 0.4 gives 0, 0.5, 1, 0.5, 0. The inner cases keep both divisions away from
        // zero when rise is at either end of its range.
        tri[i]
            = static_cast<float>(t <= peak ? (peak > 0.0 ? t / peak : 1.0)
                                           : (double(length) - 1.0 - t) / std::max(double(length) - 1.0 - peak, 1.0));
    }
    const Eigen::VectorXf energy = x.array().square();
    const Eigen::VectorXf c = fftConvolve(energy, tri);
    Eigen::Index best = 0;
    c.maxCoeff(&best);
    const Eigen::Index last = std::max<Eigen::Index>(x.size() - length, 0);
    // For a single spike the convolution peaks at its position plus peak, so going back twice that
    // distance puts the spike at offset peak in the segment. With length 100 and rise 0.2, a spike
    // at 500 gives a maximum at 520 and a start of 480.
    Eigen::Index s = std::clamp<Eigen::Index>(best - static_cast<Eigen::Index>(2.0 * peak), 0, last);
    // A limit of zero or less means no limit.
    if (maxStart > 0) {
        s = std::min<Eigen::Index>(s, maxStart);
    }
    start = static_cast<std::int32_t>(s);
    Eigen::VectorXf out = Eigen::VectorXf::Zero(length);
    // If the signal is shorter than the segment, the start is 0 and the rest of the output stays
    // zero.
    const Eigen::Index k = std::min<Eigen::Index>(length, x.size() - s);
    out.head(k) = x.segment(s, k);
    return out;
}

// Tries adding or subtracting a fixed amount at single taps near the peak and returns the signed
// amount and tap that leave the most energy around the frequency. The impulse itself is not
// modified. Frequency is a fraction of Nyquist, so 0.5 is bin 16384.
std::pair<float, std::int32_t> findBestTapPerturbation(const Eigen::VectorXf& impulse, double frequency)
{
    if (impulse.size() == 0 || !(frequency > 0.0 && frequency < 1.0)) {
        throw std::invalid_argument(
            "findBestTapPerturbation: empty response or frequency " + std::to_string(frequency));
    }
    const Eigen::VectorXcf spec = halfSpectrum(impulse, kFft);
    auto binOf = [](double f) { return std::clamp(static_cast<int>(std::lround(f * kHalf)), 0, kHalf); };
    double g = 0.0;
    int count = 0;
    for (int k = binOf(frequency * 0.95); k <= binOf(frequency * 1.05); ++k) {
        g += std::abs(spec[k]);
        ++count;
    }
    // The step size is the mean magnitude within 5 % of the frequency, so it scales with the
    // response.
    g /= std::max(count, 1);
    // Nudging tap t by ±g adds ±g·e^(−2πikt/N) to every bin: no transform per trial needed.
    const int lo = binOf(frequency * std::pow(2.0, -1.0 / 3.0));
    const int hi = binOf(frequency * std::pow(2.0, 1.0 / 3.0));
    const Eigen::Index peak = absMaxIndex(impulse);
    const Eigen::Index last = std::min<Eigen::Index>(impulse.size() - 1, kFft - 1);
    std::pair<float, std::int32_t> best {0.0f, static_cast<std::int32_t>(peak)};
    // Starts below any possible energy so that the first trial is taken. The strict comparison
    // later keeps the earlier tap, and the positive sign, on a tie.
    double bestEnergy = -1.0;
    // Covers up to 21 taps, fewer at the edges of the response. If the peak lies more than 10
    // samples beyond the transform, no trial runs and the result keeps amount 0 at the peak.
    for (Eigen::Index t = std::max<Eigen::Index>(peak - 10, 0); t <= std::min(peak + 10, last); ++t) {
        for (const double sign : {1.0, -1.0}) {
            double energy = 0.0;
            for (int k = lo; k <= hi; ++k) {
                const std::complex<double> shift
                    = std::polar(sign * g, -2.0 * std::numbers::pi * double(k) * double(t) / kFft);
                energy += std::norm(std::complex<double>(spec[k]) + shift);
            }
            if (energy > bestEnergy) {
                bestEnergy = energy;
                best = {static_cast<float>(sign * g), static_cast<std::int32_t>(t)};
            }
        }
    }
    return best;
}

Eigen::VectorXf normalizeBandLevel(const Eigen::VectorXf& block, float fLow, float fHigh, double fs, float& gain)
{
    if (block.size() == 0 || !(fLow > 0.0f && fHigh > fLow && fHigh <= fs / 2.0)) {
        throw std::invalid_argument("normalizeBandLevel: empty block or band " + std::to_string(fLow) + " ... "
            + std::to_string(fHigh) + " Hz at " + std::to_string(fs) + " Hz");
    }
    const int nfft = powerOfTwoAtLeast(block.size());
    const Eigen::VectorXcf spec = halfSpectrum(block, nfft);
    // The lower limit of 1e-30 keeps silent bins at -300 dB, so the averages below stay finite.
    const Eigen::VectorXf powerDb = spec.cwiseAbs2().unaryExpr(
        [](float p) { return static_cast<float>(10.0 * std::log10(std::max(double(p), 1e-30))); });
    const Eigen::Index bins = powerDb.size();
    auto binOf = [&](float f) {
        return std::clamp<Eigen::Index>(static_cast<Eigen::Index>(std::lround(f * nfft / fs)), 0, bins - 1);
    };
    const float peakDb = powerDb.segment(binOf(fLow), binOf(fHigh) - binOf(fLow) + 1).maxCoeff();

    const auto points = static_cast<std::uint32_t>(std::max(fs / 20.0, 2.0));
    double octaves = 0.0;
    // Resampling to a logarithmic grid gives equal weight to equal frequency ratios in the means
    // below; on linear bins the top octave would dominate. At 48 kHz the grid has 2400 points.
    const Eigen::VectorXf logDb = bins >= 2 ? linearToLogGrid(powerDb, fs, 1.0, fs / 2.0, points, octaves)
                                            : Eigen::VectorXf::Constant(points, powerDb[0]);
    const float logHigh = static_cast<float>(fs / 2.0);
    const std::int32_t i0 = std::max(logGridIndex(fLow, logHigh, 1.0f, std::int32_t(points)), 0);
    const std::int32_t i1 = std::max(logGridIndex(fHigh, logHigh, 1.0f, std::int32_t(points)), i0);
    // Averages the dB values of the band points that lie above a threshold, and reports through
    // its return value whether there were some.
    auto meanAbove = [&](double threshold, double& mean) {
        double sum = 0.0;
        int count = 0;
        for (std::int32_t i = i0; i <= i1; ++i) {
            if (logDb[i] > threshold) {
                sum += logDb[i];
                ++count;
            }
        }
        mean = count > 0 ? sum / count : 0.0;
        return count > 0;
    };
    double mean25 = peakDb;
    meanAbove(peakDb - 25.0, mean25);
    const double spread = peakDb - mean25;
    // The further the peak stands out from the mean, the deeper the averaging range reaches. A
    // spread below 13 dB gives a margin of 15 dB, a spread of 15 gives about 23, and from about
    // 16.4 the margin stays at 30.
    const double margin = spread < 13.0 ? 15.0 : std::min(15.0 * std::pow(spread / 13.0, 3.0), 30.0);
    double level = 0.0;
    // The level is in power dB, so dividing by 20 gives an amplitude: a level of -6.02 dB gives
    // gain 0.5 and doubles the block. Without a point above the threshold the gain is 1 and the
    // block is unchanged.
    gain = meanAbove(peakDb - margin, level) ? static_cast<float>(std::pow(10.0, level / 20.0)) : 1.0f;
    return block / gain;
}

std::vector<Eigen::VectorXf> splitRepeatedResponses(const Eigen::VectorXf& recording, std::uint32_t count,
    const Eigen::VectorXf& reference, double fs, std::int32_t length, Eigen::MatrixXf& out,
    const std::function<bool(float)>& progress)
{
    constexpr Eigen::Index kLead = 256;
    const Eigen::Index m = reference.size();
    if (count == 0 || m == 0 || length < 1 || recording.size() + m - 1 < Eigen::Index(count) * m) {
        throw std::invalid_argument("splitRepeatedResponses: " + std::to_string(count) + " segments of "
            + std::to_string(m) + " samples do not fit a recording of " + std::to_string(recording.size()));
    }
    const Eigen::VectorXf d = fftDeconvolve(recording, reference);
    std::vector<Eigen::VectorXf> responses;
    Eigen::MatrixXf rows(count, 2);
    Eigen::Index firstPeak = 0; // peaks are positions within their segment
    for (std::uint32_t i = 0; i < count; ++i) {
        const Eigen::Index offset = Eigen::Index(i) * m;
        const Eigen::Index peak = absMaxIndex(d.segment(offset, m));
        // The window needs 256 samples before the peak and must end inside its period. With m =
        // 48000 and length 4096, peaks from 256 to 44158 pass. One period outside that range
        // discards the whole result and leaves out untouched.
        if (peak < kLead || peak - kLead + length >= m - 1) {
            return {};
        }
        if (i == 0) {
            firstPeak = peak;
        }
        float gain = 1.0f;
        responses.push_back(normalizeBandLevel(d.segment(offset + peak - kLead, length), 16.0f,
            static_cast<float>(std::min(20000.0, fs / 2.0)), fs, gain));
        // Delay against the first period in milliseconds: a peak 48 samples later at 48 kHz gives
        // 1.
        rows(i, 0) = static_cast<float>(double(peak - firstPeak) * 1000.0 / fs);
        rows(i, 1) = gain;
        if (progress && !progress(float(i) / float(count))) {
            return {};
        }
    }
    // A later period can peak earlier than the first and give a negative delay, so the column is
    // shifted to make its smallest entry 0. Gains are then scaled to a largest value of 1.
    rows.col(0).array() -= rows.col(0).minCoeff();
    rows.col(1) /= rows.col(1).maxCoeff();
    out = rows;
    return responses;
}

double estimateClockRatio(const Eigen::VectorXf& recording, const Eigen::VectorXf& reference, std::int32_t periods)
{
    const Eigen::Index m = reference.size();
    const Eigen::Index d = Eigen::Index(periods) * m;
    if (periods < 1 || m == 0 || recording.size() == 0 || d + m > recording.size() + m - 1) {
        throw std::invalid_argument("estimateClockRatio: " + std::to_string(periods) + " periods of "
            + std::to_string(m) + " samples do not fit a recording of " + std::to_string(recording.size()));
    }
    const Eigen::VectorXf dec = fftDeconvolve(recording, reference);
    const Eigen::Index f = absMaxIndex(dec.head(m));
    const Eigen::Index e = absMaxIndex(dec.segment(d, m));
    // Compares the measured distance between two arrivals with the nominal one. With d = 480000, f
    // = 300 and e = 348 the ratio is 1.0001. Peaks are whole samples, so one sample changes the
    // result by 1 / d, and more periods give finer steps.
    return double(e + d - f) / double(d);
}

} // namespace halvotoolbox::lib2
