/*
 * Reads filter file text into a FilterSetsImpl through the FIIR parser and checks what the set
 * then answers: metadata, coefficients and responses per sample rate. Tests start from a small XML
 * fixture, alter it by text replacement where they need another case, and parse it with readSet.
 * Responses come from getFIR, one second long at the rate asked for; they are compared with a
 * Python reference, with a direct call of the resampler, or with values worked out by hand. The
 * last test goes the other way round: it builds a project, exports it as file text and reads that
 * text back.
 */
#include "FilterTestSupport.h"

#include "halvoio_api/FilterSetsImpl.h"

#include "halvoio.pb.h"

#include "dsptoolbox/lib2/resample.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/runtime/fiir.h"
#include "model/FilterFileExport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using namespace halvo::halvoio;
using namespace halvo::halvoio::test;
namespace fiir = halvo::parser::FIIR;

std::unique_ptr<FilterSetsImpl> readSet(
    const std::string& text, bool minPhase = false, juce::PropertySet* settings = nullptr, int expected = 0)
{
    // The settings pointer is handed on raw, so a caller that passes one declares its PropertySet
    // before the set and thereby keeps it alive longer.
    auto set = std::make_unique<FilterSetsImpl>(minPhase, "", "", settings);
    // A differing parse result is reported without ending the test, and the set is returned
    // whatever the parser made of the text.
    EXPECT_EQ(fiir::parse(text.c_str(), set.get(), "Halvo"), expected);
    return set;
}

/** A 48 kHz and a 96 kHz FIIR set for the first channel and a FIR set at 48 kHz for the second. */
std::string twoRateFixture()
{
    // The text starts inside a channel and ends with the closing tag it replaces, so the XML stays
    // well formed. The tests count on the second channel staying without a 96 kHz set.
    const std::string at96 = R"(<Coefficients Topology="FIIR" Fs="96000" MinPhase="0">
        <Extra>SubSampled=2;</Extra>
        <FIR NbrOfTaps="2"><taps>[2 1 ]</taps></FIR>
        <IIR NbrOfSections="0"/>
      </Coefficients>
      <Coefficients Topology="FIIR" Fs="48000" MinPhase="1">
        <Extra>Gain=1.0;Delay=96</Extra>
        <FIR NbrOfTaps="1"><taps>[0.75 ]</taps></FIR>
        <IIR NbrOfSections="0"/>
      </Coefficients>
    </Channel>)";
    return replaced(twoChannelFixture(), "</Channel>", at96);
}

std::vector<float> toVector(const Eigen::VectorXf& v)
{
    return std::vector<float>(v.data(), v.data() + v.size());
}

TEST(FilterSets, FiltersAnswerTheDeviceInterface)
{
    auto set = readSet(twoRateFixture());
    EXPECT_STREQ(set->getName(), "Room");
    EXPECT_STREQ(set->getTechnology(), "Tunvik");
    ASSERT_EQ(set->getNumFilters(), 2u);
    tunvik_io::Filter* filter = nullptr;
    // A null output pointer is accepted, so a caller can ask merely whether an index exists.
    EXPECT_TRUE(set->getFilter(1, nullptr));
    EXPECT_FALSE(set->getFilter(2, &filter));
    ASSERT_TRUE(set->getFilter(0, &filter));
    EXPECT_STREQ(filter->getName(), "Left");
    EXPECT_STREQ(filter->getDescription(), "");
    EXPECT_EQ(filter->getChannelIndex(), 2u); // Number 3
    EXPECT_EQ(filter->getGain(), -1.5f);
    EXPECT_EQ(filter->getDelay(), 0.25f);
    EXPECT_EQ(filter->reservedOp4(), tunvik_io::Result_kNotImplemented);
    EXPECT_EQ(filter->reservedOp8(), tunvik_io::Result_kNotImplemented);
    const auto* left = set->getFilterAt(0);
    EXPECT_EQ(left->getMaxGain(), 6.0f);
    EXPECT_EQ(left->getXoverFreq(), 80.0f);
    EXPECT_EQ(set->getFilterAt(1)->getSubwoofer(), 1);
    // Latency is in milliseconds: 480 samples / 48000 Hz = 0.010 s, hence 10. The 96 kHz set has
    // no Delay entry and so must not reset the value.
    EXPECT_FLOAT_EQ(left->getLatency(), 10.0f); // Delay=480 at 48 kHz; the later 96 kHz set keeps it
    // Index 7 is past the two filters and yields 0 rather than an error.
    EXPECT_EQ(set->getMaxGain(7), 0.0);

    // Only the set's phase kind is kept.
    std::vector<std::string> kept;
    left->forEachCoefficientSet([&](std::uint32_t rate, bool minPhase, const CoefficientSet& s) {
        kept.push_back(std::to_string(rate) + (minPhase ? " min " : " mixed ") + std::to_string(s.taps.size()));
    });
    // The 48 kHz minimum phase set with its single tap must be missing here; if it had replaced
    // the mixed one, the first entry would show 1 tap instead of 3.
    EXPECT_EQ(kept, (std::vector<std::string> {"48000 mixed 3", "96000 mixed 2"}));
    auto minimum = readSet(twoRateFixture(), true);
    EXPECT_FLOAT_EQ(minimum->getFilterAt(0)->getLatency(), 2.0f); // Delay=96 at 48 kHz
    EXPECT_EQ(minimum->getFIR(48000, 1).size(), 0); // the second channel has mixed phase only

    int visited = 0;
    // The callback decides whether the walk goes on: 1 < 2 continues after the first filter, 2 < 2
    // is false at the second, and forEachFilter returns that refusal.
    EXPECT_FALSE(set->forEachFilter([&](std::uint32_t, const FilterImpl&) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

TEST(FilterSets, AnnouncementCarriesNameTechnologyAndFilterCount)
{
    auto set = readSet(twoRateFixture());
    ::halvoio::Filter message;
    // Set before the fill, so that an overwrite by fillFilterMessage would show below.
    message.set_totalnoofbytes(1234);
    set->fillFilterMessage(message);
    EXPECT_EQ(message.name(), "Room");
    EXPECT_EQ(message.technology(), "Tunvik");
    EXPECT_EQ(message.noofchannels(), 2u);
    // The blob size is the download's to set; filling the set's fields leaves it alone.
    EXPECT_EQ(message.totalnoofbytes(), 1234u);
    EXPECT_TRUE(message.IsInitialized());
}

TEST(FilterSets, ExtraDelayEntries)
{
    // Entries are separated by semicolons, the key matches in any case, and entries with other
    // keys are passed over.
    EXPECT_EQ(extraDelayEntry("Gain=0.5;delay=480"), 480.0f);
    EXPECT_EQ(extraDelayEntry("Delay=1=2;DELAY=7;"), 7.0f); // an entry of three parts is skipped
    EXPECT_FALSE(extraDelayEntry("SubSampled=2;"));
    EXPECT_FALSE(extraDelayEntry(""));
}

TEST(FilterSets, DesignRateResponseMatchesScipyModel)
{
    auto set = readSet(twoChannelFixture());
    const auto& response = set->getFIR(48000, 0);
    ASSERT_EQ(response.size(), 48000);
    halvo::test::TempDir dir;
    // These literals repeat the first channel's taps and its one section from the fixture, so a
    // change there has to be made here too.
    halvo::test::writeFloats(dir / "taps.f32", {0.5f, 0.25f, -0.125f});
    halvo::test::writeFloats(dir / "sections.f32", {-0.5f, 0.25f, 0.100000001f, 0.0500000007f});
    halvo::test::runPython("filterset_reference.py",
        {"fiir", (dir / "taps.f32").string(), (dir / "sections.f32").string(), "48000", (dir / "ref.f32").string()});
    const auto reference = halvo::test::readFloats(dir / "ref.f32");
    ASSERT_EQ(reference.size(), 48000u);
    float worst = 0.0f;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(response[static_cast<Eigen::Index>(i)] - reference[i]));
    // The bound is absolute because the two implementations may round differently along the
    // recursive part; exact equality is asked only of the channel without sections below.
    EXPECT_LT(worst, 1e-5f);
    // The FIR-only channel is its taps followed by zeros.
    const auto& sub = set->getFIR(48000, 1);
    EXPECT_EQ(sub[0], 1.0f);
    EXPECT_EQ(sub[1], 0.5f);
    // 48000 samples less the 2 taps leaves 47998 that must be exactly zero.
    EXPECT_EQ(sub.tail(47998).cwiseAbs().maxCoeff(), 0.0f);
}

TEST(FilterSets, OtherRatesResampleFromTheNextDesignRateAbove)
{
    // The response starts after a bulk delay, as designed filters do, so that neither resampler
    // loses the ringing ahead of its onset at the start of the buffer.
    std::string delayed = replaced(twoRateFixture(), "NbrOfTaps=\"3\"", "NbrOfTaps=\"43\"");
    std::string zeros;
    for (int i = 0; i < 40; ++i)
        zeros += "0 ";
    // The 40 zeros and the 3 original taps make the 43 that NbrOfTaps now announces, and the onset
    // moves to sample 40.
    delayed = replaced(delayed, "[0.5 0.25 -0.125 ]", "[" + zeros + "0.5 0.25 -0.125 ]");
    auto set = readSet(delayed);
    // Held as a copy, because it is needed again for the 32 kHz expectation after the set has been
    // asked for other rates.
    const Eigen::VectorXf at48 = set->getFIR(48000, 0);
    const auto& at44 = set->getFIR(44100, 0);
    ASSERT_EQ(at44.size(), 44100);

    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "h48.f32", toVector(at48));
    halvo::test::writeFloats(dir / "h44.f32", toVector(at44));
    const auto out = halvo::test::runPython(
        "filterset_reference.py", {"resample", (dir / "h48.f32").string(), (dir / "h44.f32").string()});
    std::istringstream figures(out.out);
    std::string dcLabel, dbLabel;
    // Both start above their limits, so if the script prints nothing the reads leave them at 1.0
    // and the checks fail.
    double dc = 1.0, maxDb = 1.0;
    figures >> dcLabel >> dc >> dbLabel >> maxDb;
    EXPECT_LT(std::abs(dc), 1e-3) << out.out;
    EXPECT_LT(maxDb, 0.05) << out.out;

    // 32 kHz comes from the 48 kHz design, not from the cached 44.1 kHz response.
    const Eigen::VectorXf expected32
        = halvotoolbox::lib2::resampleSignal(at48, 32000.0 / 48000.0, kResampleQuality) * (48000.0f / 32000.0f);
    EXPECT_EQ(toVector(set->getFIR(32000, 0)), toVector(expected32));
    // The FIR-only channel has no 96 kHz set, so 64 kHz finds nothing for it.
    EXPECT_EQ(set->getFIR(64000, 1).size(), 0);
    // The first channel does have a 96 kHz set, the next design rate above 64 kHz.
    EXPECT_EQ(set->getFIR(64000, 0).size(), 64000);
    // Above every design rate: empty (and a warning in the log).
    EXPECT_EQ(set->getFIR(192000, 0).size(), 0);
}

TEST(FilterSets, PulseSettingReplacesDesignRateResponses)
{
    juce::PropertySet settings;
    settings.setValue(kHalvoPulseKey, 100);
    auto set = readSet(twoRateFixture(), false, &settings);
    const auto& pulse = set->getFIR(48000, 0);
    ASSERT_EQ(pulse.size(), 48000);
    EXPECT_EQ(pulse[100], 1.0f);
    // With sample 100 equal to 1, an absolute sum of 1 means that every other sample is zero.
    EXPECT_EQ(pulse.cwiseAbs().sum(), 1.0f);
    EXPECT_NE(set->getFIR(44100, 0).cwiseAbs().sum(), 1.0f); // resampled rates carry the real response

    settings.setValue(kHalvoPulseKey, 48000); // at the length: no pulse
    // A new set is read for the changed setting, so that no response worked out under the old
    // value takes part. The last valid position is 47999; at 48000 the response keeps its length
    // but is all zero.
    auto past = readSet(twoRateFixture(), false, &settings);
    EXPECT_EQ(past->getFIR(48000, 0).size(), 48000);
    EXPECT_EQ(past->getFIR(48000, 0).cwiseAbs().sum(), 0.0f);
}

TEST(FilterSets, FiltersOfTheSameOutputKeepTheirOwnResponses)
{
    // Both channels now name the same output, so responses must be kept by the filter's position
    // in the set. Kept by channel index, the second request would return the first filter's 0.5.
    const auto text = replaced(twoChannelFixture(), "Number=\"4\"", "Number=\"3\"");
    auto set = readSet(text);
    EXPECT_EQ(set->getFilterAt(0)->getChannelIndex(), set->getFilterAt(1)->getChannelIndex());
    EXPECT_EQ(set->getFIR(48000, 0)[0], 0.5f);
    EXPECT_EQ(set->getFIR(48000, 1)[0], 1.0f);
}

// --- A project exported by the project's own writer reads back unchanged.

float* block(const std::vector<float>& values)
{
    // The memory comes from the toolbox's own allocator and is not freed in this test; the caller
    // passes it straight to setMixedPhaseFir.
    auto* p = static_cast<float*>(halvotoolbox::htb_alloc(values.size() * sizeof(float)));
    std::copy(values.begin(), values.end(), p);
    return p;
}

TEST(FilterSets, ExportedProjectReadsBack)
{
    using halvo::HalvoDocument;
    // The fixed seed gives the same coefficients on each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    auto randomTaps = [&](std::size_t n) {
        std::vector<float> taps(n);
        for (auto& t : taps)
            t = normal(random);
        return taps;
    };
    const std::vector<std::uint32_t> rates = {48000, 96000};
    HalvoDocument::Ptr doc = new HalvoDocument();
    doc->setTitle("Eight");
    doc->setNumChannels(8);
    doc->setFilterSampleRates(rates);
    std::map<std::pair<int, std::uint32_t>, std::vector<float>> firTaps, fiirTaps;
    std::map<std::pair<int, std::uint32_t>, std::vector<float>> fiirSections;
    for (int ch = 0; ch < 8; ++ch) {
        // Outputs start at 2, so a channel's output never equals its position and a mix-up of the
        // two shows. Channel 3's name holds characters that XML must escape, which tests both
        // writer and parser.
        doc->setChannelInfo(static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(ch + 2),
            "Speaker " + juce::String(ch) + (ch == 3 ? " <&>" : ""));
        auto* data = new halvo::ChannelData();
        // Delay comes first, then gain: channel 3 gets 0.75 and -1.5, which getDelay and getGain
        // must return after the round trip.
        data->setCorrection(0.25f * static_cast<float>(ch), -0.5f * static_cast<float>(ch));
        doc->setChannelData(data, static_cast<std::uint32_t>(ch));
        auto filters = doc->getChannelFilters(static_cast<std::uint32_t>(ch));
        for (const auto rate : rates) {
            const auto key = std::make_pair(ch, rate);
            // Lengths run from 64 to 71, so taps landing on the wrong channel differ in size as
            // well as in value.
            firTaps[key] = randomTaps(64 + static_cast<std::size_t>(ch));
            filters->setMixedPhaseFir(rate, block(firTaps[key]), static_cast<std::int32_t>(firTaps[key].size()));
            fiirTaps[key] = randomTaps(16);
            halvotoolbox::Fiir* f = nullptr;
            ASSERT_TRUE(halvotoolbox::fiir_create(0, &f));
            ASSERT_TRUE(halvotoolbox::fiir_setFir(f, fiirTaps[key].data(), 16));
            // Eight values make two sections of four coefficients, added in order by the two
            // fiir_addBq calls.
            fiirSections[key] = randomTaps(8);
            ASSERT_TRUE(halvotoolbox::fiir_addBq(f, fiirSections[key].data()));
            ASSERT_TRUE(halvotoolbox::fiir_addBq(f, fiirSections[key].data() + 4));
            filters->setMixedPhaseFiir(rate, f);
        }
    }
    for (const char* topology : {"FIR", "FIIR"}) {
        SCOPED_TRACE(topology);
        // Each topology is exported from the same project, so the FIR pass must yield the FIR taps
        // and the FIIR pass the separate 16-tap set.
        const auto root = halvo::exportFilterFile(*doc, topology, false, -1, "01-02-2026", "10:00:00");
        ASSERT_NE(root, nullptr);
        auto set = readSet(halvo::filterFileText(*root).toStdString());
        EXPECT_STREQ(set->getName(), "Eight");
        ASSERT_EQ(set->getNumFilters(), 8u);
        const bool isFiir = std::string(topology) == "FIIR";
        for (std::uint32_t ch = 0; ch < 8; ++ch) {
            auto* filter = set->getFilterAt(ch);
            EXPECT_EQ(set->getChannelName(ch), doc->getChannelName(ch));
            EXPECT_EQ(filter->getChannelIndex(), ch + 2);
            EXPECT_EQ(filter->getGain(), -0.5f * static_cast<float>(ch));
            EXPECT_EQ(filter->getDelay(), 0.25f * static_cast<float>(ch));
            for (const auto rate : rates) {
                const auto key = std::make_pair(static_cast<int>(ch), rate);
                const auto* coefficients = filter->findCoefficients({rate, false});
                ASSERT_NE(coefficients, nullptr);
                // Compared exactly: the file text has to carry enough decimal digits for each
                // float to come back as the same value.
                EXPECT_EQ(coefficients->taps, isFiir ? fiirTaps[key] : firTaps[key]);
                if (isFiir) {
                    ASSERT_EQ(coefficients->sections.size(), 2u);
                    EXPECT_TRUE(std::equal(
                        fiirSections[key].begin(), fiirSections[key].end(), coefficients->sections[0].begin()));
                }
            }
        }
    }
}

} // namespace
