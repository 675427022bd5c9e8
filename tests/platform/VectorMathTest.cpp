/*
 * Each element-wise function here is called with its output pointer equal to one of its inputs,
 * and the results are compared with small values worked out by hand.
 */
#include "platform/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace halvo::platform;

TEST(VectorMath, ElementWiseFunctionsWorkInPlace)
{
    std::vector<float> v {1.0f, 10.0f, 1000.0f};
    vsLog10(3, v.data(), v.data());
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 1.0f);
    EXPECT_FLOAT_EQ(v[2], 3.0f);

    std::vector<float> a {4.0f, 9.0f}, b {1.0f, 2.0f};
    vsSqrt(2, a.data(), a.data());
    EXPECT_EQ(a, (std::vector<float> {2.0f, 3.0f}));
    // Each step works on the previous result: the roots {2, 3} cubed give {8, 27}, adding {1, 2}
    // gives {9, 29}, and halving gives {4.5, 14.5}.
    vsPowx(2, a.data(), 3.0f, a.data());
    EXPECT_EQ(a, (std::vector<float> {8.0f, 27.0f}));
    vsAdd(2, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<float> {9.0f, 29.0f}));
    cblas_sscal(2, 0.5f, a.data());
    EXPECT_EQ(a, (std::vector<float> {4.5f, 14.5f}));

    std::vector<std::complex<float>> c {{1, 2}, {0, 1}}, d {{3, -1}, {0, 1}};
    vcMul(2, c.data(), d.data(), c.data());
    // (1+2i)(3-i) = 3 - i + 6i + 2 = 5+5i.
    EXPECT_EQ(c[0], std::complex<float>(5, 5));
    EXPECT_EQ(c[1], std::complex<float>(-1, 0));

    std::vector<double> e {0.0, 1.0};
    vdExp(2, e.data(), e.data());
    EXPECT_DOUBLE_EQ(e[1], std::exp(1.0));
}

TEST(VectorMath, AbsMaxAndMinIndexAreZeroBasedAndFirstWins)
{
    const std::vector<float> v {1.0f, -5.0f, 5.0f, 0.5f, -0.5f};
    EXPECT_EQ(isamax(5, v.data()), 1);
    // Magnitudes count, not signs: 0.5 at index 3 ties with -0.5 at index 4.
    EXPECT_EQ(isamin(5, v.data()), 3);
    EXPECT_EQ(isamax(1, v.data()), 0);
    // 0 is a valid index, so no elements or no array is answered with -1.
    EXPECT_EQ(isamax(0, v.data()), -1);
    EXPECT_EQ(isamin(3, nullptr), -1);
}
