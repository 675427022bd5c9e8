#include "platform/Fft.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace halvo::platform {

namespace {

enum class Kind { R2C, C2R, C2RDestroy, C2CFwd, C2CFwdInPlace, C2CInv, C2CInvInPlace };

template <typename T> struct Fftw;

template <> struct Fftw<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static void* malloc(std::size_t n) { return fftwf_malloc(n); }
    static void free(void* p) { fftwf_free(p); }
    static Plan r2c(int n, float* in, Complex* out, unsigned f) { return fftwf_plan_dft_r2c_1d(n, in, out, f); }
    static Plan c2r(int n, Complex* in, float* out, unsigned f) { return fftwf_plan_dft_c2r_1d(n, in, out, f); }
    static Plan c2c(int n, Complex* in, Complex* out, int sign, unsigned f)
    {
        return fftwf_plan_dft_1d(n, in, out, sign, f);
    }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <> struct Fftw<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static void* malloc(std::size_t n) { return fftw_malloc(n); }
    static void free(void* p) { fftw_free(p); }
    static Plan r2c(int n, double* in, Complex* out, unsigned f) { return fftw_plan_dft_r2c_1d(n, in, out, f); }
    static Plan c2r(int n, Complex* in, double* out, unsigned f) { return fftw_plan_dft_c2r_1d(n, in, out, f); }
    static Plan c2c(int n, Complex* in, Complex* out, int sign, unsigned f)
    {
        return fftw_plan_dft_1d(n, in, out, sign, f);
    }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
};

// FFTW's planner (plan creation and destruction) is not thread-safe; execution of a
// finished plan on new arrays is. Only making a plan holds this lock: looking a length up
// in the cache takes its own short lock, so a thread whose plans exist never waits while
// another thread plans a new length.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

std::mutex& cacheMutex()
{
    static std::mutex m;
    return m;
}

std::size_t planCounter = 0; // guarded by plannerMutex

} // namespace

namespace detail {

// The plans of one (precision, kind, length), each made when a transform first needs it:
// a real transform used only forwards, on aligned buffers, costs one plan instead of six.
struct PlanPair {
    Kind kind;
    int n;
    std::atomic<void*> aligned {nullptr}; // SIMD plan: buffers must have FFTW's alignment
    std::atomic<void*> unaligned {nullptr}; // FFTW_UNALIGNED plan for any buffers
};

} // namespace detail

namespace {

template <typename T> void* makePlan(Kind kind, int n, bool unalignedVariant)
{
    using F = Fftw<T>;
    using C = typename F::Complex;
    const std::size_t nc = static_cast<std::size_t>(n) / 2 + 1;
    const std::size_t realBytes = sizeof(T) * static_cast<std::size_t>(n);
    const std::size_t cplxBytes = sizeof(C)
        * (kind == Kind::R2C || kind == Kind::C2R || kind == Kind::C2RDestroy ? nc : static_cast<std::size_t>(n));
    // Scratch arrays only serve the planner (estimate mode does not touch them).
    void* a = F::malloc(std::max(realBytes, cplxBytes) + 64);
    void* b = F::malloc(std::max(realBytes, cplxBytes) + 64);
    if (a == nullptr || b == nullptr) {
        F::free(a);
        F::free(b);
        throw std::bad_alloc();
    }
    const unsigned flags = FFTW_ESTIMATE | (unalignedVariant ? FFTW_UNALIGNED : 0u);
    // Unaligned plans are planned on arrays offset by one element so that FFTW does
    // not pick codelets that assume alignment.
    T* ra = static_cast<T*>(a) + (unalignedVariant ? 1 : 0);
    C* ca = reinterpret_cast<C*>(static_cast<char*>(a) + (unalignedVariant ? sizeof(T) : 0));
    C* cb = reinterpret_cast<C*>(static_cast<char*>(b) + (unalignedVariant ? sizeof(T) : 0));
    T* rb = reinterpret_cast<T*>(cb);
    typename F::Plan p = nullptr;
    switch (kind) {
    case Kind::R2C:
        p = F::r2c(n, ra, cb, flags);
        break;
    case Kind::C2R:
        p = F::c2r(n, ca, rb, flags | FFTW_PRESERVE_INPUT);
        break;
    case Kind::C2RDestroy:
        p = F::c2r(n, ca, rb, flags | FFTW_DESTROY_INPUT);
        break;
    case Kind::C2CFwd:
        p = F::c2c(n, ca, cb, FFTW_FORWARD, flags);
        break;
    case Kind::C2CFwdInPlace:
        p = F::c2c(n, ca, ca, FFTW_FORWARD, flags);
        break;
    case Kind::C2CInv:
        p = F::c2c(n, ca, cb, FFTW_BACKWARD, flags);
        break;
    case Kind::C2CInvInPlace:
        p = F::c2c(n, ca, ca, FFTW_BACKWARD, flags);
        break;
    }
    F::free(a);
    F::free(b);
    if (p == nullptr)
        throw std::runtime_error("FFTW could not plan a transform of length " + std::to_string(n));
    ++planCounter;
    return static_cast<void*>(p);
}

// The plan of one variant, made under the planner lock the first time it is asked for.
template <typename T> void* planOf(detail::PlanPair* pp, bool unalignedVariant)
{
    std::atomic<void*>& slot = unalignedVariant ? pp->unaligned : pp->aligned;
    if (void* p = slot.load(std::memory_order_acquire))
        return p;
    std::lock_guard lock(plannerMutex());
    void* p = slot.load(std::memory_order_relaxed);
    if (p == nullptr) {
        p = makePlan<T>(pp->kind, pp->n, unalignedVariant);
        slot.store(p, std::memory_order_release);
    }
    return p;
}

template <typename T> detail::PlanPair* cachedPlans(Kind kind, int n)
{
    if (n < 1)
        throw std::invalid_argument("FFT length " + std::to_string(n) + " is below 1");
    // Plans live for the whole process: objects hand out raw pointers into the cache,
    // and std::map never moves its nodes. Never destroyed, so that objects used by
    // static destructors stay valid (and the plans stay reachable for leak checkers).
    static auto& cache = *new std::map<std::pair<Kind, int>, std::unique_ptr<detail::PlanPair>>();
    detail::PlanPair* pp = nullptr;
    {
        std::lock_guard lock(cacheMutex());
        auto& slot = cache[{kind, n}];
        if (!slot) {
            slot = std::make_unique<detail::PlanPair>();
            slot->kind = kind;
            slot->n = n;
        }
        pp = slot.get();
    }
    return pp;
}

template <typename T> inline bool simdAligned(const void* p)
{
    if constexpr (std::is_same_v<T, float>)
        return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))) == 0;
    else
        return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) == 0;
}

template <typename T> inline typename Fftw<T>::Plan pick(detail::PlanPair* pp, const void* in, const void* out)
{
    return static_cast<typename Fftw<T>::Plan>(planOf<T>(pp, !(simdAligned<T>(in) && simdAligned<T>(out))));
}

} // namespace

template <typename T>
RealFft<T>::RealFft(int size)
    : n(size),
      fwd(cachedPlans<T>(Kind::R2C, size)),
      inv(cachedPlans<T>(Kind::C2R, size)),
      invDestroy(cachedPlans<T>(Kind::C2RDestroy, size))
{
    planOf<T>(fwd, false); // a length FFTW cannot plan fails here, not in the first transform
}

template <typename T> void RealFft<T>::forward(const T* in, std::complex<T>* out) const
{
    auto* o = reinterpret_cast<typename Fftw<T>::Complex*>(out);
    if constexpr (std::is_same_v<T, float>)
        fftwf_execute_dft_r2c(pick<T>(fwd, in, out), const_cast<float*>(in), o);
    else
        fftw_execute_dft_r2c(pick<T>(fwd, in, out), const_cast<double*>(in), o);
}

template <typename T> void RealFft<T>::inverse(const std::complex<T>* in, T* out) const
{
    // The plan was made with FFTW_PRESERVE_INPUT, so the const_cast never writes.
    auto* i = reinterpret_cast<typename Fftw<T>::Complex*>(const_cast<std::complex<T>*>(in));
    if constexpr (std::is_same_v<T, float>)
        fftwf_execute_dft_c2r(pick<T>(inv, in, out), i, out);
    else
        fftw_execute_dft_c2r(pick<T>(inv, in, out), i, out);
}

template <typename T> void RealFft<T>::inverseDestroyingInput(std::complex<T>* in, T* out) const
{
    auto* i = reinterpret_cast<typename Fftw<T>::Complex*>(in);
    if constexpr (std::is_same_v<T, float>)
        fftwf_execute_dft_c2r(pick<T>(invDestroy, in, out), i, out);
    else
        fftw_execute_dft_c2r(pick<T>(invDestroy, in, out), i, out);
}

template <typename T>
ComplexFft<T>::ComplexFft(int size)
    : n(size),
      fwd(cachedPlans<T>(Kind::C2CFwd, size)),
      fwdInPlace(cachedPlans<T>(Kind::C2CFwdInPlace, size)),
      inv(cachedPlans<T>(Kind::C2CInv, size)),
      invInPlace(cachedPlans<T>(Kind::C2CInvInPlace, size))
{
    planOf<T>(fwd, false);
}

namespace {
template <typename T>
void runC2c(detail::PlanPair* outOfPlace, detail::PlanPair* inPlace, const std::complex<T>* in, std::complex<T>* out)
{
    detail::PlanPair* pp = (in == out) ? inPlace : outOfPlace;
    auto* i = reinterpret_cast<typename Fftw<T>::Complex*>(const_cast<std::complex<T>*>(in));
    auto* o = reinterpret_cast<typename Fftw<T>::Complex*>(out);
    if constexpr (std::is_same_v<T, float>)
        fftwf_execute_dft(pick<T>(pp, in, out), i, o);
    else
        fftw_execute_dft(pick<T>(pp, in, out), i, o);
}
} // namespace

template <typename T> void ComplexFft<T>::forward(const std::complex<T>* in, std::complex<T>* out) const
{
    runC2c<T>(fwd, fwdInPlace, in, out);
}

template <typename T> void ComplexFft<T>::inverse(const std::complex<T>* in, std::complex<T>* out) const
{
    runC2c<T>(inv, invInPlace, in, out);
}

std::size_t fftPlanCount()
{
    std::lock_guard lock(plannerMutex());
    return planCounter;
}

template class RealFft<float>;
template class RealFft<double>;
template class ComplexFft<float>;
template class ComplexFft<double>;

} // namespace halvo::platform
