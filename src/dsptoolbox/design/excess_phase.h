#pragma once
// Excess-phase zeros of an impulse response: the zeros of its z-transform outside the unit
// circle, which carry the part of the phase that no minimum-phase filter can correct. They
// are found as local minima of |X(z)| on a polar grid outside the unit circle, pruned,
// carried between sample rates, and turned into the impulse response of the all-pass
// filter with the same zeros (the time-correction filter runs it time-reversed).
//
// Zero lists hold one record per zero of the upper half plane; a record with
// 0 < normAngle < 1 stands for a conjugate pair, normAngle 0 and 1 for the real zeros at
// +radius and -radius. Every routine that removes zeros keeps the order of the rest.
// All routines are reentrant; scratch memory is released on every path.

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace halvotoolbox {

/** One zero in polar form (the project file and the remote computation store both fields by these names). */
struct cplxZeroPolarForm {
    double normAngle = 0.0; // angle / pi, 0 ... 1
    double radius = 0.0; // distance from the origin (above 1 for excess-phase zeros)

    friend bool operator==(const cplxZeroPolarForm&, const cplxZeroPolarForm&) = default;
};

/** A growable zero list. */
using ZeroList = std::vector<cplxZeroPolarForm>;

/**
 * Clears *zeros and fills it with the excess-phase zeros of response (length samples),
 * sorted by ascending normAngle: the local minima of |X(r·e^jω)| on a grid of 8·length
 * angles per π and the radii r1, r1^1.04, r1^1.04², … up to about 6.4, with
 * r1 = 1 + 2π/(512·length). A minimum must lie strictly below its (up to) eight neighbours.
 * Cost: one FFT of 16·length points per radius (a few hundred); idle threads of the DSP pool
 * (halvo::platform::runInChunks) share the radii, with the same zeros. Codes: OK;
 * EXCESSPHASEROOTS_FFT_SETUP_ERR (also for null pointers or a length < 1 or too large for
 * the transform); EXCESSPHASEROOTS_FFT_MEM_ALLOC_ERR; EXCESSPHASEROOTS_MEM_ALLOC_ERR.
 */
ERR_CODE excessPhaseRoots(const float* response, std::int32_t length, halvotoolbox::ZeroList* zeros);

/** Removes the zeros with radius < minRadius. DISCARDROOTSINSIDERADIUS_INVALID_INPUT for minRadius < 1 or null. */
ERR_CODE discardRootsInsideRadius(halvotoolbox::ZeroList* zeros, double minRadius);

/**
 * Carries zeros found at fromRate to toRate: normAngle·d and radius^d with d = fromRate/toRate.
 * Down: zeros beyond the new Nyquist (normAngle > 1) go. Up: the new band above the old
 * Nyquist gets synthetic zeros at the density of the old band's strong zeros (radius > 10/9).
 * False for unsupported rates, a null list or when memory runs out; true and unchanged
 * for equal rates or an empty list.
 */
bool resampleExcessPhaseZeros(halvotoolbox::ZeroList* zeros, double fromRate, double toRate);

/**
 * Impulse response (length samples) of the all-pass whose zeros are `zeros` (poles at the
 * mirrored radii), faded out over its last halfWindowMs and scaled to unit energy; a unit
 * impulse for an empty list (no fade, no scaling). reverse turns it around in time.
 * *out is allocated (length floats) when null. Codes: OK; APZEROS2IMP_INVALID_INPUT
 * (length < 16, unsupported rate, a fade not shorter than length or negative, null
 * pointers); APZEROS2IMP_MEM_ALLOC_ERR;
 * APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED when its power spectrum departs from
 * 0 dB by more than toleranceDb somewhere (the output is filled all the same); the codes of
 * imp2Spectrum.
 */
ERR_CODE apZeros2Imp(const halvotoolbox::ZeroList* zeros, float** out, std::int32_t length, std::int32_t sampleRate,
    bool reverse, float halfWindowMs, float toleranceDb);

/**
 * Keeps the zeros whose normAngle lies in fLow/(rate/2) … fHigh/(rate/2) (bounds included).
 * False, nothing changed, for fLow < 0, fLow >= fHigh, fLow > rate/2 or a null list.
 */
bool keepZerosInBand(halvotoolbox::ZeroList* zeros, std::int32_t rate, double fLow, double fHigh);

namespace detail {
/**
 * apZeros2Imp for a zero list that changes a little between calls: the signal after
 * every 16 sections of the cascade is kept, so that a call whose list differs from the
 * previous call's only from index `unchanged` on reruns the cascade from the last kept
 * point before it. Each build() gives exactly apZeros2Imp's output and code for the same
 * arguments. One thread at a time.
 */
class AllpassBuilder {
public:
    AllpassBuilder(std::int32_t length, std::int32_t sampleRate, bool reverse, float halfWindowMs, float toleranceDb)
        : length(length), sampleRate(sampleRate), reverse(reverse), halfWindowMs(halfWindowMs), toleranceDb(toleranceDb)
    {
    }

    /**
     * out: length floats. unchanged: how many leading zeros equal those of the previous
     * call's list (0 for the first call).
     */
    ERR_CODE build(const halvotoolbox::ZeroList& zeros, std::size_t unchanged, float* out);

private:
    std::int32_t length;
    std::int32_t sampleRate;
    bool reverse;
    float halfWindowMs;
    float toleranceDb;
    std::int32_t keptGroups = 0; // cascade states kept after groups 1 … keptGroups
    std::int32_t capacityGroups = 0;
    HtbBuffer<float> kept; // capacityGroups blocks of length floats
    std::optional<halvotoolbox::detail::SpectrumWorkspace> flatness; // the flatness check's transform and buffers
    HtbBuffer<float> flatnessSpectrum;
};

/**
 * Whether the all-pass cascade may use eight-lane registers where the processor has them
 * (default true). Both paths give the same bits; tests switch to run the four-lane one.
 */
void allowWideCascade(bool allowed);
} // namespace detail

} // namespace halvotoolbox
