/*
 * Checks that a save either puts the complete new content in place or leaves the old file as it
 * was. The tests work in temporary folders, save through writeText or through a callback of their
 * own that receives the output stream, and then look at content, mode bits and the sorted folder
 * listing. The listing shows what the content cannot: a forgotten temporary file or a link that
 * was replaced.
 */
#include "utils/AtomicFileWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using halvo::test::TempDir;

bool writeText(const fs::path& target, const std::string& text)
{
    // The callback's result decides the outcome: true lets the new file replace the old one, false
    // abandons the save. Passing on the result of write makes a failed write an abandoned save.
    return halvo::replaceFileAtomically(juce::File(target.string()),
        [&text](juce::FileOutputStream& stream) { return stream.write(text.data(), text.size()); });
}

mode_t modeOf(const fs::path& file)
{
    struct stat info { };
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    // st_mode also holds the file type; the mask keeps the permission bits with setuid, setgid and
    // sticky.
    return info.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare whole lists and index into
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileWriter, ReplacedFilesKeepTheirModeAndNewFilesGetTheUmasks)
{
    TempDir dir;
    for (const mode_t mode : {0600, 0640, 0755}) {
        // to_string prints decimal, so 0600 becomes "kept384"; each mode gets a file of its own.
        const fs::path file = dir / ("kept" + std::to_string(mode));
        halvo::test::writeFile(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(writeText(file, "new"));
        EXPECT_EQ(halvo::test::readFile(file), "new");
        EXPECT_EQ(modeOf(file), mode) << std::oct << mode;
    }
    // The umask belongs to the whole process, so it is put back right after the write. That write
    // is checked with EXPECT, because a failed ASSERT would return before the restore. A new file
    // gets 0666 without the bits of 027, which is 0640.
    const mode_t previous = ::umask(027);
    EXPECT_TRUE(writeText(dir / "fresh", "x"));
    ::umask(previous);
    EXPECT_EQ(modeOf(dir / "fresh"), 0640u);
}

TEST(AtomicFileWriter, WritesThroughSymbolicLinksIntoTheRealFilesFolder)
{
    TempDir dir;
    fs::create_directories(dir / "real");
    halvo::test::writeFile(dir / "real/project.hprj", "old");
    ASSERT_EQ(::chmod((dir / "real/project.hprj").c_str(), 0600), 0);
    // A relative target counts from the folder of the link, not from the working directory.
    fs::create_symlink("real/project.hprj", dir / "link.hprj"); // relative
    fs::create_symlink(dir / "link.hprj", dir / "chain.hprj"); // a link to the link

    ASSERT_TRUE(writeText(dir / "chain.hprj", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.hprj"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.hprj"));
    EXPECT_EQ(halvo::test::readFile(dir / "real/project.hprj"), "new");
    EXPECT_EQ(modeOf(dir / "real/project.hprj"), 0600u);
    // Both folders are listed, since a temporary file could be left next to the link as well as
    // next to the real file.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string> {"chain.hprj", "link.hprj", "real"}));
    EXPECT_EQ(entries(dir / "real"), (std::vector<std::string> {"project.hprj"}));

    fs::create_symlink("real/new.hprj", dir / "dangling.hprj"); // a link to a file not there yet
    ASSERT_TRUE(writeText(dir / "dangling.hprj", "made"));
    EXPECT_EQ(halvo::test::readFile(dir / "real/new.hprj"), "made");
}

TEST(AtomicFileWriter, AKilledSaveLeavesTheOldFileAndTheNextSaveRemovesItsTemporaryFile)
{
    TempDir dir;
    const fs::path file = dir / "project.hprj";
    halvo::test::writeFile(file, "old content");
    halvo::test::writeFile(dir / ".other_temp0000abcd.hprj", "another file's"); // not this file's

    // The statement runs in a child process, so SIGKILL ends only that child. No destructor runs
    // there, and the flushed half stays on disk for the parent to find.
    EXPECT_EXIT(
        {
            halvo::replaceFileAtomically(juce::File(file.string()), [](juce::FileOutputStream& stream) {
                stream.writeText("half of the new", false, false, nullptr);
                stream.flush();
                std::raise(SIGKILL);
                return true;
            });
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(halvo::test::readFile(file), "old content");
    std::vector<std::string> names = entries(dir.path());
    ASSERT_EQ(names.size(), 3u);
    // The names sort as .other..., .project_temp..., project.hprj, so index 1 is the leftover: 13
    // characters of prefix, 8 more and 5 for ".hprj" make 26.
    EXPECT_TRUE(names[1].rfind(".project_temp", 0) == 0 && names[1].size() == 26) << names[1];

    // A save that is still writing keeps its temporary file (locked) while another one runs.
    ASSERT_TRUE(halvo::replaceFileAtomically(juce::File(file.string()), [&](juce::FileOutputStream& stream) {
        // The inner save finishes while the outer one is still in its callback. If its cleanup
        // took the outer temporary file too, the outer save would have nothing to put in place.
        // The outer one replaces the file last, so its text wins.
        EXPECT_TRUE(writeText(file, "inner"));
        return stream.write("outer", 5);
    }));
    EXPECT_EQ(halvo::test::readFile(file), "outer");
    // The killed save's leftover is gone, while the similar name that belongs to another file
    // stays.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string> {".other_temp0000abcd.hprj", "project.hprj"}));
}

TEST(AtomicFileWriter, AnAbandonedOrFailedSaveChangesNothing)
{
    TempDir dir;
    const fs::path file = dir / "a.txt";
    halvo::test::writeFile(file, "old");
    EXPECT_FALSE(halvo::replaceFileAtomically(juce::File(file.string()), [](juce::FileOutputStream& stream) {
        stream.writeText("partial", false, false, nullptr);
        return false;
    }));
    // An exception from the callback reaches the caller unchanged, and the cleanup still has to
    // happen on the way out.
    EXPECT_THROW(halvo::replaceFileAtomically(juce::File(file.string()),
                     [](juce::FileOutputStream&) -> bool { throw std::runtime_error("cancelled"); }),
        std::runtime_error);
    EXPECT_EQ(halvo::test::readFile(file), "old");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string> {"a.txt"}));

    fs::create_directories(dir / "sub");
    EXPECT_FALSE(writeText(dir / "sub", "a folder is no file")); // rename onto a folder fails
    // Listing also proves that "sub" is still a folder: directory_iterator throws on a plain file.
    EXPECT_EQ(entries(dir / "sub"), std::vector<std::string> {});
}

} // namespace
