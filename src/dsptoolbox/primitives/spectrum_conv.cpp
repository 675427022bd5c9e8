/*
 * Moves spectra between frequency axes and sample rates, and measures or limits their levels. The
 * two logarithmic-axis routines share one scheme: build a linear axis in Hz and an axis of equal
 * octave steps from 1 Hz, let spline_pchip_set derive slopes, then evaluate with spline_pchip_val.
 * The normaliser adds an FFT before this and a two-pass mean after it. Working arrays are local to
 * each call, and arguments are checked before anything is allocated.
 */
#include "dsptoolbox/primitives/spectrum_conv.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_fft.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/interpolation.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;

double logBase2(double x)
{
    static const double invLn2 = 1.0 / std::log(2.0); // initialised once, thread-safe
    return std::log(x) * invLn2;
}

ERR_CODE linSpec2LogSpec(const float* spectrum, int bins, double** out, int* points, int sampleRate)
{
    if (spectrum == nullptr || out == nullptr || points == nullptr || bins < 64 || *points < 64
        || !isSupportedSampleRate(sampleRate))
        return LINSPEC2LOGSPEC_INVALID_INPUT;
    const int np = *points;

    auto linAxis = htbAllocArray<double>(bins);
    auto logAxis = htbAllocArray<double>(np);
    auto values = htbAllocArray<double>(bins);
    auto derivatives = htbAllocArray<double>(bins);
    // A block supplied by the caller is used as it is and must hold np doubles.
    if (*out == nullptr)
        *out = static_cast<double*>(htb_alloc(static_cast<std::uint64_t>(np) * sizeof(double)));
    if (!linAxis || !logAxis || !values || !derivatives || *out == nullptr)
        return LINSPEC2LOGSPEC_MEM_ALLOC_ERR;

    const int halfRate = sampleRate / 2;
    for (int i = 0; i < bins; ++i) {
        // Dividing by bins - 1 puts the last bin exactly on halfRate: 513 bins at 48 kHz lie
        // 46.875 Hz apart, and bin 512 is 24000 Hz.
        linAxis[i] = static_cast<double>(i) / (bins - 1) * halfRate;
        values[i] = spectrum[i];
    }
    const double octaves = logBase2(sampleRate * 0.5);
    for (int i = 0; i < np; ++i)
        logAxis[i] = std::pow(2.0, i * octaves / (np - 1)); // 1 Hz .. sampleRate/2

    spline_pchip_set(bins, linAxis.get(), values.get(), derivatives.get());
    spline_pchip_val(bins, linAxis.get(), values.get(), derivatives.get(), np, logAxis.get(), *out);
    return OK;
}

namespace {

// Both ends of the range are included and the comparison is strict. The flag any is needed because
// 0.0 is also a valid mean in dB.
double meanAbove(const double* values, int from, int to, double threshold, bool& any)
{
    double sum = 0.0;
    int count = 0;
    for (int i = from; i <= to; ++i) {
        if (values[i] > threshold) {
            sum += values[i];
            ++count;
        }
    }
    any = count > 0;
    return any ? sum / count : 0.0;
}

} // namespace

ERR_CODE pwrNormalizeLog(float* signal, int length, float lowHz, float highHz, int sampleRate, float* divisor)
{
    // The scan for finite samples stands last, so it runs only once the pointer and length have
    // passed.
    if (signal == nullptr || divisor == nullptr || length < 10 || sampleRate < 44100 || lowHz < 0.0f || lowHz > highHz
        || highHz > static_cast<float>(sampleRate / 2) || !allFinite(signal, length))
        return PWRNORMALIZELOG_INVALID_INPUT;
    const int n = nextFftSize(length);
    if (n <= 0)
        return PWRNORMALIZELOG_INVALID_INPUT;
    const int half = n / 2;
    const int halfRate = sampleRate / 2;

    auto buffer = htbAllocArray<float>(n);
    auto spectrum = htbAllocArray<std::complex<float>>(half + 1);
    if (!buffer || !spectrum)
        return PWRNORMALIZELOG_FFT_MEM_ALLOC_ERR;
    const auto fft = halvotoolbox::makeRealFft(n);
    if (!fft)
        return PWRNORMALIZELOG_FFT_SETUP_ERR;

    halvotoolbox::copyZeroPadded(buffer.get(), signal, length, n);
    fft->forward(buffer.get(), spectrum.get());

    const float fHalf = static_cast<float>(half);
    const float fHalfRate = static_cast<float>(halfRate);
    // Adding 0.5 before truncation rounds to the nearest bin: with half = 512 at 48 kHz, 1000 Hz
    // gives 21.33 and so bin 21.
    const int kLow = std::min(half, static_cast<int>(static_cast<double>(lowHz / fHalfRate * fHalf) + 0.5));
    const int kHigh = std::min(half, static_cast<int>(static_cast<double>(highHz / fHalfRate * fHalf) + 0.5));

    const int numLog = sampleRate / 4;
    auto freqAxis = htbAllocArray<double>(half + 1);
    auto powerDb = htbAllocArray<double>(half + 1);
    auto derivatives = htbAllocArray<double>(half + 1);
    auto logAxis = htbAllocArray<double>(numLog);
    auto logPowerDb = htbAllocArray<double>(numLog);
    if (!freqAxis || !powerDb || !derivatives || !logAxis || !logPowerDb)
        return PWRNORMALIZELOG_MEM_ALLOC_ERR;

    // The peak is taken from the band's bins only, while powerDb is filled for the whole spectrum
    // because the interpolation runs over the full axis.
    float maxP = 0.0f;
    for (int k = 0; k <= half; ++k) {
        const float re = spectrum[k].real(), im = spectrum[k].imag();
        const float p = re * re + im * im;
        if (k >= kLow && k <= kHigh && p > maxP)
            maxP = p;
        powerDb[k] = 10.0 * std::log10(static_cast<double>(p));
        freqAxis[k] = static_cast<double>(k) / half * halfRate;
    }
    const double peak = 10.0 * std::log10(static_cast<double>(maxP));

    const double octaves = logBase2(halfRate);
    for (int i = 0; i < numLog; ++i)
        logAxis[i] = std::pow(2.0, i * octaves / (numLog - 1));
    // On the log axis every octave holds about the same number of points, so the means below
    // weight octaves evenly; on the FFT bins the top octave would supply half of the values.
    spline_pchip_set(half + 1, freqAxis.get(), powerDb.get(), derivatives.get());
    spline_pchip_val(
        half + 1, freqAxis.get(), powerDb.get(), derivatives.get(), numLog, logAxis.get(), logPowerDb.get());

    // Band edges on the log axis: the points nearest to lowHz and highHz.
    int i = 1;
    // The axis ascends, so the distance to lowHz shrinks and then grows; the walk stops at the
    // first growth, and a tie goes to the higher point. For lowHz = 0 it stops at once with iLow =
    // 0.
    while (i < numLog && std::fabs(logAxis[i] - lowHz) <= std::fabs(logAxis[i - 1] - lowHz))
        ++i;
    const int iLow = i - 1;
    double previous = std::fabs(logAxis[0] - highHz);
    // Stays at the last point when the distance never grows, as for highHz at the top of the axis.
    int iHigh = numLog - 1;
    for (i = iLow; i < numLog; ++i) {
        const double distance = std::fabs(logAxis[i] - highHz);
        if (distance > previous) {
            iHigh = i - 1;
            break;
        }
        previous = distance;
    }

    // The strong part of the band: values within min(30, g) dB of the peak, where g widens
    // beyond 15 dB when the band's bulk lies far below the peak.
    bool any = false;
    const double m1 = meanAbove(logPowerDb.get(), iLow, iHigh, peak - 25.0, any);
    const double dev = peak - m1;
    // The cubic meets the constant 15 dB at dev = 13; dev = 16 gives about 28 dB, and from about
    // 16.4 the limit of 30 dB applies.
    const double g = dev < 13.0 ? 15.0 : 15.0 * std::pow(dev / 13.0, 3.0);
    const double threshold = peak - std::min(30.0, g);
    const double m2 = meanAbove(logPowerDb.get(), iLow, iHigh, threshold, any);

    double div = 1.0;
    if (any) {
        // m2 is a power level, so dividing by 20 takes the square root as well and gives an
        // amplitude: 40 dB yields a divisor of 100, which lowers the power by 40 dB.
        div = std::pow(10.0, m2 / 20.0);
        const float factor = static_cast<float>(1.0 / div);
        for (int k = 0; k < length; ++k)
            signal[k] *= factor;
    }
    *divisor = static_cast<float>(div);
    return OK;
}

ERR_CODE softClipSpectrum(float** spectrum, int count, float kneeDb, float topDb, float limitDb, const char* scale)
{
    if (spectrum == nullptr || *spectrum == nullptr || count < 1 || kneeDb < -10.0f || kneeDb > topDb
        || kneeDb > limitDb || scale == nullptr)
        return SOFTCLIPSPECTRUM_INVALID_INDATA;
    // Decibels per decade of the stored values, used both to convert to dB and to convert back.
    float d = 0.0f;
    if (std::strcmp(scale, "lin") == 0)
        d = 20.0f;
    else if (std::strcmp(scale, "pwr") == 0)
        d = 10.0f;
    else
        return SOFTCLIPSPECTRUM_INVALID_INDATA;

    auto matrixBlock = htbAllocArray<float>(16);
    auto vectorBlock = htbAllocArray<float>(4);
    if (!matrixBlock || !vectorBlock)
        return SOFTCLIPSPECTRUM_MEM_ALLOC_ERR;

    const float a = kneeDb, b = topDb, c = limitDb;
    Eigen::Map<Eigen::Matrix<float, 4, 4, Eigen::RowMajor>> m(matrixBlock.get());
    Eigen::Map<Eigen::Vector4f> rhs(vectorBlock.get());
    // The unknowns are the cubic's coefficients, highest power first, and each row pairs with the
    // entry of rhs in the same place. Knee 0, top 20 and limit 10 give y = f - f²/40, so a level
    // of 10 dB becomes 7.5 dB. With kneeDb equal to topDb the system is singular, but then no
    // level lies strictly between them and p is not used.
    m << 3 * a * a, 2 * a, 1, 0, //  slope 1 at the knee
        3 * b * b, 2 * b, 1, 0, //  flat at the top
        a * a * a, a * a, a, 1, //  continuous at the knee
        b * b * b, b * b, b, 1; //  reaches the limit at the top
    rhs << 1, 0, a, c;
    const Eigen::Vector4f p = m.householderQr().solve(rhs);

    float* v = *spectrum;
    for (int i = 0; i < count; ++i) {
        // A zero gives minus infinity and a negative value NaN; neither passes the comparisons
        // below, so both stay unchanged.
        const float f = d * std::log10(v[i]);
        if (f > a && f < b) {
            const float y = ((p[0] * f + p[1]) * f + p[2]) * f + p[3];
            v[i] = std::pow(10.0f, y / d);
        } else if (f >= b) {
            v[i] = std::pow(10.0f, c / d);
        }
    }
    return OK;
}

ERR_CODE meanOfBinsAboveXdBBelowMax(const float* values, int count, float levelDb, float* mean)
{
    if (values == nullptr || mean == nullptr || count < 10 || levelDb > 0.0f)
        return MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT;
    const int m = findMaxIndex(values, count);
    // The level is an amplitude ratio: -20 dB puts the threshold at a tenth of the maximum. At 0
    // dB the threshold is the maximum itself, which nothing exceeds, so the mean is 0.
    const float threshold = static_cast<float>(std::pow(10.0, levelDb / 20.0) * values[m]);
    float sum = 0.0f;
    int above = 0;
    for (int i = 0; i < count; ++i) {
        if (values[i] > threshold) {
            sum += values[i];
            ++above;
        }
    }
    *mean = above > 0 ? sum / static_cast<float>(above) : 0.0f;
    return OK;
}

ERR_CODE changeSpectrumSampleRate(const float* spectrum, int bins, int fromRate, float** out, int* outBins, int toRate)
{
    if (spectrum == nullptr || out == nullptr || outBins == nullptr || bins < 1 || bins % 2 == 0
        || !isSupportedSampleRate(fromRate) || !isSupportedSampleRate(toRate))
        return CHANGESPECTRUMSAMPLERATE_INVALID_INPUT;
    // Same Hz per bin at the new rate, truncated; in integers so that exact ratios (the same
    // rate, or 48 -> 96 kHz) do not lose a bin to floating-point rounding.
    const std::int64_t count = static_cast<std::int64_t>(bins - 1) * toRate / fromRate + 1;
    // Going up in rate can more than double the count, so it is checked in 64 bits before being
    // narrowed to int.
    if (count > INT32_MAX)
        return CHANGESPECTRUMSAMPLERATE_INVALID_INPUT;
    const int n = static_cast<int>(count);
    *outBins = n;
    // *out is replaced only after the allocation has succeeded, whereas *outBins already holds the
    // new count by then.
    float* block = static_cast<float*>(htb_alloc(static_cast<std::uint64_t>(n) * sizeof(float)));
    if (block == nullptr)
        return CHANGESPECTRUMSAMPLERATE_MEM_ALLOC_ERROR;
    *out = block;
    const int copied = std::min(n, bins);
    std::memcpy(block, spectrum, static_cast<std::size_t>(copied) * sizeof(float));
    // Going from 44.1 to 96 kHz, 513 bins become 1115 and the last 602 are filled here; going
    // down, copied equals n and the range is empty.
    std::fill(block + copied, block + n, spectrum[bins - 1]);
    return OK;
}

} // namespace halvotoolbox
