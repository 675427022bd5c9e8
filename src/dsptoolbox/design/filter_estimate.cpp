/*
 * Measures the filter's level from one spectrum, then finds delay and sign by trial. The taps are
 * zero-padded and transformed once for the mean magnitude; a pulse of that size is then added to
 * and subtracted from the taps near the largest one, with two more transforms per position. The
 * position and polarity giving the largest band sum win, so a call runs up to 43 transforms.
 */
#include "dsptoolbox/design/filter_estimate.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_fft.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include <algorithm>
#include <complex>

namespace halvotoolbox {

namespace {

constexpr int kFftLength = 65536;
constexpr int kLastBin = kFftLength / 2;

// Both end bins count, so a mean over the range divides by to - from + 1.
double sumOfMagnitudes(const std::complex<float>* spectrum, int from, int to)
{
    double sum = 0.0;
    for (int k = from; k <= to; ++k)
        sum += std::abs(spectrum[k]);
    return sum;
}

} // namespace

ERR_CODE estimateFilterDelayGain(const float* fir, std::int32_t n, float relFreq, float* gain, std::uint32_t* delay)
{
    // The negated comparisons also reject a NaN relFreq.
    if (fir == nullptr || gain == nullptr || delay == nullptr || n < 5 || n > 2000000 || !(relFreq >= 0.0f)
        || !(relFreq <= 1.0f))
        return ESTIMATEFILTERDELAYGAIN_INVALID_INPUT;

    // For relFreq 0.5, c is 16384 and the gain band runs over bins 15565 to 17203; near Nyquist
    // the upper end is clamped to the last bin.
    const int c = roundToInt(relFreq * static_cast<float>(kLastBin));
    const int i0 = roundToInt(0.95 * c);
    const int i1 = std::min(roundToInt(1.05 * c), kLastBin);
    // Phase band: a third of an octave either way.
    const int j0 = roundToInt(0.793701 * c);
    const int j1 = std::min(roundToInt(1.259921 * c), kLastBin);

    auto buffer = halvotoolbox::htbAllocArray<float>(kFftLength);
    auto spectrum = halvotoolbox::htbAllocArray<std::complex<float>>(kLastBin + 1);
    if (!buffer || !spectrum)
        return ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR;
    const auto fft = halvotoolbox::makeRealFft(kFftLength);
    if (!fft)
        return ESTIMATEFILTERDELAYGAIN_FFT_SETUP_ERR;

    float* x = buffer.get();
    std::complex<float>* X = spectrum.get();
    const int used = std::min(n, kFftLength);
    halvotoolbox::copyZeroPadded(x, fir, used, kFftLength);
    fft->forward(x, X);

    const float g = static_cast<float>(sumOfMagnitudes(X, i0, i1) / (i1 - i0 + 1));
    const int peak = findAbsMaxIndex(x, used);

    // A pulse of the filter's own magnitude adds most to the band where it is in phase with
    // the filter: its position is the delay, whether it was added or subtracted the sign.
    std::uint32_t bestIndex = static_cast<std::uint32_t>(peak);
    double best = 0.0;
    // Stays 0 for an all-zero filter, where no sum exceeds best: the gain is then 0 and the delay
    // the peak index.
    int sign = 0;
    for (int i = std::max(peak - 10, 0); i <= std::min(peak + 10, kLastBin); ++i) {
        const float original = x[i];
        x[i] = original + g;
        fft->forward(x, X);
        const double a = sumOfMagnitudes(X, j0, j1);
        x[i] = original - g;
        fft->forward(x, X);
        const double b = sumOfMagnitudes(X, j0, j1);
        // Restoring the saved tap instead of undoing the sum keeps rounding errors out of later
        // trials.
        x[i] = original;
        if (a > b && a > best) {
            bestIndex = static_cast<std::uint32_t>(i);
            sign = 1;
            best = a;
        } else if (b > best) {
            bestIndex = static_cast<std::uint32_t>(i);
            sign = -1;
            best = b;
        }
    }
    *delay = bestIndex;
    *gain = static_cast<float>(sign) * g;
    return OK;
}

} // namespace halvotoolbox
