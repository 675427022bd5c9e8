/*
 * Turns measured spectra and drawn breakpoint curves into minimum-phase FIR filters. The two
 * filter designers put their curves on one linear bin grid, form the wanted correction in dB, bend
 * it under a ceiling with softLimit, convert it to magnitudes and hand these to
 * minimumPhaseImpulse, which takes the phase from analyticSignal, and cut the result to the tap
 * count. Smoothing runs over prefix sums, either at each bin or at log-spaced bins joined by
 * interpolation. No state outlives a call. Magnitudes must be above zero before they reach the
 * logarithm, and transforms return unscaled, so each inverse is divided by its length here.
 */
#include "dsptoolbox/lib2/spectral_shaping.h"

#include "dsptoolbox/lib2/curve_grids.h"
#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/lib2/pole_stability.h"
#include "platform/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

namespace {

using cd = std::complex<double>;

// Triangular smoothing of x at the bins `at` (all bins when empty). Prefix sums in long
// double give every window in O(1) without losing the small values of long spectra.
class TriangularSmoother {
public:
    TriangularSmoother(const Eigen::VectorXd& x, float fraction) : b(0.7071 * double(fraction))
    {
        // The negated comparison also rejects NaN, which a plain fraction <= 0 test would let
        // through.
        if (!(fraction > 0.0f) || !std::isfinite(fraction)) {
            throw std::invalid_argument(
                "fractional-octave smoothing: fraction " + std::to_string(fraction) + " is not positive");
        }
        n = x.size();
        // From this bin on k·b exceeds 3, so a window spans at least three bins. For fraction 0.5,
        // b is 0.35355 and 3/b + 1 is 9.49, so bins 0 to 8 stay as they are.
        keep = static_cast<Eigen::Index>(std::floor(3.0 / b + 1.0));
        const Eigen::Index hMax = halfWidth(n) + 1;
        // The sums run past the end by more than the half width at n, so the window of the last
        // bin can read p0[k + h + 1] without a bounds check in at().
        const Eigen::Index len = n + hMax + 1;
        p0.assign(std::size_t(len + 1), 0.0L);
        p1.assign(std::size_t(len + 1), 0.0L);
        for (Eigen::Index i = 0; i < len; ++i) {
            // Indices past the end repeat the last value, which keeps the smoothed curve level
            // there instead of pulling it towards zero. An empty x fills the sums with zeros.
            const long double v = n > 0 ? x[std::min(i, n - 1)] : 0.0;
            p0[std::size_t(i + 1)] = p0[std::size_t(i)] + v;
            p1[std::size_t(i + 1)] = p1[std::size_t(i)] + v * static_cast<long double>(i);
        }
        // Only the address is kept, for the unsmoothed low bins, so x must outlive the smoother
        // and stay unchanged; a temporary would dangle.
        source = &x;
    }

    // Computes the triangular mean from four range sums, whatever the window width. For fraction
    // 0.5 and k = 20, k·b is 7.07, so seven bins count, h is 3 and the weights are 1, 2, 3, 4, 3,
    // 2, 1 over 16. k must be a valid bin, since nothing checks it.
    double at(Eigen::Index k) const
    {
        if (k < keep) {
            return (*source)[k];
        }
        const Eigen::Index h = halfWidth(k);
        const auto s0 = [&](Eigen::Index a, Eigen::Index e) { return p0[std::size_t(e)] - p0[std::size_t(a)]; };
        const auto s1 = [&](Eigen::Index a, Eigen::Index e) { return p1[std::size_t(e)] - p1[std::size_t(a)]; };
        const long double kk = static_cast<long double>(k);
        const long double all = s0(k - h, k + h + 1);
        // Sum of (i − k)·x[i] to the right of the centre; left is its mirror. Taking both from (h
        // + 1) times the plain sum leaves the weight h + 1 − |i − k| on each bin.
        const long double right = s1(k + 1, k + h + 1) - kk * s0(k + 1, k + h + 1);
        const long double left = kk * s0(k - h, k) - s1(k - h, k);
        const long double hp1 = static_cast<long double>(h + 1);
        return static_cast<double>((hp1 * all - right - left) / (hp1 * hp1));
    }

private:
    // Half the window less its centre: the window is the largest odd count not above ⌊k·b⌋.
    Eigen::Index halfWidth(Eigen::Index k) const
    {
        // An even count drops by one so the window has a centre bin: 8 becomes 7, with half width
        // 3. A count of 0 becomes −1, which the final max turns into half width 0.
        Eigen::Index w = static_cast<Eigen::Index>(std::floor(double(k) * b));
        if (w % 2 == 0) {
            --w;
        }
        return std::max<Eigen::Index>((w - 1) / 2, 0);
    }

    double b;
    Eigen::Index n = 0;
    Eigen::Index keep = 0;
    std::vector<long double> p0, p1;
    const Eigen::VectorXd* source = nullptr;
};

Eigen::VectorXd smoothAll(const Eigen::VectorXd& x, float fraction)
{
    const TriangularSmoother s(x, fraction);
    Eigen::VectorXd out(x.size());
    for (Eigen::Index k = 0; k < x.size(); ++k) {
        out[k] = s.at(k);
    }
    return out;
}

Eigen::VectorXd fitLength(const Eigen::VectorXd& x, Eigen::Index n)
{
    // Zero-pads a short x and silently cuts a long one to its first n values; halfSpectrum relies
    // on both.
    Eigen::VectorXd out = Eigen::VectorXd::Zero(n);
    const Eigen::Index k = std::min(n, x.size());
    out.head(k) = x.head(k);
    return out;
}

Eigen::VectorXcd halfSpectrum(const Eigen::VectorXd& x, int nfft)
{
    const halvo::platform::RealFft<double> fft(nfft);
    const Eigen::VectorXd padded = fitLength(x, nfft);
    Eigen::VectorXcd spec(fft.numBins());
    fft.forward(padded.data(), spec.data());
    return spec;
}

// Takes the spectrum by value because the transform overwrites its input; the caller's copy
// survives.
Eigen::VectorXd inverseHalfSpectrum(Eigen::VectorXcd spec, int nfft)
{
    const halvo::platform::RealFft<double> fft(nfft);
    Eigen::VectorXd out(nfft);
    fft.inverseDestroyingInput(spec.data(), out.data());
    return out / double(nfft);
}

// Magnitudes at the bins k·fs/nfft from a (Hz, dB) table, linear in log frequency.
Eigen::VectorXd tableMagnitudes(const Eigen::MatrixXf& table, int nfft, double fs)
{
    // Example for the rate passed below: nfft = 8 at 48 kHz has 5 bins, so the rate is 60 kHz and
    // the points lie 30000/5 = 6000 Hz apart, which is 48000/8.
    const int bins = nfft / 2 + 1;
    // breakpointsToLinearGrid spaces its points (rate/2)/points apart: pick the rate that
    // puts them at fs/nfft.
    const Eigen::VectorXf db = breakpointsToLinearGrid(table, bins, 2.0 * double(bins) * fs / double(nfft));
    Eigen::VectorXd mag(bins);
    for (int k = 0; k < bins; ++k) {
        mag[k] = std::pow(10.0, double(db[k]) / 20.0);
    }
    return mag;
}

} // namespace

Eigen::VectorXf smoothFractionalOctave(const Eigen::VectorXf& x, float fraction)
{
    return smoothAll(x.cast<double>(), fraction).cast<float>();
}

Eigen::VectorXd smoothFractionalOctave(const Eigen::VectorXd& x, float fraction)
{
    return smoothAll(x, fraction);
}

Eigen::VectorXf smoothFractionalOctaveSparse(const Eigen::VectorXf& x, float fraction)
{
    const Eigen::VectorXd xd = x.cast<double>();
    // Built before the length test, so a bad fraction throws even for an x of one value or none.
    const TriangularSmoother s(xd, fraction);
    const Eigen::Index n = x.size();
    if (n < 2) {
        return x;
    }
    Eigen::VectorXi idx = logSpacedIndices(static_cast<std::int32_t>(n), 0.07071 * double(fraction), 1.0);
    // Without the last bin as a node, the interpolation below would have to extrapolate at the top
    // of the spectrum.
    if (idx[idx.size() - 1] != n - 1) {
        idx.conservativeResize(idx.size() + 1);
        idx[idx.size() - 1] = static_cast<int>(n - 1);
    }
    Eigen::VectorXd at(idx.size()), values(idx.size());
    for (Eigen::Index i = 0; i < idx.size(); ++i) {
        at[i] = idx[i];
        values[i] = s.at(idx[i]);
    }
    return pchipAt(at, values, Eigen::VectorXd::LinSpaced(n, 0.0, double(n - 1))).cast<float>();
}

Eigen::VectorXf softLimit(const Eigen::VectorXf& x, const Eigen::VectorXf& limits, float knee)
{
    if (limits.size() != 1 && limits.size() != x.size()) {
        throw std::invalid_argument("softLimit: " + std::to_string(limits.size()) + " limits for "
            + std::to_string(x.size()) + " values (need 1 or one each)");
    }
    if (!(knee > 0.0f)) {
        throw std::invalid_argument("softLimit: knee " + std::to_string(knee) + " is not positive");
    }
    // g = 1 + √2, about 2.414, is the only value for which the arc starts with slope 1 and tops
    // out at exactly 1.
    const double g = 1.0 / (std::numbers::sqrt2 - 1.0);
    Eigen::VectorXf out(x.size());
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        const double limit = limits[limits.size() == 1 ? 0 : i];
        // u is 0 at limit − knee and 1 at the limit. With limit 0 and knee 4, an input of 0 gives
        // u = 1 and comes out near −1.23; the output reaches 0 only from an input of about 5.66.
        // An infinite input also ends at the limit.
        double u = 1.0 + (double(x[i]) - limit) / knee;
        if (u <= 0.0) {
            out[i] = x[i];
            continue;
        }
        // Circular arc leaving the line with slope 1 at u = 0 and meeting 1 flat at u = g.
        u = u < g ? std::sqrt(2.0 * g * g - (u - g) * (u - g)) - g : 1.0;
        out[i] = static_cast<float>(limit - knee + knee * u);
    }
    return out;
}

Eigen::VectorXf blendBreakpointCurve(const Eigen::VectorXf& spectrumDb, Eigen::MatrixXf breakpoints, double fs)
{
    const Eigen::Index n = spectrumDb.size();
    if (n == 0 || breakpoints.rows() == 0 || breakpoints.cols() < 2 || !(fs > 0.0)) {
        throw std::invalid_argument("blendBreakpointCurve: empty spectrum or breakpoint table");
    }
    // The clamp maps fs/2, which would land on n, to the last bin, and frequencies outside the
    // spectrum to its nearest end.
    auto binOf = [&](float f) {
        const double pos = std::floor(double(f) / (fs / 2.0) * double(n));
        return static_cast<Eigen::Index>(std::clamp(pos, 0.0, double(n - 1)));
    };
    const Eigen::Index last = breakpoints.rows() - 1;
    const Eigen::Index firstBin = binOf(breakpoints(0, 0));
    const Eigen::Index lastBin = binOf(breakpoints(last, 0));
    // The end levels are replaced before interpolation so that the drawn curve joins the spectrum
    // at both ends. The table is a by-value copy, so the caller's stays intact. Its first and last
    // rows bound the span, so rows must run in ascending frequency.
    breakpoints(0, 1) = spectrumDb[firstBin];
    breakpoints(last, 1) = spectrumDb[lastBin];
    Eigen::VectorXf curve
        = smoothFractionalOctaveSparse(breakpointsToLinearGrid(breakpoints, static_cast<std::int32_t>(n), fs), 0.5f);
    // Smoothing has also altered bins outside the span, so the spectrum is put back there. lastBin
    // itself comes from the spectrum, firstBin from the curve.
    curve.head(firstBin) = spectrumDb.head(firstBin);
    curve.tail(n - lastBin) = spectrumDb.tail(n - lastBin);
    return curve;
}

Eigen::VectorXf minimumPhaseFromMagnitude(const Eigen::VectorXf& signal, float floor)
{
    const Eigen::Index n = signal.size();
    if (n == 0) {
        throw std::invalid_argument("minimumPhaseFromMagnitude: empty signal");
    }
    const int nfft = powerOfTwoAtLeast(16 * n);
    const Eigen::VectorXcd spec = halfSpectrum(signal.cast<double>(), nfft);
    Eigen::VectorXcd logMag(spec.size());
    for (Eigen::Index k = 0; k < spec.size(); ++k) {
        // The floor keeps the logarithm finite where the transform is zero; with a floor of 0 such
        // a bin would give −infinity and spoil the whole cepstrum.
        logMag[k] = std::log(std::abs(spec[k]) + double(floor));
    }
    Eigen::VectorXd cepstrum = inverseHalfSpectrum(logMag, nfft);
    cepstrum[0] *= 0.5;
    // Keeps indices 0 to nfft/2 − 2 and clears the rest. For nfft = 16 that is 7 values kept and 9
    // cleared. The log spectrum is real and even, so one side with half the first value carries
    // half the log magnitude plus the matching phase.
    cepstrum.tail(nfft - (nfft / 2 - 1)).setZero();
    Eigen::VectorXcd folded = halfSpectrum(cepstrum, nfft);
    folded = folded.array().exp();
    return inverseHalfSpectrum(folded, nfft).head(n / 2 + 1).cast<float>();
}

Eigen::VectorXd minimumPhaseImpulse(const Eigen::VectorXd& magnitudes)
{
    const Eigen::Index bins = magnitudes.size();
    if (bins < 2) {
        throw std::invalid_argument("minimumPhaseImpulse: need two or more bins");
    }
    const Eigen::Index nfft = 2 * (bins - 1);
    Eigen::VectorXd logFull(nfft);
    for (Eigen::Index k = 0; k < bins; ++k) {
        // A zero magnitude gives −infinity here, which the transform spreads over every bin as
        // NaN, so callers have to raise zeros first.
        logFull[k] = std::log(magnitudes[k]);
    }
    // Mirrors the inner bins only; 0 and Nyquist occur once. With 5 bins nfft is 8, and entries 7,
    // 6 and 5 copy 1, 2 and 3.
    for (Eigen::Index k = 1; k < bins - 1; ++k) {
        logFull[nfft - k] = logFull[k];
    }
    const Eigen::VectorXcd analytic = analyticSignal(logFull);
    Eigen::VectorXcd spec(bins);
    for (Eigen::Index k = 0; k < bins; ++k) {
        spec[k] = std::polar(magnitudes[k], -analytic[k].imag());
    }
    return inverseHalfSpectrum(spec, static_cast<int>(nfft));
}

Eigen::VectorXf hanningWindow(int n)
{
    Eigen::VectorXf w(std::max(n, 0));
    // Fills from both ends towards the middle; for odd n the last step writes the centre twice
    // with the same value. For n = 3 the result is 0.5, 1, 0.5.
    for (int k = 1; k <= (n + 1) / 2; ++k) {
        w[k - 1] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / (n + 1))));
        w[n - k] = w[k - 1];
    }
    return w;
}

Eigen::VectorXf triangularWindow(int n)
{
    Eigen::VectorXf w(std::max(n, 0));
    for (int k = 1; k <= (n + 1) / 2; ++k) {
        // Odd lengths peak at 1, even ones have two equal middle points below it: n = 3 gives 0.5,
        // 1, 0.5 and n = 4 gives 0.25, 0.75, 0.75, 0.25.
        const double v = n % 2 == 1 ? 2.0 * k / (n + 1) : (2.0 * k - 1.0) / n;
        w[k - 1] = static_cast<float>(v);
        w[n - k] = w[k - 1];
    }
    return w;
}

Eigen::VectorXcd analyticSignal(const Eigen::VectorXd& x)
{
    const Eigen::Index n = x.size();
    Eigen::VectorXcd spec = x.cast<cd>();
    if (n == 0) {
        return spec;
    }
    const halvo::platform::ComplexFft<double> fft(static_cast<int>(n));
    fft.forward(spec.data(), spec.data());
    const Eigen::Index positiveEnd = (n + 1) / 2; // bins 1 … positiveEnd − 1 are doubled
    // Doubling makes up for the negative frequencies cleared below, so the real part stays x. For
    // n = 8 bins 1 to 3 double, 0 and 4 stay and 5 to 7 clear; for n = 7 bins 1 to 3 double and 4
    // to 6 clear.
    for (Eigen::Index k = 1; k < positiveEnd; ++k) {
        spec[k] *= 2.0;
    }
    for (Eigen::Index k = n / 2 + 1; k < n; ++k) {
        spec[k] = 0.0;
    }
    fft.inverse(spec.data(), spec.data());
    return spec / double(n);
}

Eigen::VectorXcf analyticSignal(const Eigen::VectorXf& x)
{
    // The explicit VectorXd selects the double overload, so the transform runs in double and only
    // the result is rounded to float.
    return analyticSignal(Eigen::VectorXd(x.cast<double>())).cast<std::complex<float>>();
}

Eigen::VectorXf minimumPhaseFromBreakpoints(const Eigen::MatrixXf& table, std::uint32_t length, double fs)
{
    if (length < 2 || table.rows() == 0 || table.cols() < 2 || !(fs > 0.0)) {
        throw std::invalid_argument("minimumPhaseFromBreakpoints: length " + std::to_string(length)
            + ", empty table or sample rate " + std::to_string(fs));
    }
    // The transform must hold the length + 1 taps taken below. The smallest length, 2, gives 4
    // points for 3 taps; a length of 1 would leave a single bin, too few for minimumPhaseImpulse.
    const int nfft = powerOfTwoAtLeast(2 * Eigen::Index(length) - 1);
    const Eigen::VectorXd mag = smoothFractionalOctave(tableMagnitudes(table, nfft, fs), 0.5f);
    const Eigen::VectorXd h = minimumPhaseImpulse(mag);
    Eigen::VectorXf taps = h.head(length + 1).cast<float>();
    const int fade = static_cast<int>(length / 2);
    const Eigen::VectorXf window = hanningWindow(2 * fade);
    // Only the falling half of the window is used. For length 5 there are 6 taps, fade is 2 and
    // the last two are scaled by about 0.905 and 0.345.
    taps.tail(fade).array() *= window.tail(fade).array();
    // The last pass keeps the level: convolution with 0.5·δ, then the factor 2.
    return fftConvolve(taps, Eigen::VectorXf::Constant(1, 0.5f)) * 2.0f;
}

Eigen::VectorXf minimumPhaseFromBreakpointsFloored(const Eigen::MatrixXf& table, std::uint32_t length, double fs)
{
    const Eigen::VectorXf h = minimumPhaseFromBreakpoints(table, length, fs);
    const int nfft = powerOfTwoAtLeast(16 * h.size());
    const Eigen::VectorXcd spec = halfSpectrum(h.cast<double>(), nfft);
    Eigen::VectorXd mag = spec.cwiseAbs();
    // Added to every bin rather than used as a lower bound: notches end near −80 dB below the
    // peak, while the peak itself rises by only 0.01 %.
    mag.array() += 1e-4 * mag.maxCoeff();
    return minimumPhaseImpulse(mag).head(h.size()).cast<float>();
}

Eigen::VectorXf designAveragedCorrectionFilter(const Eigen::MatrixXf& responses, const Eigen::MatrixXf& desired,
    const Eigen::MatrixXf& ceiling, float fraction, float fs, int fftFactor)
{
    const Eigen::Index f = responses.rows() * Eigen::Index(fftFactor);
    // F must be even because minimumPhaseImpulse returns 2·(bins − 1) samples, which equals F only
    // then.
    if (responses.cols() == 0 || fftFactor < 1 || f < 4 || f % 2 != 0 || !(fs > 0.0f)) {
        throw std::invalid_argument("designAveragedCorrectionFilter: " + std::to_string(responses.cols())
            + " responses, transform length " + std::to_string(f) + ", rate " + std::to_string(fs));
    }
    const int nfft = static_cast<int>(f);
    const Eigen::Index bins = f / 2 + 1;
    Eigen::VectorXd power = Eigen::VectorXd::Zero(bins);
    for (Eigen::Index c = 0; c < responses.cols(); ++c) {
        // Averages power, not complex spectra, so phase differences between the responses cannot
        // cancel.
        power += halfSpectrum(responses.col(c).cast<double>(), nfft).cwiseAbs2();
    }
    power /= double(responses.cols());
    const Eigen::VectorXd smoothed = smoothFractionalOctaveSparse(power.cast<float>(), fraction).cast<double>();

    const Eigen::VectorXf d
        = minimumPhaseFromBreakpointsFloored(desired, static_cast<std::uint32_t>(std::floor(fs / 4.0f + 1.0f)), fs);
    // Desired curve and ceiling are read back from finished filters, so they carry the same
    // smoothing and truncation. A desired filter longer than nfft is cut by halfSpectrum.
    const Eigen::VectorXd desiredPower = halfSpectrum(d.cast<double>(), nfft).cwiseAbs2();
    const Eigen::VectorXf c = minimumPhaseFromBreakpointsFloored(ceiling, static_cast<std::uint32_t>(bins), fs);
    const Eigen::VectorXcd ceilingSpec = halfSpectrum(c.cast<double>(), nfft);
    Eigen::VectorXf ceilingDb(bins), correctionDb(bins);
    for (Eigen::Index k = 0; k < bins; ++k) {
        ceilingDb[k] = static_cast<float>(20.0 * std::log10(std::abs(ceilingSpec[k])));
        // Ratio of powers, hence the root: desired 4 over measured 1 gives about +6 dB. A measured
        // power of zero gives +infinity, which softLimit brings down to the ceiling.
        correctionDb[k] = static_cast<float>(20.0 * std::log10(std::sqrt(desiredPower[k] / smoothed[k])));
    }
    const Eigen::VectorXf limited = softLimit(correctionDb, ceilingDb, 4.0f);
    const Eigen::VectorXd mag = limited.cast<double>().unaryExpr([](double db) { return std::pow(10.0, db / 20.0); });
    const Eigen::Index taps = std::min<Eigen::Index>(f / 2, static_cast<Eigen::Index>(std::floor(0.375 * fs)));
    return minimumPhaseImpulse(mag).head(taps).cast<float>();
}

std::map<int, Eigen::VectorXf> designCorrectionFilters(const Eigen::VectorXf& measuredDb,
    const Eigen::VectorXf& desiredDb, const Eigen::MatrixXf& ceiling, double fs, const std::vector<int>& rates,
    Eigen::VectorXf* corrected)
{
    constexpr Eigen::Index kTaps = 8192;
    const Eigen::Index n = measuredDb.size();
    if (n < 2 || desiredDb.size() != n) {
        throw std::invalid_argument("designCorrectionFilters: measured and desired curves of " + std::to_string(n)
            + " and " + std::to_string(desiredDb.size()) + " bins");
    }
    const Eigen::VectorXf ceil
        = smoothFractionalOctaveSparse(breakpointsToLinearGrid(ceiling, static_cast<std::int32_t>(n), fs), 0.5f);
    // Limiting comes first, so the smoothing also rounds the bends it leaves. At 1/24 octave the
    // first 102 bins are not smoothed.
    const Eigen::VectorXf correction
        = smoothFractionalOctave(softLimit(desiredDb - measuredDb, ceil, 4.0f), 1.0f / 24.0f);
    // Filled before any filter is built, so it shows the target curve without the effect of
    // cutting and fading the taps, and it is already written if a rate throws below.
    if (corrected != nullptr) {
        *corrected = measuredDb + correction;
    }
    const Eigen::VectorXd mag
        = correction.cast<double>().unaryExpr([](double db) { return std::pow(10.0, db / 20.0); });

    const Eigen::VectorXf window = hanningWindow(4096);
    std::map<int, Eigen::VectorXf> filters;
    for (const int rate : rates) {
        Eigen::VectorXd m = mag;
        if (double(rate) != fs) {
            const Eigen::VectorXd moved = resizeSpectrumGrid(mag.cast<float>(), fs, double(rate)).cast<double>();
            // The regridded spectrum may have another bin count; stretching both grids over 0 to 1
            // brings it back to n bins spanning 0 to rate/2.
            m = pchipAt(
                Eigen::VectorXd::LinSpaced(moved.size(), 0.0, 1.0), moved, Eigen::VectorXd::LinSpaced(n, 0.0, 1.0));
        }
        // m has n bins at every rate, so this depends on n alone: 4097 bins give 8192 samples and
        // pass, 4096 give 8190 and throw. With no rates the test never runs.
        if (2 * (m.size() - 1) < kTaps) {
            throw std::invalid_argument("designCorrectionFilters: " + std::to_string(m.size()) + " bins at "
                + std::to_string(rate) + " Hz are too few for " + std::to_string(kTaps) + " taps");
        }
        // The lower bound of 1e-12, or −240 dB, keeps the logarithm in minimumPhaseImpulse finite.
        Eigen::VectorXf h = minimumPhaseImpulse(m.cwiseMax(1e-12)).head(kTaps).cast<float>();
        h.tail(2048).array() *= window.tail(2048).array();
        filters[rate] = h;
    }
    return filters;
}

} // namespace halvotoolbox::lib2
