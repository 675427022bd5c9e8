#include "dsptoolbox/design/excess_phase.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/ChunkedWork.h"
#include "platform/Fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <emmintrin.h>
#include <exception>
#include <immintrin.h>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace halvotoolbox {

using halvotoolbox::cplxZeroPolarForm;
using halvotoolbox::htbAllocArray;
using halvotoolbox::htbAllocZeroed;
using halvotoolbox::HtbBuffer;
using halvotoolbox::ZeroList;

namespace {

constexpr float kPiF = 3.1415927f;
constexpr double kRadiusGrowth = 1.04; // each grid radius is the previous one to this power
constexpr double kLargestInnerRadius = 6.0;
constexpr double kStrongZeroRadius = 1.1111111111111112; // 10/9

// |X(r·e^jω)|² on the FFT grid: the response weighted by r^-k, transformed.
class PolarPowerGrid {
public:
    PolarPowerGrid(const float* response, std::int32_t length, const halvo::platform::RealFft<double>& fft,
        double* buffer, std::complex<double>* bins)
        : response(response), length(length), fft(fft), buffer(buffer), bins(bins)
    {
    }

    void compute(double radius, double* power) const
    {
        const double shrink = 1.0 / radius;
        double weight = 1.0;
        for (std::int32_t k = 0; k < length; ++k) {
            buffer[k] = static_cast<double>(response[k]) * weight;
            weight *= shrink;
        }
        fft.forward(buffer, bins);
        const int count = fft.numBins();
        for (int k = 0; k < count; ++k)
            power[k] = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
    }

private:
    const float* response;
    std::int32_t length;
    const halvo::platform::RealFft<double>& fft;
    double* buffer; // the transform length; the samples beyond `length` stay zero
    std::complex<double>* bins;
};

// True when mid[k] lies strictly below every existing neighbour in angle (k ± 1) and
// radius (inner and outer rows).
inline bool isLocalMinimum(const double* inner, const double* mid, const double* outer, int k, int last)
{
    const double v = mid[k];
    if (!(v < inner[k] && v < outer[k]))
        return false;
    if (k > 0 && !(v < inner[k - 1] && v < mid[k - 1] && v < outer[k - 1]))
        return false;
    if (k < last && !(v < inner[k + 1] && v < mid[k + 1] && v < outer[k + 1]))
        return false;
    return true;
}

std::optional<halvo::platform::RealFft<double>> makeDoubleFft(int n)
{
    try {
        return halvo::platform::RealFft<double>(n);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The minima of grid rows first … last (each between its inner and outer neighbour row), in
// row order and, within a row, in angle order; rows first - 1 … last + 1 are computed.
ERR_CODE searchRows(const float* response, std::int32_t length, const halvo::platform::RealFft<double>& fft,
    const double* radii, int first, int last, int half, ZeroList& zeros)
{
    const int binCount = half + 1;
    HtbBuffer<double> rows[3]
        = {htbAllocArray<double>(binCount), htbAllocArray<double>(binCount), htbAllocArray<double>(binCount)};
    HtbBuffer<double> buffer = htbAllocZeroed<double>(2 * half);
    HtbBuffer<std::complex<double>> bins = htbAllocArray<std::complex<double>>(binCount);
    if (!rows[0] || !rows[1] || !rows[2] || !buffer || !bins)
        return EXCESSPHASEROOTS_FFT_MEM_ALLOC_ERR;

    const PolarPowerGrid grid(response, length, fft, buffer.get(), bins.get());
    int in = 0, mid = 1, out = 2; // which row holds which radius; the rows rotate outwards
    grid.compute(radii[first - 1], rows[in].get());
    grid.compute(radii[first], rows[mid].get());
    try {
        for (int row = first; row <= last; ++row) {
            grid.compute(radii[row + 1], rows[out].get());
            const double* pi = rows[in].get();
            const double* pm = rows[mid].get();
            const double* po = rows[out].get();
            for (int k = 0; k <= half; ++k) {
                if (isLocalMinimum(pi, pm, po, k, half))
                    zeros.push_back({static_cast<double>(k) / half, radii[row]});
            }
            std::swap(in, mid); // in <- old middle
            std::swap(mid, out); // mid <- old outer, out <- old inner row, reused
        }
    } catch (const std::bad_alloc&) {
        return EXCESSPHASEROOTS_MEM_ALLOC_ERR;
    }
    return OK;
}

// ---- All-pass cascade ------------------------------------------------------------------
//
// One second-order (or first-order) all-pass section per zero, computed exactly as a biquad
// section of hbq.h would compute it when one such section is set up and run over the whole
// block once per zero, with its state cleared in between: direct form II,
//   w = ((x - w1·a1) - w2·a2) + offset,   y = (w2·b2 + w1·b1) + w·b0,
// with the anti-denormal offset +1e-20 for the first zero and alternating in sign after it.
// The sections run as a wavefront: lane j of a group of kWidth sections works on sample
// t - j while lane j - 1 works on sample t - j + 1, so that the independent sections fill
// the vector lanes. Every lane does the same single-precision operations in the same order
// as the scalar section, so the result is bit for bit that of the section cascade.

struct ZeroSection {
    float b0, b1, b2, a1, a2, offset;
};

constexpr int kRegisters = 4;
constexpr int kWidth = 4 * kRegisters; // sections per wavefront

ZeroSection sectionForZero(const cplxZeroPolarForm& z, std::size_t index)
{
    const float offset = index % 2 == 0 ? 1e-20f : -1e-20f;
    const float q = 1.0f / static_cast<float>(z.radius);
    if (z.normAngle != 0.0 && z.normAngle != 1.0) {
        // Zeros r·e^±jπa, poles (1/r)·e^±jπa.
        const float c = std::cos(kPiF * static_cast<float>(z.normAngle));
        return {q * q, -2.0f * q * c, 1.0f, -2.0f * q * c, q * q, offset};
    }
    if (z.normAngle < 0.5)
        return {q, -1.0f, 0.0f, -q, 0.0f, offset}; // zero at +r
    return {q, 1.0f, 0.0f, q, 0.0f, offset}; // zero at -r
}

inline __m128 select(__m128 mask, __m128 whenSet, __m128 otherwise)
{
    return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

// The lanes' coefficients b0, b1, b2, a1, a2, offset and (row 6) the mask of lanes past the
// last section, which pass their input on.
void fillSectionTable(float (&table)[7][kWidth], const ZeroSection* sections, int count)
{
    for (int j = 0; j < kWidth; ++j) {
        const ZeroSection& s = sections[std::min(j, count - 1)];
        const float coefficients[6] = {s.b0, s.b1, s.b2, s.a1, s.a2, s.offset};
        for (int c = 0; c < 6; ++c)
            table[c][j] = j < count ? coefficients[c] : 0.0f;
        std::uint32_t padding = j < count ? 0u : ~0u;
        std::memcpy(&table[6][j], &padding, sizeof padding);
    }
}

// The same wavefront in eight-lane registers where the processor has them: the same
// single-precision operations per lane (no fused multiply-add), so the same bits, in half the
// instructions.
__attribute__((target("avx2"))) void runSectionGroupAvx2(
    float* x, std::int32_t length, const ZeroSection* sections, int count)
{
    constexpr int kRegs = kWidth / 8;
    alignas(32) float table[7][kWidth] = {};
    fillSectionTable(table, sections, count);
    __m256 b0[kRegs], b1[kRegs], b2[kRegs], a1[kRegs], a2[kRegs], offset[kRegs], padded[kRegs];
    __m256 w1[kRegs], w2[kRegs], y[kRegs];
    for (int k = 0; k < kRegs; ++k) {
        b0[k] = _mm256_load_ps(&table[0][8 * k]);
        b1[k] = _mm256_load_ps(&table[1][8 * k]);
        b2[k] = _mm256_load_ps(&table[2][8 * k]);
        a1[k] = _mm256_load_ps(&table[3][8 * k]);
        a2[k] = _mm256_load_ps(&table[4][8 * k]);
        offset[k] = _mm256_load_ps(&table[5][8 * k]);
        padded[k] = _mm256_load_ps(&table[6][8 * k]);
        w1[k] = w2[k] = y[k] = _mm256_setzero_ps();
    }
    const __m256i rotateUp = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const bool anyPadding = count < kWidth;
    const std::int64_t steps = static_cast<std::int64_t>(length) + kWidth - 1;
    for (std::int64_t t = 0; t < steps; ++t) {
        __m256 in[kRegs];
        __m256 rotated[kRegs];
        for (int k = 0; k < kRegs; ++k)
            rotated[k] = _mm256_permutevar8x32_ps(y[k], rotateUp);
        in[0] = _mm256_blend_ps(rotated[0], _mm256_set1_ps(t < length ? x[t] : 0.0f), 1);
        for (int k = 1; k < kRegs; ++k)
            in[k] = _mm256_blend_ps(rotated[k], rotated[k - 1], 1);
        for (int k = 0; k < kRegs; ++k) {
            const __m256 w = _mm256_add_ps(
                _mm256_sub_ps(_mm256_sub_ps(in[k], _mm256_mul_ps(w1[k], a1[k])), _mm256_mul_ps(w2[k], a2[k])),
                offset[k]);
            __m256 out = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(w2[k], b2[k]), _mm256_mul_ps(w1[k], b1[k])), _mm256_mul_ps(w, b0[k]));
            if (t < kWidth - 1) {
                alignas(32) std::uint32_t active[8];
                for (int lane = 0; lane < 8; ++lane)
                    active[lane] = 8 * k + lane <= t ? ~0u : 0u;
                const __m256 mask = _mm256_load_ps(reinterpret_cast<const float*>(active));
                w2[k] = _mm256_blendv_ps(w2[k], w1[k], mask);
                w1[k] = _mm256_blendv_ps(w1[k], w, mask);
            } else {
                w2[k] = w1[k];
                w1[k] = w;
            }
            y[k] = anyPadding ? _mm256_blendv_ps(out, in[k], padded[k]) : out;
        }
        if (t >= kWidth - 1) {
            const __m128 high = _mm256_extractf128_ps(y[kRegs - 1], 1);
            x[t - (kWidth - 1)] = _mm_cvtss_f32(_mm_shuffle_ps(high, high, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
}

std::atomic<bool> wideCascadeAllowed {true};

// Runs x (in place) through `count` (1 … kWidth) consecutive sections.
void runSectionGroup(float* x, std::int32_t length, const ZeroSection* sections, int count)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && wideCascadeAllowed.load(std::memory_order_relaxed)) {
        runSectionGroupAvx2(x, length, sections, count);
        return;
    }
    alignas(16) float table[7][kWidth] = {};
    fillSectionTable(table, sections, count);
    __m128 b0[kRegisters], b1[kRegisters], b2[kRegisters], a1[kRegisters], a2[kRegisters], offset[kRegisters],
        padded[kRegisters];
    __m128 w1[kRegisters], w2[kRegisters], y[kRegisters];
    for (int k = 0; k < kRegisters; ++k) {
        b0[k] = _mm_load_ps(&table[0][4 * k]);
        b1[k] = _mm_load_ps(&table[1][4 * k]);
        b2[k] = _mm_load_ps(&table[2][4 * k]);
        a1[k] = _mm_load_ps(&table[3][4 * k]);
        a2[k] = _mm_load_ps(&table[4][4 * k]);
        offset[k] = _mm_load_ps(&table[5][4 * k]);
        padded[k] = _mm_load_ps(&table[6][4 * k]);
        w1[k] = w2[k] = y[k] = _mm_setzero_ps();
    }
    const bool anyPadding = count < kWidth;
    const std::int64_t steps = static_cast<std::int64_t>(length) + kWidth - 1;
    for (std::int64_t t = 0; t < steps; ++t) {
        // Each lane takes the previous lane's last output; lane 0 the next input sample.
        __m128 in[kRegisters];
        __m128 rotated[kRegisters];
        for (int k = 0; k < kRegisters; ++k)
            rotated[k] = _mm_shuffle_ps(y[k], y[k], _MM_SHUFFLE(2, 1, 0, 3));
        in[0] = _mm_move_ss(rotated[0], _mm_set_ss(t < length ? x[t] : 0.0f));
        for (int k = 1; k < kRegisters; ++k)
            in[k] = _mm_move_ss(rotated[k], rotated[k - 1]);
        for (int k = 0; k < kRegisters; ++k) {
            const __m128 w = _mm_add_ps(
                _mm_sub_ps(_mm_sub_ps(in[k], _mm_mul_ps(w1[k], a1[k])), _mm_mul_ps(w2[k], a2[k])), offset[k]);
            __m128 out
                = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w2[k], b2[k]), _mm_mul_ps(w1[k], b1[k])), _mm_mul_ps(w, b0[k]));
            if (t < kWidth - 1) {
                // Lanes whose first sample has not arrived yet keep their state at rest.
                alignas(16) std::uint32_t active[4];
                for (int lane = 0; lane < 4; ++lane)
                    active[lane] = 4 * k + lane <= t ? ~0u : 0u;
                const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(active));
                w2[k] = select(mask, w1[k], w2[k]);
                w1[k] = select(mask, w, w1[k]);
            } else {
                w2[k] = w1[k];
                w1[k] = w;
            }
            y[k] = anyPadding ? select(padded[k], in[k], out) : out;
        }
        if (t >= kWidth - 1) {
            const __m128 last = y[kRegisters - 1];
            x[t - (kWidth - 1)] = _mm_cvtss_f32(_mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
}

} // namespace

void halvotoolbox::detail::allowWideCascade(bool allowed)
{
    wideCascadeAllowed = allowed;
}

ERR_CODE excessPhaseRoots(const float* response, std::int32_t length, ZeroList* zeros)
{
    constexpr std::int32_t kMaxLength = std::numeric_limits<std::int32_t>::max() / 16;
    if (response == nullptr || zeros == nullptr || length < 1 || length > kMaxLength)
        return EXCESSPHASEROOTS_FFT_SETUP_ERR;

    const float step = 2.0f * kPiF / (512.0f * static_cast<float>(length));
    const int m = 16 * length;
    const int half = m / 2;
    const int binCount = half + 1;

    // The grid radii: 1, r1, r1^1.04, … The minima are searched on every row whose inner
    // neighbour lies below the largest inner radius; each needs its outer neighbour too.
    std::vector<double> radii;
    try {
        radii = {1.0, 1.0 + static_cast<double>(step)};
        radii.push_back(std::pow(radii[1], kRadiusGrowth));
        while (radii[radii.size() - 2] < kLargestInnerRadius)
            radii.push_back(std::pow(radii.back(), kRadiusGrowth));
    } catch (const std::bad_alloc&) {
        return EXCESSPHASEROOTS_MEM_ALLOC_ERR;
    }
    const int searched = static_cast<int>(radii.size()) - 2; // rows 1 … searched

    const std::optional<halvo::platform::RealFft<double>> fft = makeDoubleFft(m);
    if (!fft)
        return EXCESSPHASEROOTS_FFT_SETUP_ERR;

    // Pool threads each take a band of rows: every row is the same transform of the same
    // input whichever thread makes it, and the bands' minima joined in row order are the list
    // one thread would find, so the zeros do not depend on how the work was split. A band
    // makes its two neighbour rows again; bands stay long enough for that to cost little, and
    // their buffers within a bound.
    constexpr int kRowsPerBand = 16;
    constexpr std::int64_t kMostBandBytes = std::int64_t {96} << 20;
    const std::int64_t bandBytes
        = static_cast<std::int64_t>(binCount) * (3 * sizeof(double) + sizeof(std::complex<double>))
        + static_cast<std::int64_t>(m) * sizeof(double);
    const int mostBands = static_cast<int>(std::max<std::int64_t>(
        1, std::min<std::int64_t>(searched / kRowsPerBand, kMostBandBytes / std::max<std::int64_t>(bandBytes, 1))));

    std::vector<ZeroList> found;
    std::vector<ERR_CODE> codes;
    try {
        found.resize(static_cast<std::size_t>(mostBands));
        codes.assign(static_cast<std::size_t>(mostBands), OK);
    } catch (const std::bad_alloc&) {
        return EXCESSPHASEROOTS_MEM_ALLOC_ERR;
    }
    int bands = 1;
    try {
        halvo::platform::runInChunks(mostBands, [&](int band, int count) {
            if (band == 0)
                bands = count;
            const int first = 1 + static_cast<int>(static_cast<std::int64_t>(searched) * band / count);
            const int last = static_cast<int>(static_cast<std::int64_t>(searched) * (band + 1) / count); // inclusive
            codes[static_cast<std::size_t>(band)] = searchRows(
                response, length, *fft, radii.data(), first, last, half, found[static_cast<std::size_t>(band)]);
        });
    } catch (const std::bad_alloc&) {
        return EXCESSPHASEROOTS_MEM_ALLOC_ERR;
    }
    zeros->clear();
    for (int band = 0; band < bands; ++band)
        if (codes[static_cast<std::size_t>(band)] != OK)
            return codes[static_cast<std::size_t>(band)];

    try {
        for (int band = 0; band < bands; ++band)
            zeros->insert(zeros->end(), found[static_cast<std::size_t>(band)].begin(),
                found[static_cast<std::size_t>(band)].end());
    } catch (const std::bad_alloc&) {
        zeros->clear();
        return EXCESSPHASEROOTS_MEM_ALLOC_ERR;
    }
    std::stable_sort(zeros->begin(), zeros->end(),
        [](const cplxZeroPolarForm& a, const cplxZeroPolarForm& b) { return a.normAngle < b.normAngle; });
    return OK;
}

ERR_CODE discardRootsInsideRadius(ZeroList* zeros, double minRadius)
{
    if (zeros == nullptr || !(minRadius >= 1.0))
        return DISCARDROOTSINSIDERADIUS_INVALID_INPUT;
    std::erase_if(*zeros, [minRadius](const cplxZeroPolarForm& z) { return z.radius < minRadius; });
    return OK;
}

bool resampleExcessPhaseZeros(ZeroList* zeros, double fromRate, double toRate)
{
    if (zeros == nullptr || !(std::fabs(fromRate) < 1e9) || !(std::fabs(toRate) < 1e9)
        || !isSupportedSampleRate(static_cast<std::int32_t>(fromRate))
        || !isSupportedSampleRate(static_cast<std::int32_t>(toRate)))
        return false;
    if (fromRate == toRate || zeros->empty())
        return true;

    const double d = fromRate / toRate;
    const auto strong = std::count_if(
        zeros->begin(), zeros->end(), [](const cplxZeroPolarForm& z) { return z.radius > kStrongZeroRadius; });
    for (cplxZeroPolarForm& z : *zeros)
        z = {z.normAngle * d, std::pow(z.radius, d)};
    if (toRate < fromRate) {
        std::erase_if(*zeros, [](const cplxZeroPolarForm& z) { return z.normAngle > 1.0; });
        return true;
    }

    // The band above the old Nyquist gets zeros at the density of the old band's strong ones.
    double top = 0.0;
    for (const cplxZeroPolarForm& z : *zeros)
        top = std::max(top, z.normAngle);
    const int n = static_cast<int>((toRate / 2 - fromRate / 2) * static_cast<double>(strong) / (fromRate / 2) + 0.5);
    const double step = (1.0 - top) / std::max(n, 1);
    const double r = std::min(1.0 + M_PI * step, 4.0);
    try {
        zeros->reserve(zeros->size() + static_cast<std::size_t>(std::max(n, 0)));
        for (int i = 1; i < n; ++i)
            zeros->push_back({top + i * step, r});
        if (n != 0)
            zeros->push_back({1.0, r});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

// The checks of apZeros2Imp; on success the fade length in samples.
ERR_CODE checkAllpassArguments(std::int32_t length, std::int32_t sampleRate, float halfWindowMs, std::int32_t* fade)
{
    if (length < 16 || !isSupportedSampleRate(sampleRate))
        return APZEROS2IMP_INVALID_INPUT;
    const float fadeSamples = static_cast<float>(sampleRate) * halfWindowMs / 1000.0f + 0.5f;
    if (!(fadeSamples >= 0.0f) || !(fadeSamples < static_cast<float>(length)))
        return APZEROS2IMP_INVALID_INPUT;
    *fade = static_cast<std::int32_t>(fadeSamples);
    return OK;
}

// Fade, unit energy, reversal and the flatness check after the cascade (x holds its output).
// The flatness spectrum is imp2Spectrum's (dB, power) of nextFftSize(length) bins, made
// through `workspace` and `spectrum` when given (kept by a caller that builds again and
// again), else in memory of its own.
ERR_CODE finishAllpass(float* x, std::int32_t length, bool anyZero, std::int32_t fade, bool reverse, float toleranceDb,
    halvotoolbox::detail::SpectrumWorkspace* workspace = nullptr, float* kept = nullptr)
{
    if (anyZero) {
        if (fade >= 2)
            applyHalfWindow(x, length, fade, false);
        double energy = 0.0;
        for (std::int32_t i = 0; i < length; ++i)
            energy += static_cast<double>(x[i]) * x[i];
        if (energy > 0.0) {
            const float scale = static_cast<float>(std::sqrt(1.0 / energy));
            for (std::int32_t i = 0; i < length; ++i)
                x[i] *= scale;
        }
    }
    if (reverse)
        std::reverse(x, x + length);

    // Flatness: the power spectrum of a unit-energy all-pass is 0 dB at every bin.
    const std::int32_t bins = nextFftSize(length);
    float* spectrum = kept;
    HtbBuffer<float> owned;
    if (workspace != nullptr && kept != nullptr) {
        if (const ERR_CODE code = workspace->compute(x, length, spectrum, true, true); code != OK)
            return code;
    } else {
        spectrum = nullptr;
        const ERR_CODE code = imp2Spectrum(x, length, &spectrum, bins, true, true);
        owned.reset(spectrum);
        if (code != OK)
            return code;
    }
    float deviation = 0.0f;
    for (std::int32_t k = 0; k < bins; ++k) {
        if (std::isnan(spectrum[k]))
            return APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED;
        deviation = std::max(deviation, std::fabs(spectrum[k]));
    }
    return deviation > toleranceDb ? APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED : OK;
}

// Runs x through the sections of zeros[from …] (from a multiple of kWidth), group by group;
// after each group whose end is a group boundary, keep(groupIndex, x) may store the state.
template <typename Keep>
ERR_CODE runCascade(const ZeroList& zeros, std::size_t from, float* x, std::int32_t length, Keep keep)
{
    const std::size_t count = zeros.size();
    HtbBuffer<ZeroSection> sections = htbAllocArray<ZeroSection>(static_cast<std::int64_t>(count - from));
    if (!sections)
        return APZEROS2IMP_MEM_ALLOC_ERR;
    for (std::size_t i = from; i < count; ++i)
        sections[i - from] = sectionForZero(zeros[i], i);
    for (std::size_t first = from; first < count; first += kWidth) {
        const int n = static_cast<int>(std::min<std::size_t>(kWidth, count - first));
        runSectionGroup(x, length, sections.get() + (first - from), n);
        keep(static_cast<std::int32_t>((first + n) / kWidth), first + n < count);
    }
    return OK;
}

} // namespace

ERR_CODE apZeros2Imp(const ZeroList* zeros, float** out, std::int32_t length, std::int32_t sampleRate, bool reverse,
    float halfWindowMs, float toleranceDb)
{
    if (zeros == nullptr || out == nullptr)
        return APZEROS2IMP_INVALID_INPUT;
    std::int32_t fade = 0;
    if (const ERR_CODE bad = checkAllpassArguments(length, sampleRate, halfWindowMs, &fade); bad != OK)
        return bad;
    if (*out == nullptr) {
        *out = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(length)));
        if (*out == nullptr)
            return APZEROS2IMP_MEM_ALLOC_ERR;
    }
    float* x = *out;
    std::fill(x, x + length, 0.0f);
    x[0] = 1.0f;
    if (!zeros->empty()) {
        if (const ERR_CODE code = runCascade(*zeros, 0, x, length, [](std::int32_t, bool) {}); code != OK)
            return code;
    }
    return finishAllpass(x, length, !zeros->empty(), fade, reverse, toleranceDb);
}

ERR_CODE halvotoolbox::detail::AllpassBuilder::build(const ZeroList& zeros, std::size_t unchanged, float* out)
{
    std::int32_t fade = 0;
    if (const ERR_CODE bad = checkAllpassArguments(length, sampleRate, halfWindowMs, &fade); bad != OK)
        return bad;
    const auto groups = static_cast<std::int32_t>((zeros.size() + kWidth - 1) / kWidth);
    if (groups > capacityGroups) {
        // States after every group but the last; a longer list than before needs more room.
        HtbBuffer<float> grown = htbAllocArray<float>(static_cast<std::int64_t>(groups) * length);
        if (!grown)
            return APZEROS2IMP_MEM_ALLOC_ERR;
        if (keptGroups > 0)
            std::memcpy(grown.get(), kept.get(), sizeof(float) * static_cast<std::size_t>(keptGroups) * length);
        kept = std::move(grown);
        capacityGroups = groups;
    }

    // Restart from the state after the last whole group of unchanged sections.
    const auto restartGroup
        = std::min(keptGroups, static_cast<std::int32_t>(std::min(unchanged, zeros.size()) / kWidth));
    float* x = out;
    if (restartGroup == 0) {
        std::fill(x, x + length, 0.0f);
        x[0] = 1.0f;
    } else {
        std::memcpy(x, kept.get() + static_cast<std::int64_t>(restartGroup - 1) * length,
            sizeof(float) * static_cast<std::size_t>(length));
    }
    keptGroups = restartGroup;
    if (!zeros.empty()) {
        const ERR_CODE code = runCascade(
            zeros, static_cast<std::size_t>(restartGroup) * kWidth, x, length, [&](std::int32_t group, bool more) {
                if (more) {
                    std::memcpy(kept.get() + static_cast<std::int64_t>(group - 1) * length, x,
                        sizeof(float) * static_cast<std::size_t>(length));
                    keptGroups = group;
                }
            });
        if (code != OK) {
            keptGroups = 0;
            return code;
        }
    }
    if (!flatness) {
        const std::int32_t bins = nextFftSize(length);
        flatnessSpectrum = htbAllocArray<float>(bins);
        if (!flatnessSpectrum)
            return IMP2SPECTRUM_MEM_ALLOC_ERR;
        flatness.emplace(bins);
        if (const ERR_CODE code = flatness->prepare(); code != OK) {
            flatness.reset();
            return code;
        }
    }
    return finishAllpass(x, length, !zeros.empty(), fade, reverse, toleranceDb, &*flatness, flatnessSpectrum.get());
}

bool keepZerosInBand(ZeroList* zeros, std::int32_t rate, double fLow, double fHigh)
{
    const double nyquist = rate / 2;
    if (zeros == nullptr || !(fLow >= 0.0) || !(fLow < fHigh) || fLow > nyquist || nyquist <= 0.0)
        return false;
    const double low = fLow / nyquist;
    const double high = fHigh / nyquist;
    std::erase_if(*zeros, [low, high](const cplxZeroPolarForm& z) { return z.normAngle < low || z.normAngle > high; });
    return true;
}

} // namespace halvotoolbox
