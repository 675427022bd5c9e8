/*
 * Checks how topology handlers are found by name, the latency and tap count that each kind
 * reports, and the parser for integers in parameter texts. The tests are mostly tables: a loop
 * passes each row's input to findTopology, createTopology, a handler or leadingInteger and
 * compares the answer with the value in the same row. Handlers from createTopology go straight
 * into a unique_ptr, so the test owns and frees them.
 */
#include "halvoioapi/topology/FIIRHandler.h"
#include "halvoioapi/topology/FIRHandler.h"
#include "halvoioapi/topology/ITopology.h"
#include "halvoioapi/topology/TopologyParameters.h"
#include "halvoioapi/topology/ZKFIRHandler.h"

#include <gtest/gtest.h>

#include <memory>

using namespace halvo::topology;

namespace {

juce::StringPairArray params(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    // The true makes key lookup ignore case, which the "LATENCY" row of the latency table relies
    // on.
    juce::StringPairArray p(true);
    for (const auto& [k, v] : pairs) {
        p.set(k, v);
    }
    return p;
}

} // namespace

TEST(TopologyRegistry, FindsTheFourNamesWithoutRegardToCaseOnly)
{
    struct Case {
        const char* asked;
        const char* found; // nullptr: not found
    };
    // Only case may differ. A blank before or after, a shortened name or an extra digit finds
    // nothing: "zkfir2" gives ZKFIR2, but "ZKFIR22" gives null.
    const Case cases[] = {{"FIIR", "FIIR"}, {"fiir", "FIIR"}, {"Fir", "FIR"}, {"ZKFIR", "ZKFIR"}, {"zkfir2", "ZKFIR2"},
        {"", nullptr}, {"FIR2", nullptr}, {" FIR", nullptr}, {"FIR ", nullptr}, {"ZK", nullptr}, {"ZKFIR22", nullptr}};
    for (const auto& c : cases) {
        const TopologyRegistration* entry = findTopology(c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(entry, nullptr) << "'" << c.asked << "'";
            EXPECT_EQ(createTopology(c.asked, {}), nullptr) << "'" << c.asked << "'";
        } else {
            // Must stop the test on null, because the next line dereferences entry.
            ASSERT_NE(entry, nullptr) << c.asked;
            EXPECT_STREQ(entry->name, c.found);
        }
    }
}

TEST(TopologyRegistry, CreatesANewHandlerOfTheNamedKindEachCall)
{
    std::unique_ptr<ITopology> fiir(createTopology("fiir", {}));
    std::unique_ptr<ITopology> fir(createTopology("FIR", {}));
    std::unique_ptr<ITopology> zk(createTopology("ZKFIR", {}));
    std::unique_ptr<ITopology> zk2(createTopology("zkfir2", {}));
    std::unique_ptr<ITopology> zk2b(createTopology("ZKFIR2", {}));
    EXPECT_NE(dynamic_cast<FIIRHandler*>(fiir.get()), nullptr);
    EXPECT_NE(dynamic_cast<FIRHandler*>(fir.get()), nullptr);
    auto* zkfir = dynamic_cast<ZKFIRHandler<ZKFIR::SFilterBlock, ZKFIR::SFilter>*>(zk.get());
    EXPECT_NE(zkfir, nullptr);
    EXPECT_NE(dynamic_cast<ZKFIR2Handler*>(zk2.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ZKFIR2Handler*>(zk.get()), nullptr);
    // Both handlers are still alive here, so different addresses prove two separate objects.
    EXPECT_NE(zk2.get(), zk2b.get());
}

TEST(TopologyRegistry, LatencyAndTapCountOfEachHandler)
{
    struct Case {
        const char* topology;
        juce::StringPairArray parameters;
        unsigned int rate;
        float latencyMs;
    };
    // The parameter counts samples, so the result is samples * 1000 / rate: 480 at 48000 gives 10
    // ms. Without it, FIR and FIIR report 0 while ZKFIR falls back to 256 samples. A text with no
    // leading integer counts as 0, not as missing, and a rate of 0 yields 0.
    const Case cases[] = {
        {"FIR", params({{"latency", "480"}}), 48000, 10.0f},
        {"FIIR", params({{"latency", "480"}}), 48000, 10.0f},
        {"FIR", params({}), 48000, 0.0f},
        {"FIIR", params({{"NbrOfFIRTaps", "5"}}), 48000, 0.0f},
        {"ZKFIR", params({}), 48000, 256.0f * 1000.0f / 48000.0f},
        {"ZKFIR2", params({{"latency", "480"}}), 48000, 10.0f},
        {"ZKFIR", params({{"latency", "abc"}}), 48000, 0.0f},
        {"ZKFIR", params({{"LATENCY", "96;x"}}), 96000, 1.0f},
        {"FIR", params({{"latency", "-48"}}), 48000, -1.0f},
        {"FIR", params({{"latency", "480"}}), 0, 0.0f},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ITopology> handler(createTopology(c.topology, {}));
        EXPECT_FLOAT_EQ(handler->getLatency(c.parameters, c.rate), c.latencyMs) << c.topology;
    }
    EXPECT_FLOAT_EQ(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))->getLatency(params({}), 48000), 5.3333335f);

    EXPECT_EQ(
        std::unique_ptr<ITopology>(createTopology("FIR", {}))->getTapCount(params({{"NbrOfFIRTaps", "64"}}), 9), 64);
    EXPECT_EQ(std::unique_ptr<ITopology>(createTopology("FIR", {}))->getTapCount(params({}), 9), 0);
    // Without the parameter FIR reports 0, but FIIR and ZKFIR halve the second argument and round
    // down: 7 gives 3 and 1025 gives 512.
    EXPECT_EQ(std::unique_ptr<ITopology>(createTopology("FIIR", {}))->getTapCount(params({}), 7), 3);
    EXPECT_EQ(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))->getTapCount(params({}), 1025), 512);
    EXPECT_EQ(std::unique_ptr<ITopology>(createTopology("ZKFIR2", {}))->getTapCount(params({}), 0), 0);
}

TEST(TopologyParameters, LeadingIntegerOfTheText)
{
    // Parsing stops at the first character that is no digit, so "12ab" is 12. A leading blank is
    // not skipped, a lone sign is 0, and a number too large for 64 bits is held at INT64_MAX.
    const std::pair<const char*, std::int64_t> cases[] = {{"1024", 1024}, {"-5", -5}, {"+7", 7}, {"12ab", 12},
        {"ab12", 0}, {"", 0}, {" 3", 0}, {"-", 0}, {"99999999999999999999999", INT64_MAX}};
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(leadingInteger(text), want) << text;
    }
}
