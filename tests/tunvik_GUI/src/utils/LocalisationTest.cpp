/*
 * Follows language files from the asset archive to translated text. loadLanguageFile installs a
 * table as JUCE's current mappings, which juce::translate consults for the whole process;
 * readLanguageFile only parses a stream and hands the table back. Because that current table is
 * shared, the fixture clears it after each of its tests. The remaining checks cover the shipped
 * English texts, the identifiers used in the source, and the parsing rules on a small file written
 * here.
 */
#include "utils/Localisation.h"
#include "utils/ResourceManager.h"

#include "TempHome.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using halvo::test::ScopedEnv;
using halvo::test::TempDir;

class LocalisationTest : public ::testing::Test {
protected:
    halvo::test::TempHome temp;
    const halvo::test::TempDir& home = temp.home;

    void TearDown() override
    {
        // JUCE owns the current table and deletes it when another, or null, takes its place.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        ResourceManager::getInstance(true);
    }
};

TEST_F(LocalisationTest, EnglishLoadsByNameAndIsTheFallback)
{
    // The entry name is in lower case whatever the case of the code: en_US becomes en_us.
    EXPECT_EQ(halvo::languageFileEntryName("en_US_generated"), "assets/languages/en_us_generated.txt");
    // Without a table or a matching entry, translate returns the identifier itself. Many checks
    // below rest on this.
    EXPECT_EQ(juce::translate("SC_Initializing"), "SC_Initializing"); // no table yet
    for (const char* code : {"en_US_generated", "de_DE_generated", ""}) {
        // Cleared in each round; otherwise the second and third code could pass on the table the
        // first one left.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        halvo::loadLanguageFile(code);
        EXPECT_EQ(juce::translate("SC_Initializing"), "Initializing...") << code;
        EXPECT_EQ(juce::translate("sc_initializing"), "Initializing...") << code;
        EXPECT_EQ(juce::translate("SC_NotInTheFile"), "SC_NotInTheFile") << code;
    }
    // The last round loaded with an empty code, so this is the fallback table, and it must be the
    // English one.
    const auto* table = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getLanguageName(), "English");
    EXPECT_EQ(table->getCountryCodes(), juce::StringArray({"en", "us"}));
}

TEST_F(LocalisationTest, EnglishFileHoldsTheShippedTexts)
{
    halvo::loadLanguageFile("en_US_generated");
    // Identifier first, expected text second. Line breaks are real characters here, so the escapes
    // of the file must have been decoded. A placeholder such as {1} comes back as it is, since
    // translate fills nothing in. Where both sides are equal, an entry that repeats its identifier
    // and no entry at all give the same result.
    const std::pair<const char*, const char*> texts[] = {
        {"tunvik_io::Result_kChannelOverlap",
            "Filter channels overlap existing filters, remove filter from slot (drag it to the recycle bin) and try "
            "again"},
        {"tunvik_io::Result_kNoErrors", "No errors (Result_kNoErrors)"},
        {"CHECKREC_REC_LEVEL_TOO_LOW", "Recording level is too low"},
        {"ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR", "ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR"},
        {"XCORR_FFT_MEM_ALLOC_ERR", "There was a memory allocation error. \n Error code: XCORR_FFT_MEM_ALLOC_ERR"},
        {"TIMEDISTEST_MEM_ALLOC_ERR",
            "There was a memory allocation error. \n \n Error code: TIMEDISTEST_MEM_ALLOC_ERR"},
        {"ABS2DB_ERR", "ABS2DB_ERR"},
        {"ERR_OPERATION_CANCELED", "ERR_OPERATION_CANCELED"},
        {"PlaybackDeviceNotAvailable", "- Playback device '{1}' currently not available"},
        {"TimeCorrFilterDesignJob", "Pre-optimizing"},
        {"FULL_Mic config", "SL_MicConfigPageHelpText_EN.html"},
        {"Step_1", "Select your\nlistening area"},
        {"Server timeout!", "Server communication failed, please check your internet connection and try again"},
        {"SC_NoDeviceConnected", "<No device connected>"},
        {"IP_MicStoreSelection",
            "Microphone correction filtering will be applied to all new measurements.\n\nDo you "
            "want to store your calibration file selection for '{1}'?"},
        {"MEE01",
            "The recorded signal level is too low (Error number). Please go back to Output & Levels to increase "
            "the input gain or adjust the output volume on the {1} and click the 'Start' button again"},
        {"FDI06", "Ready to play on the {1}"},
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ(juce::translate(id), juce::String::fromUTF8(text)) << id;
    const char* results[] = {"Failed", "OutOfMemory", "IndexOutOfRange", "ParameterNull", "NotImplemented",
        "FileNotFound", "ChannelOverlap", "ParsingFailed", "TopologyNotSupported", "BufferTooSmall",
        "SamplerateNotSupported", "NoOfChannelsNotSupported", "NoErrors"};
    for (const char* r : results) {
        const juce::String id = juce::String("tunvik_io::Result_k") + r;
        // The wording is left open: an identifier without an entry would translate to itself, so
        // any difference proves that the entry exists.
        EXPECT_NE(juce::translate(id), id) << id;
    }
}

TEST_F(LocalisationTest, EveryIdentifierTheCodeTranslatesIsInTheEnglishFile)
{
    const auto file = home / "en_us_generated.txt";
    // Resources are fetched by position, and 121 has to be the English language file. A change in
    // the order of the archive makes this test read another file.
    const juce::MemoryBlock* bytes = ResourceManager::getDataAt(121);
    ASSERT_NE(bytes, nullptr);
    // The script needs a file on disk, so the bytes from the archive are copied out with their
    // exact size.
    halvo::test::writeFile(file, std::string(static_cast<const char*>(bytes->getData()), bytes->getSize()));
    // The script gets the source folder and the extracted file; its output is shown when it fails.
    const auto result = halvo::test::runPython("assets_check_language.py", {HALVO_SOURCE_DIR "/src", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out;
}

// The rules of the reader, on a file of our own: escapes, empty texts, repeated
// identifiers (case-insensitive, the later wins) and lines that are not entries.
TEST(LanguageFileReader, FollowsTheFileRules)
{
    // The text begins with a UTF-8 byte order mark. It has to be dropped, or the first line would
    // not start with "LANGUAGE:" and the name would be lost.
    const std::string file = std::string("\xef\xbb\xbf")
        + "LANGUAGE: Testish\n"
          "Countries: xx \"yy zz\"\n"
          "Section\n=======\n"
          "  \"Quote\" = \"say \\\"hi\\\" it\\'s\\tfine\\r\\n\" ;  \n"
          "\"Empty\" = \"\"\n"
          "\"\" = \"no identifier\"\n"
          "\"Twice\" = \"first\"\n"
          "\"TWICE\" = \"second\"\n"
          "\"Esc\\\"aped\" = \"identifier with a quote\"\n"
          "not an entry \"X\" = \"Y\"\n";
    // With false the stream does not copy the data but reads from the string, which must therefore
    // outlive it.
    juce::MemoryInputStream stream(file.data(), file.size(), false);
    const auto parsed = halvo::readLanguageFile(stream);
    const juce::LocalisedStrings& table = *parsed;
    EXPECT_EQ(table.getLanguageName(), "Testish");
    ASSERT_EQ(table.getCountryCodes().size(), 2); // quotes group "yy zz" into one code
    EXPECT_EQ(table.getCountryCodes()[0], "xx");
    // One entry covers several rules: the lookup ignores case, blanks around the parts and the
    // trailing semicolon are skipped, and escaped quotes, tab and line end are decoded.
    EXPECT_EQ(table.translate("quote"), "say \"hi\" it's\tfine\r\n");
    // An entry with an empty text is dropped, so the user sees the identifier instead of a blank.
    EXPECT_EQ(table.translate("Empty"), "Empty");
    EXPECT_EQ(table.translate("twice"), "second");
    // Escapes are decoded in identifiers too, and an escaped quote does not end one.
    EXPECT_EQ(table.translate("Esc\"aped"), "identifier with a quote");
    // An entry must start with its quote; other words ahead of it make the line plain text.
    EXPECT_EQ(table.translate("X"), "X");
    // Left are Quote, Twice and Esc"aped: the two entries with an empty side are gone, and TWICE
    // replaced the text of Twice instead of adding a fourth.
    EXPECT_EQ(table.getMappings().size(), 3);
}

} // namespace
