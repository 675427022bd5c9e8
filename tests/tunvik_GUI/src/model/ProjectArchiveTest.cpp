// The project archive: the file of an empty document against the element outline, and the
// round trip of a fully populated project through compressed and plain files.

#include "ArchiveTestSupport.h"
#include "ProjectSamples.h"
#include "TestSupport.h"
#include "model/HalvoDocument.h"
#include "model/ProjectLoadSave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

using namespace halvotoolbox;

namespace halvo {
namespace {

using archivetest::archiveText;
using archivetest::fixturePath;

bool sameBits(const halvotoolbox::Vector<float>& a, const halvotoolbox::Vector<float>& b)
{
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, sizeof(float) * a.size) == 0);
}

// Two missing filters are the same, one missing filter is a difference. Otherwise the FIR taps and
// the biquad sections have to match bit for bit.
bool sameFiir(const Fiir* a, const Fiir* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    float* tapsA = nullptr;
    float* tapsB = nullptr;
    const auto countA = fiir_getFir(a, &tapsA);
    // Both counts are compared before any content, because the comparisons below use the counts of
    // a to read from b as well.
    if (countA != fiir_getFir(b, &tapsB) || fiir_getNumBq(a) != fiir_getNumBq(b))
        return false;
    if (std::memcmp(tapsA, tapsB, sizeof(float) * countA) != 0)
        return false;
    for (std::uint32_t s = 0; s < fiir_getNumBq(a); ++s) {
        float* sectionA = nullptr;
        float* sectionB = nullptr;
        fiir_getBq(a, s, &sectionA);
        fiir_getBq(b, s, &sectionB);
        if (std::memcmp(sectionA, sectionB, sizeof(float) * 4) != 0)
            return false;
    }
    return true;
}

/** The saved members of two documents, compared through their accessors (floats bit for bit). */
void expectSameProject(HalvoDocument& expected, HalvoDocument& actual)
{
    EXPECT_EQ(expected.getDocumentTitle(), actual.getDocumentTitle());
    EXPECT_EQ(expected.getNumChannels(), actual.getNumChannels());
    EXPECT_EQ(expected.getPlaybackSampleRate(), actual.getPlaybackSampleRate());
    EXPECT_EQ(expected.getRecordDeviceName(), actual.getRecordDeviceName());
    EXPECT_EQ(expected.getPlaybackDeviceName(), actual.getPlaybackDeviceName());
    EXPECT_EQ(expected.getDeletedMicIds(), actual.getDeletedMicIds());
    EXPECT_EQ(expected.getFilterSampleRates(), actual.getFilterSampleRates());
    EXPECT_EQ(expected.getMicCalFile(), actual.getMicCalFile());
    EXPECT_EQ(expected.getChannelsContainerConfig(), actual.getChannelsContainerConfig());
    EXPECT_EQ(expected.getFilterCreationTime(), actual.getFilterCreationTime());
    EXPECT_EQ(expected.isGainDelayInFilter(), actual.isGainDelayInFilter());
    EXPECT_EQ(expected.getTopologyIntValue("FIIR", 96000, "NbrOfFIRTaps", -2),
        actual.getTopologyIntValue("FIIR", 96000, "NbrOfFIRTaps", -2));

    // The loop looks up the ids of one document in both, so differing id lists have to stop here.
    // An ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(expected.getMeasurementIds(), actual.getMeasurementIds());
    for (const auto id : expected.getMeasurementIds()) {
        auto a = expected.getMeasurement(id);
        auto b = actual.getMeasurement(id);
        EXPECT_EQ(a->getStimulusParameters().rampFinalAmplitude, b->getStimulusParameters().rampFinalAmplitude);
        EXPECT_TRUE(sameBits(a->waveform, b->waveform));
        for (std::uint32_t channel = 0; channel < a->getNumChannels(); ++channel) {
            auto* ca = a->getChannel(channel);
            auto* cb = b->getChannel(channel);
            // A channel may be missing, but then in both documents. Stopping on a mismatch keeps
            // the lines below from dereferencing a null cb.
            ASSERT_EQ(ca == nullptr, cb == nullptr) << "measurement " << id << " channel " << channel;
            if (ca == nullptr)
                continue;
            EXPECT_TRUE(sameBits(ca->getImpResp(), cb->getImpResp())) << id << "/" << channel;
            EXPECT_TRUE(sameBits(ca->getSpectrum(), cb->getSpectrum()));
            EXPECT_TRUE(sameBits(ca->getQVImpResp(), cb->getQVImpResp()));
            EXPECT_TRUE(sameBits(ca->getQVSpectrum(), cb->getQVSpectrum()));
            EXPECT_EQ(ca->getDelay(), cb->getDelay());
            EXPECT_EQ(ca->getGain(), cb->getGain());
        }
    }
    // The expected document must hold channel data, filters and a target for every one of its
    // channels, since a, fa and ta are used without a check.
    for (std::uint32_t channel = 0; channel < expected.getNumChannels(); ++channel) {
        auto a = expected.getChannelData(channel);
        auto b = actual.getChannelData(channel);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(sameBits(a->getAvgImpResp(), b->getAvgImpResp()));
        EXPECT_TRUE(sameBits(a->getAvgSpectrum(), b->getAvgSpectrum()));
        EXPECT_TRUE(sameBits(a->getAvgQVSpectrum(), b->getAvgQVSpectrum()));
        EXPECT_EQ(a->getGainOverride(), b->getGainOverride());

        auto fa = expected.getChannelFilters(channel);
        auto fb = actual.getChannelFilters(channel);
        EXPECT_EQ(fa->isValid(), fb->isValid());
        EXPECT_EQ(fa->getServerInputData(), fb->getServerInputData());
        // The filter getters below are dereferenced for each rate, so both sides must have the
        // same rates before the loop starts.
        ASSERT_EQ(fa->getSampleRates(), fb->getSampleRates());
        for (const auto rate : fa->getSampleRates()) {
            EXPECT_TRUE(sameBits(*fa->getMixedPhaseFir(rate), *fb->getMixedPhaseFir(rate)));
            EXPECT_TRUE(sameBits(*fa->getTimeCorrFir(rate), *fb->getTimeCorrFir(rate)));
            EXPECT_TRUE(sameBits(*fa->getMixedPhaseFiirSpectrum(rate), *fb->getMixedPhaseFiirSpectrum(rate)));
            EXPECT_TRUE(sameFiir(fa->getMixedPhaseFiir(rate), fb->getMixedPhaseFiir(rate)));
            EXPECT_TRUE(sameFiir(fa->getMinPhaseFiir(rate), fb->getMinPhaseFiir(rate)));
        }
        const auto ta = expected.findChannelTarget(channel);
        const auto tb = actual.findChannelTarget(channel);
        ASSERT_TRUE(tb.has_value());
        EXPECT_EQ(ta->tilt_per_oct, tb->tilt_per_oct);
        EXPECT_EQ(ta->type_HP, tb->type_HP);
        EXPECT_EQ(ta->tgtBreakPoints.size(), tb->tgtBreakPoints.size());
        EXPECT_EQ(expected.getChannelName(channel), actual.getChannelName(channel));
        EXPECT_EQ(expected.isNoEq(channel), actual.isNoEq(channel));
    }
    // Everything that is saved, in one comparison: the archive text of both documents.
    EXPECT_EQ(archiveText(expected), archiveText(actual));
}

// Saves an untouched document, inflates the file and compares it with a stored outline, which pins
// the element names and their order.
TEST(ProjectArchive, EmptyDocumentFileIsTheOutlineCompressed)
{
    halvo::test::TempDir dir;
    const juce::File file((dir / "empty.hprj").string());
    HalvoDocument::Ptr document(new HalvoDocument());
    ASSERT_TRUE(document->saveWithProgress(file, nullptr).wasOk());

    const std::string bytes = halvo::test::readFile(dir / "empty.hprj");
    // Guards the two index accesses below, which would be out of range on an empty or one-byte
    // file.
    ASSERT_GE(bytes.size(), 2u);
    // The two bytes 0x78 0xDA are the zlib header written for the best compression level, so they
    // show that the file is zlib data and not plain XML.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xDA);
    const std::string text = archivetest::inflateZlib(bytes);
    const std::string outline = halvo::test::readFile(fixturePath("empty_document.xml"));
    // The archive version is taken out of both texts, so the stored outline does not depend on the
    // version the library writes.
    EXPECT_EQ(archivetest::withoutArchiveVersion(text), archivetest::withoutArchiveVersion(outline));
}

// Sends one filled document through a save and two loads, and checks the modified flag along the
// way: set after filling, cleared by the save and still clear after a load.
TEST(ProjectArchive, PopulatedProjectRoundTripsThroughCompressedAndPlainFiles)
{
    halvo::test::TempDir dir;
    HalvoDocument::Ptr original(new HalvoDocument());
    archivetest::populateProject(*original);
    ASSERT_TRUE(original->isModified());

    const juce::File compressed((dir / "project.hprj").string());
    ASSERT_TRUE(original->saveWithProgress(compressed, nullptr).wasOk());
    EXPECT_FALSE(original->isModified());

    HalvoDocument::Ptr loaded(new HalvoDocument());
    const auto result = loaded->loadWithProgress(compressed, nullptr);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE(loaded->isModified());
    expectSameProject(*original, *loaded);

    // The same project as plain XML (the inflated file) loads the same.
    halvo::test::writeFile(dir / "plain.hprj", archivetest::inflateZlib(halvo::test::readFile(dir / "project.hprj")));
    HalvoDocument::Ptr fromPlain(new HalvoDocument());
    // The plain file has the same extension as the compressed one and goes through loadDocument
    // instead of loadWithProgress, so both load calls are covered.
    const auto plainResult = fromPlain->loadDocument(juce::File((dir / "plain.hprj").string()));
    ASSERT_TRUE(plainResult.wasOk()) << plainResult.getErrorMessage();
    expectSameProject(*original, *fromPlain);
}

// Pins how pointers appear in the archive text, since existing files can only be read while this
// form stays the same.
TEST(ProjectArchive, PointerElementsCarryObjectNumbersAndClassReferences)
{
    HalvoDocument::Ptr document(new HalvoDocument());
    MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(2, false));
    for (std::uint32_t channel = 0; channel < 2; ++channel)
        measurement->setChannel(channel, new ChannelMeasurement());
    document->setMeasurement(measurement, 5);
    const std::string text = archiveText(*document);
    // The first pointer element of a class carries its full description, with class number,
    // tracking level and version. The next element refers to class 11 by number and has an object
    // number of its own, _2.
    EXPECT_NE(
        text.find("<second class_id=\"11\" tracking_level=\"1\" version=\"0\" object_id=\"_1\">"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<second class_id_reference=\"11\" object_id=\"_2\">"), std::string::npos);
    EXPECT_NE(text.find("<Stimulus class_id=\"8\" tracking_level=\"0\" version=\"1\">"), std::string::npos);

    HalvoDocument::Ptr loaded(new HalvoDocument());
    // The stream reads straight from text without a copy of its own, so the string must stay alive
    // and unchanged until the load is done.
    juce::MemoryInputStream stream(text.data(), text.size(), false);
    ASSERT_TRUE(loadProjectStream(*loaded, stream, nullptr, 0, false).wasOk());
    auto back = loaded->getMeasurement(5);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->getChannel(0), nullptr);
    // Two channels stored as two objects must come back as two objects, not as one object shared
    // by both slots.
    EXPECT_NE(back->getChannel(0), back->getChannel(1));
    EXPECT_EQ(archiveText(*loaded), text);
}

TEST(ProjectArchive, ClassVersionsAndTrackingAsRegistered)
{
    HalvoDocument::Ptr document(new HalvoDocument());
    // One measurement is requested so that the measurement, its stimulus and its channel pointers
    // appear in the text to be scanned.
    auto size = archivetest::tinyProjectSize();
    size.measurements = 1;
    archivetest::populateProject(*document, size);
    const std::string text = archiveText(*document);

    // Every element with class information: "name/first child" and its version, when not 0.
    std::map<std::string, int> versions;
    std::vector<std::string> tracked;
    const std::string marker = " tracking_level=\"";
    // Finds each tag with class information by its tracking attribute, then looks back for the
    // element name and ahead for the version and the first child. A Stimulus tag with version 1
    // that is followed by a start element yields "Stimulus/start" = 1.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const auto open = text.rfind('<', at);
        const std::string name = text.substr(open + 1, text.find(' ', open) - open - 1);
        // The 9 skips the characters of version=" so that the position points at the first digit.
        const auto versionAt = text.find("version=\"", at) + 9;
        const int version = std::stoi(text.substr(versionAt, text.find('"', versionAt) - versionAt));
        // Element names repeat for different classes, as "second" and "obj" do in the table below.
        // The first child tells them apart: "second/name" and "second/tgtBreakPoints" are separate
        // entries.
        const auto child = text.find('<', text.find('>', at)) + 1;
        const std::string childName = text.substr(child, text.find_first_of("> ", child) - child);
        // The character right after the marker is the tracking level itself, and '1' marks a
        // tracked class.
        if (text[at + marker.size()] == '1')
            tracked.push_back(name);
        if (version != 0)
            versions[name + "/" + childName] = version;
    }
    // "second" appears once however many channels there are, because later elements of a known
    // class refer to it by number and carry no tracking attribute.
    EXPECT_EQ(tracked, std::vector<std::string>({"Document", "second"}));
    const std::map<std::string, int> expected {
        {"Document/title", 4}, // the document
        {"obj/valid", 2}, // channel filters
        {"second/tgtBreakPoints", 2}, // target
        {"obj/avgImpResp", 1}, // channel data
        {"second/name", 1}, // channel information
        {"obj/sr", 1}, // filters per rate
        {"Stimulus/start", 1}, // stimulus parameters
    };
    EXPECT_EQ(versions, expected);
}

TEST(ProjectArchive, DelaysThatAreNotNumbersLoadAgain)
{
    // The archive writes "nan", "inf" and "-inf" for such values. Gains and frequencies holding
    // one are refused on load (the broken-file table of the load tests); other values reopen.
    HalvoDocument::Ptr document(new HalvoDocument());
    auto* data = new ChannelData();
    // The unusual values go into the delays alone: NaN as correction and minus infinity as
    // override. The gains stay finite, since a gain that is not finite would make the load fail.
    data->setCorrection(std::numeric_limits<float>::quiet_NaN(), -3.0f);
    data->setOverride(-std::numeric_limits<float>::infinity(), 1.0f);
    document->setChannelData(data, 0);
    const std::string text = archiveText(*document);

    HalvoDocument::Ptr loaded(new HalvoDocument());
    juce::MemoryInputStream stream(text.data(), text.size(), false);
    const auto result = loadProjectStream(*loaded, stream, nullptr, 0, false);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // NaN compares unequal to itself, so it needs isnan, while infinity can be compared directly.
    EXPECT_TRUE(std::isnan(loaded->getChannelData(0)->getDelayCorrection()));
    EXPECT_EQ(loaded->getChannelData(0)->getDelayOverride(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(loaded->getChannelData(0)->getGainCorrection(), -3.0f);
    EXPECT_TRUE(loaded->getLoadMessages().isEmpty());
}

} // namespace
} // namespace halvo
