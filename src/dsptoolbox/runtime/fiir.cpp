#include "dsptoolbox/runtime/fiir.h"

#include "dsptoolbox/primitives/diagnostics.h"
#include "dsptoolbox/primitives/object_alloc.h"

#include <algorithm>
#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <string>
#include <vector>

namespace halvotoolbox {

namespace {

constexpr std::uint64_t liveTag = 0xCAFEBABEBABECAFEull;
constexpr std::uint64_t deadTag = 0xDEADC0DEull;

struct Section {
    float a1, a2, b0, b1;
    float s1, s2; // state of the scalar routines
};

// A packed block is six rows of four lanes: b0, b1, -a1, -a2, state 1, state 2.
constexpr std::uint32_t blockFloats = 24;

// Tap copies and delay line start on a cache line, so that wide loads from the start of
// the delay line never straddle two lines.
constexpr std::size_t cacheLine = 64;

using Routine = void (*)(Fiir*, const float*, float*, std::uint32_t, std::uint32_t, std::uint32_t);

} // namespace

struct Fiir {
    std::uint64_t tag;
    std::int32_t refCount;
    std::uint32_t numTaps; // N
    std::uint32_t paddedTaps; // P: N rounded up to a multiple of 4
    std::uint32_t padCount; // P - N
    float* copies[4]; // 2P floats each; copy c is copy 0 rotated right by c in each half
    float* delay; // max(N + 1, P) floats
    std::int32_t writePos;
    std::uint32_t numSections;
    Section* sections;
    float prevDelayed;
    float* blocks;
    std::uint32_t numBlocks; // B: blocks in use
    Routine routine;
};

namespace {

std::atomic<bool> wideVectorsAllowed {true};

inline Fiir* allOnes()
{
    return reinterpret_cast<Fiir*>(~std::uintptr_t {0});
}

inline std::uint32_t delayLength(const Fiir* f)
{
    return f->numTaps + 1 > f->paddedTaps ? f->numTaps + 1 : f->paddedTaps;
}

void passThrough(const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::size_t i = channel + static_cast<std::size_t>(f) * stride;
        out[i] = in[i];
    }
}

// ---- four-lane helpers ------------------------------------------------------------

// (lane 0 + lane 2) + (lane 1 + lane 3)
inline float horizontalSum(__m128 s)
{
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// Dot product of the delay line with the pre-rotated taps, both aligned, P a multiple of 4.
// Four accumulators take sixteen floats per round, leftover groups of four go into the
// first; they are combined as (third + fourth) + (first + second).
inline float dotFour(const float* d, const float* c, std::uint32_t p)
{
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    std::uint32_t j = 0;
    for (; j + 16 <= p; j += 16) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(d + j), _mm_load_ps(c + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(d + j + 4), _mm_load_ps(c + j + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(d + j + 8), _mm_load_ps(c + j + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(d + j + 12), _mm_load_ps(c + j + 12)));
    }
    for (; j < p; j += 4)
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(d + j), _mm_load_ps(c + j)));
    return horizontalSum(_mm_add_ps(_mm_add_ps(a2, a3), _mm_add_ps(a0, a1)));
}

// The same sums with eight-lane registers: the low and high halves of the two wide
// accumulators are exactly the four accumulators above, so the result is bit for bit equal.
__attribute__((target("avx"))) float dotEight(const float* d, const float* c, std::uint32_t p)
{
    __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
    std::uint32_t j = 0;
    for (; j + 16 <= p; j += 16) {
        lo = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_loadu_ps(d + j), _mm256_loadu_ps(c + j)));
        hi = _mm256_add_ps(hi, _mm256_mul_ps(_mm256_loadu_ps(d + j + 8), _mm256_loadu_ps(c + j + 8)));
    }
    __m128 a0 = _mm256_castps256_ps128(lo);
    const __m128 a1 = _mm256_extractf128_ps(lo, 1);
    const __m128 a2 = _mm256_castps256_ps128(hi);
    const __m128 a3 = _mm256_extractf128_ps(hi, 1);
    for (; j < p; j += 4)
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(d + j), _mm_load_ps(c + j)));
    const __m128 s = _mm_add_ps(_mm_add_ps(a2, a3), _mm_add_ps(a0, a1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// Shared frame logic of the vectorised routines: store the input, run the FIR over the
// padded ring with the tap copy that matches the write position, move the write position
// down. Returns the FIR output; *delayed receives the input of N frames ago.
template <float (*Dot)(const float*, const float*, std::uint32_t)>
inline float vectorFir(Fiir* f, float x, float* delayed)
{
    const std::uint32_t p = f->paddedTaps;
    const std::uint32_t w = static_cast<std::uint32_t>(f->writePos);
    *delayed = f->delay[(w + f->numTaps) % p];
    f->delay[w] = x;
    const std::uint32_t c = w & 3u;
    const std::uint32_t o = (p - (w - c)) % p;
    const float* taps = f->copies[c] + o;
    _mm_prefetch(reinterpret_cast<const char*>(taps), _MM_HINT_T0);
    const float y = Dot(f->delay, taps, p);
    f->writePos = w == 0 ? static_cast<std::int32_t>(p - 1) : static_cast<std::int32_t>(w - 1);
    return y;
}

// The low and high eight-lane accumulators of four frames.
struct QuadAccumulators {
    __m256 lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3;
};

// Blocks of sixteen from j0 to j1 that all four frames see alike: one load of the delay
// line serves the four frames. The accumulators live in registers for the whole run.
__attribute__((target("avx"), always_inline)) inline void quadBlocks(
    QuadAccumulators& acc, const float* d, const float* const* taps, std::uint32_t j0, std::uint32_t j1)
{
    __m256 lo0 = acc.lo0, hi0 = acc.hi0, lo1 = acc.lo1, hi1 = acc.hi1;
    __m256 lo2 = acc.lo2, hi2 = acc.hi2, lo3 = acc.lo3, hi3 = acc.hi3;
    const float *t0 = taps[0], *t1 = taps[1], *t2 = taps[2], *t3 = taps[3];
    for (std::uint32_t j = j0; j < j1; j += 16) {
        const __m256 d0 = _mm256_loadu_ps(d + j), d1 = _mm256_loadu_ps(d + j + 8);
        lo0 = _mm256_add_ps(lo0, _mm256_mul_ps(d0, _mm256_loadu_ps(t0 + j)));
        hi0 = _mm256_add_ps(hi0, _mm256_mul_ps(d1, _mm256_loadu_ps(t0 + j + 8)));
        lo1 = _mm256_add_ps(lo1, _mm256_mul_ps(d0, _mm256_loadu_ps(t1 + j)));
        hi1 = _mm256_add_ps(hi1, _mm256_mul_ps(d1, _mm256_loadu_ps(t1 + j + 8)));
        lo2 = _mm256_add_ps(lo2, _mm256_mul_ps(d0, _mm256_loadu_ps(t2 + j)));
        hi2 = _mm256_add_ps(hi2, _mm256_mul_ps(d1, _mm256_loadu_ps(t2 + j + 8)));
        lo3 = _mm256_add_ps(lo3, _mm256_mul_ps(d0, _mm256_loadu_ps(t3 + j)));
        hi3 = _mm256_add_ps(hi3, _mm256_mul_ps(d1, _mm256_loadu_ps(t3 + j + 8)));
    }
    acc = {lo0, hi0, lo1, hi1, lo2, hi2, lo3, hi3};
}

// One block of sixteen at j where each frame has its own view v[i] of the delay line.
__attribute__((target("avx"))) inline void quadPatchedBlock(
    QuadAccumulators& acc, const float (*v)[16], const float* const* taps, std::uint32_t j)
{
    acc.lo0 = _mm256_add_ps(acc.lo0, _mm256_mul_ps(_mm256_load_ps(v[0]), _mm256_loadu_ps(taps[0] + j)));
    acc.hi0 = _mm256_add_ps(acc.hi0, _mm256_mul_ps(_mm256_load_ps(v[0] + 8), _mm256_loadu_ps(taps[0] + j + 8)));
    acc.lo1 = _mm256_add_ps(acc.lo1, _mm256_mul_ps(_mm256_load_ps(v[1]), _mm256_loadu_ps(taps[1] + j)));
    acc.hi1 = _mm256_add_ps(acc.hi1, _mm256_mul_ps(_mm256_load_ps(v[1] + 8), _mm256_loadu_ps(taps[1] + j + 8)));
    acc.lo2 = _mm256_add_ps(acc.lo2, _mm256_mul_ps(_mm256_load_ps(v[2]), _mm256_loadu_ps(taps[2] + j)));
    acc.hi2 = _mm256_add_ps(acc.hi2, _mm256_mul_ps(_mm256_load_ps(v[2] + 8), _mm256_loadu_ps(taps[2] + j + 8)));
    acc.lo3 = _mm256_add_ps(acc.lo3, _mm256_mul_ps(_mm256_load_ps(v[3]), _mm256_loadu_ps(taps[3] + j)));
    acc.hi3 = _mm256_add_ps(acc.hi3, _mm256_mul_ps(_mm256_load_ps(v[3] + 8), _mm256_loadu_ps(taps[3] + j + 8)));
}

// Four consecutive frames' FIR outputs with eight-lane operations, bit for bit the
// outputs of four vectorFir<dotEight> calls. A single frame's dot product is bound by the
// latency of its accumulator additions (their order is fixed); four frames run four
// independent chains over one pass of the delay line. Frame i sees the ring as it was
// after its own store, so the positions that frames i+1..3 overwrite are patched back to
// their old values in the frame's view of the (at most two) blocks that hold them.
// Needs P >= 4.
__attribute__((target("avx"))) void vectorFirQuad(Fiir* f, const float* x, float* y, float* delayed)
{
    const std::uint32_t p = f->paddedTaps;
    float* d = f->delay;
    std::uint32_t pos[4];
    float old[4];
    const float* taps[4];
    const std::uint32_t w0 = static_cast<std::uint32_t>(f->writePos);
    for (std::uint32_t i = 0; i < 4; ++i) {
        pos[i] = (w0 + p - i) % p;
        delayed[i] = d[(pos[i] + f->numTaps) % p];
        old[i] = d[pos[i]];
        d[pos[i]] = x[i];
        const std::uint32_t c = pos[i] & 3u;
        taps[i] = f->copies[c] + (p - (pos[i] - c)) % p;
    }
    f->writePos = static_cast<std::int32_t>((w0 + p - 4) % p);

    // Frame i's view of floats [base, base + len) of the ring.
    auto view = [&](std::uint32_t i, std::uint32_t base, std::uint32_t len, float* out) {
        std::memcpy(out, d + base, sizeof(float) * len);
        for (std::uint32_t m = i + 1; m < 4; ++m)
            if (pos[m] >= base && pos[m] < base + len)
                out[pos[m] - base] = old[m];
    };

    const std::uint32_t full = p & ~15u;
    // The blocks of sixteen that hold patched positions, in ascending order (pos[2] lies
    // in the block of pos[1] or of pos[3]); positions past `full` are in the tail.
    std::uint32_t patched[2] = {pos[1] < full ? pos[1] / 16 * 16 : full, pos[3] < full ? pos[3] / 16 * 16 : full};
    if (patched[1] < patched[0])
        std::swap(patched[0], patched[1]);

    QuadAccumulators acc;
    acc.lo0 = acc.hi0 = acc.lo1 = acc.hi1 = acc.lo2 = acc.hi2 = acc.lo3 = acc.hi3 = _mm256_setzero_ps();
    std::uint32_t j = 0;
    for (std::uint32_t k = 0; k < 2; ++k) {
        if (patched[k] >= full || patched[k] < j)
            continue; // in the tail, or the same block twice
        quadBlocks(acc, d, taps, j, patched[k]);
        alignas(32) float v[4][16];
        for (std::uint32_t i = 0; i < 4; ++i)
            view(i, patched[k], 16, v[i]);
        quadPatchedBlock(acc, v, taps, patched[k]);
        j = patched[k] + 16;
    }
    quadBlocks(acc, d, taps, j, full);

    const __m256 lo[4] = {acc.lo0, acc.lo1, acc.lo2, acc.lo3};
    const __m256 hi[4] = {acc.hi0, acc.hi1, acc.hi2, acc.hi3};
    for (std::uint32_t i = 0; i < 4; ++i) {
        __m128 a0 = _mm256_castps256_ps128(lo[i]);
        const __m128 a1 = _mm256_extractf128_ps(lo[i], 1);
        const __m128 a2 = _mm256_castps256_ps128(hi[i]);
        const __m128 a3 = _mm256_extractf128_ps(hi[i], 1);
        if (full < p) {
            alignas(16) float v[12];
            view(i, full, p - full, v);
            for (std::uint32_t t = full; t < p; t += 4)
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(v + (t - full)), _mm_load_ps(taps[i] + t)));
        }
        const __m128 s = _mm_add_ps(_mm_add_ps(a2, a3), _mm_add_ps(a0, a1));
        const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
        y[i] = _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
}

// Section step of routine 2 (transposed direct form II, four sections per vector
// operation): adds the sections' outputs for delayed input v to the FIR output y.
inline float addSectionsTransposed(Fiir* f, float y, float v)
{
    if (f->numBlocks == 0)
        return y;
    _mm_prefetch(reinterpret_cast<const char*>(f->blocks), _MM_HINT_T0);
    const __m128 vv = _mm_set1_ps(v);
    __m128 acc = _mm_setzero_ps();
    float* b = f->blocks;
    for (std::uint32_t k = 0; k < f->numBlocks; ++k, b += blockFloats) {
        const __m128 r4 = _mm_load_ps(b + 16), r5 = _mm_load_ps(b + 20);
        const __m128 y4 = _mm_add_ps(_mm_mul_ps(_mm_load_ps(b), vv), r4);
        const __m128 s1
            = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(b + 4), vv), r5), _mm_mul_ps(_mm_load_ps(b + 8), y4));
        _mm_store_ps(b + 16, s1);
        _mm_store_ps(b + 20, _mm_mul_ps(_mm_load_ps(b + 12), y4));
        acc = _mm_add_ps(acc, y4);
    }
    return y + horizontalSum(acc);
}

// Section step of routine 1 (direct form I, four sections per vector operation; rows 4
// and 5 hold the last two section outputs).
inline float addSectionsDirect(Fiir* f, float y, float v)
{
    if (f->numBlocks == 0)
        return y;
    const __m128 vv = _mm_set1_ps(v);
    const __m128 pp = _mm_set1_ps(f->prevDelayed);
    __m128 acc = _mm_setzero_ps();
    float* b = f->blocks;
    for (std::uint32_t k = 0; k < f->numBlocks; ++k, b += blockFloats) {
        const __m128 r4 = _mm_load_ps(b + 16), r5 = _mm_load_ps(b + 20);
        const __m128 fb = _mm_add_ps(_mm_mul_ps(_mm_load_ps(b + 12), r5), _mm_mul_ps(_mm_load_ps(b + 8), r4));
        const __m128 ff = _mm_add_ps(_mm_mul_ps(_mm_load_ps(b + 4), pp), _mm_mul_ps(_mm_load_ps(b), vv));
        const __m128 y4 = _mm_add_ps(fb, ff);
        _mm_store_ps(b + 20, r4);
        _mm_store_ps(b + 16, y4);
        acc = _mm_add_ps(acc, y4);
    }
    f->prevDelayed = v;
    return y + horizontalSum(acc);
}

// The vectorised routines: FIR over the padded ring with pre-rotated taps, then the
// packed sections. With eight-lane operations and a ring long enough to pay for it, the
// FIR runs four frames at a time.
template <float (*Dot)(const float*, const float*, std::uint32_t), float (*Sections)(Fiir*, float, float)>
void processVector(
    Fiir* f, const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    if (f->numTaps == 0) {
        passThrough(in, out, frames, channel, stride);
        return;
    }
    std::uint32_t n = 0;
    if (Dot == dotEight && f->paddedTaps >= 32) {
        for (; n + 4 <= frames; n += 4) {
            std::size_t idx[4];
            float x[4], y[4], v[4];
            for (std::uint32_t i = 0; i < 4; ++i) {
                idx[i] = channel + static_cast<std::size_t>(n + i) * stride;
                x[i] = in[idx[i]];
            }
            vectorFirQuad(f, x, y, v);
            for (std::uint32_t i = 0; i < 4; ++i)
                out[idx[i]] = Sections(f, y[i], v[i]);
        }
    }
    for (; n < frames; ++n) {
        const std::size_t i = channel + static_cast<std::size_t>(n) * stride;
        float v;
        const float y = vectorFir<Dot>(f, in[i], &v);
        out[i] = Sections(f, y, v);
    }
}

// ---- scalar routines ----------------------------------------------------------------

// Stores the input and returns the FIR output over the padded ring with tap copy 0, in
// tap order; *delayed receives the input of N frames ago.
inline float scalarFir(Fiir* f, float x, float* delayed)
{
    const std::uint32_t p = f->paddedTaps;
    const std::uint32_t w = static_cast<std::uint32_t>(f->writePos);
    *delayed = f->delay[(w + f->numTaps) % p];
    f->delay[w] = x;
    const float* h = f->copies[0];
    float y = 0.0f;
    for (std::uint32_t k = 0; k < p - w; ++k)
        y += h[k] * f->delay[w + k];
    for (std::uint32_t k = 0; k < w; ++k)
        y += h[p - w + k] * f->delay[k];
    f->writePos = w == 0 ? static_cast<std::int32_t>(p - 1) : static_cast<std::int32_t>(w - 1);
    return y;
}

// Section steps of the scalar routines: one section record's output for delayed input v.
// Routine 4, transposed direct form II:
inline float sectionTransposed(Section& q, float v)
{
    const float u = q.b0 * v + q.s1;
    q.s1 = (q.b1 * v + q.s2) - q.a1 * u;
    q.s2 = -(q.a2 * u);
    return u;
}

// Routine 3, direct form II:
inline float sectionDirect2(Section& q, float v)
{
    const float w = (v - q.s1 * q.a1) - q.a2 * q.s2;
    const float u = q.b0 * w + q.b1 * q.s1;
    q.s2 = q.s1;
    q.s1 = w;
    return u;
}

// Routines 3 and 4: FIR with tap copy 0, then every section record in list order, zero
// sections included, added one by one.
template <float (*Step)(Section&, float)>
void processScalar(
    Fiir* f, const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    if (f->numTaps == 0) {
        passThrough(in, out, frames, channel, stride);
        return;
    }
    for (std::uint32_t n = 0; n < frames; ++n) {
        const std::size_t i = channel + static_cast<std::size_t>(n) * stride;
        float v;
        float y = scalarFir(f, in[i], &v);
        for (std::uint32_t s = 0; s < f->numSections; ++s)
            y += Step(f->sections[s], v);
        out[i] = y;
    }
}

// Routine 5: direct form I on an unpadded ring of N + 1 inputs, write position moving up.
void processScalarDirect1(
    Fiir* f, const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    const std::uint32_t len = f->numTaps + 1;
    if (f->numTaps == 0) {
        passThrough(in, out, frames, channel, stride);
        return;
    }
    const float* h = f->copies[0];
    for (std::uint32_t n = 0; n < frames; ++n) {
        const std::size_t i = channel + static_cast<std::size_t>(n) * stride;
        const std::uint32_t w = static_cast<std::uint32_t>(f->writePos);
        f->delay[w] = in[i];
        float y = 0.0f;
        for (std::uint32_t k = 0; k < f->numTaps; ++k)
            y += h[k] * f->delay[(w + len - k) % len];
        const float v = f->delay[(w + 1) % len];
        for (std::uint32_t s = 0; s < f->numSections; ++s) {
            Section& q = f->sections[s];
            const float u = ((q.b0 * v + q.b1 * f->prevDelayed) - q.a1 * q.s1) - q.a2 * q.s2;
            q.s2 = q.s1;
            q.s1 = u;
            y += u;
        }
        f->prevDelayed = v;
        f->writePos = static_cast<std::int32_t>((w + 1) % len);
        out[i] = y;
    }
}

bool cpuFeatureTable(CpuFeatures* t)
{
    std::memset(t, 0, sizeof *t);
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0)
        return false;
    const unsigned highestStandard = a;
    if (highestStandard >= 1 && __get_cpuid(1, &a, &b, &c, &d) != 0) {
        t->entry[1] = (d >> 24) & 1;
        t->entry[2] = (d >> 25) & 1;
        t->entry[3] = c & 1;
        t->entry[4] = (c >> 8) & 1;
        t->entry[6] = (c >> 18) & 1;
        t->entry[7] = (c >> 19) & 1;
    }
    if (highestStandard >= 1 && __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0) {
        t->entry[5] = (c >> 6) & 1;
        t->entry[8] = (c >> 11) & 1;
    }
    return true;
}

bool useWideVectors()
{
    return wideVectorsAllowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx");
}

// The routine for an implementation id, null for an unknown id.
Routine selectImplementation(std::int32_t id)
{
    const bool wide = useWideVectors();
    switch (id) {
    case 0:
        return cpuHasFeature(1) ? selectImplementation(2) : processScalar<sectionTransposed>;
    case 1:
        return wide ? processVector<dotEight, addSectionsDirect> : processVector<dotFour, addSectionsDirect>;
    case 2:
        return wide ? processVector<dotEight, addSectionsTransposed> : processVector<dotFour, addSectionsTransposed>;
    case 3:
        return processScalar<sectionDirect2>;
    case 4:
        return processScalar<sectionTransposed>;
    case 5:
        return processScalarDirect1;
    default:
        return nullptr;
    }
}

// Runs the routine with denormals flushed: a section's tail decays into the denormal
// range after the input stops, where every operation would cost a microcode assist.
void runRoutine(Fiir* f, const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u); // flush-to-zero and denormals-are-zero
    f->routine(f, in, out, frames, channel, stride);
    _mm_setcsr(saved);
}

void freeTapBuffers(float* const (&copies)[4], float* delay)
{
    for (float* c : copies)
        halvotoolbox::detail::objectFree(c);
    halvotoolbox::detail::objectFree(delay);
}

} // namespace

int cpuHasFeature(int index)
{
    static const CpuFeatures table = [] {
        CpuFeatures t;
        cpuFeatureTable(&t);
        return t;
    }();
    return index >= 0 && index < 9 ? table.entry[index] : 0;
}

void cpuReadFeatures(CpuFeatures* features)
{
    for (int i = 0; i < 9; ++i)
        features->entry[i] = cpuHasFeature(i);
}

bool fiir_create(std::int32_t implementationId, Fiir** out)
{
    const Routine routine = selectImplementation(implementationId);
    if (routine == nullptr)
        return false;
    auto* f = static_cast<Fiir*>(halvotoolbox::detail::objectAlloc(sizeof(Fiir)));
    if (f == nullptr)
        return false;
    f->tag = liveTag;
    f->refCount = 1;
    f->routine = routine;
    *out = f;
    return true;
}

bool fiir_isValid(const Fiir* fiir)
{
    return fiir != nullptr && fiir != allOnes() && fiir->tag == liveTag;
}

bool fiir_setFir(Fiir* fiir, const float* taps, std::uint32_t count)
{
    if (!fiir_isValid(fiir) || taps == nullptr)
        return false;
    const std::uint64_t padded = (static_cast<std::uint64_t>(count) + 3) & ~std::uint64_t {3};
    const std::uint64_t delayLen = padded > count + std::uint64_t {1} ? padded : count + std::uint64_t {1};
    if (delayLen > 0xFFFFFFFFull)
        return false;
    const std::uint32_t p = static_cast<std::uint32_t>(padded);

    // Everything is made before anything is replaced, so a failure leaves the filter as it was.
    float* copies[4] = {};
    float* delay = nullptr;
    for (float*& c : copies)
        c = static_cast<float*>(halvotoolbox::detail::objectAlloc(sizeof(float) * 2 * std::size_t {p}, cacheLine));
    delay = static_cast<float*>(halvotoolbox::detail::objectAlloc(sizeof(float) * delayLen, cacheLine));
    if (copies[0] == nullptr || copies[1] == nullptr || copies[2] == nullptr || copies[3] == nullptr
        || delay == nullptr) {
        freeTapBuffers(copies, delay);
        return false;
    }
    std::memcpy(copies[0], taps, sizeof(float) * count);
    std::memcpy(copies[0] + p, taps, sizeof(float) * count);
    for (std::uint32_t c = 1; c < 4; ++c)
        for (std::uint32_t j = 0; j < p; ++j) {
            copies[c][(c + j) % p] = copies[0][j];
            copies[c][p + (c + j) % p] = copies[0][p + j];
        }

    freeTapBuffers(fiir->copies, fiir->delay);
    std::memcpy(fiir->copies, copies, sizeof copies);
    fiir->delay = delay;
    fiir->numTaps = count;
    fiir->paddedTaps = p;
    fiir->padCount = p - count;
    fiir->writePos = 0;
    fiir->prevDelayed = 0.0f;
    return true;
}

bool fiir_addBq(Fiir* fiir, const float* section)
{
    if (!fiir_isValid(fiir) || section == nullptr)
        return false;
    const std::uint32_t s = fiir->numSections;
    auto* grown = static_cast<Section*>(halvotoolbox::detail::objectAlloc(sizeof(Section) * (std::size_t {s} + 1)));
    if (grown == nullptr)
        return false;
    if (s > 0)
        std::memcpy(grown, fiir->sections, sizeof(Section) * s);
    grown[s] = Section {section[0], section[1], section[2], section[3], 0.0f, 0.0f};
    halvotoolbox::detail::objectFree(fiir->sections);
    fiir->sections = grown;
    fiir->numSections = s + 1;
    return true;
}

bool fiir_cook(Fiir* fiir)
{
    if (!fiir_isValid(fiir))
        return false;
    if (fiir->numSections == 0)
        return true;
    halvotoolbox::detail::objectFree(fiir->blocks);
    fiir->blocks = nullptr;
    fiir->numBlocks = 0;
    const std::size_t count = (std::size_t {fiir->numSections} + 3) / 4;
    auto* blocks = static_cast<float*>(halvotoolbox::detail::objectAlloc(sizeof(float) * blockFloats * count));
    if (blocks == nullptr)
        return false;
    std::uint32_t kept = 0;
    for (std::uint32_t s = 0; s < fiir->numSections; ++s) {
        const Section& q = fiir->sections[s];
        if (q.a1 == 0.0f && q.a2 == 0.0f && q.b0 == 0.0f && q.b1 == 0.0f)
            continue;
        float* b = blocks + blockFloats * (kept / 4) + kept % 4;
        b[0] = q.b0;
        b[4] = q.b1;
        b[8] = -q.a1;
        b[12] = -q.a2;
        ++kept;
    }
    fiir->blocks = blocks;
    fiir->numBlocks = (kept + 3) / 4;
    return true;
}

void fiir_process(Fiir* fiir, const float* in, float* out, std::uint32_t frames)
{
    runRoutine(fiir, in, out, frames, 0, 1);
}

void fiir_processStrided(
    Fiir* fiir, const float* in, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    runRoutine(fiir, in, out, frames, channel, stride);
}

void fiir_reset(Fiir* fiir)
{
    if (fiir == nullptr || fiir == allOnes())
        return;
    if (fiir->delay != nullptr)
        std::memset(fiir->delay, 0, sizeof(float) * delayLength(fiir));
    fiir->writePos = 0;
    fiir->prevDelayed = 0.0f;
    for (std::uint32_t s = 0; s < fiir->numSections; ++s) {
        fiir->sections[s].s1 = 0.0f;
        fiir->sections[s].s2 = 0.0f;
    }
    for (std::uint32_t k = 0; k < fiir->numBlocks; ++k)
        std::memset(fiir->blocks + blockFloats * k + 16, 0, sizeof(float) * 8);
}

Fiir* fiir_addRef(Fiir* fiir)
{
    if (!fiir_isValid(fiir))
        return nullptr;
    ++fiir->refCount;
    return fiir;
}

bool fiir_release(Fiir* fiir)
{
    if (!fiir_isValid(fiir))
        return false;
    if (--fiir->refCount > 0)
        return false;
    fiir->tag = deadTag;
    freeTapBuffers(fiir->copies, fiir->delay);
    halvotoolbox::detail::objectFree(fiir->sections);
    halvotoolbox::detail::objectFree(fiir->blocks);
    halvotoolbox::detail::objectFree(fiir);
    return true;
}

std::uint32_t fiir_getFir(const Fiir* fiir, float** taps)
{
    if (fiir == nullptr)
        return 0;
    *taps = fiir->copies[0];
    return fiir->numTaps;
}

std::uint32_t fiir_getNumBq(const Fiir* fiir)
{
    return fiir == nullptr ? 0 : fiir->numSections;
}

bool fiir_getBq(const Fiir* fiir, std::uint32_t index, float** section)
{
    if (fiir == nullptr || index >= fiir->numSections)
        return false;
    *section = &fiir->sections[index].a1;
    return true;
}

bool fiir_readText(std::int32_t implementationId, Fiir** out, FiirScanFn scan, void* source)
{
    Fiir* f = nullptr;
    if (!fiir_create(implementationId, &f))
        return false;
    // Taps are collected as they are read rather than allocated from the stated count, so
    // a broken count cannot ask for more memory than the text holds.
    std::vector<float> taps;
    unsigned count = 0;
    bool complete = scan(source, "%u", &count) == 1;
    try {
        for (unsigned i = 0; complete && i < count; ++i) {
            float t = 0.0f;
            complete = scan(source, "%f", &t) == 1;
            if (complete)
                taps.push_back(t);
        }
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    if (!complete) {
        fiir_release(f);
        return false;
    }
    diagnostic("\tRead " + std::to_string(count) + " FIR taps.");
    const float none = 0.0f; // a tap count of 0 is a valid, empty FIR part
    fiir_setFir(f, taps.empty() ? &none : taps.data(), count);

    int discarded = 0;
    float q[4];
    while (scan(source, "%f", &q[0]) == 1) {
        // A trailing group of fewer than four numbers is no section: counted as discarded.
        if (scan(source, "%f", &q[1]) != 1 || scan(source, "%f", &q[2]) != 1 || scan(source, "%f", &q[3]) != 1) {
            ++discarded;
            break;
        }
        if (!fiir_addBq(f, q))
            ++discarded;
    }
    fiir_cook(f);
    diagnostic("\tRead " + std::to_string(f->numSections) + " IIR taps (" + std::to_string(discarded) + " discarded).");
    fiir_reset(f);
    *out = f;
    return true;
}

bool fiir_readFile(std::int32_t implementationId, Fiir** out, const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    const bool ok = fiir_readText(
        implementationId, out,
        [](void* src, const char* format, void* value) {
            return std::fscanf(static_cast<std::FILE*>(src), format, value);
        },
        file);
    std::fclose(file);
    return ok;
}

namespace detail {
void setFiirWideVectorsForTesting(bool enabled)
{
    wideVectorsAllowed.store(enabled, std::memory_order_relaxed);
}
} // namespace detail

} // namespace halvotoolbox
