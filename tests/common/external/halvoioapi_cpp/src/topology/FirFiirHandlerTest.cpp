/*
 * Checks the coefficient blobs that the "FIR" and "FIIR" handlers build from in-memory channels.
 * Each test fills a fake source, calls createBlob with tap and section counts as string
 * parameters, and then reads the bytes directly, as floats or through the Python reference script.
 * A FIIR block is T taps followed by S sections of four floats, one block after another in channel
 * order, and the index arithmetic in the tests rests on that layout. Failure tests prefill the
 * blob with a sentinel, so a partial write shows up as a changed blob.
 */
#include "FakeSource.h"

#include "halvoioapi/topology/FIIRHandler.h"
#include "halvoioapi/topology/FIRHandler.h"
#include "halvoioapi/topology/ITopology.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

using namespace halvo::topology;
using halvo::topology::test::channelWithFir;
using halvo::topology::test::FakeChannel;
using halvo::topology::test::FakeFiirSource;
using halvo::topology::test::FakeFirSource;

namespace {

// Builds the parameter set for createBlob. Values stay strings, so a test can pass text that is no
// number, such as "x".
juce::StringPairArray params(std::initializer_list<std::pair<const char*, juce::String>> pairs)
{
    // The true makes key lookup ignore case.
    juce::StringPairArray p(true);
    for (const auto& [k, v] : pairs) {
        p.set(k, v);
    }
    return p;
}

// Rises by 0.25 a tap, so ramp(6, 1.0f) is 1, 1.25, 1.5, 1.75, 2, 2.25. Multiples of 0.25 this
// small are exact in float, which lets the tests compare with equality and predict the dump text.
Eigen::VectorXf ramp(int n, float start)
{
    Eigen::VectorXf v(n);
    for (int i = 0; i < n; ++i) {
        v[i] = start + 0.25f * float(i);
    }
    return v;
}

void saveBlob(const juce::MemoryBlock& blob, const std::filesystem::path& file)
{
    // The size is passed explicitly because coefficient data is full of zero bytes, at which a
    // plain C string would end.
    halvo::test::writeFile(file, std::string(static_cast<const char*>(blob.getData()), blob.getSize()));
}

// Prefill for blobs that a failing call must not touch. The 9 counts the letters without the
// terminator; the comparison covers size and content.
const juce::MemoryBlock kSentinel("unchanged", 9);

} // namespace

TEST(FirHandler, ChannelsOfTTapsReadBackByNumpy)
{
    // Channel 0 has more taps than T (cut), channel 1 fewer (zero-padded), channel 2 none.
    FakeFiirSource source;
    source.channels = {channelWithFir(ramp(6, 1.0f)), channelWithFir(ramp(2, -3.0f)), channelWithFir({})};
    FIRHandler handler;
    juce::MemoryBlock blob;
    ASSERT_TRUE(handler.createBlob(source, params({{"NbrOfFIRTaps", "4"}}), 48000, blob, nullptr).wasOk());
    // Three channels of four taps at four bytes each, 48 bytes. The channel without taps still
    // takes up a full block.
    ASSERT_EQ(blob.getSize(), 3u * 4u * 4u);
    halvo::test::TempDir dir;
    saveBlob(blob, dir / "fir.bin");
    halvo::test::runPython(
        "topo_reference.py", {"fir-blob", (dir / "fir.bin").string(), "3", "4", (dir / "out.f64").string()});
    const std::vector<double> got = halvo::test::readDoubles(dir / "out.f64");
    // Channel 0 loses its taps 2.0 and 2.25 to the cut at T = 4, and channel 1 is filled up with
    // two zeros.
    const std::vector<double> want = {1.0, 1.25, 1.5, 1.75, -3.0, -2.75, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(got, want);
    for (int rate : source.ratesAsked) {
        EXPECT_EQ(rate, 0) << "taps are read at the source's default rate";
    }
}

// Pins the exact error text of each refusal together with the untouched blob, so a reworded
// message needs a change here too.
TEST(FirFiirHandlers, RefusedParametersLeaveTheBlobAlone)
{
    struct Case {
        const char* topology;
        juce::StringPairArray parameters;
        const char* text;
    };
    // The text "x" is reported as 0, so it is refused by the range check and not by a parse error.
    // 99999999999 does not fit 32 bits and must appear in full in the message, which a narrowing
    // read before the check would spoil. The size case is 2000 * 1048576 * 4 = 8388608000 bytes.
    const Case cases[] = {
        {"FIR", params({}), "Required topology parameter not found"},
        {"FIR", params({{"NbrOfFIRTaps", "0"}}), "Topology parameter NbrOfFIRTaps out of range: 0 (1 to 1048576)"},
        {"FIR", params({{"NbrOfFIRTaps", "-4"}}), "Topology parameter NbrOfFIRTaps out of range: -4 (1 to 1048576)"},
        {"FIR", params({{"NbrOfFIRTaps", "99999999999"}}),
            "Topology parameter NbrOfFIRTaps out of range: 99999999999 (1 to 1048576)"},
        {"FIIR", params({{"NbrOfFIRTaps", "8"}}), "Required topology parameters not found"},
        {"FIIR", params({{"NbrOfIIRSections", "8"}}), "Required topology parameters not found"},
        {"FIIR", params({{"NbrOfFIRTaps", "8"}, {"NbrOfIIRSections", "-1"}}),
            "Topology parameter NbrOfIIRSections out of range: -1 (1 to 4096)"},
        {"FIIR", params({{"NbrOfFIRTaps", "x"}, {"NbrOfIIRSections", "2"}}),
            "Topology parameter NbrOfFIRTaps out of range: 0 (1 to 1048576)"},
        // 2000 channels of 1,048,576 taps would need 8 GB.
        {"FIR", params({{"NbrOfFIRTaps", "1048576"}}),
            "FIR blob of 8388608000 bytes for 2000 channels exceeds the limit of 1073741824 bytes"},
    };
    for (const auto& c : cases) {
        FakeFiirSource source;
        // The expected text picks the channel count: 2000 for the size limit case, otherwise one.
        // The channels hold only four taps, so the big case costs little memory as long as the
        // size is checked before allocating.
        source.channels.assign(
            juce::String(c.text).contains("2000 channels") ? 2000 : 1, channelWithFir(ramp(4, 0.0f)));
        // The handler is made by name, which also covers the lookup in createTopology. The caller
        // owns the returned pointer.
        std::unique_ptr<ITopology> handler(createTopology(c.topology, {}));
        juce::MemoryBlock blob(kSentinel);
        const juce::Result r = handler->createBlob(source, c.parameters, 48000, blob, nullptr);
        EXPECT_TRUE(r.failed()) << c.text;
        EXPECT_EQ(r.getErrorMessage(), juce::String(c.text));
        EXPECT_EQ(blob, kSentinel) << c.text;
    }
}

TEST(FiirHandler, CopiesStoredCoefficientsIntoZeroFilledBlocks)
{
    // T = 2048, S = 10: each block 2048 floats then 40, 8352 bytes. Channel 1 holds fewer
    // taps and sections: its sections still start at float 2048 and the rest is zero.
    FakeFiirSource source;
    FakeChannel full;
    full.fiir.fir = ramp(2048, 0.5f);
    for (int s = 0; s < 10; ++s) {
        // The integer part names the section and the tenth the coefficient, so a misplaced value
        // tells where it came from: 9.3 is the last coefficient of section 9.
        full.fiir.sections.push_back({float(s), float(s) + 0.1f, float(s) + 0.2f, float(s) + 0.3f});
    }
    FakeChannel part;
    part.fiir.fir = ramp(3, 7.0f);
    part.fiir.sections = {{1.0f, 2.0f, 3.0f, 4.0f}};
    source.channels = {full, part};
    FIIRHandler handler({});
    juce::MemoryBlock blob;
    ASSERT_TRUE(
        handler.createBlob(source, params({{"NbrOfFIRTaps", "2048"}, {"NbrOfIIRSections", "10"}}), 48000, blob, nullptr)
            .wasOk());
    ASSERT_EQ(blob.getSize(), 2u * 8352u);
    std::vector<float> values(blob.getSize() / 4);
    std::memcpy(values.data(), blob.getData(), blob.getSize()); // the test host is little-endian
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(values[std::size_t(i)], full.fiir.fir[i]);
    }
    EXPECT_EQ(values[2048], 0.0f);
    // Section 9 starts at 9 * 4 = 36 and its fourth float is at 39, the last one of the block.
    EXPECT_EQ(values[2048 + 39], 9.3f);
    // Channel 1 starts after the 2048 taps and 40 section floats of channel 0.
    const std::size_t b1 = 2088;
    // ramp(3, 7.0f) ends with 7.5 at index 2, so index 3 is the first padded tap.
    EXPECT_EQ(values[b1 + 2], 7.5f);
    EXPECT_EQ(values[b1 + 3], 0.0f);
    EXPECT_EQ(values[b1 + 2047], 0.0f);
    EXPECT_EQ((std::vector<float>(values.begin() + long(b1) + 2048, values.begin() + long(b1) + 2052)),
        (std::vector<float> {1.0f, 2.0f, 3.0f, 4.0f}));
    // Nine unused sections, 36 floats from 4140 up to the end at 4176.
    for (std::size_t i = b1 + 2052; i < values.size(); ++i) {
        ASSERT_EQ(values[i], 0.0f) << i;
    }
}

// Stored counts larger than the device's are refused, not cut, unlike the taps of the "FIR"
// handler. The bad channel moves from first to last, so a check that looks only at channel 0, or
// one that writes blocks while checking, fails here.
TEST(FiirHandler, MismatchOnAnyChannelFailsWithTheCountsAndWritesNothing)
{
    struct Case {
        int badChannel;
        int taps, sections;
        const char* text;
    };
    const Case cases[] = {
        {0, 4096, 10, "FIIR taps/sections mismatch: FIIR(4096/10) vs. Device (2048/10)"},
        {1, 2048, 12, "FIIR taps/sections mismatch: FIIR(2048/12) vs. Device (2048/10)"},
        {2, 4096, 12, "FIIR taps/sections mismatch: FIIR(4096/12) vs. Device (2048/10)"},
    };
    halvo::test::TempDir dir;
    for (const auto& c : cases) {
        FakeFiirSource source;
        for (int ch = 0; ch < 3; ++ch) {
            FakeChannel channel;
            channel.name = "ch" + juce::String(ch);
            const bool bad = ch == c.badChannel;
            // Good channels match the device exactly at 2048 taps and 10 sections; only the bad
            // one takes the counts of the case.
            channel.fiir.fir = Eigen::VectorXf::Ones(bad ? c.taps : 2048);
            channel.fiir.sections.assign(std::size_t(bad ? c.sections : 10), {});
            source.channels.push_back(channel);
        }
        juce::PropertySet settings;
        // Dumping is switched on so that the missing folder below proves something. The temporary
        // folder is shared by the cases, so a dump in one would also fail the later ones.
        settings.setValue("DumpPath", juce::String((dir / "dumps").string()));
        FIIRHandler handler({});
        juce::MemoryBlock blob(kSentinel);
        const juce::Result r = handler.createBlob(
            source, params({{"NbrOfFIRTaps", "2048"}, {"NbrOfIIRSections", "10"}}), 48000, blob, &settings);
        EXPECT_EQ(r.getErrorMessage(), juce::String(c.text));
        EXPECT_EQ(blob, kSentinel);
        EXPECT_FALSE(std::filesystem::exists(dir / "dumps")) << "no dump before the check has passed";
    }
}

TEST(FiirHandler, BlobSectionsRunByScipyReproduceTheSourceResponse)
{
    // FIR part: a short decaying ramp; sections: a damped resonance and a real pole, whose
    // impulse responses are known in closed form. The device runs the sections on the
    // input delayed by T; scipy.signal.lfilter reads the blob as the device would.
    constexpr int t = 16;
    // One section more than the channel has: the third stays zero and must add nothing to the
    // response.
    constexpr int s = 3;
    const double r = 0.97, w = 0.3, p = 0.8;
    FakeChannel channel;
    channel.fiir.fir = Eigen::VectorXf(12);
    for (int i = 0; i < 12; ++i) {
        channel.fiir.fir[i] = 0.5f * std::pow(0.7f, float(i));
    }
    // The first two floats are the feedback coefficients and the third is the input gain. The
    // resonance is 1 / (1 - 2r cos(w) z^-1 + r^2 z^-2), the real pole 0.25 / (1 - 0.8 z^-1). Their
    // outputs are summed, not chained.
    channel.fiir.sections = {{float(-2 * r * std::cos(w)), float(r * r), 1.0f, 0.0f}, {float(-p), 0.0f, 0.25f, 0.0f}};
    FakeFiirSource source;
    source.channels = {FakeChannel {}, channel};
    // Channel 0 holds different data, so the script, asked for channel 1, gets the right response
    // only if the block offset is right.
    source.channels[0].fiir.fir = Eigen::VectorXf::Ones(4);
    FIIRHandler handler({});
    juce::MemoryBlock blob;
    ASSERT_TRUE(
        handler
            .createBlob(source, params({{"NbrOfFIRTaps", juce::String(t)}, {"NbrOfIIRSections", juce::String(s)}}),
                48000, blob, nullptr)
            .wasOk());
    halvo::test::TempDir dir;
    saveBlob(blob, dir / "fiir.bin");
    constexpr int n = 400;
    halvo::test::runPython("topo_reference.py",
        {"fiir-impulse", (dir / "fiir.bin").string(), std::to_string(t), std::to_string(s), "1", std::to_string(n),
            (dir / "h.f64").string()});
    const std::vector<double> got = halvo::test::readDoubles(dir / "h.f64");
    ASSERT_EQ(got.size(), std::size_t(n));
    // Closed form, computed from the double parameters (the blob holds them as floats).
    for (int k = 0; k < n; ++k) {
        // The 12 stored taps end before T = 16, so samples 12 to 15 must be zero.
        double want = k < 12 ? 0.5 * std::pow(0.7, k) : 0.0;
        if (k >= t) {
            // The sections start at k = 16 with m = 0, where the resonance gives sin(w) / sin(w) =
            // 1 and the pole 0.25, together 1.25.
            const int m = k - t;
            want += std::pow(r, m) * std::sin((m + 1) * w) / std::sin(w) + 0.25 * std::pow(p, m);
        }
        // The bound is absolute near zero and relative for large values, since rounding the
        // coefficients to float shifts the response a little.
        ASSERT_NEAR(got[std::size_t(k)], want, 2e-5 * (1.0 + std::abs(want))) << k;
    }
}

TEST(FiirHandler, ConvertsPlainFirChannelsOnThePoolAndReportsProgress)
{
    // A plain FIR source takes the conversion path: each block gets the first T taps as
    // they are and S stable sections (the design of the toolbox, tested there).
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    FakeFirSource source;
    for (int ch = 0; ch < 3; ++ch) {
        FakeChannel channel;
        channel.fir = Eigen::VectorXf(2000);
        for (int i = 0; i < 2000; ++i) {
            // Noise with a decay constant of 150 samples still has a clear tail after tap 64,
            // which gives the sections something to model.
            channel.fir[i] = g(rng) * std::exp(-float(i) / 150.0f);
        }
        source.channels.push_back(channel);
    }
    source.channels[2].fir = ramp(5, 1.0f); // no tail: taps zero-padded, sections zero
    std::vector<float> progress;
    FIIRHandler handler([&progress](float p, const juce::String&) {
        progress.push_back(p);
        return true; // asking to stop is not looked at: the conversion cannot be cancelled
    });
    juce::MemoryBlock blob;
    constexpr int t = 64, s = 8;
    ASSERT_TRUE(
        handler.createBlob(source, params({{"NbrOfFIRTaps", "64"}, {"NbrOfIIRSections", "8"}}), 48000, blob, nullptr)
            .wasOk());
    // Each block is 64 + 4 * 8 = 96 floats, so the blob has 1152 bytes.
    ASSERT_EQ(blob.getSize(), 3u * (t + 4 * s) * 4u);
    std::vector<float> values(blob.getSize() / 4);
    std::memcpy(values.data(), blob.getData(), blob.getSize());
    for (int ch = 0; ch < 2; ++ch) {
        const float* block = values.data() + ch * (t + 4 * s);
        for (int i = 0; i < t; ++i) {
            ASSERT_EQ(block[i], source.channels[std::size_t(ch)].fir[i]);
        }
        // All-zero sections would pass the finite check, so at least one coefficient must differ
        // from zero.
        int nonZero = 0;
        for (int i = t; i < t + 4 * s; ++i) {
            nonZero += block[i] != 0.0f;
            ASSERT_TRUE(std::isfinite(block[i]));
        }
        EXPECT_GT(nonZero, 0) << "channel " << ch << " got sections";
    }
    const float* last = values.data() + 2 * (t + 4 * s);
    // The five taps, then the first padded zero.
    EXPECT_EQ(std::vector<float>(last, last + 6), (std::vector<float> {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 0.0f}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
    // Equal neighbours are allowed; progress must only never step back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(FirFiirHandlers, ACallbackThatThrowsOrIsDroppedStopsNothingHalfway)
{
    // "FIR" drops its callback; the "FIIR" conversion reports to it, and when it throws the
    // exception leaves createBlob only after every job has written its block.
    int calls = 0;
    const ProgressCallback counting = [&calls](float, const juce::String&) {
        ++calls;
        return false;
    };
    FakeFirSource source;
    for (int ch = 0; ch < 4; ++ch) {
        Eigen::VectorXf fir(600);
        for (int i = 0; i < 600; ++i) {
            fir[i] = std::exp(-float(i) / 50.0f) * std::cos(0.3f * float(i + ch));
        }
        source.channels.push_back(channelWithFir(fir));
    }
    juce::MemoryBlock blob;
    // The temporary unique_ptr keeps the handler alive until the end of the full expression, after
    // wasOk has been read.
    ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology("FIR", counting))
                    ->createBlob(source, params({{"NbrOfFIRTaps", "8"}}), 48000, blob, nullptr)
                    .wasOk());
    EXPECT_EQ(calls, 0);

    // The return type is spelled out because a body that only throws would be deduced as void and
    // not fit the callback.
    FIIRHandler handler([&calls](float, const juce::String&) -> bool {
        ++calls;
        throw std::runtime_error("interrupted");
    });
    // The conversion has started when the callback throws, yet the caller's blob must keep its old
    // content.
    juce::MemoryBlock kept(kSentinel);
    EXPECT_THROW(
        handler.createBlob(source, params({{"NbrOfFIRTaps", "32"}, {"NbrOfIIRSections", "4"}}), 48000, kept, nullptr),
        std::runtime_error);
    EXPECT_EQ(calls, 1) << "not called again after it threw";
    EXPECT_EQ(kept, kSentinel);
}

TEST(FiirHandler, DumpsEachChannelUnderLegalNamesInsideTheDumpFolder)
{
    halvo::test::TempDir dir;
    // Neither folder level is created here, so the handler has to make both.
    const auto dumps = dir / "new" / "dumps";
    FakeFiirSource source;
    source.channels = {channelWithFir(ramp(3, 1.0f)), channelWithFir(ramp(2, 0.0f))};
    source.channels[0].name = "Left";
    // Used as it stands, this name would lead out of the dump folder into "new". The expected file
    // name has lost the slash and kept the dots.
    source.channels[1].name = "../evil";
    for (auto& c : source.channels) {
        // The plain FIR and the FIIR taps are set alike, because the source serves them through
        // separate calls.
        c.fiir.fir = c.fir;
        c.fiir.sections = {{0.5f, 0.0f, 1.0f, 0.0f}};
    }
    FIIRHandler handler({});
    juce::PropertySet settings;
    settings.setValue("DumpPath", juce::String(dumps.string()));
    juce::MemoryBlock blob;
    ASSERT_TRUE(
        handler.createBlob(source, params({{"NbrOfFIRTaps", "4"}, {"NbrOfIIRSections", "1"}}), 44100, blob, &settings)
            .wasOk());
    // One tap per line with a trailing comma. The three taps are written without the padding to T
    // = 4 that the blob gets.
    EXPECT_EQ(halvo::test::readFile(dumps / "Left_44100_Left.txt"), "1,\n1.25,\n1.5,\n");
    EXPECT_EQ(halvo::test::readFile(dumps / "..evil_44100_..evil.txt"), "0,\n0.25,\n");
    // Counts whatever lies beside the dump folder, where "../evil" would have landed.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "new")) {
        files += entry.path().filename() != "dumps";
    }
    EXPECT_EQ(files, 0) << "nothing outside the dump folder";
    // Only getFIR records rates, so a 44100 here shows that the taps were requested at the rate
    // given to createBlob, while the "FIR" blob asks with 0.
    EXPECT_NE(std::find(source.ratesAsked.begin(), source.ratesAsked.end(), 44100), source.ratesAsked.end());

    settings.setValue("DumpPath", "");
    // The first run left this folder behind; without removing it the last check would see the old
    // one.
    std::filesystem::remove_all(dumps);
    ASSERT_TRUE(
        handler.createBlob(source, params({{"NbrOfFIRTaps", "4"}, {"NbrOfIIRSections", "1"}}), 44100, blob, &settings)
            .wasOk());
    EXPECT_FALSE(std::filesystem::exists(dumps));
}
