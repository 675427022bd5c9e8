#include "dsptoolbox/measurement/trunc_imp.h"

#include "MeasTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace halvotoolbox;

using meas_test::Block;

TEST(FindImpulseStartIndex, WalksBackToTheLastQuietSample)
{
    const std::vector<float> rising {0.0f, 0.005f, 0.5f, 1.0f, 0.2f};
    EXPECT_EQ(findImpulseStartIndex(rising.data(), 5), 1);
    const std::vector<float> peakFirst {-1.0f, 0.5f, 0.2f, 0.0f};
    EXPECT_EQ(findImpulseStartIndex(peakFirst.data(), 4), 0);
    const std::vector<float> noQuiet {0.05f, 0.08f, 1.0f};
    EXPECT_EQ(findImpulseStartIndex(noQuiet.data(), 3), 1); // k itself when nothing before is quiet
}

TEST(TruncImpStartLevel, CutsAtTheStartAndReportsTheCut)
{
    const auto room = meas_test::roomResponse(48000, 4000, 700, 80);
    float* block = meas_test::htbCopy(room);
    int length = 4000, cut = -1;
    ASSERT_EQ(truncImpStartLevel(&block, &length, 0.01f, 0.0f, 48000, &cut), OK);
    Block owner(block);
    const int expected = findImpulseStartIndex(room.data(), 4000);
    EXPECT_EQ(cut, expected);
    EXPECT_EQ(length, 4000 - expected);
    EXPECT_EQ(std::vector<float>(block, block + length), std::vector<float>(room.begin() + expected, room.end()));

    // The level is checked even though the search does not use it; failures leave the block.
    float* kept = block;
    EXPECT_EQ(truncImpStartLevel(&kept, &length, 0.0f, 0.0f, 48000, &cut), TRUNCIMPSTARTLEVEL_INVALID_INPUT);
    EXPECT_EQ(truncImpStartLevel(&kept, &length, 0.5f, 0.0f, 32000, &cut), TRUNCIMPSTARTLEVEL_INVALID_INPUT);
    int three = 3;
    EXPECT_EQ(truncImpStartLevel(&kept, &three, 0.5f, 0.0f, 48000, &cut), TRUNCIMPSTARTLEVEL_INVALID_INPUT);
    EXPECT_EQ(kept, block);
}

// The onset found on a 20..400 Hz zero-phase copy (reference: scipy with the same
// sections), less the 0.07 ms margin: 3 samples at 48 kHz. At 10 % of the peak the
// band-limited onset rises steeply enough for single and double precision to agree.
TEST(TruncImpStartToLevelUsingFilteredCopy, KeepsTheMarginBeforeTheFilteredOnset)
{
    const auto room = meas_test::roomResponse(48000, 24000, 5000, 81);
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "h.f32", room);
    meas_test::reference({"onset_after_band_limit", dir / "h.f32", "0.1", "48000", dir / "k.f64"});
    const int onset = static_cast<int>(halvo::test::readDoubles(dir / "k.f64").at(0));

    float* block = meas_test::htbCopy(room);
    int length = 24000, cut = -1;
    ASSERT_EQ(truncImpStartToLevelUsingFilteredCopy(&block, &length, 0.1f, 0.07f, 48000, &cut), OK);
    Block owner(block);
    EXPECT_NEAR(cut, onset - 3, 1);
    EXPECT_EQ(length, 24000 - cut);
    EXPECT_EQ(block[0], room[cut]);

    // A response whose start is at index 0 loses nothing but still gets a new block.
    std::vector<float> direct(100, 0.0f);
    direct[0] = 1.0f;
    float* d = meas_test::htbCopy(direct);
    float* before = d;
    int dLength = 100;
    ASSERT_EQ(truncImpStartToLevelUsingFilteredCopy(&d, &dLength, 0.01f, 0.07f, 48000, &cut), OK);
    Block dOwner(d);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(dLength, 100);
    EXPECT_NE(d, before);

    EXPECT_EQ(truncImpStartToLevelUsingFilteredCopy(&d, &dLength, 1.5f, 0.07f, 48000, &cut),
        TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_INVALID_INPUT);
    EXPECT_EQ(truncImpStartToLevelUsingFilteredCopy(&d, &dLength, 0.01f, -1.0f, 48000, &cut),
        TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_INVALID_INPUT);
}

TEST(ShiftImpulseToStart, MovesTheOnsetLessTheMarginToTheFront)
{
    std::vector<float> x(200, 0.0f);
    x[50] = 0.5f;
    x[60] = 1.0f;
    ASSERT_TRUE(shiftImpulseToStart(x.data(), 200, 0.4f, 0.0625f, 48000)); // margin 3 samples
    EXPECT_EQ(x[3], 0.5f);
    EXPECT_EQ(x[13], 1.0f);
    EXPECT_EQ(x[199], 0.0f);
    EXPECT_FALSE(shiftImpulseToStart(x.data(), 200, 0.0f, 0.0f, 48000));
}
