// The filter download to endpoint processors against the Python endpoint peer: the calls and
// their fields as the peer recorded them, the cell fallback, ZKFIR cells against the design,
// progress, cancellation and failures.
#include "halvoioapi/topology/EndpointDownload.h"
#include "halvoioapi/topology/MultiRateDesign.h"

#include "EndpointRecords.h"
#include "FakeSource.h"
#include "endpoint/client/StubHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace halvo::topology::test {
namespace {

namespace ep = kelo::endpoint;
using halvo::test::arrivedCalls;
using halvo::test::callsOf;
using halvo::test::EndpointPeerProcess;
using halvo::test::methodNames;
using halvo::test::requestOf;
using Clock = std::chrono::steady_clock;

// A FIIR source that also notes the rate of every getFIIR call.
class RecordingFiirSource : public FakeFiirSource {
public:
    std::vector<int> fiirRatesAsked;
    // The rate is noted before the base class answers, so the list shows what the download asked
    // for, in order, repeats included.
    FIIRCoefficients getFIIR(unsigned int channel, int rate) override
    {
        fiirRatesAsked.push_back(rate);
        return FakeFiirSource::getFIIR(channel, rate);
    }
};

// Values depend on k so that a mix-up of channels shows. Channel 1 has taps 1, 1.25, 1.5 and 1.75,
// a first section value of 1.5, a gain of -2.5 dB and a delay of 0.5 ms.
FakeChannel fiirChannel(int k)
{
    FakeChannel c;
    c.fiir.fir = Eigen::VectorXf::LinSpaced(4, float(k), float(k) + 0.75f);
    // The order is a1, a2, b0, b1, as the wire checks in the first test confirm.
    c.fiir.sections = {{0.5f + float(k), -0.25f, 1.0f, 0.125f}};
    c.fir = Eigen::VectorXf::Zero(600);
    c.fir[0] = 1.0f;
    c.gainDb = -1.5f - float(k);
    c.delayMs = 0.25f * float(k + 1);
    c.maxGainDb = k == 0 ? 3.0 : -2.0;
    c.name = "ch" + juce::String(k);
    return c;
}

struct Download {
    std::vector<float> progress;
    // juce::Result cannot be default-constructed from outside, so it starts as ok and is
    // overwritten by the download.
    juce::Result result = juce::Result::ok();
};

// Every run opens its own stub on the same peer, so a test can download twice and continue through
// the peer's scripted replies. An answer of true asks for cancellation; the progress value is
// stored first, so a cancelled run keeps it too.
Download runDownload(
    const EndpointPeerProcess& peer, IFIRSource& source,
    std::function<bool(float)> answer = [](float) { return false; }, std::int32_t defaultCascades = 1)
{
    auto stub = kelo::client::make_stub(peer.target(), 5000);
    Download d;
    d.result = downloadEndpointFilters(
        stub, 3, "Room \"A\"", "Tunvik", source,
        [&](float p, const juce::String&) {
            d.progress.push_back(p);
            return answer(p);
        },
        nullptr, defaultCascades);
    return d;
}

constexpr const char* kFiirCells = R"({"methods": {
    "GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [0, 1]}},
    "GetFIIRInfo": {"match": [
        {"request": {"v": 0}, "reply": {"variant": 0, "samplerate": 48000, "num_fir_taps": 4, "num_biquads": 1}},
        {"request": {"v": 1}, "reply": {"variant": 1, "samplerate": 96000.4, "num_fir_taps": 8, "num_biquads": 2}}]},
    "EndFilterTransfer": {"stream": [{"progress": 0.5}, {"progress": 1.0}]}}})";

TEST(EndpointDownload, TwoFiirChannelsMakeTheCallsInOrderWithTheirFields)
{
    EndpointPeerProcess peer(kFiirCells);
    RecordingFiirSource source;
    source.channels = {fiirChannel(0), fiirChannel(1)};
    const Download d = runDownload(peer, source);
    ASSERT_TRUE(d.result.wasOk()) << d.result.getErrorMessage();

    const auto calls = arrivedCalls(peer);
    // The last four entries are one pair per variant: ask for its details, then send the
    // coefficients. With the opening and closing calls, two channels make 16 calls.
    const std::vector<std::string> channelCalls {"GetCellInfo", "SetTransferCell", "SetInputGainDelay", "GetFIIRInfo",
        "SetCellFIIR", "GetFIIRInfo", "SetCellFIIR"};
    std::vector<std::string> expected {"BeginFilterTransfer"};
    for (int c = 0; c < 2; ++c)
        expected.insert(expected.end(), channelCalls.begin(), channelCalls.end());
    expected.push_back("EndFilterTransfer");
    EXPECT_EQ(methodNames(calls), expected);

    const auto begin = requestOf<ep::SlotInfo>(calls.front());
    EXPECT_EQ(begin.slot_index(), 3);
    EXPECT_EQ(begin.name(), "Room \"A\"");
    EXPECT_EQ(begin.filter_type_name(), "Tunvik");
    // The number of inputs is the number of channels in the source.
    EXPECT_EQ(begin.num_inputs(), 2);

    const auto gains = callsOf(calls, "SetInputGainDelay");
    ASSERT_EQ(gains.size(), 2u);
    const auto gain1 = requestOf<ep::GainDelay>(gains[1]);
    EXPECT_EQ(gain1.input_idx(), 1);
    EXPECT_FLOAT_EQ(gain1.gain_db(), -2.5f);
    EXPECT_FLOAT_EQ(gain1.delay_ms(), 0.5f);

    const auto cells = callsOf(calls, "SetCellFIIR");
    // Two channels times two variants, channel by channel.
    ASSERT_EQ(cells.size(), 4u);
    const auto second = requestOf<ep::FIIR>(cells[3]); // channel 1, variant 1
    EXPECT_EQ(second.info().variant(), 1);
    // The info repeats the peer's own description, 8 taps, while the filter carries the 4 taps the
    // source supplied; the two need not agree.
    EXPECT_EQ(second.info().num_fir_taps(), 8);
    EXPECT_FLOAT_EQ(second.info().samplerate(), 96000.4f);
    ASSERT_EQ(second.fir().fir_taps_size(), 4);
    EXPECT_FLOAT_EQ(second.fir().fir_taps(3), 1.75f);
    EXPECT_FALSE(second.fir().has_info());
    ASSERT_EQ(second.iir().biquads_size(), 1);
    const auto& bq = second.iir().biquads(0);
    EXPECT_FLOAT_EQ(bq.a1(), 1.5f);
    EXPECT_FLOAT_EQ(bq.a2(), -0.25f);
    EXPECT_FLOAT_EQ(bq.b0(), 1.0f);
    EXPECT_FLOAT_EQ(bq.b1(), 0.125f);
    EXPECT_EQ(bq.b2(), 0.0f);
    // b2 never reaches the wire: the biquad's bytes hold four fields only.
    EXPECT_EQ(bq.ByteSizeLong(), 4u * 5u);
    EXPECT_EQ(requestOf<ep::Index>(calls.back()).i(), 3);

    // Rates are rounded to the nearest Hz: 96000.4 asks the source for 96000.
    EXPECT_EQ(source.fiirRatesAsked, (std::vector<int> {48000, 96000, 48000, 96000}));
    // 0 first, 0.1 i / n after channel i, then 0.1 + 0.9 p while the processor stores.
    ASSERT_GE(d.progress.size(), 5u);
    EXPECT_FLOAT_EQ(d.progress[0], 0.0f);
    EXPECT_FLOAT_EQ(d.progress[1], 0.0f);
    EXPECT_FLOAT_EQ(d.progress[2], 0.05f);
    EXPECT_FLOAT_EQ(d.progress[3], 0.55f);
    EXPECT_FLOAT_EQ(d.progress.back(), 1.0f);
}

// Status 5 is gRPC's NOT_FOUND. Channel 1 is first looked up at output 0, fails and is asked again
// at output 1; channel 2 then goes straight to output 2. The scripted list has three replies for
// four lookups, its last one being repeated.
TEST(EndpointDownload, NotFoundSwitchesToDiagonalCellsForTheRest)
{
    EndpointPeerProcess peer(R"({"methods": {
        "GetCellInfo": [{"reply": {"filter_type": "FIIR_FILTER"}}, {"status": 5},
                        {"reply": {"filter_type": "FIIR_FILTER"}}]}})");
    FakeFiirSource source;
    source.channels = {fiirChannel(0), fiirChannel(1), fiirChannel(2)};
    ASSERT_TRUE(runDownload(peer, source).result.wasOk());
    const auto calls = arrivedCalls(peer);
    const auto cellOf = [](const halvo::test::PeerCall& c) {
        const auto r = requestOf<ep::CellIndex>(c);
        return std::vector<int> {r.input_idx(), r.output_idx(), r.section_idx()};
    };
    std::vector<std::vector<int>> asked, transferred;
    for (const auto& c : callsOf(calls, "GetCellInfo"))
        asked.push_back(cellOf(c));
    for (const auto& c : callsOf(calls, "SetTransferCell"))
        transferred.push_back(cellOf(c));
    using V = std::vector<std::vector<int>>;
    EXPECT_EQ(asked, (V {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
    // The cell that was not found is never transferred, so this list is one entry shorter than the
    // lookups.
    EXPECT_EQ(transferred, (V {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
}

// The peer answers its two detail requests differently. Cascade number 0 leaves the choice to the
// default passed in, here 2, while 3 is refused.
TEST(EndpointDownload, ZkfirCellCarriesTheMultiRateDesign)
{
    EndpointPeerProcess peer(R"({"methods": {
        "GetCellInfo": {"reply": {"filter_type": "DUAL_RATE_FILTER", "filter_variants": [2]}},
        "GetZKFIRInfo": [{"reply": {"variant": 2, "samplerate": 48000, "num_fir_taps_hi": 64,
                                    "num_fir_taps_lo": 40, "cascade_number": 0}},
                         {"reply": {"variant": 2, "samplerate": 48000, "num_fir_taps_hi": 64,
                                    "num_fir_taps_lo": 40, "cascade_number": 3}}]}})");
    FakeFiirSource source;
    FakeChannel channel = fiirChannel(0);
    // A decaying cosine instead of the unit impulse, so that both rate branches get varied
    // coefficients to compare.
    for (Eigen::Index k = 0; k < channel.fir.size(); ++k)
        channel.fir[k] = std::exp(-0.01f * float(k)) * std::cos(0.3f * float(k));
    source.channels = {channel};

    ASSERT_TRUE(runDownload(
        peer, source, [](float) { return false; }, 2)
                    .result.wasOk());
    const auto cells = callsOf(arrivedCalls(peer), "SetCellZKFIR");
    ASSERT_EQ(cells.size(), 1u);
    const auto zk = requestOf<ep::ZKFIR>(cells[0]);
    Eigen::VectorXf hr, lr;
    std::int32_t hrDelay = 0;
    // The expected filters come from the same design function with the peer's 40 low and 64 high
    // taps and 2 cascades. Equal inputs give equal floats, so the comparison below is exact.
    designMultiRateFilter(channel.fir, 40, 64, hr, lr, nullptr, 2, hrDelay);
    ASSERT_EQ(zk.fir_hi().fir_taps_size(), hr.size());
    ASSERT_EQ(zk.fir_lo().fir_taps_size(), lr.size());
    for (Eigen::Index k = 0; k < hr.size(); ++k)
        ASSERT_EQ(zk.fir_hi().fir_taps(int(k)), hr[k]) << k;
    for (Eigen::Index k = 0; k < lr.size(); ++k)
        ASSERT_EQ(zk.fir_lo().fir_taps(int(k)), lr[k]) << k;
    EXPECT_EQ(zk.delay_hi(), hrDelay);
    // The channel's maximum gain of 3 dB is passed on as it is.
    EXPECT_FLOAT_EQ(zk.max_gain(), 3.0f);
    EXPECT_EQ(zk.info().num_fir_taps_hi(), 64);

    // The second download meets cascade number 3.
    const Download bad = runDownload(peer, source);
    EXPECT_EQ(bad.result.getErrorMessage(), "invalid no of cascades (3)");
}

TEST(EndpointDownload, ProgressCancelAndFailures)
{
    {
        EndpointPeerProcess peer(R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER"}}}})");
        FakeFiirSource source;
        source.channels = {fiirChannel(0), fiirChannel(1), fiirChannel(2), fiirChannel(3)};
        const Download d = runDownload(peer, source);
        ASSERT_TRUE(d.result.wasOk());
        ASSERT_GE(d.progress.size(), 3u);
        // After the second of four channels: 0.1 * 1 / 4.
        EXPECT_FLOAT_EQ(d.progress[2], 0.025f);

        // A cancel at the start makes no call at all.
        const auto before = arrivedCalls(peer).size();
        // The first callback comes before BeginFilterTransfer, so answering true there leaves the
        // peer's record unchanged.
        const Download cancelled = runDownload(peer, source, [](float) { return true; });
        EXPECT_EQ(cancelled.result.getErrorMessage(), "interrupted");
        EXPECT_EQ(arrivedCalls(peer).size(), before);

        // The callback's own exception ends the download with its text, never as a throw.
        auto stub = kelo::client::make_stub(peer.target(), 5000);
        int calls = 0;
        const juce::Result thrown = downloadEndpointFilters(
            stub, 0, "x", "y", source,
            [&](float, const juce::String&) -> bool {
                // Thrown on the second callback, which follows channel 0, so the exception arrives
                // with a transfer already open.
                if (++calls == 2)
                    throw std::runtime_error("interrupted");
                return false;
            },
            nullptr, 1);
        EXPECT_EQ(thrown.getErrorMessage(), "interrupted");
    }
    struct Case {
        const char* scenario;
        const char* expect;
    };
    // Numbers are gRPC status codes. The expected text is the peer's details where it gave some,
    // as in "cell broke", and otherwise the name of the status.
    const Case cases[] {
        {R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER"}}, "SetTransferCell": {"status": 4}}})",
            "DEADLINE_EXCEEDED"},
        {R"({"methods": {"GetCellInfo": {"status": 13, "details": "cell broke"}}})", "cell broke"},
        {R"({"methods": {"GetCellInfo": {"status": 5}}})", "NOT_FOUND"},
        {R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "FIR_FILTER"}}}})", "FIR transfer not implemented"},
        {R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "IIR_FILTER"}}}})", "IIR transfer not implemented"},
        {R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "PARAMETRIC_IIR_FILTER"}}}})",
            "filter type download not implemented"},
        {R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER"}}, "EndFilterTransfer": {"status": 12}}})",
            "UNIMPLEMENTED"},
    };
    for (const auto& c : cases) {
        // A new peer per case keeps recorded calls and scripted replies from carrying over.
        EndpointPeerProcess peer(c.scenario);
        FakeFiirSource source;
        source.channels = {fiirChannel(0)};
        EXPECT_EQ(runDownload(peer, source).result.getErrorMessage(), c.expect) << c.scenario;
    }
}

// The peer offers the same cells as in the successful FIIR test, so the failure comes from the
// type of source alone.
TEST(EndpointDownload, FiirCellNeedsAFiirSource)
{
    EndpointPeerProcess peer(kFiirCells);
    FakeFirSource source;
    source.channels = {fiirChannel(0)};
    EXPECT_EQ(runDownload(peer, source).result.getErrorMessage(), "cast to FIIR source failed");
}

// The peer is treated as a source of arbitrary numbers: unusable rates drop their variant without
// failing the download, whereas too many variants fail it as a whole.
TEST(EndpointDownload, PeerCountsAndRatesAreBounded)
{
    // Variants without a usable rate are no variants: nothing is sent for them.
    EndpointPeerProcess peer(R"({"methods": {
        "GetCellInfo": [{"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [0, 1, 2, 3]}},
                        {"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [)"
        +
        [] {
            std::string v;
            // Runs up to and including the limit, which lists 0 to 64 and so makes 65 variants,
            // one too many.
            for (int k = 0; k <= kMaxCellVariants; ++k)
                v += (k ? "," : "") + std::to_string(k);
            return v;
        }()
        + R"(]}}],
        "GetFIIRInfo": {"match": [{"request": {"v": 0}, "reply": {"samplerate": "NaN"}},
                                  {"request": {"v": 1}, "reply": {"samplerate": -48000}},
                                  {"request": {"v": 2}, "reply": {"samplerate": 2000000}},
                                  {"request": {"v": 3}, "reply": {"samplerate": 44099.5}}]}}})");
    RecordingFiirSource source;
    source.channels = {fiirChannel(0)};
    ASSERT_TRUE(runDownload(peer, source).result.wasOk());
    // NaN, the negative rate and 2,000,000 Hz never reach the source; 44099.5 does, rounded up to
    // 44100.
    EXPECT_EQ(source.fiirRatesAsked, std::vector<int> {44100});
    EXPECT_EQ(callsOf(arrivedCalls(peer), "SetCellFIIR").size(), 1u);

    // The second download receives the second scripted reply, the one with the long list.
    const Download tooMany = runDownload(peer, source);
    EXPECT_EQ(tooMany.result.getErrorMessage(), "channel 0: 65 filter variants (at most 64)");
    // Halves round up here as well, where rounding to even would have given 44100.
    EXPECT_EQ(endpointSampleRate(44100.5), 44101);
    EXPECT_FALSE(endpointSampleRate(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(endpointSampleRate(0.0));
}

// The store call sends nothing, so cancellation can work only if the callback is still asked
// during the silence and its answer ends the pending call.
TEST(EndpointDownload, CancelReachesASilentStore)
{
    EndpointPeerProcess peer(R"({"methods": {"GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER"}},
                                              "EndFilterTransfer": {"silent": true}}})");
    FakeFiirSource source;
    source.channels = {fiirChannel(0), fiirChannel(1)};
    std::atomic<int> asked {0};
    Clock::time_point cancelFrom {};
    const auto started = Clock::now();
    // The user cancels half a second into the store phase, while the processor sends nothing.
    const Download d = runDownload(peer, source, [&](float p) {
        // With two channels the first values are 0, 0 and 0.05, so the clock does not start before
        // the transfer is nearly done.
        if (p < 0.05f)
            return false;
        // Sets the start once; later callbacks measure against it.
        if (asked++ == 0)
            cancelFrom = Clock::now();
        return Clock::now() - cancelFrom > std::chrono::milliseconds(500);
    });
    // Subtracts the half second the callback itself waits, leaving the time from the first
    // possible true to the return of the download.
    const double afterCancelS = std::chrono::duration<double>(Clock::now() - cancelFrom).count() - 0.5;
    EXPECT_TRUE(d.result.failed());
    // The text is the status of the cancelled call, not the "interrupted" of a download stopped
    // between calls.
    EXPECT_EQ(d.result.getErrorMessage(), "CANCELLED");
    EXPECT_LT(afterCancelS, 1.0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 10.0);
    // The peer may notice the end of the call after the client has returned, hence the wait. Its
    // record proves that the cancellation reached it and was not just a local return.
    const auto end = peer.waitFor(halvo::test::endpointPath("EndFilterTransfer"), "end", std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->cancelled);
}

} // namespace
} // namespace halvo::topology::test
