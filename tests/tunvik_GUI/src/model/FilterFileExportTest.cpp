/*
 * Builds small projects in memory, exports them with exportFilterFile and inspects the resulting
 * XML, either as text against a stored file or element by element. The helpers allocate the sample
 * blocks and filters and hand them to the document's setters. One two-channel FIIR project serves
 * most tests, which vary the topology name, the channel base, the locale and the measurement mode.
 * Date and time are passed in, so the text is the same on each run.
 */
#include "model/FilterFileExport.h"

#include "../utils/GermanLocale.h"
#include "TestSupport.h"

#include "dsptoolbox/primitives/htb_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::HalvoDocument;

// Copies the values into memory from htb_alloc. Nothing here frees the result: each caller passes
// it straight to a setter or constructor together with its length.
float* block(std::initializer_list<float> values)
{
    auto* p = static_cast<float*>(htb_alloc(values.size() * sizeof(float)));
    std::copy(values.begin(), values.end(), p);
    return p;
}

// Like block(), for a long run of one value, such as the 1000-point spectra below.
float* constantBlock(std::size_t count, float value)
{
    auto* p = static_cast<float*>(htb_alloc(count * sizeof(float)));
    std::fill(p, p + count, value);
    return p;
}

// Each section must list four values, since fiir_addBq receives only a pointer and no length. The
// taps must not be empty here, as data() could then be null. The raw pointer goes straight into a
// channel's filter set.
Fiir* makeFiir(std::vector<float> taps, std::vector<std::vector<float>> sections)
{
    Fiir* f = nullptr;
    EXPECT_TRUE(fiir_create(0, &f));
    EXPECT_TRUE(fiir_setFir(f, taps.data(), static_cast<std::uint32_t>(taps.size())));
    for (const auto& s : sections)
        EXPECT_TRUE(fiir_addBq(f, s.data()));
    return f;
}

void setChannel(HalvoDocument& doc, std::uint32_t ch, const char* name, std::uint32_t output, bool sub, float delayMs,
    float gainDb, float spectrumLevel, std::vector<halvotoolbox::targetBreakPointS> breakpoints)
{
    // This must come first: setSubwoofer changes nothing for a channel that has no information
    // entry yet.
    doc.setChannelInfo(ch, output, name);
    doc.setSubwoofer(ch, sub);
    auto* data = new halvo::ChannelData();
    data->setCorrection(delayMs, gainDb);
    data->setQVData(block({0.0f}), 1, constantBlock(1000, spectrumLevel), 1000);
    doc.setChannelData(data, ch);
    halvotoolbox::targetParamS target;
    target.tgtBreakPoints = std::move(breakpoints);
    target.lowLimitHz = 20.0f;
    target.highLimitHz = 200.0f;
    doc.setChannelTarget(ch, target);
}

/** Two channels, filter rates 48000 and 192000, FIIR filters designed at 48000 and 96000. */
HalvoDocument::Ptr twoChannelFiirProject()
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    doc->setTitle("Living Room");
    doc->setNumChannels(2);
    // A filter rate above 96000 is halved to get its design rate, so the filters stored below at
    // 96000 are the ones for 192000.
    doc->setFilterSampleRates({48000, 192000});
    // The name contains characters that XML must escape, and the tiny delay is a number that is
    // written with an exponent.
    setChannel(*doc, 0, "Front <L> & R", 2, false, 0.00001f, -3.25f, -10.0f, {{40.0f, -5.0f}, {1000.0f, 0.0f}});
    setChannel(*doc, 1, "Sub", 3, true, 2.5f, 1.5f, -6.0f, {{20.0f, 0.0f}, {120.0f, -2.0f}});

    auto front = doc->getChannelFilters(0);
    front->setMixedPhaseFiir(48000, makeFiir({0, 0, 1, 0, 0, 0, 0, 0}, {{0.5f, -0.25f, 1e-5f, 2.0f}, {1, 0, 0, 0}}));
    front->setMinPhaseFiir(48000, makeFiir({0.5f, 0, 0, 0, 0}, {}));
    // 2.5 is the largest value in this list and the one set for 96000 below. TopologiesAndModes
    // expects it as this channel's MaxFilterGaindB.
    front->setMixedPhaseFiirResponses(48000, block({0.5f, 2.5f, 1.0f}), 3, block({1.0f}), 1);
    front->setMixedPhaseFiir(96000, makeFiir({0.1f, -0.2f, 1e-5f}, {{1.0f, -0.5f, 0.25f, 0.125f}}));
    front->setMinPhaseFiir(96000, makeFiir({1.0f}, {}));
    front->setMixedPhaseFiirResponses(96000, block({-1.0f, -2.0f}), 2, block({1.0f}), 1);

    // This channel has no minimum-phase filters, and no responses at 48000, so the stored file
    // also covers a channel with gaps.
    auto sub = doc->getChannelFilters(1);
    sub->setMixedPhaseFiir(48000, makeFiir({0, 0, 0, 0.25f, 0, 0}, {}));
    sub->setMixedPhaseFiir(96000, makeFiir({2.0f}, {}));
    sub->setMixedPhaseFiirResponses(96000, block({3.75f}), 1, block({1.0f}), 1);
    return doc;
}

// Exports with a fixed date and time and gives the text, or an empty string when the export
// returns null. A base of -1 is the default used by the tests.
juce::String exportText(
    HalvoDocument& doc, const juce::String& topology = "FIIR", bool measurement = false, std::int32_t base = -1)
{
    const auto root = halvo::exportFilterFile(doc, topology, measurement, base, "07-03-2018", "14:05:09");
    return root != nullptr ? halvo::filterFileText(*root) : juce::String();
}

TEST(FilterFileExport, TwoChannelFiirProjectMatchesTheGoldenFile)
{
    const auto doc = twoChannelFiirProject();
    const juce::String text = exportText(*doc);
    // Any change in the output's layout, attribute order or number format shows up here, and the
    // stored file then has to be updated with it.
    const std::string golden
        = halvo::test::readFile(HALVO_SOURCE_DIR "/tests/tunvik_GUI/src/model/golden/FilterFileExport_fiir_2ch.filter");
    EXPECT_EQ(text.toStdString(), golden);

    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "out.filter", text.toStdString());
    // A separate parser confirms that the text is well-formed XML. The test needs xmllint at this
    // path.
    EXPECT_EQ(halvo::test::runProcess({"/usr/bin/xmllint", "--noout", (dir / "out.filter").string()}).exitCode, 0);
    EXPECT_EQ(doc->getAllChannelFilters().size(), 2u); // the export added nothing
}

TEST(FilterFileExport, NumbersUseTheDecimalPointInAGermanLocale)
{
    const auto doc = twoChannelFiirProject();
    // Taken before the locale object exists, as the reference for the second export.
    const juce::String inC = exportText(*doc);
    halvo::test::GermanLocale german;
    // Without the locale installed, the comparison would pass without testing anything, so the
    // test is skipped instead.
    if (!german.active)
        GTEST_SKIP() << "no German locale on this system";
    EXPECT_EQ(exportText(*doc), inC);
    // A blank follows each number, including the last, so an empty list is just the two brackets.
    // Nine significant digits are enough to restore a float exactly.
    EXPECT_EQ(halvo::formatNumberList(std::vector<float> {0.5f, -0.25f, 0.00001f}.data(), 3),
        "[0.5 -0.25 9.99999975e-06 ]"); // the float nearest 0.00001
    EXPECT_EQ(halvo::formatNumberList(nullptr, 0), "[]");
}

TEST(FilterFileExport, ChannelNumbersCountFromTheOutputs)
{
    // With base -1 the number is the output plus 1, so output 2 gives 3. With another base the
    // first three outputs are counted from the smallest: output 5 with base 10 gives 5 - 2 + 10 +
    // 1 = 14. Outputs 700 and 701 with base 0 are expected as 35 and 36, which is each output less
    // 665.
    const struct {
        std::vector<std::uint32_t> outputs;
        std::int32_t base;
        std::vector<int> numbers;
    } cases[] = {
        {{2, 3, 5}, -1, {3, 4, 6}},
        {{2, 3, 5}, 0, {1, 2, 4}},
        {{2, 3, 5}, 10, {11, 12, 14}},
        {{700, 701}, 0, {35, 36}},
    };
    for (const auto& c : cases) {
        HalvoDocument::Ptr doc = new HalvoDocument();
        doc->setNumChannels(static_cast<std::uint32_t>(c.outputs.size()));
        for (std::uint32_t i = 0; i < c.outputs.size(); ++i) {
            doc->setChannelInfo(i, c.outputs[i], "ch");
            // Called for its side effect: it creates the channel's filter set, and a channel
            // without one gets no element in the file.
            doc->getChannelFilters(i);
        }
        const auto root = halvo::exportFilterFile(*doc, "FIIR", false, c.base, "d", "t");
        const auto* tunvik = root->getChildByName("Tunvik");
        ASSERT_EQ(tunvik->getNumChildElements(), static_cast<int>(c.numbers.size()));
        for (int i = 0; i < tunvik->getNumChildElements(); ++i)
            EXPECT_EQ(tunvik->getChildElement(i)->getIntAttribute("Number"), c.numbers[static_cast<std::size_t>(i)])
                << c.base << " " << i;
    }
}

TEST(FilterFileExport, TopologiesAndModes)
{
    const auto doc = twoChannelFiirProject();
    doc->setNumChannels(4); // channels 2 and 3 have no filters: counted, not written
    // The empty date makes the export fill in the current one, checked below by its form only. The
    // project has no FIR filters, so the sets are written with zero taps.
    auto root = halvo::exportFilterFile(*doc, "FIR", false, -1, "", "");
    const auto* tunvik = root->getChildByName("Tunvik");
    EXPECT_EQ(tunvik->getIntAttribute("ChannelCount"), 4);
    EXPECT_EQ(tunvik->getNumChildElements(), 2);
    const juce::String today = tunvik->getStringAttribute("CreationDate"); // dd-mm-yyyy of now
    EXPECT_EQ(today.length(), 10);
    EXPECT_TRUE(today.containsOnly("0123456789-"));
    const auto* ch0 = tunvik->getChildElement(0);
    ASSERT_EQ(ch0->getNumChildElements(), 4); // two sets per matched rate
    // The second set is the minimum-phase one of the first rate.
    const auto* set = ch0->getChildElement(1);
    EXPECT_EQ(set->getStringAttribute("Topology"), "FIR");
    EXPECT_EQ(set->getStringAttribute("MinPhase"), "1");
    EXPECT_EQ(set->getChildByName("FIR")->getStringAttribute("NbrOfTaps"), "0");
    EXPECT_EQ(set->getChildByName("FIR")->getChildByName("taps")->getAllSubText(), "[]");

    // The topology name is compared with regard to case, so "fiir" yields no coefficient sets,
    // although the gain attribute is still written. The empty time stays empty because a date is
    // given.
    root = halvo::exportFilterFile(*doc, "fiir", false, -1, "d", "");
    ch0 = root->getChildByName("Tunvik")->getChildElement(0);
    EXPECT_EQ(ch0->getNumChildElements(), 0);
    EXPECT_EQ(ch0->getStringAttribute("MaxFilterGaindB"), "2.5");
    EXPECT_EQ(root->getChildByName("Tunvik")->getStringAttribute("CreationTime"), "");

    // Gain and delay are now part of the filter, so the attributes read 0 instead of -3.25 and
    // 0.00001.
    doc->setGainDelayInFilter(true);
    root = halvo::exportFilterFile(*doc, "FIIR", false, -1, "d", "t");
    EXPECT_EQ(root->getChildByName("Tunvik")->getChildElement(0)->getStringAttribute("GaindB"), "0");
    EXPECT_EQ(root->getChildByName("Tunvik")->getChildElement(0)->getStringAttribute("Delayms"), "0");

    // Measurement mode needs measurement 0.
    EXPECT_EQ(halvo::exportFilterFile(*doc, "FIIR", true, -1, "d", "t"), nullptr);
    halvo::MultiChannelMeasurement::Ptr m = new halvo::MultiChannelMeasurement();
    // Three samples at 44100, which the export has to return below as the taps and Fs.
    m->setChannel(0, new halvo::ChannelMeasurement(block({0.5f, -1.0f, 2.0f}), 3, 0, 1.0f, block({0.0f}), 1, 44100));
    doc->setMeasurement(m, 0);
    root = halvo::exportFilterFile(*doc, "FIIR", true, -1, "d", "t");
    ASSERT_NE(root, nullptr);
    const auto* binary = root->getChildByName("Tunvik")->getChildElement(0)->getChildByName("Coefficients");
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->getStringAttribute("Fs"), "44100");
    EXPECT_FALSE(binary->hasAttribute("MinPhase"));
    const auto* fir = binary->getChildByName("FIR");
    EXPECT_EQ(fir->getStringAttribute("isBinaryData"), "1");
    const juce::String taps = fir->getChildByName("taps")->getAllSubText();
    // Three floats are 12 bytes, and base 64 turns every 3 bytes into 4 characters, giving 16.
    // This is the plain base-64 form, without the leading size that FiirText uses.
    EXPECT_EQ(taps.length(), 16);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE(juce::Base64::convertFromBase64(decoded, taps));
    ASSERT_EQ(decoded.getDataSize(), 12u);
    float back[3];
    std::memcpy(back, decoded.getData(), 12);
    EXPECT_EQ(back[2], 2.0f);
    EXPECT_FALSE(root->getChildByName("Tunvik")->getChildElement(0)->hasAttribute("MaxFilterGaindB"));

    // A document without channels still exports a complete frame, with a count of 0 and no channel
    // elements.
    HalvoDocument::Ptr empty = new HalvoDocument();
    root = halvo::exportFilterFile(*empty, "FIIR", false, -1, "d", "t");
    EXPECT_EQ(root->getChildByName("Tunvik")->getIntAttribute("ChannelCount"), 0);
    EXPECT_EQ(root->getChildByName("Tunvik")->getNumChildElements(), 0);
}

} // namespace
