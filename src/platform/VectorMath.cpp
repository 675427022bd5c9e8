/*
 * Computes each function with a plain forward loop over standard library calls or arithmetic. An
 * output element depends only on the inputs at its own index, which is what lets output and input
 * be the same array. The two index searches keep a running best and scan the array once.
 */
#include "platform/VectorMath.h"

#include <cmath>

namespace halvo::platform {

void vsLog10(int n, const float* a, float* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = std::log10(a[i]);
}

void vsSqrt(int n, const float* a, float* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = std::sqrt(a[i]);
}

void vsPowx(int n, const float* a, float b, float* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = std::pow(a[i], b);
}

void vsAdd(int n, const float* a, const float* b, float* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i] + b[i];
}

void vsMul(int n, const float* a, const float* b, float* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i] * b[i];
}

void vcMul(int n, const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* r)
{
    // Written out so that the compiler vectorises it and does not call the C99 complex
    // multiply with its NaN recovery path.
    for (int i = 0; i < n; ++i) {
        // All four parts are read before r[i] is written, so r may be a or b. For example
        // (1+2i)(3+4i) gives 3-8 = -5 and 4+6 = 10.
        const float ar = a[i].real(), ai = a[i].imag(), br = b[i].real(), bi = b[i].imag();
        r[i] = {ar * br - ai * bi, ar * bi + ai * br};
    }
}

void vdExp(int n, const double* a, double* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = std::exp(a[i]);
}

void vdSin(int n, const double* a, double* r)
{
    for (int i = 0; i < n; ++i)
        r[i] = std::sin(a[i]);
}

void cblas_sscal(int n, float alpha, float* x)
{
    for (int i = 0; i < n; ++i)
        x[i] *= alpha;
}

void cblas_dscal(int n, double alpha, double* x)
{
    for (int i = 0; i < n; ++i)
        x[i] *= alpha;
}

int isamax(int n, const float* x)
{
    if (n < 1 || x == nullptr)
        return -1;
    int best = 0;
    float bestAbs = std::fabs(x[0]);
    for (int i = 1; i < n; ++i) {
        const float v = std::fabs(x[i]);
        // Strictly greater, so a tie keeps the earlier index: {1, -3, 3} gives 1.
        if (v > bestAbs) {
            bestAbs = v;
            best = i;
        }
    }
    return best;
}

int isamin(int n, const float* x)
{
    if (n < 1 || x == nullptr)
        return -1;
    int best = 0;
    float bestAbs = std::fabs(x[0]);
    for (int i = 1; i < n; ++i) {
        const float v = std::fabs(x[i]);
        // Strictly smaller, for the same tie rule: {2, -1, 1} gives 1.
        if (v < bestAbs) {
            bestAbs = v;
            best = i;
        }
    }
    return best;
}

} // namespace halvo::platform
