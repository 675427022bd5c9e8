/*
 * Checks the settings store: where its files lie, how stored text converts to numbers and truth
 * values, which file answers a key, and how damaged or awkward content is handled. Tests write
 * through the user settings of a singleton and often delete it, so that the next access has to
 * read the file again and cannot answer from memory. A temporary home keeps both settings files
 * away from the real ones. One test also starts this same executable as a child process to show
 * that values pass from one process to another.
 */
#include "utils/Settings.h"

#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>

using SettingsManager::Props;

namespace {

// Asks the singleton afresh on each call, because tests delete it midway. Do not keep the returned
// reference across deleteInstance(). The first call after a deletion opens the store again, so
// files a test prepares must exist before it.
SettingsManager::SettingsFile& userSettings()
{
    return *Props::getInstance()->getUserSettings();
}

class SettingsTest : public ::testing::Test {
protected:
    // Each test starts with a store that has not opened any file yet.
    void SetUp() override { utility::Singleton<Props>::deleteInstance(); }
    // The fixture's members outlive this call, so the store is closed while the temporary home is
    // still there.
    void TearDown() override { utility::Singleton<Props>::deleteInstance(); }

    halvo::test::ScopedHome home;
};

// Values that one process stores and the next reads back; two keys end in a blank.
const std::map<juce::String, juce::String> storedTexts {
    {"LastSelectedInput", "Mic \"1\" <USB> & more"},
    {"SpectrumDisplay_maxX_FreqHz ", "20000.5"},
    {"SpectrumDisplay_maxX_FreqHz", "111"},
    {"SpectrumDisplay_minY_dB ", "-40"},
    {"LogLevel", "ERROR"},
    {"loglevel", "TRACE"},
};

} // namespace

TEST_F(SettingsTest, FilesLieInTheXdgSettingsFolders)
{
    EXPECT_EQ(Props::getUserSettingsFile(), home.file("home/.config/Halvo/OEM/Vesko/tunvik.settings"));
    EXPECT_EQ(Props::getCommonSettingsFile(), home.file("etc/xdg/Halvo/OEM/Vesko/tunvik.settings"));
    EXPECT_EQ(userSettings().getFile(), Props::getUserSettingsFile());
}

TEST_F(SettingsTest, ValuesStoredByOneProcessAreReadByTheNextAndTheFileIsValidXml)
{
    // Some keys differ only in a trailing blank or in case, so trimming or folding them anywhere
    // on the way would merge two entries and fail the comparison below.
    for (const auto& [key, value] : storedTexts)
        userSettings().setValue(key, value);
    userSettings().setValue("DataDump", true);
    userSettings().setValue("CPU", 3);
    userSettings().setValue("SmoothResdBOct", 0.125);
    // An XML value is stored as a nested element of its entry, not as text in the "val" attribute;
    // the check on the parsed file below depends on that.
    juce::XmlElement mapping("Mapping");
    auto* entry = mapping.createNewChildElement("entry");
    entry->setAttribute("name", "Line In");
    entry->addTextElement("mic.txt");
    userSettings().setValue("MicCalFileMapping", &mapping);

    const juce::File file = Props::getUserSettingsFile();
    ASSERT_TRUE(file.existsAsFile()); // written at once, without a save call
    // An outside parser judges the file, so a mistake shared by the store's writer and reader
    // cannot hide.
    EXPECT_EQ(
        halvo::test::runProcess({"/usr/bin/xmllint", "--noout", file.getFullPathName().toStdString()}).exitCode, 0);
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PROPERTIES"));
    EXPECT_EQ(xml->getChildByAttribute("name", "DataDump")->getStringAttribute("val"), "1");
    EXPECT_NE(xml->getChildByAttribute("name", "MicCalFileMapping")->getChildByName("Mapping"), nullptr);

    // The child reads the same environment (inherited) and prints what it finds.
    const auto child = halvo::test::runProcess(
        {juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString(),
            "--gtest_also_run_disabled_tests", "--gtest_filter=SettingsChildProcess.DISABLED_PrintsStoredValues"});
    // The parent has not closed its store at this point, so the child can find the values only if
    // each change has already reached the file.
    ASSERT_EQ(child.exitCode, 0) << child.out;
    std::map<juce::String, juce::String> read;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        const juce::String l = juce::String::fromUTF8(line.c_str());
        // The child's output also holds the test framework's own lines, which the prefix filters
        // out. The key lies between the first and the last bar: "VALUE|CPU|3" gives "CPU" and "3".
        // Nothing is trimmed, so a blank at the end of a key survives, but a value must not
        // contain a bar.
        if (l.startsWith("VALUE|"))
            read[l.fromFirstOccurrenceOf("|", false, false).upToLastOccurrenceOf("|", false, false)]
                = l.fromLastOccurrenceOf("|", false, false);
    }
    for (const auto& [key, value] : storedTexts)
        EXPECT_EQ(read[key], value) << "[" << key << "]";
    EXPECT_EQ(read["DataDump"], "1");
    EXPECT_EQ(read["CPU"], "3");
    EXPECT_EQ(read["SmoothResdBOct"], "0.125");
    EXPECT_EQ(read["MicCalFileMapping"], "Line In=mic.txt");
}

// Run only as the child of the test above.
TEST(SettingsChildProcess, DISABLED_PrintsStoredValues)
{
    // In the child this opens the store for the first time, from the file named by the inherited
    // environment.
    auto& settings = userSettings();
    for (const auto& [key, value] : storedTexts)
        std::cout << "VALUE|" << key << "|" << settings.getValue(key, "<absent>") << "\n";
    // The defaults here and below differ from what the parent stored (false against true, -1
    // against 3 and 0.125), so a lost value cannot pass unnoticed.
    std::cout << "VALUE|DataDump|" << (settings.getBoolValue("DataDump", false) ? "1" : "0") << "\n";
    std::cout << "VALUE|CPU|" << settings.getIntValue("CPU", -1) << "\n";
    std::cout << "VALUE|SmoothResdBOct|" << settings.getDoubleValue("SmoothResdBOct", -1.0) << "\n";
    const auto mapping = settings.getXmlValue("MicCalFileMapping");
    // If the mapping is missing, no line is printed; the parent then finds an empty string under
    // that key and its comparison fails.
    if (mapping != nullptr && mapping->getChildByName("entry") != nullptr) {
        const auto* e = mapping->getChildByName("entry");
        std::cout << "VALUE|MicCalFileMapping|" << e->getStringAttribute("name") << "=" << e->getAllSubText() << "\n";
    }
    std::cout.flush();
}

TEST_F(SettingsTest, IntegerBooleanAndDoubleReadingRules)
{
    // One row holds a stored text and what each of the three readers must make of it.
    struct Case {
        const char* stored;
        int asInt;
        bool asBool;
        double asDouble;
    };
    // The integer reader takes the leading whole number and clamps it to the range of int, and the
    // boolean is true in just those rows where the integer is not 0. So "12.5" reads as 12, true
    // and 12.5. In the last row the integer stops at the "e" and gives 1, while the double follows
    // the huge exponent to infinity. The smallest int is written as a subtraction because
    // 2147483648 alone does not fit an int.
    const Case cases[] = {
        {"1", 1, true, 1.0},
        {"5", 5, true, 5.0},
        {"0", 0, false, 0.0},
        {"true", 0, false, 0.0}, // not a number: its integer value is 0
        {"false", 0, false, 0.0},
        {"  7", 7, true, 7.0}, // leading blanks are skipped
        {"-3", -3, true, -3.0},
        {"+2", 2, true, 2.0},
        {"12.5", 12, true, 12.5},
        {"abc", 0, false, 0.0}, // present but not a number: 0, not the default
        {"", 0, false, 0.0},
        // Read without overflow (the framework's readers overflow signed integers here).
        {"99999999999999999999", 2147483647, true, 1e20},
        {"-99999999999", -2147483647 - 1, true, -99999999999.0},
        {"1e0000000000000000000002000000000", 1, true, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        userSettings().setValue("Probe", juce::String(c.stored));
        // No row expects 99, so a reader that falls back to its default for a key that is present
        // would be caught.
        EXPECT_EQ(userSettings().getIntValue("Probe", 99), c.asInt) << "'" << c.stored << "'";
        EXPECT_EQ(userSettings().getBoolValue("Probe", true), c.asBool) << "'" << c.stored << "'";
        EXPECT_DOUBLE_EQ(userSettings().getDoubleValue("Probe", 99.0), c.asDouble) << "'" << c.stored << "'";
    }
    // The default applies only to an absent key; reading never stores it.
    EXPECT_EQ(userSettings().getIntValue("Absent", 42), 42);
    EXPECT_TRUE(userSettings().getBoolValue("Absent", true));
    EXPECT_FALSE(userSettings().containsKey("Absent"));
}

TEST_F(SettingsTest, KeysCompareExactlyIncludingCaseAndTrailingBlanks)
{
    userSettings().setValue("SpectrumDisplay_maxX_FreqHz ", 20000);
    userSettings().setValue("loglevel", "TRACE");
    utility::Singleton<Props>::deleteInstance(); // read back from the file
    // The default comes back although a key differing only by its final blank is stored, so blanks
    // are kept both in the file and in the lookup.
    EXPECT_EQ(userSettings().getDoubleValue("SpectrumDisplay_maxX_FreqHz", 22050.0), 22050.0);
    EXPECT_EQ(userSettings().getDoubleValue("SpectrumDisplay_maxX_FreqHz ", 22050.0), 20000.0);
    EXPECT_EQ(userSettings().getValue("LogLevel", "none"), "none");
    EXPECT_EQ(userSettings().getValue("loglevel", "none"), "TRACE");
}

TEST_F(SettingsTest, AllUsersFileAnswersKeysTheUserFileLacks)
{
    // The shared file is put in place before the first userSettings() call opens the store.
    const juce::File common = Props::getCommonSettingsFile();
    ASSERT_TRUE(common.getParentDirectory().createDirectory().wasOk());
    const juce::String commonText = R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES><VALUE name="DataDump" val="1"/><VALUE name="CPU" val="2"/></PROPERTIES>)";
    ASSERT_TRUE(common.replaceWithText(commonText));
    // Read back, not taken from commonText, because replaceWithText may change line endings.
    const juce::String written = common.loadFileAsString();

    EXPECT_TRUE(userSettings().getBoolValue("DataDump", false));
    // The user file has no such key, so the shared value 2 wins over the default 8.
    EXPECT_EQ(userSettings().getIntValue("CPU", 8), 2);
    EXPECT_FALSE(userSettings().containsKey("DataDump")); // the presence test looks at the user file only
    // A stored false is not the same as an absent key: it hides the shared "1".
    userSettings().setValue("DataDump", false);
    EXPECT_FALSE(userSettings().getBoolValue("DataDump", true)); // the user file takes precedence
    userSettings().removeValue("CPU"); // removal touches the user file only
    EXPECT_EQ(userSettings().getIntValue("CPU", 8), 2);
    // Closing the store first means that anything it writes at the end is covered by the
    // comparison too.
    utility::Singleton<Props>::deleteInstance();
    EXPECT_EQ(common.loadFileAsString(), written); // nothing writes to the all-users file
}

TEST_F(SettingsTest, UnchangedValuesAndAbsentRemovalsWriteNothingAndLostFoldersAreRecreated)
{
    userSettings().setValue("LastOpenedProject", "/p/a.hprj");
    const juce::File file = Props::getUserSettingsFile();
    ASSERT_TRUE(file.existsAsFile());
    // With the folder gone, any write would show as the file coming back, which makes "writes
    // nothing" something the test can see.
    ASSERT_TRUE(file.getParentDirectory().deleteRecursively());

    userSettings().setValue("LastOpenedProject", "/p/a.hprj"); // the value it already holds
    userSettings().removeValue("Position"); // absent
    EXPECT_FALSE(file.exists());

    // A new key is a real change. The file must then hold both entries, which shows that the first
    // value was still in memory and that the whole store is written, not just the change.
    userSettings().setValue("State", "window state");
    ASSERT_TRUE(file.existsAsFile()); // folders recreated, whole file written again
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("name"), "LastOpenedProject"); // first-stored order
}

TEST_F(SettingsTest, BrokenUserFileStartsEmptyAndIsWrittenAnewOnTheNextChange)
{
    const juce::File file = Props::getUserSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"A\" val=\"1\"")); // cut short
    // The default 7 shows that nothing is salvaged from the broken text, although the entry for A
    // is nearly complete in it.
    EXPECT_EQ(userSettings().getIntValue("A", 7), 7);
    // This change replaces the damaged file with a well-formed one, which both checks below
    // confirm.
    userSettings().setValue("B", 2);
    EXPECT_EQ(
        halvo::test::runProcess({"/usr/bin/xmllint", "--noout", file.getFullPathName().toStdString()}).exitCode, 0);
    EXPECT_EQ(juce::parseXML(file)->getChildByAttribute("name", "B")->getStringAttribute("val"), "2");
}

TEST_F(SettingsTest, ValuesThatLookLikeBrokenXmlAreKeptAsTextAndNeverHang)
{
    // Each once made the framework's parser hang or read past its buffer (on save, which
    // asks whether a value is XML, and on reading an XML value).
    const juce::String values[] = {
        "<a><?xml version=\"1.0\"?></a>",
        "<?xml version=\"version=\"1.0\"?><f><f1.0\"?>",
        juce::String::fromUTF8("<a><b>\xC3\xA9"),
    };
    for (const auto& value : values) {
        userSettings().setValue("State", value);
        // Text that is not well-formed XML gives a null pointer, not a partly built tree, while
        // getValue() still returns it unchanged after reopening.
        EXPECT_EQ(userSettings().getXmlValue("State"), nullptr) << value;
        utility::Singleton<Props>::deleteInstance(); // read back from the file
        EXPECT_EQ(userSettings().getValue("State"), value);
    }
    // A proper element must still make the round trip, so the guard against broken text may not
    // simply refuse all XML.
    juce::XmlElement map("NameRemap");
    map.createNewChildElement("entry")->setAttribute("from", "a");
    userSettings().setValue("NameRemap", &map);
    utility::Singleton<Props>::deleteInstance();
    const auto read = userSettings().getXmlValue("NameRemap");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getChildByName("entry")->getStringAttribute("from"), "a");
}

TEST_F(SettingsTest, CharactersXmlCannotHoldDoNotCostTheOtherValues)
{
    userSettings().setValue("LastOpenedProject", "/p/a.hprj");
    // XML 1.0 does not allow character 1, even as an escape. The string is joined from pieces
    // because "\x01b" in a literal would take the b as another hex digit.
    userSettings().setValue("State", juce::String("a") + juce::String::charToString(1) + "b\tc");
    utility::Singleton<Props>::deleteInstance();
    EXPECT_EQ(userSettings().getValue("LastOpenedProject"), "/p/a.hprj");
    // The forbidden character comes back as the replacement character U+FFFD, while the tab, which
    // XML allows, is unchanged.
    EXPECT_EQ(userSettings().getValue("State"), "a" + juce::String::charToString(0xFFFD) + "b\tc");
}

TEST_F(SettingsTest, XmlValuesWithTextBeforeNestedElementsRead)
{
    // Found by fuzzing: the framework's single-line writer failed on such a value.
    const juce::File file = Props::getUserSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText(
        "<PROPERTIES><VALUE name=\"NameRemap\"><m>text<entry from=\"a\"><x/></entry></m></VALUE></PROPERTIES>"));
    const auto value = userSettings().getXmlValue("NameRemap");
    ASSERT_NE(value, nullptr);
    // getAllSubText() gathers text from all levels, and the nested elements hold none, so only the
    // leading text remains.
    EXPECT_EQ(value->getAllSubText(), "text");
    EXPECT_NE(value->getChildByName("entry")->getChildByName("x"), nullptr);
}
