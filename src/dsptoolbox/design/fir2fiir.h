#pragma once
// Conversion of a long correction FIR into the FIR-plus-IIR ("FIIR") form the processors
// run: the first taps stay as they are, the rest of the filter (the tail) becomes a bank of
// parallel two-pole sections plus a direct term. The poles come from a Hankel-matrix
// (subspace) identification of the tail on a frequency-warped axis, which spends the few
// poles where low frequencies need them; the residues from a least-squares fit of the
// tail on the normal time axis. Sections use the FIIR object's convention (fiir.h):
// (b0 + b1·z^-1)/(1 + a1·z^-1 + a2·z^-2), stored as a1, a2, b0, b1.
//
// Reentrant: the routine keeps no shared state, so several channels convert in parallel.

#include "dsptoolbox/primitives/htb_errors.h"
#include "dsptoolbox/runtime/fiir.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Converts fir (firLen taps at rate) into a new Fiir with the first nTaps taps as its FIR
 * part and exactly nSections sections (unused ones all zero) modelling taps nTaps … firLen-1.
 * The tail must hold at least 80 ms; nSections >= 2 (one section is the direct term).
 * On success *fiir receives the filter (one reference, owned by the caller). With
 * impulseLen > 0, *impulse receives impulseLen samples of its impulse response; when
 * *impulse is null it is allocated with htb_alloc and belongs to the caller (also on
 * failure). Writes one diagnostic line to standard output when 99 % of the singular-value
 * sum is reached below the largest allowed order.
 * Codes: OK; FIR2FIIR_INVALID_INPUT; FIR2FIIR_MEM_ALLOC_ERR; FIR2FIIR_SVD_FAILED_ERR;
 * FIR2FIIR_EIGENVALUES_FAILED; FIR2FIIR_POLE_SCALING_FAILED (no pole found);
 * FIR2FIIR_LEAST_SQUARES_SOLVER_FAILED; FIR2FIIR_FIIR_ADD_BQ_ERR (also a section that stays
 * unstable); FIR2FIIR_FIIR_SET_FIR_ERR; FIR2FIIR_FIIR_COOK_ERR; the codes of
 * warpImpulseResponse. On failure *fiir is left unchanged.
 */
ERR_CODE fir2fiir(const float* fir, std::int32_t firLen, std::int32_t nSections, std::int32_t nTaps, std::int32_t rate,
    Fiir** fiir, float** impulse, std::int32_t impulseLen);

/**
 * True when a root of z² + a1·z + a2 has magnitude 1 or more, for a section given as the
 * four floats a1, a2, b0, b1. Pure.
 */
bool isSectionUnstable(const float* section);

} // namespace halvotoolbox
