// Project load and save around the archive: progress, cancellation, the temporary file, write
// failures and a table of broken files.

#include "model/ProjectLoadSave.h"
#include "ArchiveTestSupport.h"
#include "ProjectSamples.h"
#include "TestSupport.h"
#include "model/HalvoDocument.h"
#include "utils/Utilities.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>

using namespace halvotoolbox;

namespace halvo {
namespace {

using archivetest::RecordingProgress;

/** A project of a few MiB of archive text: many progress blocks, quick to write. */
archivetest::ProjectSize mediumProject()
{
    archivetest::ProjectSize size = archivetest::defaultProjectSize();
    size.measurements = 2;
    size.channels = 4;
    return size;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProjectLoadSave, SaveProgressRisesToExactlyOneAndLoadProgressFollowsTheFile)
{
    halvo::test::TempDir dir;
    HalvoDocument::Ptr document(new HalvoDocument());
    archivetest::populateProject(*document, mediumProject());
    const juce::File file((dir / "p.hprj").string());

    RecordingProgress saving;
    ASSERT_TRUE(document->saveWithProgress(file, &saving).wasOk());
    ASSERT_GT(saving.fractions.size(), 10u);
    EXPECT_TRUE(archivetest::isRising(saving.fractions));
    EXPECT_EQ(saving.fractions.back(), 1.0);
    EXPECT_LT(saving.fractions[saving.fractions.size() - 2], 1.0);

    // Compressed: the decompressed text outgrows the file, so 1 is reached early and kept.
    RecordingProgress loadingCompressed;
    HalvoDocument::Ptr fromCompressed(new HalvoDocument());
    ASSERT_TRUE(fromCompressed->loadWithProgress(file, &loadingCompressed).wasOk());
    EXPECT_TRUE(archivetest::isRising(loadingCompressed.fractions));
    EXPECT_GT(std::count(loadingCompressed.fractions.begin(), loadingCompressed.fractions.end(), 1.0), 1);

    // Plain: the fraction is the share of the file read and reaches 1 with its last byte.
    halvo::test::writeFile(dir / "plain.hprj", archivetest::inflateZlib(halvo::test::readFile(dir / "p.hprj")));
    RecordingProgress loadingPlain;
    HalvoDocument::Ptr fromPlain(new HalvoDocument());
    ASSERT_TRUE(fromPlain->loadWithProgress(juce::File((dir / "plain.hprj").string()), &loadingPlain).wasOk());
    EXPECT_TRUE(archivetest::isRising(loadingPlain.fractions));
    EXPECT_EQ(loadingPlain.fractions.back(), 1.0);
    EXPECT_EQ(std::count(loadingPlain.fractions.begin(), loadingPlain.fractions.end(), 1.0), 1);
}

/** A saved (empty) project whose document has since been filled: a save that fails must keep the file. */
class FailedSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(document->saveWithProgress(file, nullptr).wasOk());
        oldDigest = sha512HexOfFile(file);
        archivetest::populateProject(*document, mediumProject());
        ASSERT_TRUE(document->isModified());
    }

    /** The old file byte for byte, nothing beside it, and the document still modified. */
    void expectOldFileKept()
    {
        EXPECT_EQ(sha512HexOfFile(file), oldDigest);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>({"p.hprj"}));
        EXPECT_TRUE(document->isModified());
    }

    halvo::test::TempDir dir;
    const juce::File file {(dir / "p.hprj").string()};
    HalvoDocument::Ptr document {new HalvoDocument()};
    juce::String oldDigest;
};

TEST_F(FailedSaveTest, CancelledSaveLeavesTheOldFileAndTheModifiedFlag)
{
    RecordingProgress cancelling(0.5);
    const auto result = document->saveWithProgress(file, &cancelling);
    EXPECT_EQ(result.getErrorMessage(), "Save error : Saving was cancelled");
    EXPECT_GE(cancelling.fractions.back(), 0.5);
    EXPECT_LT(cancelling.fractions.back(), 0.6);
    expectOldFileKept();
}

TEST(ProjectLoadSave, CancelledLoadIsReported)
{
    halvo::test::TempDir dir;
    const juce::File file((dir / "p.hprj").string());
    HalvoDocument::Ptr document(new HalvoDocument());
    archivetest::populateProject(*document, mediumProject());
    ASSERT_TRUE(document->saveWithProgress(file, nullptr).wasOk());

    RecordingProgress cancelling(0.3);
    HalvoDocument::Ptr loaded(new HalvoDocument());
    EXPECT_EQ(loaded->loadWithProgress(file, &cancelling).getErrorMessage(), "Load error : Loading was cancelled");
}

TEST_F(FailedSaveTest, FailedWriteIsASaveErrorAndKeepsTheOldFile)
{
    // Files may not grow beyond 64 KiB for the duration: writes past it fail with EFBIG.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 65536;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = document->saveWithProgress(file, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(result.getErrorMessage().startsWith("Save error : ")) << result.getErrorMessage();
    expectOldFileKept();
}

TEST(ProjectLoadSave, MissingFilesAndFoldersAreNotFound)
{
    halvo::test::TempDir dir;
    HalvoDocument::Ptr document(new HalvoDocument());
    document->setTitle("kept");
    const juce::File target((dir / "no such folder" / "p.hprj").string());
    EXPECT_EQ(document->saveWithProgress(target, nullptr).getErrorMessage(),
        "File not found : '" + target.getFullPathName() + "'");
    EXPECT_EQ(document->saveDocument(target).getErrorMessage(), "File not found : '" + target.getFullPathName() + "'");
    EXPECT_TRUE(document->isModified());
    EXPECT_FALSE(target.getParentDirectory().exists());

    const juce::File missing((dir / "missing.hprj").string());
    EXPECT_EQ(document->loadWithProgress(missing, nullptr).getErrorMessage(),
        "File not found : '" + missing.getFullPathName() + "'");
    EXPECT_EQ(
        document->loadDocument(missing).getErrorMessage(), "File not found : '" + missing.getFullPathName() + "'");
    const juce::File folder(dir.path().string());
    EXPECT_EQ(document->loadDocument(folder).getErrorMessage(), "File not found : '" + folder.getFullPathName() + "'");
    EXPECT_EQ(document->getDocumentTitle(), "kept");
}

TEST(ProjectLoadSave, SaveDocumentWritesBesideTheTargetAndClearsTheFlag)
{
    halvo::test::TempDir dir;
    const juce::File file((dir / "p.hprj").string());
    HalvoDocument::Ptr document(new HalvoDocument());
    document->setTitle("plain save");
    ASSERT_TRUE(document->saveDocument(file).wasOk());
    EXPECT_FALSE(document->isModified());
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>({"p.hprj"}));
    HalvoDocument::Ptr loaded(new HalvoDocument());
    ASSERT_TRUE(loaded->loadDocument(file).wasOk());
    EXPECT_EQ(loaded->getDocumentTitle(), "plain save");
}

/** One broken file: its bytes (from the text of a valid small project) and the expected message start. */
struct BrokenFile {
    const char* name;
    std::function<std::string(const std::string& plain)> make;
    const char* messageStart;
};

std::string replaceFirst(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

/** Replaces the first from after the first marker. */
std::string replaceAfter(std::string text, const std::string& marker, const std::string& from, const std::string& to)
{
    const auto start = text.find(marker);
    const auto at = start == std::string::npos ? start : text.find(from, start);
    EXPECT_NE(at, std::string::npos) << marker << " ... " << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ProjectLoadSave, BrokenFilesFailQuicklyWithALoadError)
{
    HalvoDocument::Ptr source(new HalvoDocument());
    archivetest::populateProject(*source, archivetest::tinyProjectSize());
    const std::string plain = archivetest::archiveText(*source);

    const BrokenFile cases[] = {
        {"empty", [](const std::string&) { return std::string(); }, "Load error : "},
        {"three bytes", [](const std::string&) { return std::string("<?x"); }, "Load error : "},
        {"gzip file", [](const std::string& p) { return archivetest::gzipText(p); }, "Load error : "},
        {"UTF-8 signature", [](const std::string& p) { return "\xEF\xBB\xBF" + p; }, "Load error : "},
        {"truncated zlib",
            [](const std::string& p) {
                const std::string z = archivetest::deflateZlib(p);
                return z.substr(0, z.size() / 2);
            },
            "Load error : "},
        {"zlib of garbage", [](const std::string&) { return std::string("\x78\xDA garbage that is not deflate"); },
            "Load error : "},
        {"renamed element",
            [](const std::string& p) {
                return replaceFirst(replaceFirst(p, "<srCapture>", "<srKapture>"), "</srCapture>", "</srKapture>");
            },
            "Load error : XML start/end tag mismatch"},
        {"end tag longer than the name",
            [](const std::string& p) {
                return replaceFirst(p, "</srCapture>", "</srCapture" + std::string(300, 'x') + ">");
            },
            "Load error : XML start/end tag mismatch"},
        {"text that is not UTF-8",
            [](const std::string& p) { return replaceFirst(p, "/home/user/Mic", "/home/user/\xae\xae\xc3"); },
            "Load error : the text of 'path' is not valid UTF-8"},
        {"extra element",
            [](const std::string& p) { return replaceFirst(p, "<srPlay>", "<extra>1</extra>\n<srPlay>"); },
            "Load error : "},
        {"boolean 2", [](const std::string& p) { return replaceFirst(p, "<customSystem>1<", "<customSystem>2<"); },
            "Load error : input stream error"},
        {"vector size 2 000 000 000",
            [](const std::string& p) { return replaceFirst(p, "<size>64</size>", "<size>2000000000</size>"); },
            "Load error : float vector size 2000000000"},
        {"list count 2 000 000 000",
            [](const std::string& p) { return replaceFirst(p, "<count>40</count>", "<count>2000000000</count>"); },
            "Load error : list count 2000000000"},
        {"map count -1",
            [](const std::string& p) { return replaceAfter(p, "<measurements", "<count>2<", "<count>-1<"); },
            "Load error : map count 18446744073709551615"},
        {"compressed size 2 000 000 000",
            [](const std::string& p) {
                return archivetest::deflateZlib(replaceFirst(p, "<size>64</size>", "<size>2000000000</size>"));
            },
            "Load error : float vector size 2000000000"},
        {"base64 character", [](const std::string& p) { return replaceAfter(p, "<size>64</size>", "\n", "\n*"); },
            "Load error : attempt to decode a value not in base64 char set"},
        {"negative class number on a pointer",
            [](const std::string& p) {
                return replaceAfter(p, "<channels", "tracking_level=\"1\"", "tracking_level=\"1\" class_id=\"-5\"");
            },
            "Load error : "},
        {"pointer to an earlier object",
            [](std::string p) {
                // What the library writes for a second pointer to object _1: a reference, no content.
                const auto tag = p.rfind("<second", p.find(" object_id=\"_2\">"));
                const auto end = p.find("</second>", tag);
                return p.replace(tag, end - tag, "<second class_id_reference=\"11\" object_id_reference=\"_1\">");
            },
            "Load error : "},
        {"not an archive",
            [](const std::string& p) { return replaceFirst(p, "serialization::archive", "other::thing"); },
            "Load error : invalid signature"},
        {"newer archive version",
            [](const std::string& p) {
                return replaceAfter(p, "signature=\"serialization::archive\"", "version=\"", "version=\"9");
            },
            "Load error : unsupported version"},
    };

    halvo::test::TempDir dir;
    for (const auto& c : cases) {
        halvo::test::writeFile(dir / "broken.hprj", c.make(plain));
        HalvoDocument::Ptr document(new HalvoDocument());
        const auto start = std::chrono::steady_clock::now();
        const auto result = document->loadWithProgress(juce::File((dir / "broken.hprj").string()), nullptr);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.failed()) << c.name;
        EXPECT_TRUE(result.getErrorMessage().startsWith(c.messageStart)) << c.name << ": " << result.getErrorMessage();
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << c.name;
    }

    // The unbroken text and the same text without the archive's own closing element still load.
    halvo::test::writeFile(dir / "whole.hprj", plain);
    HalvoDocument::Ptr whole(new HalvoDocument());
    EXPECT_TRUE(whole->loadWithProgress(juce::File((dir / "whole.hprj").string()), nullptr).wasOk());
    halvo::test::writeFile(dir / "unclosed.hprj", plain.substr(0, plain.find("</Document>") + 11));
    HalvoDocument::Ptr unclosed(new HalvoDocument());
    const auto result = unclosed->loadWithProgress(juce::File((dir / "unclosed.hprj").string()), nullptr);
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(archivetest::archiveText(*unclosed), plain);
}

} // namespace
} // namespace halvo
