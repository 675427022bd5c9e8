/*
 * Convolves and deconvolves real signals through FFTs. fftConvolve first tries convolveInBlocks,
 * which takes the longer operand piece by piece; when that yields nothing, transformAndCombine
 * does the work with one transform length for everything. fftDeconvolve goes straight to
 * transformAndCombine, which multiplies or divides the two spectra. Results have a.size() +
 * b.size() - 1 samples.
 */
#include "dsptoolbox/lib2/fft_convolve.h"

#include "dsptoolbox/lib2/pole_stability.h"
#include "dsptoolbox/measurement/fftfilt.h"
#include "platform/Fft.h"

#include <complex>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

int powerOfTwoAtLeast(Eigen::Index n)
{
    // The upper bound keeps p within int, as doubling 2^30 would overflow. 5 gives 8, and 8 stays
    // 8.
    if (n < 1 || n > (Eigen::Index(1) << 30)) {
        throw std::invalid_argument("transform length " + std::to_string(n) + " is outside 1 ... 2^30");
    }
    int p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

namespace {

enum class BinOp { Multiply, Divide };

Eigen::VectorXf transformAndCombine(const Eigen::VectorXf& a, const Eigen::VectorXf& b, BinOp op, const char* name)
{
    if (a.size() == 0 || b.size() == 0) {
        throw std::invalid_argument(std::string(name) + ": empty operand (" + std::to_string(a.size()) + " and "
            + std::to_string(b.size()) + " samples)");
    }
    const Eigen::Index c = a.size() + b.size() - 1;
    // A transform at least c long keeps the tail of a product from wrapping onto its start: 5 and
    // 4 samples give c = 8 and nfft = 8.
    const int nfft = powerOfTwoAtLeast(c);
    const halvo::platform::RealFft<float> fft(nfft);
    const int bins = fft.numBins();

    const Eigen::VectorXf pa = zeroPad(a, nfft);
    const Eigen::VectorXf pb = zeroPad(b, nfft);
    Eigen::VectorXcf fa(bins);
    Eigen::VectorXcf fb(bins);
    fft.forward(pa.data(), fa.data());
    fft.forward(pb.data(), fb.data());
    if (op == BinOp::Multiply) {
        fa.array() *= fb.array();
    } else {
        for (int k = 0; k < bins; ++k) {
            // Equals fa / fb, written so that the divisor is real.
            fa[k] = fa[k] * std::conj(fb[k]) / std::norm(fb[k]);
        }
    }
    Eigen::VectorXf out(nfft);
    fft.inverseDestroyingInput(fa.data(), out.data());
    // The inverse transform is unscaled, so the factor 1/nfft is applied here.
    const float scale = 1.0f / static_cast<float>(nfft);
    return (out.head(c) * scale).eval();
}

// Overlap-add in blocks of the length the first library's filtering picks for these
// lengths, the longer operand as the signal: the same full convolution as one
// whole-signal transform (up to rounding) at a fraction of the work and memory for long
// signals. Empty result when no block length fits (filters of 2^20 taps and more).
Eigen::VectorXf convolveInBlocks(const Eigen::VectorXf& a, const Eigen::VectorXf& b)
{
    const Eigen::VectorXf& x = a.size() >= b.size() ? a : b;
    const Eigen::VectorXf& h = a.size() >= b.size() ? b : a;
    const Eigen::Index c = x.size() + h.size() - 1;
    // Neither operand is longer than c, so this one test covers both casts to int32 below.
    if (c > std::numeric_limits<std::int32_t>::max())
        return {};
    const std::int32_t length = halvotoolbox::detail::fftFiltBlockLength(
        static_cast<std::int32_t>(x.size()), static_cast<std::int32_t>(h.size()));
    if (length == 0)
        return {};

    const halvo::platform::RealFft<float> fft(length);
    Eigen::VectorXf time = Eigen::VectorXf::Zero(length);
    Eigen::VectorXcf filterSpectrum(fft.numBins());
    Eigen::VectorXcf blockSpectrum(fft.numBins());
    // time holds the zero-padded filter only until its spectrum is taken; afterwards
    // overlapAddBlocks gets it as a buffer.
    time.head(h.size()) = h;
    fft.forward(time.data(), filterSpectrum.data());
    Eigen::VectorXf out = Eigen::VectorXf::Zero(c);
    halvotoolbox::detail::overlapAddBlocks(fft, filterSpectrum.data(), static_cast<std::int32_t>(h.size()), x.data(),
        x.size(), out.data(), c, time.data(), blockSpectrum.data());
    return out;
}

} // namespace

Eigen::VectorXf fftConvolve(const Eigen::VectorXf& a, const Eigen::VectorXf& b)
{
    // Empty operands skip the block path and reach transformAndCombine, which throws. A total
    // length beyond int32 also ends in an exception there, through the 2^30 limit.
    if (a.size() > 0 && b.size() > 0) {
        Eigen::VectorXf out = convolveInBlocks(a, b);
        if (out.size() > 0)
            return out;
    }
    return transformAndCombine(a, b, BinOp::Multiply, "fftConvolve");
}

Eigen::VectorXf fftDeconvolve(const Eigen::VectorXf& a, const Eigen::VectorXf& b)
{
    return transformAndCombine(a, b, BinOp::Divide, "fftDeconvolve");
}

} // namespace halvotoolbox::lib2
