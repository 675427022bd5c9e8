#pragma once
// FIR to FIR-plus-IIR ("FIIR") design: the first nFir taps of a long FIR are kept as they
// are, and the rest (the tail) is modelled by a bank of parallel second-order sections
// found by Kung's balanced-realisation (Hankel SVD) method on a frequency-warped tail
// (conventions of the second library: see pole_stability.h).
//
// The filter a design describes:
//   H(z) = Σ_{k<nFir} h[k]·z^-k + z^-nFir · Σ_s (b0 + b1·z^-1) / (1 + a1·z^-1 + a2·z^-2)
// A section is stored as four floats in the order a1, a2, b0, b1, as the FIIR object and
// the processor's filter blob hold them.
//
// The building blocks below the main routine (pole finding, pole selection, residue fit,
// stable section packing) are kept separate so that other FIR-to-FIIR conversions can use
// them. Every step is done in double precision; sections are rounded to float when stored.

#include <Eigen/Dense>

#include <array>
#include <complex>
#include <vector>

namespace halvotoolbox::lib2 {

/** One recursive section: a1, a2, b0, b1. */
using FiirSection = std::array<float, 4>;

/** Result of designFiirFromFir. */
struct FiirDesign {
    Eigen::VectorXf firTaps; // the first nFir taps of the input, bit for bit
    std::vector<FiirSection> sections; // exactly nSec sections; unused ones are four zeros
    // Sections that could not be made stable by pulling their poles inwards and were
    // replaced by four zeros (each also reported on standard error). 0 for a sound design.
    int replacedSections = 0;
};

/** Warping coefficient of the design at sample rate fs: cos(acos(0.9)·44100/fs), exactly 0.9 at 44100 Hz. */
double fiirWarpingCoefficient(double fs);

/**
 * R×C Hankel matrix with H(i, j) = v[i + j], v being c followed by r without its first
 * element (r[0] stands for the last element of c). An empty r gives R×0.
 */
Eigen::MatrixXd hankelMatrix(const Eigen::VectorXd& c, const Eigen::VectorXd& r);

/**
 * Poles of a reduced model of the given order for the impulse response h, from the
 * balanced realisation of its Hankel matrices: H0(i, j) = h[i + j + 1], H1(i, j) = h[i + j + 2],
 * both `size`×`size`, need h.size() >= 2·size + 1. Singular values that are not above
 * 1e-13 times the largest (numerical rank) are left out, so fewer poles than `order` may
 * come back. Order in which the eigenvalue solver returns them.
 * Throws std::invalid_argument for a too short h or an order outside 0 … size,
 * std::runtime_error when the eigenvalue iteration does not converge.
 */
Eigen::VectorXcd hankelModelPoles(const Eigen::VectorXd& h, int size, int order);

/** Poles sorted for the fit: complex ones (upper half plane) and real ones, inside the unit circle. */
struct SelectedPoles {
    std::vector<std::complex<double>> complexPoles; // positive imaginary part; conjugates implied
    std::vector<double> realPoles;
    /** Complex poles, their conjugates in the same order, then the real poles. */
    Eigen::VectorXcd fitVector() const;
};

/**
 * Keeps the poles with minMagnitude < |p| < 1 (complex ones only with a positive imaginary
 * part) and pulls those above maxRadius in to maxRadius, in input order.
 */
SelectedPoles selectStablePoles(const Eigen::VectorXcd& poles, double minMagnitude, double maxRadius);

/**
 * Least-squares residues (minimum-norm, by SVD) of target ≈ Σ_k c_k·P_k^j + c_np·δ[j],
 * j = 0 … target.size() − 1: np + 1 values, the last one the direct term.
 * Throws std::invalid_argument for an empty target.
 */
Eigen::VectorXcd fitPoleResidues(const Eigen::VectorXd& target, const Eigen::VectorXcd& poles);

/**
 * Section for a conjugate pole pair p, conj(p) with residues c, conj(c). When the rounded
 * section tests unstable the pole is pulled in by the factor 0.9999 and the section
 * computed again, up to maxShrinks times. Returns false (section left as four zeros) when
 * it is still unstable or not finite.
 */
bool makeComplexSection(std::complex<double> p, std::complex<double> c, int maxShrinks, FiirSection& section);

/** The same for two real poles p1, p2 with residues c1, c2 (one real pole: p2 = c2 = 0). */
bool makeRealPairSection(double p1, double c1, double p2, double c2, int maxShrinks, FiirSection& section);

/**
 * Designs the FIIR form of fir (N taps) with nFir FIR taps and nSec sections at sample
 * rate fs (Hz). The tail fir[nFir … N−1] is modelled by up to 2·nSec − 2 poles (at most
 * 510) and one direct-term section; the list is filled with zero sections up to nSec.
 * No stored section is unstable. Throws std::invalid_argument when nFir < 0, nFir >= N
 * (no tail to model), nSec < 1, fs is not a positive finite number or a tap is not
 * finite; std::runtime_error when the eigenvalue iteration fails.
 */
FiirDesign designFiirFromFir(const Eigen::VectorXf& fir, int nFir, int nSec, double fs);

/**
 * Runs signal through the designed filter from silence: FIR part plus every section in
 * direct form I on the input delayed by nFir samples. Same length as signal.
 */
Eigen::VectorXf applyFiirDesign(const Eigen::VectorXf& signal, const FiirDesign& design);

} // namespace halvotoolbox::lib2
