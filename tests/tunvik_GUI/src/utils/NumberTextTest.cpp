/*
 * Checks that numbers are written and read with a decimal point whatever locale the process uses.
 * The formatter is compared with printf, the three parsers with tables of accepted and refused
 * texts. The last test then switches to a German locale and sends values through the target curve,
 * spectrum list, sample dump and calibration file code, where a comma would show up in the output
 * or spoil the value read back.
 */
#include "utils/NumberText.h"
#include "utils/ApplicationFolders.h"
#include "utils/DebugDump.h"
#include "utils/ParsedCalibrationFile.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/SpectrumXml.h"
#include "utils/TargetCurveFile.h"

#include "GermanLocale.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

namespace {

using halvo::numtext::formatGeneral;
using halvo::numtext::parseFloat;
using halvo::numtext::parseInt32;
using halvo::numtext::parseLeadingNumber;

// Reference for formatGeneral. snprintf takes its decimal separator from the current locale, so
// the result is comparable only under "C", which the caller checks first.
std::string printfGeneral(double v, int digits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    return buffer;
}

TEST(NumberText, FormatsLikePrintfGeneralInTheCLocale)
{
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // The fixed seed gives the same values on each run.
    std::mt19937 random(42);
    for (int i = 0; i < 20000; ++i) {
        float v = 0;
        do {
            // Random bit patterns reach tiny and huge exponents alike, which evenly spread values
            // would hardly do. Infinities and NaNs are drawn again.
            v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        } while (!std::isfinite(v));
        // Six digits is the default of %g; nine are enough to restore any float exactly.
        for (int digits : {6, 9})
            ASSERT_EQ(formatGeneral(v, digits), printfGeneral(v, digits)) << v;
    }
    EXPECT_EQ(formatGeneral(20.0092, 6), "20.0092");
    // An exponent equal to the precision switches to scientific form, while -4, as in the next
    // value, is still written out.
    EXPECT_EQ(formatGeneral(1e6, 6), "1e+06");
    EXPECT_EQ(formatGeneral(-0.000123457, 6), "-0.000123457");
    EXPECT_EQ(formatGeneral(0.0, 6), "0");
}

TEST(NumberText, ParsesWholeNumbersOnly)
{
    // The number must fill the whole text: a blank, a comma or an unfinished exponent refuses it.
    // 1e39 exceeds the float range and is refused too, not turned into infinity.
    const struct {
        const char* text;
        std::optional<float> value;
    } floats[] = {{"1.5", 1.5f}, {"-2", -2.0f}, {"+3e2", 300.0f}, {".5", 0.5f}, {"5.", 5.0f}, {"1E-3", 1e-3f},
        {"1,5", {}}, {"1.5 ", {}}, {" 1.5", {}}, {"", {}}, {"-", {}}, {".", {}}, {"1e", {}}, {"nan", {}}, {"inf", {}},
        {"1e39", {}}, {"0x10", {}}, {"true", {}}};
    for (const auto& c : floats)
        EXPECT_EQ(parseFloat(c.text), c.value) << c.text;

    // 2147483647 is the largest value; one more is refused rather than wrapped.
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } ints[] = {{"4", 4}, {"-8", -8}, {"+8", 8}, {"2147483647", 2147483647}, {"2147483648", {}}, {"2.5", {}},
        {"4 ", {}}, {"", {}}, {"+", {}}, {"1e3", {}}};
    for (const auto& c : ints)
        EXPECT_EQ(parseInt32(c.text), c.value) << c.text;

    // Here the longest numeric beginning counts and the rest is ignored. In "7e" the letter has no
    // digits after it, so the result is 7.
    const struct {
        const char* text;
        std::optional<double> value;
    } leading[] = {{"3.25]", 3.25}, {"20.5dB", 20.5}, {"-1e3x", -1000.0}, {"7e", 7.0}, {"1.e2", 100.0}, {"x1", {}},
        {"]", {}}, {"", {}}, {"-.", {}}};
    for (const auto& c : leading)
        EXPECT_EQ(parseLeadingNumber(c.text), c.value) << c.text;
    // Unlike parseFloat, this parser turns values beyond the range into infinity or 0.
    EXPECT_EQ(parseLeadingNumber("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseLeadingNumber("-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseLeadingNumber("1e-999"), 0.0);
}

TEST(NumberText, FilesUseTheDecimalPointWhateverTheLocale)
{
    halvo::test::TempDir home;
    // HOME points to the temporary folder and XDG_DATA_HOME is unset, so the dump further down is
    // written there and not into the user's data folder.
    halvo::test::ScopedEnv homeEnv("HOME", home.path().string());
    halvo::test::ScopedEnv dataEnv("XDG_DATA_HOME", std::nullopt);
    halvo::test::GermanLocale german;
    // Without a locale that uses the decimal comma the checks below would prove nothing.
    if (!german.active)
        GTEST_SKIP() << "no German locale on this system";

    EXPECT_EQ(formatGeneral(0.5, 6), "0.5");
    EXPECT_EQ(parseFloat("12.5"), 12.5f);

    halvotoolbox::targetParamS target;
    // Fractions are needed here: whole numbers would look the same in either locale.
    target.tgtBreakPoints = {{20.5f, -1.5f}, {20000.0f, 2.25f}};
    target.f_HP = 15.5f;
    target.f_LP = 20000.0f;
    target.HPorder = target.LPorder = 2;
    target.lowLimitHz = 12.5f;
    target.highLimitHz = 21000.5f;
    juce::MemoryOutputStream out;
    halvo::writeTargetCurve(out, target);
    EXPECT_NE(out.toString().indexOf("20.5 -1.5"), -1);
    EXPECT_EQ(out.toString().indexOf(","), -1);
    // A recording message box service replaces the current one, so a complaint from the parser
    // would be listed in shown instead of opening a window. The previous service is put back
    // afterwards.
    const auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    const auto previous = halvo::setMessageBoxService(boxes);
    halvotoolbox::targetParamS back;
    bool all = false;
    // With false the stream reads the buffer of out in place, so out must stay alive and
    // unchanged.
    juce::MemoryInputStream in(out.getData(), out.getDataSize(), false);
    ASSERT_TRUE(halvo::parseTargetCurve(in, back, all));
    EXPECT_EQ(back.tgtBreakPoints[0].freq, 20.5f);
    EXPECT_EQ(back.lowLimitHz, 12.5f);
    EXPECT_TRUE(boxes->shown.empty());
    halvo::setMessageBoxService(previous);

    // Both values are exact in binary, so they can be compared for equality.
    const float values[] = {0.5f, 1.25f};
    EXPECT_EQ(halvo::encodeFloatList(values, 2, false), "[0.5 1.25]");
    float decoded[2] = {};
    halvo::decodeFloatList(decoded, 2, "[0.5 1.25]", false, false);
    EXPECT_EQ(decoded[1], 1.25f);

    dumpSamplesToTextFile("locale", values, 2);
    EXPECT_EQ(getApplicationDirectory(ApplicationDirectory::Wav).getChildFile("locale.txt").loadFileAsString(),
        "0.5\r\n1.25\r\n");

    const auto calFile = home / "cal.txt";
    // The loader refuses curves of fewer than eight points, hence the filler rows; the first and
    // last rows have the fractions that matter.
    halvo::test::writeFile(calFile, "20.5 0.5\n50 0\n100 0\n500 0\n1000 0\n5000 0\n10000 0\n20000 0.25\n");
    ParsedCalibrationFile cal;
    ASSERT_EQ(cal.loadFromFile(juce::File(juce::String(calFile.string()))), 8);
    EXPECT_EQ(cal.getPoint(0), std::make_pair(20.5f, 0.5f));
}

} // namespace
