#include "dsptoolbox/primitives/halfwindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvotoolbox;

TEST(HalfWindow, FadesFollowTheHannHalf)
{
    // length 2: gains 0.5 and 1 on the faded end only.
    std::vector<float> v(5, 2.0f);
    ASSERT_EQ(applyHalfWindow(v.data(), 5, 2, true), OK);
    EXPECT_EQ(v, (std::vector<float> {1.0f, 2.0f, 2.0f, 2.0f, 2.0f}));
    ASSERT_EQ(applyHalfWindow(v.data(), 5, 2, false), OK);
    EXPECT_EQ(v, (std::vector<float> {1.0f, 2.0f, 2.0f, 2.0f, 1.0f}));

    // Whole block, against the closed form in double.
    const int n = 64;
    std::vector<float> w(n, 1.0f);
    ASSERT_EQ(applyHalfWindow(w.data(), n, n, false), OK);
    for (int k = 1; k <= n; ++k)
        EXPECT_NEAR(w[n - k], 0.5 * (1.0 - std::cos(k * M_PI / n)), 1e-6) << k;
    EXPECT_GT(w[n - 1], 0.0f); // the outermost sample is small, not zero

    // Fade-in then fade-out of L on 2L ones: symmetric, the two middle samples exactly 1.
    const int L = 37;
    std::vector<float> s(2 * L, 1.0f);
    ASSERT_EQ(applyHalfWindow(s.data(), 2 * L, L, true), OK);
    ASSERT_EQ(applyHalfWindow(s.data(), 2 * L, L, false), OK);
    EXPECT_EQ(s[L - 1], 1.0f);
    EXPECT_EQ(s[L], 1.0f);
    for (int i = 0; i < L; ++i)
        EXPECT_EQ(s[i], s[2 * L - 1 - i]) << i;
}

TEST(HalfWindow, InvalidInputLeavesBlockUntouched)
{
    std::vector<float> v = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(applyHalfWindow(v.data(), 3, 1, true), APPLYHALFWINDOW_INVALID_INPUT);
    EXPECT_EQ(applyHalfWindow(v.data(), 3, 4, false), APPLYHALFWINDOW_INVALID_INPUT);
    EXPECT_EQ(applyHalfWindow(nullptr, 3, 2, false), APPLYHALFWINDOW_INVALID_INPUT);
    EXPECT_EQ(v, (std::vector<float> {1.0f, 2.0f, 3.0f}));
}
