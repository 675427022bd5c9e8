#pragma once
// Element-wise vector functions and the few BLAS level-1 routines the DSP toolbox uses,
// with the call shapes of the vendor vector-math library it was first written against:
// count first, inputs, then output. Output may alias an input (in place) everywhere.
// Counts below 1 do nothing. All functions are pure loops: reentrant, any thread.

#include <complex>
#include <cstdint>

namespace halvo::platform {

void vsLog10(int n, const float* a, float* r);
void vsSqrt(int n, const float* a, float* r);
/** r[i] = a[i]^b */
void vsPowx(int n, const float* a, float b, float* r);
void vsAdd(int n, const float* a, const float* b, float* r);
void vsMul(int n, const float* a, const float* b, float* r);
void vcMul(int n, const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* r);
void vdExp(int n, const double* a, double* r);
void vdSin(int n, const double* a, double* r);

/** x = alpha * x */
void cblas_sscal(int n, float alpha, float* x);
void cblas_dscal(int n, double alpha, double* x);

/** 0-based index of the first element of largest (smallest) absolute value; -1 for n < 1 or null. */
int isamax(int n, const float* x);
int isamin(int n, const float* x);

} // namespace halvo::platform
