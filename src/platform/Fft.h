#pragma once
// Discrete Fourier transforms over FFTW3, single and double precision.
//
// Scaling: forward and inverse are both unscaled, so forward then inverse multiplies a
// signal by N; callers scale by 1/N themselves. Real transforms of length N use N/2+1
// complex bins: bin 0 is DC, bin N/2 (N even) is Nyquist.
//
// Plans are made once per (precision, kind, length, alignment) with FFTW's estimate
// planner and cached for the life of the process; each is made when a transform first
// needs it (the constructor makes the forward plan for aligned buffers). Making a plan
// takes a process-wide lock (FFTW's planner is not thread-safe); running one does not, so
// any number of threads may transform at the same time through the same or different
// objects. A transform whose plan is still missing throws as the constructor does.
//
// Any length N >= 1 works. Buffers need no particular alignment: 16-byte aligned
// buffers (htb_alloc, alignedAlloc) take the SIMD plan, others an unaligned plan.

#include <complex>
#include <cstddef>

namespace halvo::platform {

namespace detail {
struct PlanPair; // aligned and unaligned plan of one (precision, kind, length)
}

/** Real-input transform of a fixed length. Cheap to copy; the plans belong to the cache. */
template <typename T> class RealFft {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    /** Length n >= 1; throws std::invalid_argument for n < 1, std::runtime_error when FFTW cannot plan. */
    explicit RealFft(int n);

    int size() const { return n; }
    int numBins() const { return n / 2 + 1; }

    /** in: n samples (left unchanged), out: n/2+1 bins. in and out must not overlap. */
    void forward(const T* in, std::complex<T>* out) const;
    /** in: n/2+1 bins (left unchanged), out: n samples, unscaled. */
    void inverse(const std::complex<T>* in, T* out) const;
    /** As inverse, but faster: the bins in `in` are overwritten with scratch values. */
    void inverseDestroyingInput(std::complex<T>* in, T* out) const;

private:
    int n;
    detail::PlanPair* fwd;
    detail::PlanPair* inv;
    detail::PlanPair* invDestroy;
};

/** Complex transform of a fixed length. in == out (in place) is allowed. */
template <typename T> class ComplexFft {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    explicit ComplexFft(int n);
    int size() const { return n; }
    /** exp(-2πi kn/N) convention, unscaled. */
    void forward(const std::complex<T>* in, std::complex<T>* out) const;
    /** exp(+2πi kn/N) convention, unscaled. */
    void inverse(const std::complex<T>* in, std::complex<T>* out) const;

private:
    int n;
    detail::PlanPair* fwd;
    detail::PlanPair* fwdInPlace;
    detail::PlanPair* inv;
    detail::PlanPair* invInPlace;
};

/** Number of plans made so far (for tests of the cache). */
std::size_t fftPlanCount();

extern template class RealFft<float>;
extern template class RealFft<double>;
extern template class ComplexFft<float>;
extern template class ComplexFft<double>;

} // namespace halvo::platform
