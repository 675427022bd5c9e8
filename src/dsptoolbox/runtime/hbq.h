#pragma once
// Single-precision biquad section, driven through plain functions.
//
// Coefficient convention: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); the
// leading denominator coefficient is 1 and not stored, a1 and a2 carry the sign they have
// in the denominator. Processing is direct form II with a tiny offset (+1e-20 at
// creation, negated after every processed block) added to the internal value so that a
// decaying tail never reaches denormal numbers.
//
// Ownership: a section made by hbq_init/hbq_initUnity belongs to the caller until
// hbq_free. Functions that take a section do not check it: pass only sections from a
// successful creation. Threading: one thread at a time per section; sections are
// independent of each other.

#include <cstdint>

namespace halvotoolbox {

/** Opaque biquad section. */
struct Hbq;

/** Makes a section with these coefficients and zero state. False (out unchanged) when memory runs out. */
bool hbq_init(Hbq** out, float b0, float b1, float b2, float a1, float a2);

/** As hbq_init with b0 = 1 and all other coefficients 0: a pass-through section. */
bool hbq_initUnity(Hbq** out);

/** Releases a section; null is accepted. */
void hbq_free(Hbq* section);

/** Replaces the five coefficients; state and offset stay. */
void hbq_setCoefficients(Hbq* section, float b0, float b1, float b2, float a1, float a2);

/** Stores b0/a0, b1/a0, b2/a0, a1/a0, a2/a0; state and offset stay. */
void hbq_setNormalizedCoefficients(Hbq* section, float b0, float b1, float b2, float a0, float a1, float a2);

/**
 * Redesigns the section as a second-order high-pass (or low-pass) with the corner at
 * cornerHz and quality q (1/sqrt(2) gives Butterworth), in single precision; state and
 * offset stay, so call hbq_reset as well for a clean start.
 */
void hbq_designHighPass(Hbq* section, float sampleRateHz, float cornerHz, float q);
void hbq_designLowPass(Hbq* section, float sampleRateHz, float cornerHz, float q);

/** Filters count samples in place, first to last; then negates the offset (also for count 0). */
void hbq_process(Hbq* section, float* data, std::uint32_t count);

/** As hbq_process with the samples taken from the last to the first. */
void hbq_processReverse(Hbq* section, float* data, std::uint32_t count);

/** Clears the two state values; coefficients and offset (with its current sign) stay. */
void hbq_reset(Hbq* section);

} // namespace halvotoolbox
