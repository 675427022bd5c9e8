// Project load and save around the archive: progress, cancellation, the temporary file, write
// failures and a table of broken files.

#include "model/ProjectLoadSave.h"
#include "ArchiveTestSupport.h"
#include "ProjectSamples.h"
#include "TestSupport.h"
#include "model/HalvoDocument.h"
#include "utils/Utilities.h"

#include <gtest/gtest.h>

#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>

using namespace halvotoolbox;

namespace halvo {
namespace {

using archivetest::RecordingProgress;

/** A project of a few MiB of archive text: many progress blocks, quick to write. */
archivetest::ProjectSize mediumProject()
{
    // Starts from the default sizes and lowers only the two counts, so the individual vectors keep
    // their default lengths.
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
    // A directory iterator returns entries in no particular order; sorting makes the list
    // comparable with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// Records the progress of one save and two loads of the same project. The save and the plain load
// must report 1 exactly once at the end, while the compressed load may repeat it.
TEST(ProjectLoadSave, SaveProgressRisesToExactlyOneAndLoadProgressFollowsTheFile)
{
    halvo::test::TempDir dir;
    HalvoDocument::Ptr document(new HalvoDocument());
    archivetest::populateProject(*document, mediumProject());
    const juce::File file((dir / "p.hprj").string());

    RecordingProgress saving;
    ASSERT_TRUE(document->saveWithProgress(file, &saving).wasOk());
    // With more than ten reports the check for rising values means something; a project that is
    // too small would pass it with hardly any.
    ASSERT_GT(saving.fractions.size(), 10u);
    EXPECT_TRUE(archivetest::isRising(saving.fractions));
    EXPECT_EQ(saving.fractions.back(), 1.0);
    // The report before the last must still be below 1, so completion is not announced while
    // reports are still to come.
    EXPECT_LT(saving.fractions[saving.fractions.size() - 2], 1.0);

    // Compressed: the decompressed text outgrows the file, so 1 is reached early and kept.
    RecordingProgress loadingCompressed;
    HalvoDocument::Ptr fromCompressed(new HalvoDocument());
    ASSERT_TRUE(fromCompressed->loadWithProgress(file, &loadingCompressed).wasOk());
    EXPECT_TRUE(archivetest::isRising(loadingCompressed.fractions));
    // Expects the 1 more than once: progress is measured against the size of the compressed file,
    // which the inflated text passes long before the end.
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
    // The order matters. The empty document is saved and its digest taken first, and only then is
    // the document filled. File and document now differ, so a failing save that touched the file
    // would change the digest.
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
        // The exact folder list also catches a temporary file left beside the project.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>({"p.hprj"}));
        EXPECT_TRUE(document->isModified());
    }

    // The folder is declared before the file path that is built from it, because members are
    // initialised in the order of their declaration.
    halvo::test::TempDir dir;
    const juce::File file {(dir / "p.hprj").string()};
    HalvoDocument::Ptr document {new HalvoDocument()};
    juce::String oldDigest;
};

// Cancels halfway through and expects an error, the old file and a document that is still
// modified.
TEST_F(FailedSaveTest, CancelledSaveLeavesTheOldFileAndTheModifiedFlag)
{
    // The argument is the fraction at which the recorder asks to cancel. The last recorded
    // fraction must lie from 0.5 up to but not including 0.6, so the save has to stop soon after
    // the request.
    RecordingProgress cancelling(0.5);
    const auto result = document->saveWithProgress(file, &cancelling);
    EXPECT_EQ(result.getErrorMessage(), "Save error : Saving was cancelled");
    EXPECT_GE(cancelling.fractions.back(), 0.5);
    EXPECT_LT(cancelling.fractions.back(), 0.6);
    expectOldFileKept();
}

// Cancelling a load must give its own message and not surface as a damaged file, wherever in the
// archive it happens.
TEST(ProjectLoadSave, CancelledLoadIsReported)
{
    halvo::test::TempDir dir;
    const juce::File file((dir / "p.hprj").string());
    HalvoDocument::Ptr document(new HalvoDocument());
    archivetest::populateProject(*document, mediumProject());
    ASSERT_TRUE(document->saveWithProgress(file, nullptr).wasOk());

    // Midway, and at the very first report, while the archive still reads its header (its
    // stream helpers then unwind with the stream marked bad).
    for (const double cancelAt : {0.3, 0.0}) {
        RecordingProgress cancelling(cancelAt);
        // A new document for each round keeps a partly finished load from influencing the next
        // one.
        HalvoDocument::Ptr loaded(new HalvoDocument());
        EXPECT_EQ(loaded->loadWithProgress(file, &cancelling).getErrorMessage(), "Load error : Loading was cancelled")
            << cancelAt;
    }
}

// Makes the system itself refuse the write by limiting the file size of the process. The filled
// project has to need more than 64 KiB on disk even when compressed, or the save would succeed.
TEST_F(FailedSaveTest, FailedWriteIsASaveErrorAndKeepsTheOldFile)
{
    // Files may not grow beyond 64 KiB for the duration: writes past it fail with EFBIG.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft limit again afterwards without special rights.
    limited.rlim_cur = 65536;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it turns the
    // event into an ordinary write error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = document->saveWithProgress(file, nullptr);
    // The limit goes back before the signal handler does, so no write can meet the low limit with
    // the default action in place. Both happen before the checks, whose output might itself go to
    // a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(result.getErrorMessage().startsWith("Save error : ")) << result.getErrorMessage();
    expectOldFileKept();
}

// Runs both save calls and both load calls against paths that do not exist and expects the same
// wording from each, with the full path in quotes.
TEST(ProjectLoadSave, MissingFilesAndFoldersAreNotFound)
{
    halvo::test::TempDir dir;
    HalvoDocument::Ptr document(new HalvoDocument());
    // The title serves two checks: setting it marks the document as modified, and finding it
    // unchanged at the end shows that the failed loads left the content alone.
    document->setTitle("kept");
    const juce::File target((dir / "no such folder" / "p.hprj").string());
    EXPECT_EQ(document->saveWithProgress(target, nullptr).getErrorMessage(),
        "File not found : '" + target.getFullPathName() + "'");
    EXPECT_EQ(document->saveDocument(target).getErrorMessage(), "File not found : '" + target.getFullPathName() + "'");
    EXPECT_TRUE(document->isModified());
    // A save must report the missing folder and not create it on the way.
    EXPECT_FALSE(target.getParentDirectory().exists());

    const juce::File missing((dir / "missing.hprj").string());
    EXPECT_EQ(document->loadWithProgress(missing, nullptr).getErrorMessage(),
        "File not found : '" + missing.getFullPathName() + "'");
    EXPECT_EQ(
        document->loadDocument(missing).getErrorMessage(), "File not found : '" + missing.getFullPathName() + "'");
    // A path that exists but names a folder is treated like a missing file.
    const juce::File folder(dir.path().string());
    EXPECT_EQ(document->loadDocument(folder).getErrorMessage(), "File not found : '" + folder.getFullPathName() + "'");
    EXPECT_EQ(document->getDocumentTitle(), "kept");
}

TEST(ProjectLoadSave, AFolderThatTakesNoFileIsReportedWithItsReason)
{
    // sysfs refuses new files even to root, as a read-only folder or file system would.
    HalvoDocument::Ptr document(new HalvoDocument());
    document->setTitle("kept");
    const juce::File target("/sys/halvo-project.hprj");
    // The test depends on a mounted sysfs. Without the folder the save would fail for another
    // reason, so it stops here.
    ASSERT_TRUE(target.getParentDirectory().isDirectory());
    const juce::String error = document->saveWithProgress(target, nullptr).getErrorMessage();
    // The comparison ends at the opening bracket, since the reason that follows it comes from the
    // system.
    EXPECT_TRUE(error.startsWith("Save error : no file can be written in '/sys' (")) << error;
    EXPECT_FALSE(error.contains("File not found")) << error;
    EXPECT_TRUE(document->isModified());
}

// Takes the calls without progress through a full save and load. The folder list shows that the
// file written beside the target is gone once the save has finished.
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
    // The name appears in the failure output and is the only hint at which row of the table went
    // wrong.
    const char* name;
    // Receives the valid plain text and returns the bytes to be written, so a row can cut, edit,
    // compress or ignore the text.
    std::function<std::string(const std::string& plain)> make;
    // Compared as a prefix, so rows whose ending varies can stop early; a bare "Load error : "
    // accepts any reason.
    const char* messageStart;
};

// Replaces one occurrence. If the pattern is missing, the text comes back unchanged and the EXPECT
// reports it, which shows that the sample project no longer contains what a row wants to break.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

/** Replaces the first from after the first marker. */
std::string replaceAfter(std::string text, const std::string& marker, const std::string& from, const std::string& to)
{
    // A marker that was not found is carried on as npos instead of being used as a search
    // position, so marker and pattern end in the same check.
    const auto start = text.find(marker);
    const auto at = start == std::string::npos ? start : text.find(from, start);
    EXPECT_NE(at, std::string::npos) << marker << " ... " << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

/** Replaces the value of the first element named element after the first marker. */
std::string replaceValue(
    std::string text, const std::string& marker, const std::string& element, const std::string& value)
{
    // Looks for the marker, the opening tag and the closing tag in turn, and passes npos along as
    // soon as one is missing. The opening tag is matched with its closing bracket, so an element
    // with attributes is not found.
    const auto start = text.find(marker);
    const auto open = start == std::string::npos ? start : text.find("<" + element + ">", start);
    const auto close = open == std::string::npos ? open : text.find("</" + element + ">", open);
    EXPECT_NE(close, std::string::npos) << marker << " ... " << element;
    if (close == std::string::npos)
        return text;
    // Skips the name and the two angle brackets around it. For "gain" that is 4 + 2 = 6
    // characters, so an element at position 100 has its value replaced from 106 up to the closing
    // tag.
    const auto from = open + element.size() + 2;
    return text.replace(from, close - from, value);
}

// Breaks the text of a small valid project in one way per row and loads each result. A load must
// fail, start with the expected message, carry no bare system error text and finish within a
// second.
TEST(ProjectLoadSave, BrokenFilesFailQuicklyWithALoadError)
{
    HalvoDocument::Ptr source(new HalvoDocument());
    archivetest::populateProject(*source, archivetest::tinyProjectSize());
    const std::string plain = archivetest::archiveText(*source);
    const char* const noText
        = "Load error : input stream error-the file holds no project text (it is empty, damaged or not a project)";
    const char* const endsEarly = "Load error : input stream error-the project's text ends early";

    // Most rows change one spot, so that the reported reason belongs to it. Large counts test the
    // check made before memory is reserved: 2000000000 floats would take 8 GB. A count of -1 is
    // read as an unsigned 64-bit number and so appears as 18446744073709551615.
    const BrokenFile cases[] = {
        // What failed, in place of the system's text of an error number that the archive library
        // appends to a failed parse ("input stream error-Success").
        {"empty", [](const std::string&) { return std::string(); }, noText},
        {"three bytes", [](const std::string&) { return std::string("<?x"); },
            noText}, // not "<?xml": read as compressed
        {"cut inside a tag", [](const std::string& p) { return p.substr(0, p.find("<srPlay>") + 4); }, endsEarly},
        {"gzip file", [](const std::string& p) { return archivetest::gzipText(p); }, noText},
        {"UTF-8 signature", [](const std::string& p) { return "\xEF\xBB\xBF" + p; }, noText},
        {"truncated zlib",
            [](const std::string& p) {
                // Half of a valid stream starts with a proper header and real data, so the failure
                // comes in the middle of unpacking and not at its start.
                const std::string z = archivetest::deflateZlib(p);
                return z.substr(0, z.size() / 2);
            },
            "Load error : "},
        {"zlib of garbage", [](const std::string&) { return std::string("\x78\xDA garbage that is not deflate"); },
            noText},
        {"renamed element",
            [](const std::string& p) {
                // Both tags are renamed, which keeps the XML well formed. What fails is the
                // comparison with the name the loader expects.
                return replaceFirst(replaceFirst(p, "<srCapture>", "<srKapture>"), "</srCapture>", "</srKapture>");
            },
            "Load error : XML start/end tag mismatch"},
        {"end tag longer than the name",
            [](const std::string& p) {
                // The end tag begins with the right name and goes on for 300 more characters, so a
                // comparison limited to the expected length would not notice it.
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
                // The same edit as in the plain row, but packed, to show that the size check also
                // works when the text is being inflated.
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
                // The tag was found by searching backwards from object number _2. Everything from
                // there to the closing tag is replaced, which leaves an element that refers to
                // object _1 and has no content.
                const auto end = p.find("</second>", tag);
                return p.replace(tag, end - tag, "<second class_id_reference=\"11\" object_id_reference=\"_1\">");
            },
            "Load error : "},
        {"not an archive",
            [](const std::string& p) { return replaceFirst(p, "serialization::archive", "other::thing"); },
            "Load error : invalid signature"},
        {"newer archive version",
            [](const std::string& p) {
                // Puts a 9 in front of the present version digits, so a version 19 would become
                // 919. That stays too high whichever version the library writes.
                return replaceAfter(p, "signature=\"serialization::archive\"", "version=\"", "version=\"9");
            },
            "Load error : unsupported version"},
        {"newer document version",
            [](const std::string& p) { return replaceAfter(p, "<Document", "version=\"4\"", "version=\"200\""); },
            "Load error : unsupported version: the document's version 200 is newer than 4"},
        // Gains and frequencies the rest of the program cannot use.
        {"target cutoff nan", [](const std::string& p) { return replaceValue(p, "<chtargets", "f_HP", "nan"); },
            "Load error : 'f_HP' is nan, not a finite number"},
        {"breakpoint gain inf", [](const std::string& p) { return replaceValue(p, "<tgtBreakPoints", "gain", "inf"); },
            "Load error : 'gain' is inf, not a finite number"},
        {"microphone calibration frequency -inf",
            [](const std::string& p) { return replaceValue(p, "<miccalpoints", "freq", "-inf"); },
            "Load error : 'freq' is -inf, not a finite number"},
        {"tilt NaN(1)", [](const std::string& p) { return replaceValue(p, "<chtargets", "tilt_per_oct", "NaN(1)"); },
            "Load error : 'tilt_per_oct' is nan, not a finite number"},
        {"channel attenuation inf",
            [](const std::string& p) { return replaceValue(p, "<chinfomap", "attenuation", "inf"); },
            "Load error : 'attenuation' is inf, not a finite number"},
        {"gain correction nan",
            [](const std::string& p) { return replaceValue(p, "<chdata", "gainCorrection_dB", "nan"); },
            "Load error : 'gainCorrection_dB' is nan, not a finite number"},
        {"measured channel gain nan",
            [](const std::string& p) { return replaceValue(p, "<measurements", "gain", "nan"); },
            "Load error : 'gain' is nan, not a finite number"},
        {"sweep end frequency inf", [](const std::string& p) { return replaceValue(p, "<Stimulus", "end", "inf"); },
            "Load error : 'end' is inf, not a finite number"},
    };

    halvo::test::TempDir dir;
    for (const auto& c : cases) {
        // The same file name is used for each row, so a row replaces the file of the row before
        // it.
        halvo::test::writeFile(dir / "broken.hprj", c.make(plain));
        HalvoDocument::Ptr document(new HalvoDocument());
        const auto start = std::chrono::steady_clock::now();
        const auto result = document->loadWithProgress(juce::File((dir / "broken.hprj").string()), nullptr);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.failed()) << c.name;
        EXPECT_TRUE(result.getErrorMessage().startsWith(c.messageStart)) << c.name << ": " << result.getErrorMessage();
        // No load error ends in a system error text that says nothing of the file.
        for (int code = 0; code < 134; ++code)
            EXPECT_FALSE(
                result.getErrorMessage().endsWith("-" + std::error_code(code, std::generic_category()).message()))
                << c.name << ": " << result.getErrorMessage();
        // A stored count that is believed would show up here as a long loop or a huge allocation,
        // even if the load failed in the end.
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << c.name;
    }

    // The unbroken text and the same text without the archive's own closing element still load.
    halvo::test::writeFile(dir / "whole.hprj", plain);
    HalvoDocument::Ptr whole(new HalvoDocument());
    EXPECT_TRUE(whole->loadWithProgress(juce::File((dir / "whole.hprj").string()), nullptr).wasOk());
    // The 11 is the length of "</Document>", so the text ends right behind that tag and the
    // closing element of the archive is missing.
    halvo::test::writeFile(dir / "unclosed.hprj", plain.substr(0, plain.find("</Document>") + 11));
    HalvoDocument::Ptr unclosed(new HalvoDocument());
    const auto result = unclosed->loadWithProgress(juce::File((dir / "unclosed.hprj").string()), nullptr);
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    // Success alone could hide lost content. Saving the loaded document again must therefore give
    // the complete original text.
    EXPECT_EQ(archivetest::archiveText(*unclosed), plain);
}

} // namespace
} // namespace halvo

namespace halvo {
namespace {

// Values outside 1 to 8 do not make the load fail. They move to the nearer end of the range, and a
// message tells what was changed; the two ends themselves pass without a message.
TEST(ProjectLoadLimits, FilterOrdersOutsideTheTargetFileRangeAreSetIntoItWithALoadMessage)
{
    HalvoDocument::Ptr source(new HalvoDocument());
    archivetest::populateProject(*source, archivetest::tinyProjectSize());
    const std::string plain = archivetest::archiveText(*source);
    struct Case {
        const char* element;
        const char* stored;
        std::int32_t loaded;
        const char* message; // empty: none
    };
    const Case cases[] = {
        {"HPorder", "2147483647", 8, "a target's HPorder 2147483647 lies outside 1 to 8; set to 8"},
        {"LPorder", "0", 1, "a target's LPorder 0 lies outside 1 to 8; set to 1"},
        {"HPorder", "-3", 1, "a target's HPorder -3 lies outside 1 to 8; set to 1"},
        {"LPorder", "8", 8, ""},
        {"HPorder", "1", 1, ""},
    };
    for (const auto& c : cases) {
        // Changes the first target in the text, which the checks below expect to be the one of
        // channel 0.
        const std::string text = replaceValue(plain, "<chtargets", c.element, c.stored);
        HalvoDocument::Ptr document(new HalvoDocument());
        juce::MemoryInputStream stream(text.data(), text.size(), false);
        const auto result = loadProjectStream(*document, stream, nullptr, 0, false);
        ASSERT_TRUE(result.wasOk()) << c.stored << ": " << result.getErrorMessage();
        const auto target = document->findChannelTarget(0);
        ASSERT_TRUE(target.has_value());
        // The element name is wrapped in a string because comparing two character pointers would
        // compare addresses and not text.
        EXPECT_EQ(std::string(c.element) == "HPorder" ? target->HPorder : target->LPorder, c.loaded) << c.stored;
        const juce::StringArray messages = document->getLoadMessages();
        // An empty message in the table stands for no messages at all. Otherwise the list must
        // hold exactly this one entry.
        if (*c.message == '\0')
            EXPECT_TRUE(messages.isEmpty()) << c.stored << ": " << messages.joinIntoString("|");
        else
            EXPECT_EQ(messages, juce::StringArray(c.message)) << c.stored;
    }
}

// Loads stored files whose numbers or sizes claim far more than the project contains, and expects
// the exact message, unlike the prefix comparison used for the broken files.
TEST(ProjectLoadSave, HostileProjectsFailQuicklyWithALoadError)
{
    struct Case {
        const char* fixture;
        const char* error;
    };
    // The stored -1 is read as an unsigned 32-bit number, hence 4294967295 in the message. The
    // bound of 4194304 bytes for one text is 4 MiB.
    const Case cases[] = {
        // A title that inflates to 700 MB: refused at the text bound of one field.
        {"project_title_700MB_zlib.hprj", "Load error : the text of 'title' is longer than 4194304 bytes"},
        // Stored channel counts that no records back: opening such a project looped on.
        {"project_channels_minus1.xml", "Load error : the project's channel count 4294967295 exceeds 128"},
        {"project_channels_100000000.xml", "Load error : the project's channel count 100000000 exceeds 128"},
    };
    for (const auto& c : cases) {
        const juce::File file(
            std::string(HALVO_SOURCE_DIR) + "/tests/tunvik_GUI/src/utils/fixtures/hostile/" + c.fixture);
        // A fixture that cannot be found would also produce an error message, only the wrong one,
        // so its absence stops the test with the file name.
        ASSERT_TRUE(file.existsAsFile()) << c.fixture;
        HalvoDocument::Ptr document(new HalvoDocument());
        const auto start = std::chrono::steady_clock::now();
        const juce::String error = document->loadWithProgress(file, nullptr).getErrorMessage();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.fixture;
        EXPECT_EQ(error, c.error) << c.fixture;
    }

    // A record of a channel beyond the stored count is refused the same way.
    const juce::File twoChannels(
        std::string(HALVO_SOURCE_DIR) + "/tests/tunvik_GUI/src/utils/fixtures/hostile/project_channels_minus1.xml");
    // Lowers the channel count to 1, which covers channel 0 alone, while the text still holds data
    // for channel 1. The count is now within its limit, so the failure comes from comparing it
    // with the records.
    const std::string text
        = replaceFirst(twoChannels.loadFileAsString().toStdString(), "<channels>-1<", "<channels>1<");
    HalvoDocument::Ptr document(new HalvoDocument());
    juce::MemoryInputStream stream(text.data(), text.size(), false);
    EXPECT_EQ(loadProjectStream(*document, stream, nullptr, 0, false).getErrorMessage(),
        "Load error : the project's channel count 1 does not cover the channel data of channel 1");
}

// Checks the bound on the archive text with a bound passed in, and then a vector size that the
// remaining text could not hold.
TEST(ProjectLoadLimits, ArchiveTextBeyondTheBoundIsRefused)
{
    HalvoDocument::Ptr source(new HalvoDocument());
    archivetest::populateProject(*source, archivetest::tinyProjectSize());
    const std::string plain = archivetest::archiveText(*source);
    const std::string compressed = archivetest::deflateZlib(plain);
    // The plain and the packed bytes must behave alike under the same bounds, because the bound
    // applies to the text after unpacking and not to the size of the file.
    for (const std::string* bytes : {&plain, &compressed}) {
        // Cut among the first plain elements, and not at all.
        for (const std::uint64_t bound : {static_cast<std::uint64_t>(plain.find("<record>")), plain.size()}) {
            HalvoDocument::Ptr document(new HalvoDocument());
            juce::MemoryInputStream stream(bytes->data(), bytes->size(), false);
            const auto result = loadProjectStream(*document, stream, nullptr, 0, false, bound);
            // A text exactly as long as the bound is accepted; the limit is inclusive.
            const bool fits = bound >= plain.size();
            EXPECT_EQ(result.wasOk(), fits) << bound << ": " << result.getErrorMessage();
            if (!fits) {
                EXPECT_TRUE(result.getErrorMessage().startsWith("Load error : the project's text is larger than"))
                    << result.getErrorMessage();
            }
        }
    }

    // A file of 1.1 MB that may inflate to a GiB claims a vector of 200 million floats (800 MB):
    // refused before anything is allocated, because no project text reaches that far.
    std::string claim = replaceValue(plain, "<measurements", "size", "200000000");
    // A fixed seed gives the same bytes in each run. Random bytes hardly compress, so the packed
    // file stays at about the size of the noise.
    std::mt19937 random(7);
    std::string noise(1100000, '\0');
    for (auto& c : noise)
        c = static_cast<char>(random());
    // The noise goes in at the end of the document, behind the vector that makes the claim. The
    // loader meets the claimed size first and must refuse it there, so the noise itself is not
    // parsed.
    const std::string packed = archivetest::deflateZlib(claim.insert(claim.find("</Document>"), noise));
    HalvoDocument::Ptr document(new HalvoDocument());
    juce::MemoryInputStream stream(packed.data(), packed.size(), false);
    const auto start = std::chrono::steady_clock::now();
    const auto result = loadProjectStream(*document, stream, nullptr, 0, false);
    // Reserving and filling 800 MB could exceed this second, so the time limit supports the
    // message check.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(result.getErrorMessage().startsWith("Load error : float vector size 200000000 exceeds what is left"))
        << result.getErrorMessage();
}

} // namespace
} // namespace halvo

namespace halvo {
namespace {

// Ties the fixed bound to the size of a large project. If the archive format grows, this test
// fails before such projects stop loading.
TEST(ProjectLoadLimits, TheLargestRealisticProjectStaysWellWithinTheBound)
{
    // 32 channels with 20 measurements, every vector at its length at 48 kHz; projects at
    // 96 kHz hold twice the samples, so the bound must leave more than that room.
    archivetest::ProjectSize size;
    size.channels = 32;
    size.measurements = 20;
    HalvoDocument::Ptr document(new HalvoDocument());
    archivetest::populateProject(*document, size);
    // Held to the end of the test, so the document cannot be changed by another holder of the lock
    // while its archive is being counted.
    const juce::ScopedLock sl(document->getLock());
    const std::uint64_t bytes = countProjectArchiveBytes(*document);
    std::cout << "archive text of 32 channels x 20 measurements: " << bytes << " bytes\n";
    // The left side doubles the size for 96 kHz, and the right side takes half of the bound.
    // Together they demand that the measured text stays below a quarter of the maximum.
    EXPECT_LT(2 * bytes, maxProjectTextBytes / 2);
}

} // namespace
} // namespace halvo

namespace halvo {
namespace {

// Saves through a symbolic link to a file that only its owner may read, and checks that the link,
// the permissions and the folder come out as they were.
TEST(ProjectLoadSave, SavingKeepsAPrivateProjectPrivateAndFollowsALink)
{
    halvo::test::TempDir dir;
    std::filesystem::create_directories(dir / "projects");
    const auto real = dir / "projects/room.hprj";
    halvo::test::writeFile(real, "old");
    // The mode is set before the save. A replacement file created with default permissions would
    // usually be readable by others, and the check below would notice.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // The link lies in another folder than the file it points to, so a save that wrote beside the
    // link would leave its traces in the wrong place.
    std::filesystem::create_symlink(real, dir / "room.hprj");

    HalvoDocument::Ptr document(new HalvoDocument());
    archivetest::populateProject(*document, archivetest::tinyProjectSize());
    RecordingProgress progress;
    const auto result = document->saveWithProgress(juce::File((dir / "room.hprj").string()), &progress);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // Renaming a finished file onto the link would replace the link itself, so the save has to
    // resolve it and replace the file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "room.hprj"));
    struct stat info { };
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    // The mask keeps the permission bits together with the set-id and sticky bits and drops the
    // file type, so the comparison demands exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    HalvoDocument::Ptr loaded(new HalvoDocument());
    // Loads through the real path, which shows that the new content reached the file behind the
    // link.
    ASSERT_TRUE(loaded->loadWithProgress(juce::File(real.string()), nullptr).wasOk());
    EXPECT_EQ(archivetest::archiveText(*loaded), archivetest::archiveText(*document));
    // The real folder must hold the project alone, without a temporary file from the save.
    EXPECT_EQ(folderEntries(dir / "projects"), std::vector<std::string> {"room.hprj"});
}

} // namespace
} // namespace halvo
