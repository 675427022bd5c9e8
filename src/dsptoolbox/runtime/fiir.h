#pragma once
// FIR-plus-IIR filter ("FIIR"): N FIR taps h, then S recursive sections that all see the
// input delayed by N samples and whose outputs add to the FIR output:
//
//   H(z) = sum_{k<N} h[k] z^-k + z^-N * sum_s (b0_s + b1_s z^-1) / (1 + a1_s z^-1 + a2_s z^-2)
//
// A section is always four floats in the order a1, a2, b0, b1 (a1, a2 with their sign in
// the denominator); the text encoding and the filter file use the same order.
//
// Life of an object: fiir_create -> fiir_setFir and fiir_addBq (either order) ->
// fiir_cook -> fiir_process / fiir_reset -> fiir_release. A new or reset filter has seen
// silence. Nothing allocates after fiir_cook.
//
// Ownership: fiir_create hands the caller one reference. When fiir_release returns true
// the memory is gone: the owner drops its pointer then and never passes it again, not
// even to fiir_isValid (the validity tag guards against stray and foreign pointers, not
// against use after release).
//
// Threading: no locking; one thread at a time per object, objects are independent.

#include <cstdint>
#include <cstdio>

namespace halvotoolbox {

/** Opaque FIIR filter. */
struct Fiir;

/**
 * Makes an empty filter (no taps, no sections) with one reference. implementationId picks
 * the processing routine: 0 automatic (the vectorised transposed form on every x86-64
 * processor), 1 vectorised direct form I, 2 vectorised transposed direct form II,
 * 3 scalar direct form II, 4 scalar transposed direct form II, 5 scalar direct form I.
 * False, out unchanged, for an id outside 0..5 or when memory runs out.
 */
bool fiir_create(std::int32_t implementationId, Fiir** out);

/**
 * Installs count taps (copied). False, nothing changed, for an invalid object, null taps,
 * a count too large to pad or when memory runs out. Clears the delay line.
 */
bool fiir_setFir(Fiir* fiir, const float* taps, std::uint32_t count);

/** Appends a section {a1, a2, b0, b1} with zero state. False, list unchanged, when it cannot grow. */
bool fiir_addBq(Fiir* fiir, const float* section);

/**
 * Packs the non-zero sections four to a vector block for the vectorised routines (a
 * section whose four numbers all compare equal to 0 is left out; NaN counts as non-zero).
 * True at once without sections; false, with no blocks in use, when memory runs out.
 */
bool fiir_cook(Fiir* fiir);

/** Filters frames samples; in and out may be the same block. Allocates nothing; audio-thread safe. */
void fiir_process(Fiir* fiir, const float* in, float* out, std::uint32_t frames);

/** As fiir_process on one channel of interleaved blocks: frame f is at channel + f * stride. */
void fiir_processStrided(
    Fiir* fiir, const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride);

/** Clears all filter state (taps and coefficients stay). Null and the all-ones pointer are ignored. */
void fiir_reset(Fiir* fiir);

/** Adds a reference to a valid filter and returns it; null for an invalid pointer. */
Fiir* fiir_addRef(Fiir* fiir);

/**
 * Drops a reference. True when it was the last one: the filter and all its buffers are
 * freed and the pointer must not be used again. False for an invalid pointer or when
 * references remain.
 */
bool fiir_release(Fiir* fiir);

/** True for a live filter: not null, not all ones, and carrying the live tag. */
bool fiir_isValid(const Fiir* fiir);

/**
 * Stores in *taps a pointer to the filter's N taps (owned by the filter, valid until the
 * next fiir_setFir or the release) and returns N; 0 and nothing stored for null.
 */
std::uint32_t fiir_getFir(const Fiir* fiir, float** taps);

/** Number of appended sections, zero sections included; 0 for null. */
std::uint32_t fiir_getNumBq(const Fiir* fiir);

/**
 * Stores in *section a pointer to section index's four numbers a1, a2, b0, b1 (owned by
 * the filter, valid until the next fiir_addBq or the release). False for null or
 * index >= the section count.
 */
bool fiir_getBq(const Fiir* fiir, std::uint32_t index, float** section);

/** scanf-like reader: reads one value of format into value, returns the number of values read. */
using FiirScanFn = int (*)(void* source, const char* format, void* value);

/**
 * Builds a filter from text: the tap count, the taps, then zero or more sections of four
 * numbers a1 a2 b0 b1, separated by white space. Prints the tap and section counts to
 * standard output. False, out unchanged, when the object cannot be made or the text
 * holds fewer taps than its count says.
 */
bool fiir_readText(std::int32_t implementationId, Fiir** out, FiirScanFn scan, void* source);

/** fiir_readText on the file at path; false when it cannot be opened. */
bool fiir_readFile(std::int32_t implementationId, Fiir** out, const char* path);

/** Processor feature table entries 0..8 from CPUID (non-zero when the feature bit is set); 0 beyond. */
int cpuHasFeature(int index);

/** The nine feature table entries. */
struct CpuFeatures {
    int entry[9];
};
void cpuReadFeatures(CpuFeatures* features);

namespace detail {
/**
 * Test hook: false makes filters created from now on run the vectorised routines with
 * four-lane operations only, true (the default) lets them use eight-lane operations where
 * the processor has them. The output is the same bit for bit either way.
 */
void setFiirWideVectorsForTesting(bool enabled);
} // namespace detail

} // namespace halvotoolbox
