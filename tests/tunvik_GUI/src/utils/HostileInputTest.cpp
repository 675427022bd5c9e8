// Every minimal input that broke a reader (tests/.../fixtures/hostile, see its README) ends in
// that reader's error: no read past a buffer, no hang, no huge allocation (the sanitizer build
// runs these too).

#include "CoreTestSupport.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/Settings.h"
#include "utils/UntrustedXml.h"
#include "utils/Utilities.h"
#include "utils/WavFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// The path starts at the source folder given by the build, so the tests find their fixtures from
// any working directory.
std::filesystem::path hostile(const std::string& name)
{
    return std::filesystem::path(HALVO_SOURCE_DIR) / "tests/tunvik_GUI/src/utils/fixtures/hostile" / name;
}

juce::File hostileFile(const std::string& name)
{
    return juce::File(hostile(name).string());
}

// One row of the table: a fixture, the reader to run on it and the error it must give. Since an
// empty result means success, a reader that accepts the fixture fails the comparison.
struct Case {
    const char* fixture;
    /** Runs the reader on the fixture; returns its error (empty when it did not fail). */
    std::function<juce::String(const std::string& fixture)> read;
    // Only the start is compared, so a row can leave out the tail, as the last WAV row does with
    // the file size.
    const char* error; // the start of the expected error
};

juce::String readXml(const std::string& fixture)
{
    return halvo::readUntrustedXmlFile(hostileFile(fixture)).error;
}

// Loading overrides reports only success or failure. After a refusal the same file goes through
// readXml to get the message, which ties the expected text to the XML reader.
juce::String readFeatureOverrides(const std::string& fixture)
{
    const bool applied = FeatureHolder::loadOverrideFile(hostileFile(fixture));
    return applied ? juce::String() : readXml(fixture);
}

// Opening alone can fail, and then error holds the reason. The archive is closed on return, so
// only the message leaves this function.
juce::String readZip(const std::string& fixture)
{
    juce::String error;
    auto zip = openZipArchive(std::make_unique<juce::FileInputStream>(hostileFile(fixture)), error);
    return zip == nullptr ? error : juce::String();
}

/** Opens the archive and extracts it into a scratch folder; the error when either step refuses. */
juce::String readAndExtractZip(const std::string& fixture)
{
    // Opening is tried first, so its message is kept when it fails and the second open below can
    // count on an archive. extractZipEntries gives only yes or no, hence the fixed text for a
    // refusal.
    const juce::String opened = readZip(fixture);
    if (opened.isNotEmpty())
        return opened;
    juce::String error;
    auto zip = openZipArchive(std::make_unique<juce::FileInputStream>(hostileFile(fixture)), error);
    // The folder is deleted on return, with anything extracted before the refusal.
    halvo::test::TempDir dir;
    const juce::File folder(dir.path().string());
    return extractZipEntries(*zip, folder.getChildFile("out"), {}, true) ? juce::String() : "extraction refused";
}

juce::String readWav(const std::string& fixture)
{
    juce::FileInputStream stream(hostileFile(fixture));
    halvotoolbox::Vector<float> samples;
    juce::String error;
    return halvo::readWavFirstChannel(stream, samples, error) ? juce::String() : error;
}

TEST(HostileInput, EveryReaderEndsInItsError)
{
    // The fixtures pair tiny files with huge claims: one WAV chunk announces 4285426546 bytes in a
    // file of 54. The length has to be compared with the file before memory is reserved for it.
    const Case cases[] = {
        {"feature_override_invalid_utf8.xml", readFeatureOverrides, "the document is not valid UTF-8"},
        {"feature_override_hang.xml", readFeatureOverrides, "XML declaration not well-formed (line 1)"},
        {"xml_invalid_utf8_min.xml", readXml, "the document is not valid UTF-8"},
        {"juce_xml_overread_spectrum.xml", readXml, "the document is not valid UTF-8"},
        {"xml_hang_126.xml", readXml, "not well-formed (invalid token) (line 1)"},
        {"xml_hang_180.xml", readXml, "XML declaration not well-formed (line 1)"},
        {"zip_invalid_utf8_name.zip", readZip, "the name of entry 0 is not valid UTF-8"},
        {"zip_entry_name_stack_overflow.zip", readAndExtractZip, "extraction refused"},
        {"wav_bext_chunk_4GB_alloc.wav", readWav,
            "a chunk of 4285426546 bytes at 36 runs past the end of the file (54 bytes)"},
        {"wav_extensible_bad_mask.wav", readWav, "a chunk of 16646160 bytes at 12 runs past the end of the file"},
    };
    for (const auto& c : cases) {
        // A steady clock does not jump when the system time is corrected, so the one-second limit
        // measures the reader alone.
        const auto start = std::chrono::steady_clock::now();
        const juce::String error = c.read(c.fixture);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.fixture;
        EXPECT_TRUE(error.startsWith(c.error)) << c.fixture << ": '" << error << "'";
    }
    // Two rows went through the process-wide feature table; other tests must find its built-in
    // values.
    FeatureHolder::resetToDefaults();
}

TEST(HostileInput, SettingsFileThatIsNotUtf8StartsEmpty)
{
    halvo::test::ScopedHome home;
    // Order matters: the temporary home comes first, then the old instance goes, so that the next
    // getInstance reads the file planted below. An existing instance would keep the settings it
    // already had.
    utility::Singleton<SettingsManager::Props>::deleteInstance();
    const juce::File file = SettingsManager::Props::getUserSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(hostileFile("settings_invalid_utf8.settings").copyFileTo(file));
    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    EXPECT_FALSE(settings->containsKey("x"));
    settings->setValue("State", "s"); // and the next change writes a sound file
    // No save is requested in between: setValue alone must have brought the file to disk.
    const auto written = halvo::readUntrustedXmlFile(file);
    ASSERT_TRUE(written.wasOk()) << written.error;
    // The single child is the new "State" entry; nothing of the unreadable file was carried over.
    EXPECT_EQ(written.root->getNumChildElements(), 1);
    // Dropped while the temporary home still exists, so no later test gets an instance tied to a
    // deleted folder.
    utility::Singleton<SettingsManager::Props>::deleteInstance();
}

// A bad entry costs only itself: the reader still returns a table, here an empty one, rather than
// null.
TEST(HostileInput, LanguageFileEntriesWithoutClosingQuotesAreSkipped)
{
    for (const char* fixture : {"language_unterminated_quote.txt", "language_overread.txt"}) {
        juce::FileInputStream stream(hostileFile(fixture));
        const auto table = halvo::readLanguageFile(stream);
        ASSERT_NE(table, nullptr) << fixture;
        // Every entry of both files lacks a closing quote or has an empty side.
        EXPECT_EQ(table->getMappings().size(), 0) << fixture << ": " << table->getMappings().getDescription();
    }
}

} // namespace
