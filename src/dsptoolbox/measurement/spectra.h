#pragma once
// Power and magnitude spectra of impulse responses on a linear frequency axis, and their
// smoothing to a fixed fraction of an octave.
//
// A spectrum of `bins` values covers 0 Hz .. sampleRate/2: bin i lies at
// i/(bins-1)*sampleRate/2; it belongs to a real transform of length N = 2*bins-2.
// Outputs passed as float** are allocated with htb_alloc when *out is null (and then
// belong to the caller from that moment, also when a later step fails); otherwise *out
// must hold the stated number of values. All routines are reentrant.

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_errors.h"
#include "platform/Fft.h"

#include <complex>
#include <cstdint>
#include <optional>

namespace halvotoolbox {

/**
 * Spectrum of one response (the first min(responseLength, N) samples, zero-padded to N):
 * power re^2+im^2 when power, else its square root; inDb converts in place to dB with the
 * 1e-9 offset (10*log10 for power, 20*log10 for magnitude).
 * Codes: OK, IMP2SPECTRUM_INVALID_INPUT (null response, responseLength < 5, bins < 5),
 * IMP2SPECTRUM_MEM_ALLOC_ERR (output), IMP2SPECTRUM_FFT_MEM_ALLOC_ERR, IMP2SPECTRUM_FFT_SETUP_ERR.
 */
ERR_CODE imp2Spectrum(
    const float* response, std::int32_t responseLength, float** out, std::int32_t bins, bool inDb, bool power);

/**
 * Mean power spectrum of responseCount responses (or its square root, the RMS magnitude,
 * when power is false), optionally in dB as imp2Spectrum. Codes as imp2Spectrum; a null
 * array or response, or responseCount < 1, give IMP2SPECTRUM_INVALID_INPUT.
 */
ERR_CODE impsToAvgSpectrum(const float* const* responses, std::int32_t responseCount, std::int32_t responseLength,
    float** out, std::int32_t bins, bool inDb, bool power);

/**
 * Smooths a linear-axis spectrum with a triangular window about `fraction` octaves wide
 * (fraction 0.041..1). The first round(3/f + 1) bins (f = 0.7071*fraction) are kept; bin i
 * beyond them becomes the weighted mean of the L ~ f*i bins centred on it, weights
 * h+1-|k| for k = -h..h, h = (L-1)/2; bins past the end repeat the last bin.
 * out may point to the spectrum's own pointer (in place). Codes: OK,
 * OCTMAGNSMOOTH_INVALID_INPUT (fraction outside 0.041..1, null, count < 8),
 * OCTMAGNSMOOTH_MEM_ALLOC_ERR (also for spectra too short for a window, count*f < 1).
 */
ERR_CODE octMagnSmooth(const float* spectrum, std::int32_t count, float** out, float fraction);

namespace detail {
/**
 * The transform buffers of imp2Spectrum for one bins count, kept for many spectra: after
 * prepare(), compute() gives exactly imp2Spectrum's values without allocating (for code
 * that computes the same kind of spectrum over and over). One thread at a time.
 */
class SpectrumWorkspace {
public:
    explicit SpectrumWorkspace(std::int32_t bins) : bins(bins), n(2 * bins - 2) { }

    /** IMP2SPECTRUM_FFT_MEM_ALLOC_ERR or IMP2SPECTRUM_FFT_SETUP_ERR when the buffers or the plan cannot be had. */
    ERR_CODE prepare();
    /** power[k] = |X[k]|^2 of the response, or power[k] += |X[k]|^2 when accumulate. */
    void addPower(const float* response, std::int32_t responseLength, float* power, bool accumulate);
    /** out (bins values) = imp2Spectrum's result for the response (responseLength >= 5). */
    ERR_CODE compute(const float* response, std::int32_t responseLength, float* out, bool inDb, bool power);

private:
    std::int32_t bins;
    std::int32_t n;
    HtbBuffer<float> time;
    HtbBuffer<std::complex<float>> freq;
    std::optional<halvo::platform::RealFft<float>> fft;
};
} // namespace detail

} // namespace halvotoolbox
