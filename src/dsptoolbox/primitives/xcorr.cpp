#include "dsptoolbox/primitives/xcorr.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_fft.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/Fft.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>

namespace halvotoolbox {

using halvo::platform::RealFft;
using halvotoolbox::copyZeroPadded;
using halvotoolbox::htbAllocArray;
using halvotoolbox::makeRealFft;
using cfloat = std::complex<float>;

namespace {

void scale(float* x, int n, float factor)
{
    for (int i = 0; i < n; ++i)
        x[i] *= factor;
}

// Output block: the caller's, or a new one that is handed to the caller at once (so it
// stays theirs also when a later step fails). Null when memory is short.
float* outputBlock(float** out, int count)
{
    if (*out == nullptr)
        *out = static_cast<float*>(htb_alloc(static_cast<std::uint64_t>(count) * sizeof(float)));
    return *out;
}

// From the log-magnitude spectrum in `spectrum` (imaginary parts 0) to the minimum-phase
// impulse response in the first `length` output samples.
void cepstrumToMinPhase(const RealFft<float>& fft, cfloat* spectrum, float* buffer, float* out, int length)
{
    const int n = fft.size();
    const int half = n / 2;
    const float invN = 1.0f / static_cast<float>(n);

    fft.inverse(spectrum, buffer); // real cepstrum
    scale(buffer, n, invN);
    // Fold the anticausal half onto the causal one: the result is the complex cepstrum of
    // the minimum-phase system with the same log magnitude.
    for (int k = 1; k < half; ++k)
        buffer[k] *= 2.0f;
    for (int k = half + 1; k < n; ++k)
        buffer[k] = 0.0f;

    fft.forward(buffer, spectrum);
    for (int k = 0; k <= half; ++k) {
        const float mag = std::exp(spectrum[k].real());
        const float ph = spectrum[k].imag();
        spectrum[k] = {mag * std::cos(ph), mag * std::sin(ph)};
    }
    fft.inverse(spectrum, buffer);
    scale(buffer, n, invN);
    std::memcpy(out, buffer, static_cast<std::size_t>(std::min(length, n)) * sizeof(float));
}

} // namespace

ERR_CODE xcorr(const float* a, int aLength, const float* b, int bLength, float** out, int outLength)
{
    if (a == nullptr || b == nullptr || out == nullptr || aLength < 100 || bLength < 100 || aLength > INT_MAX - bLength)
        return XCORR_INVALID_INPUT;
    const int n = nextFftSize(aLength + bLength);
    if (outLength < 1 || outLength > n)
        return XCORR_INVALID_INPUT;

    float* result = outputBlock(out, outLength);
    auto buffer = htbAllocArray<float>(n);
    auto specA = htbAllocArray<cfloat>(n / 2 + 1);
    auto specB = htbAllocArray<cfloat>(n / 2 + 1);
    if (result == nullptr || !buffer || !specA || !specB)
        return XCORR_FFT_MEM_ALLOC_ERR;
    std::memset(result, 0, static_cast<std::size_t>(outLength) * sizeof(float));

    const auto fft = makeRealFft(n);
    if (!fft)
        return XCORR_FFT_SETUP_ERR;

    float* buf = buffer.get();
    copyZeroPadded(buf, a, aLength, n);
    fft->forward(buf, specA.get());
    copyZeroPadded(buf, b, bLength, n);
    fft->forward(buf, specB.get());

    cfloat* A = specA.get();
    cfloat* B = specB.get();
    for (int k = 0; k <= n / 2; ++k) {
        const float ar = A[k].real(), ai = A[k].imag(), br = B[k].real(), bi = B[k].imag();
        B[k] = {br * ar + bi * ai, bi * ar - br * ai}; // B·conj(A)
    }
    fft->inverseDestroyingInput(B, buf);
    const float invN = 1.0f / static_cast<float>(n);
    for (int k = 0; k < outLength; ++k)
        result[k] = buf[k] * invN;
    return OK;
}

namespace {

// Allocation, transform and cepstrum steps shared by both minimum-phase routines; `fill`
// writes the log-magnitude spectrum (n/2+1 bins, imaginary parts 0) using the zeroed
// n-sample buffer as it likes.
template <typename FillLogSpectrum> ERR_CODE minimumPhase(int n, float** out, int length, FillLogSpectrum fill)
{
    auto spectrum = htbAllocArray<cfloat>(n / 2 + 1);
    auto buffer = htbAllocArray<float>(n);
    if (!spectrum || !buffer)
        return MAGN2MINPHASE_FFT_MEM_ALLOC_ERR;
    std::memset(buffer.get(), 0, static_cast<std::size_t>(n) * sizeof(float));
    float* result = outputBlock(out, length);
    if (result == nullptr)
        return MAGN2MINPHASE_MEM_ALLOC_ERR;
    std::memset(result, 0, static_cast<std::size_t>(length) * sizeof(float));

    const auto fft = makeRealFft(n);
    if (!fft)
        return MAGN2MINPHASE_FFT_SETUP_ERR;

    fill(*fft, buffer.get(), spectrum.get());
    cepstrumToMinPhase(*fft, spectrum.get(), buffer.get(), result, length);
    return OK;
}

} // namespace

ERR_CODE magn2MinPhase(const float* magnitude, int bins, float** out, int* length)
{
    if (magnitude == nullptr || out == nullptr || length == nullptr || *length < 32 || bins < 32 || bins > INT_MAX / 2)
        return MAGN2MINPHASE_INVALID_INPUT;
    const int n = 2 * bins - 2;
    return minimumPhase(n, out, *length, [&](const RealFft<float>&, float*, cfloat* spectrum) {
        for (int k = 0; k <= n / 2; ++k)
            spectrum[k] = {std::log(magnitude[k]), 0.0f};
    });
}

ERR_CODE imp2MinPhase(const float* response, int count, float** out, int* length)
{
    if (response == nullptr || out == nullptr || length == nullptr || *length < 32 || count < 32
        || count > INT_MAX / 16)
        return MAGN2MINPHASE_INVALID_INPUT;
    const int n = nextFftSize(16 * count);
    if (n <= 0)
        return MAGN2MINPHASE_INVALID_INPUT;
    return minimumPhase(n, out, *length, [&](const RealFft<float>& fft, float* buffer, cfloat* spectrum) {
        copyZeroPadded(buffer, response, count, n);
        fft.forward(buffer, spectrum);
        for (int k = 0; k <= n / 2; ++k)
            spectrum[k] = {std::log(std::abs(spectrum[k])), 0.0f}; // abs: hypot, overflow-safe
    });
}

} // namespace halvotoolbox
