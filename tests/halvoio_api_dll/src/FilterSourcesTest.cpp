/*
 * Checks the adapters that present one parsed filter set as a FIIR or FIR source, and how their
 * log calls reach log4cplus. The fixture parses the two-channel XML into a set, and the tests
 * build sources over that set with a channel list and a rate. Reads go through the source back to
 * the set, so some expectations compare buffer addresses, not contents. The logging tests hang a
 * capturing appender on the root logger and take it off again before they assert.
 */
#include "CapturedLog.h"
#include "FilterTestSupport.h"

#include "halvoio_api/FIIRSourceImpl.h"

#include <gtest/gtest.h>

#include <log4cplus/logger.h>

#include <mutex>

namespace {

using namespace halvo::halvoio;
using namespace halvo::halvoio::test;

class FilterSources : public ::testing::Test {
protected:
    // A failed parse is fatal here, so the test body does not run on an empty set.
    void SetUp() override { ASSERT_EQ(halvo::parser::FIIR::parse(twoChannelFixture().c_str(), &set, "Halvo"), 0); }
    FilterSetsImpl set {false, "", "", nullptr};
};

TEST_F(FilterSources, AdapterReadsFiltersByPositionAndChannelsFromItsList)
{
    // The list holds channel indexes only. Filters are found by position: filter 0 is "Left" and
    // filter 1 is "Sub", whatever numbers stand in the list.
    auto source = makeFIIRSource(&set, {3, 4}, 48000);
    EXPECT_EQ(source->getNumChannels(), 2u);
    EXPECT_EQ(source->getChannelIndex(0), 3u);
    EXPECT_EQ(source->getChannelIndex(1), 4u);
    EXPECT_EQ(source->getChannelName(1), "Sub");
    EXPECT_EQ(source->getGain(0), -1.5f);
    EXPECT_EQ(source->getDelay(1), 1.0f);
    EXPECT_EQ(source->getMaxGain(0), 6.0);
    // Beyond the filters: zeros and an empty name.
    EXPECT_EQ(source->getMaxGain(2), 0.0);
    EXPECT_EQ(source->getDelay(2), 0.0f);
    EXPECT_EQ(source->getGain(2), 0.0f);
    EXPECT_EQ(source->getChannelName(2), "");
    // Rate 0 is the adapter's rate: the same cached buffer.
    EXPECT_EQ(&source->getFIR(0, 0), &source->getFIR(0, 48000));
    // The filter has three taps, yet the buffer holds 48000 values: its length does not follow the
    // tap count.
    EXPECT_EQ(source->getFIR(0, 0).size(), 48000);

    auto fir = makeFIRSource(&set, {7}, 44100);
    EXPECT_EQ(&fir->getFIR(0, 0), &set.getFIR(44100, 0));
}

TEST_F(FilterSources, FiirCoefficientsOnlyAtExactDesignRates)
{
    auto source = makeFIIRSource(&set, {2, 3}, 48000);
    const auto stored = source->getFIIR(0, 0);
    ASSERT_EQ(stored.fir.size(), 3);
    EXPECT_EQ(stored.fir[2], -0.125f);
    ASSERT_EQ(stored.sections.size(), 1u);
    EXPECT_EQ(stored.sections[0], (halvotoolbox::lib2::FiirSection {-0.5f, 0.25f, 0.100000001f, 0.0500000007f}));
    // Channel 1 is a plain FIR design, so its sections are empty while its two taps are still
    // given.
    EXPECT_EQ(source->getFIIR(1, 48000).sections.size(), 0u);
    EXPECT_EQ(source->getFIIR(1, 48000).fir.size(), 2);
    // 44100 Hz has no design in the fixture, and position 5 lies beyond its two filters.
    for (const auto& empty : {source->getFIIR(0, 44100), source->getFIIR(5, 48000)}) {
        EXPECT_EQ(empty.fir.size(), 0);
        EXPECT_TRUE(empty.sections.empty());
    }
}

TEST_F(FilterSources, LogLevelsMapToTheRootLogger)
{
    CapturedLog* log = nullptr;
    auto appender = CapturedLog::install(log);
    auto source = makeFIIRSource(&set, {0}, 48000);
    // Seven calls leave five records: -1 and 5 lie outside the levels 0 to 4 and are dropped, so
    // record i carries the text "line i".
    for (int level = -1; level <= 5; ++level)
        source->log(level, "line " + juce::String(level));
    log4cplus::Logger::getRoot().removeAppender(appender);
    const std::vector<log4cplus::LogLevel> expected = {log4cplus::TRACE_LOG_LEVEL, log4cplus::DEBUG_LOG_LEVEL,
        log4cplus::INFO_LOG_LEVEL, log4cplus::WARN_LOG_LEVEL, log4cplus::ERROR_LOG_LEVEL};
    ASSERT_EQ(log->records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log->records[i].level, expected[i]);
        EXPECT_EQ(log->records[i].text, "line " + std::to_string(i));
        EXPECT_EQ(log->records[i].file, "src/halvoio_api_dll/src/FIIRSourceImpl");
    }
}

TEST_F(FilterSources, RateAboveEveryDesignIsEmptyAndWarned)
{
    CapturedLog* log = nullptr;
    auto appender = CapturedLog::install(log);
    // The fixture's only design rate is 48000, below the 96000 asked for.
    auto source = makeFIIRSource(&set, {0, 1}, 96000);
    EXPECT_EQ(source->getFIR(0, 0).size(), 0);
    log4cplus::Logger::getRoot().removeAppender(appender);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_NE(log->records[0].text.find("96000"), std::string::npos);
}

} // namespace
