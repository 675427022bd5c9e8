// Files written by older versions of the program (hand-written from the element outline):
// archive version 13, older class versions, and what their loads give the members the file
// does not hold.

#include "ArchiveTestSupport.h"
#include "TestSupport.h"
#include "model/HalvoDocument.h"
#include "model/ProjectLoadSave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace halvotoolbox;

namespace halvo {
namespace {

HalvoDocument::Ptr loadFixture(const std::string& name)
{
    HalvoDocument::Ptr document(new HalvoDocument());
    const auto result = document->loadWithProgress(juce::File(archivetest::fixturePath(name).string()), nullptr);
    EXPECT_TRUE(result.wasOk()) << name << ": " << result.getErrorMessage();
    return document;
}

TEST(ProjectOlderVersions, DocumentVersionZeroGetsTheDefaultsOfEveryLaterElement)
{
    const auto document = loadFixture("project_v0.xml");
    EXPECT_EQ(document->getDocumentTitle(), "Old project");
    EXPECT_EQ(document->getFilterSampleRates(), std::vector<std::uint32_t>({48000}));
    EXPECT_EQ(document->getRoomType(), 2);
    // No topology in version 0: the default one; no channel-strip state, dates or gain/delay flag.
    EXPECT_EQ(document->getTopologyIntValue("FIIR", 48000, "NbrOfFIRTaps", -2), 1000);
    EXPECT_EQ(document->getTopologyIntValue("FIIR", 44100, "NbrOfIIRSections", -2), 30);
    EXPECT_EQ(document->getChannelsContainerConfig(), ChannelsContainerConfig());
    EXPECT_TRUE(document->getFilterCreationDate().isEmpty());
    EXPECT_FALSE(document->isGainDelayInFilter());

    // Stimulus version 0: no ramp; channel measurement read through its pointer.
    const auto measurement = document->getMeasurement(1);
    ASSERT_NE(measurement, nullptr);
    EXPECT_TRUE(measurement->isAsync());
    EXPECT_EQ(measurement->getStimulusParameters().length, 131072u);
    EXPECT_EQ(measurement->getStimulusParameters().rampEndFreq, 0.0);
    auto* channel = measurement->getChannel(0);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->getImpResp().size, 1);
    EXPECT_EQ(channel->getImpResp()[0], 1.5f);
    EXPECT_EQ(channel->getDelay(), -3);

    // Channel data version 0: no overrides.
    const auto data = document->getChannelData(0);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->getAvgImpResp().size, 2);
    EXPECT_EQ(data->getAvgImpResp()[1], -2.0f);
    EXPECT_EQ(data->getGainCorrection(), 1.5f);
    EXPECT_EQ(data->getGainOverride(), 0.0f);

    // Channel filters version 1: not valid, no server input; filters per rate version 0: no FIIR.
    const auto filters = document->getChannelFilters(0);
    EXPECT_FALSE(filters->isValid());
    EXPECT_FALSE(filters->getServerInputData().isValid);
    ASSERT_NE(filters->getMixedPhaseFir(48000), nullptr);
    EXPECT_EQ(filters->getMixedPhaseFir(48000)->size, 3);
    EXPECT_EQ(filters->getMixedPhaseFiir(48000), nullptr);

    // Target version 0: tilt -0.5 dB/octave and the four modes 0.
    const auto target = document->findChannelTarget(0);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->tilt_per_oct, -0.5f);
    EXPECT_EQ(target->specEndMode, 0);
    EXPECT_EQ(target->HPorder, 4);
    ASSERT_EQ(target->tgtBreakPoints.size(), 1u);
    EXPECT_EQ(target->tgtBreakPoints[0].freq, 500.0f);

    // Channel information version 0: no "no EQ" flag; texts are unescaped.
    EXPECT_EQ(document->getChannelName(0), "Left & front");
    EXPECT_EQ(document->getChannelOutput(0), 3);
    EXPECT_FALSE(document->isNoEq(0));
    EXPECT_EQ(document->getMicCalFile().getFullPathName(), "/home/user/mic.txt");
}

TEST(ProjectOlderVersions, TargetVersionOneResetsTiltAndModesAndLaterDocumentVersionsKeepWhatTheyHave)
{
    HalvoDocument::Ptr document(new HalvoDocument());
    document->setGainDelayInFilter(true); // not in a version 3 file: must stay as it was
    const auto result = document->loadWithProgress(
        juce::File(archivetest::fixturePath("project_v3_target_v1.xml").string()), nullptr);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_TRUE(document->isGainDelayInFilter());
    EXPECT_EQ(document->getFilterCreationTime(), "10:11:12");
    // The document's own export carries the stamp that came with the file, not the current time.
    const auto filterFile = document->exportFilterFile("FIIR", false, -1);
    ASSERT_NE(filterFile, nullptr);
    EXPECT_EQ(filterFile->getChildByName("Tunvik")->getStringAttribute("CreationDate"), "01-02-2020");
    EXPECT_EQ(filterFile->getChildByName("Tunvik")->getStringAttribute("CreationTime"), "10:11:12");

    const auto target = document->findChannelTarget(0);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->tilt_per_oct, -0.5f);
    EXPECT_EQ(target->specStartMode, 0);
    EXPECT_EQ(target->specEndMode, 0);
    EXPECT_EQ(target->type_LP, 0);
    EXPECT_EQ(target->type_HP, 0);
    EXPECT_EQ(target->f_LP, 16000.0f);

    // The topology of the file, without the default one; a key repeated in another case takes the later value.
    EXPECT_FALSE(document->hasTopology("FIIR"));
    EXPECT_EQ(document->getTopologyIntValue("FIR", 44100, "NbrOfFIRTaps", -2), 2048);
    EXPECT_FALSE(document->getChannelFilters(0)->isValid());
    const auto strip = document->getChannelsContainerConfig();
    EXPECT_TRUE(strip.filterConfig.ZOOMED);
    ASSERT_EQ(strip.filterConfig.zoomHistory.size(), 1u);
    EXPECT_EQ(strip.filterConfig.zoomHistory[0].minY, -30.0f);
    EXPECT_EQ(strip.groups.at(1), std::vector<std::uint32_t>({0}));
}

/** The archive text of a document with one target of the current version, its tilt written as tilt. */
std::string targetProject(const std::string& tilt)
{
    HalvoDocument::Ptr document(new HalvoDocument());
    halvotoolbox::targetParamS target;
    target.tilt_per_oct = 0.25f;
    target.specStartMode = 2;
    document->setChannelTarget(0, target);
    const std::string text = archivetest::archiveText(*document);
    return std::regex_replace(
        text, std::regex("<tilt_per_oct>[^<]*</tilt_per_oct>"), "<tilt_per_oct>" + tilt + "</tilt_per_oct>");
}

TEST(ProjectOlderVersions, TiltTextsAreReadAsNumbersAndMustBeFinite)
{
    struct Case {
        const char* text;
        float expected; // when it loads
        const char* error; // the load error, empty when it loads
    };
    const Case cases[] = {
        {"2.500000000e-01", 0.25f, ""},
        {"-1.5", -1.5f, ""},
        {"+3", 3.0f, ""},
        // Read as numbers, but a tilt the target design cannot use refuses the file.
        {"nan", 0, "Load error : 'tilt_per_oct' is nan, not a finite number"},
        {"NaN(123)", 0, "Load error : 'tilt_per_oct' is nan, not a finite number"},
        {"-INF", 0, "Load error : 'tilt_per_oct' is -inf, not a finite number"},
        {"Infinity", 0, "Load error : 'tilt_per_oct' is inf, not a finite number"},
        {"1.5x", 0, "Load error : input stream error"},
        {"1e", 0, "Load error : input stream error"},
        {"2E+", 0, "Load error : input stream error"},
        {"-", 0, "Load error : input stream error"},
        {"", 0, "Load error : input stream error"},
    };
    for (const auto& c : cases) {
        const std::string text = targetProject(c.text);
        HalvoDocument::Ptr document(new HalvoDocument());
        juce::MemoryInputStream stream(text.data(), text.size(), false);
        const auto result = loadProjectStream(*document, stream, nullptr, 0, false);
        if (*c.error != '\0') {
            EXPECT_TRUE(result.getErrorMessage().startsWith(c.error)) << c.text << ": " << result.getErrorMessage();
            continue;
        }
        ASSERT_TRUE(result.wasOk()) << c.text << ": " << result.getErrorMessage();
        EXPECT_EQ(document->findChannelTarget(0)->tilt_per_oct, c.expected) << c.text;
        EXPECT_EQ(document->findChannelTarget(0)->specStartMode, 2) << "version 2 keeps the modes";
    }
}

} // namespace
} // namespace halvo
