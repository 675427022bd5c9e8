// The time-correction design's output held against a fixture written by the design as it
// was before its speed-ups: the zeros (angle and radius as exact doubles), the polarity and
// the all-pass built from the zeros (a hash of its exact floats) for a full-range channel and a
// subwoofer of a synthetic room with three measurement positions. Any change of the
// design's arithmetic shows here as a difference in some bit.
//
// The design runs alone, with idle threads lent to it (which split the zero search between
// them) and with the four-lane all-pass cascade: the output must not depend on either.
//
// HALVO_WRITE_TIMECORR_FIXTURE=1 writes the fixture instead of checking it.
#include "dsptoolbox/design/excess_phase.h"
#include "dsptoolbox/design/time_corr.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include "SyntheticRoom.h"
#include "ThreadHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr int kRate = 48000;

const std::string kFixture = std::string(HALVO_SOURCE_DIR) + "/tests/dsptoolbox/data/time_corr_zeros.txt";

std::string hexOf(const void* p, std::size_t bytes)
{
    std::ostringstream s;
    const auto* b = static_cast<const unsigned char*>(p);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i)
        s << digits[b[i] >> 4] << digits[b[i] & 15];
    return s.str();
}

// One line per case: the code, the polarity, the zeros, then the all-pass taps.
std::string designCase(const char* name, float filterMs, float tailLevel, bool subwoofer)
{
    const auto irs = synthetic_room::responses(3, kRate, tailLevel, subwoofer);
    const float* ptrs[3] = {irs[0].data(), irs[1].data(), irs[2].data()};
    ZeroList zeros;
    bool inverted = false;
    const ERR_CODE code = excessPhaseZerosForTimeCorrFilter(
        ptrs, 3, kRate, kRate, filterMs, &zeros, 0.5f, 1.0f, filterMs / 10, &inverted, false, subwoofer, 20, 20000);
    std::ostringstream line;
    line << name << ' ' << code << ' ' << inverted << ' ' << zeros.size();
    for (const cplxZeroPolarForm& z : zeros)
        line << ' ' << hexOf(&z.normAngle, sizeof(double)) << ':' << hexOf(&z.radius, sizeof(double));
    const auto length = static_cast<std::int32_t>(kRate * filterMs / 1000.0f + 0.5f);
    float* taps = nullptr;
    const ERR_CODE apCode = apZeros2Imp(&zeros, &taps, length, kRate, true, filterMs / 10, 0.5f);
    // The taps as a 64-bit FNV-1a hash of their bytes: any changed bit changes it.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(taps);
    for (std::size_t i = 0; i < sizeof(float) * static_cast<std::size_t>(length); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    line << ' ' << apCode << ' ' << length << ' ' << hexOf(&hash, sizeof hash);
    htb_free(taps);
    return line.str();
}

} // namespace

class TimeCorrectionFixture : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void TearDown() override { halvotoolbox::detail::allowWideCascade(true); }
};

TEST_P(TimeCorrectionFixture, OutputIsBitIdenticalToTheFixture)
{
    const auto [idleThreads, wideCascade] = GetParam();
    halvo::test::ScopedThreadHelpers helpers(idleThreads);
    halvotoolbox::detail::allowWideCascade(wideCascade);
    std::vector<std::string> got;
    got.push_back(designCase("full-range", 495.5f, 0.5f, false));
    got.push_back(designCase("subwoofer", 495.5f, 1.0f, true));
    // Both designs borrowed every idle thread (none was busy).
    EXPECT_EQ(helpers.get().helpersStarted(), 2 * idleThreads);

    if (const char* write = std::getenv("HALVO_WRITE_TIMECORR_FIXTURE");
        idleThreads == 0 && write != nullptr && std::strcmp(write, "1") == 0) {
        std::ofstream out(kFixture);
        for (const std::string& line : got)
            out << line << '\n';
        ASSERT_TRUE(out.good());
        GTEST_SKIP() << "fixture written";
    }
    std::ifstream in(kFixture);
    ASSERT_TRUE(in.good()) << kFixture;
    for (const std::string& line : got) {
        std::string want;
        ASSERT_TRUE(std::getline(in, want));
        EXPECT_EQ(line.substr(0, line.find(' ')), want.substr(0, want.find(' ')));
        // Compared as a whole (a mismatch prints only the case name and the first difference).
        const auto [a, b] = std::mismatch(line.begin(), line.end(), want.begin(), want.end());
        EXPECT_TRUE(a == line.end() && b == want.end())
            << line.substr(0, line.find(' ')) << " differs at character " << (a - line.begin()) << ": "
            << line.substr(static_cast<std::size_t>(a - line.begin()), 40) << " vs "
            << want.substr(static_cast<std::size_t>(b - want.begin()), 40);
    }
}

// Alone, with five idle threads (the rows split into six uneven bands), and alone with the
// four-lane all-pass cascade that processors without eight-lane registers run.
INSTANTIATE_TEST_SUITE_P(IdleThreads, TimeCorrectionFixture,
    ::testing::Values(std::tuple {0, true}, std::tuple {5, true}, std::tuple {0, false}),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
        return std::string(std::get<0>(info.param) == 0 ? "Alone" : "WithHelpers")
            + (std::get<1>(info.param) ? "" : "FourLanes");
    });
