/*
 * Tests the loader of microphone calibration files: which text layouts it accepts, which rows
 * become points, and when it refuses a file. One object is loaded repeatedly within a test, so
 * what an earlier load left behind is part of what is checked. A file that was read and refused
 * for its values empties the curve, whereas one that has no rows, or is not read at all, leaves
 * the earlier points in place. The later tests deal with special and oversized files, index lookup
 * and agreement with NumPy.
 */
#include "utils/ParsedCalibrationFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvo::test::TempDir;

// The two members can differ: rows is the loader's return value, points is what the object holds
// afterwards. A row with frequency 0, for instance, is counted but adds no point.
struct Loaded {
    std::int32_t rows;
    std::vector<std::pair<float, float>> points;
};

class ParsedCalibrationFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ParsedCalibrationFile cal;

    Loaded load(const std::string& text)
    {
        // Each call overwrites the same file and loads into the same object, so points of an
        // earlier load may still be there.
        const auto path = dir / "cal.txt";
        halvo::test::writeFile(path, text);
        Loaded result {cal.loadFromFile(juce::File(juce::String(path.string()))), {}};
        for (std::int32_t i = 0; i < cal.getNumPoints(); ++i)
            result.points.push_back(cal.getPoint(i));
        return result;
    }
};

/** Eight rows from 20 Hz to 20 kHz in the given layout; %1 is the frequency, %2 the level. */
std::string rows(const char* format, bool levelFirst = false)
{
    const float freqs[] = {20, 50, 100, 500, 1000, 5000, 10000, 20000};
    const float levels[] = {-1, -0.5f, 0, 0.25f, 0, 0.5f, 0.75f, 0};
    std::string text;
    for (int i = 0; i < 8; ++i) {
        // With levelFirst the columns change places and 5 is added to each level: -1 becomes 4 and
        // 0.25 becomes 5.25. Lines that begin with a sign are skipped, so a negative level in
        // front would lose its row.
        juce::String line(format);
        line = line.replace("%1", juce::String(levelFirst ? levels[i] + 5 : freqs[i]))
                   .replace("%2", juce::String(levelFirst ? freqs[i] : levels[i]));
        text += line.toStdString() + "\n";
    }
    return text;
}

TEST_F(ParsedCalibrationFileTest, ReadsTheLayoutsCalibrationFilesComeIn)
{
    // Each case holds the same eight rows in another form, so one set of checks serves all. The
    // signed lines would raise the count to 10 if they were read.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"heading, blanks and tab", "Frequency dB\n# comment\n" + rows("%1  \t %2")},
        {"semicolons", rows("%1;%2")},
        {"colons with CR LF", rows("%1 : %2\r")},
        {"phase column ignored", "\"Sens Factor =-1.5dB\"\n" + rows("%1\t%2\t-12.5")},
        {"signed lines skipped", "-3 20000\n+5 10\n" + rows("%1 %2")},
        {"level column first", rows("%1 %2", true)},
        // Headings in Latin-1 or with stray bytes: the bytes that are not UTF-8 only touch them.
        {"Latin-1 heading",
            "# Mikrofon \xB5V/Pa, 23\xB0"
            "C\n"
                + rows("%1\t%2")},
        {"UTF-16 with its signature",
            [] {
                // FF FE is the byte order mark of little-endian UTF-16.
                std::string utf16 = "\xFF\xFE";
                for (char c : "Hz dB\n" + rows("%1 %2")) {
                    // An ASCII character followed by a zero byte is one little-endian UTF-16 unit.
                    utf16 += c;
                    utf16 += '\0';
                }
                return utf16.substr(0, utf16.size() - 2); // without the string's own terminator
            }()},
    };
    for (const auto& c : cases) {
        const Loaded got = load(c.text);
        EXPECT_EQ(got.rows, 8) << c.name;
        ASSERT_EQ(got.points.size(), 8u) << c.name;
        EXPECT_EQ(got.points[0].first, 20.0f) << c.name;
        EXPECT_EQ(got.points[7].first, 20000.0f) << c.name;
        // Index 3 is the 500 Hz row, whose level of 0.25 is raised to 5.25 in the level-first
        // layout.
        EXPECT_EQ(got.points[3].second, std::string(c.name) == "level column first" ? 5.25f : 0.25f) << c.name;
        EXPECT_EQ(cal.getMinX(), 20.0f) << c.name;
        EXPECT_EQ(cal.getMaxX(), 20000.0f) << c.name;
    }
}

TEST_F(ParsedCalibrationFileTest, DecimalCommaAndFieldNumbers)
{
    // 20,5;-1,2 is 20.5 Hz at -1.2 dB; a field's number is its leading decimal number.
    const Loaded got = load("20,5;-1,2\n" + rows("%1;%2dB"));
    // One row with decimal commas plus eight; a row that is dropped as a point still counts.
    EXPECT_EQ(got.rows, 9);
    ASSERT_EQ(got.points.size(), 8u); // 20 Hz after 20.5 Hz falls and is dropped
    EXPECT_EQ(got.points[0], std::make_pair(20.5f, -1.2f));
    EXPECT_EQ(got.points[1], std::make_pair(50.0f, -0.5f));
}

TEST_F(ParsedCalibrationFileTest, RowsThatGiveNoPoint)
{
    // 1 and 4 fields are not rows; frequency 0 is a row (and the minimum) but no point;
    // a repeated or falling frequency is dropped and the earlier row stays.
    const Loaded got = load("5\n1 2 3 4\n0 3\n" + rows("%1 %2") + "20000 9\n15000 1\n");
    // The row at 0 Hz, the eight regular ones and the two late ones make 11.
    EXPECT_EQ(got.rows, 11);
    ASSERT_EQ(got.points.size(), 8u);
    EXPECT_EQ(got.points.back(), std::make_pair(20000.0f, 0.0f));
    EXPECT_EQ(cal.getMinX(), 0.0f);
    // The 9 comes from the dropped second row at 20000 Hz: the limits cover the rows, not just the
    // points kept.
    EXPECT_EQ(cal.getMaxY(), 9.0f);
    EXPECT_EQ(cal.getYAtX(100.0f), -1.0f);
}

TEST_F(ParsedCalibrationFileTest, RejectedCurvesLeaveNoPoints)
{
    const std::string eight = rows("%1 %2");
    // Apart from the seven-point case, each curve has at least eight rows, so it is one of the
    // other limits that refuses it. The values lie close to their limits: 192001 Hz is 1 Hz above
    // and 100.5 dB half a decibel above.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"seven points", eight.substr(eight.find('\n') + 1)},
        {"first above 5000 Hz", "6000 0\n7000 0\n8000 0\n9000 0\n10000 0\n12000 0\n15000 0\n20000 0\n"},
        {"last below 10000 Hz", "20 0\n50 0\n100 0\n200 0\n500 0\n1000 0\n5000 0\n9000 0\n"},
        {"last above 192000 Hz", eight + "192001 0\n"},
        {"level above 100 dB", eight + "21000 100.5\n"},
        {"infinite level", eight + "21000 1e999\n"},
    };
    // Gives the object eight points, so the first refusal has something to remove.
    ASSERT_EQ(load(eight).rows, 8);
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.text).rows, 0) << c.name;
        EXPECT_EQ(cal.getNumPoints(), 0) << c.name;
    }
    // The refusals above emptied the curve; it is filled again to show that a file without rows
    // keeps it.
    ASSERT_EQ(load(eight).rows, 8);
    EXPECT_EQ(load("# nothing\nFreq dB\n").rows, 0);
    EXPECT_EQ(cal.getNumPoints(), 8); // a file without rows changes nothing
    EXPECT_EQ(cal.loadFromFile(juce::File(juce::String((dir / "missing.txt").string()))), 0);
}

TEST_F(ParsedCalibrationFileTest, AValueThatIsNoNumberRefusesTheFileNamingItsLine)
{
    // Read as 0 it would pass unnoticed; the file is refused and the line is named.
    const std::string eight = rows("%1 %2");
    const struct {
        const char* name;
        std::string text;
        std::int32_t line;
        const char* value;
    } cases[] = {
        {"nan level", "# Freq dB\n" + eight + "21000 nan\n", 10, "nan"},
        {"signed NaN level, CR LF lines", "20 0\r\n1000 -NaN\r\n" + eight, 2, "-NaN"},
        {"infinite frequency", eight.substr(0, eight.find('\n') + 1) + "inf 3\n1e999 2\n", 3, "1e999"},
        {"inf level in the level-first layout", "5 inf\n" + rows("%1 %2", true), 1, "inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.text).rows, 0) << c.name;
        EXPECT_EQ(cal.getNumPoints(), 0) << c.name;
        EXPECT_EQ(cal.getProblem().line, c.line) << c.name;
        EXPECT_EQ(cal.getProblem().value, c.value) << c.name;
    }
    ASSERT_EQ(load(eight).rows, 8);
    // A successful load clears the problem left by the refusals before it.
    EXPECT_EQ(cal.getProblem().line, 0);
}

/** Peak resident memory of the process so far, in KiB. */
long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this in KiB. It is a high-water mark that never falls, so the growth between
    // two readings shows memory that was used in between even if it has been freed since.
    return usage.ru_maxrss;
}

/**
 * Loads on a worker thread, waiting a generous bound: a reader that blocks (a FIFO opened for
 * reading waits for a writer) fails the test instead of hanging it. Nothing on time-out.
 */
std::optional<std::int32_t> loadOffThread(ParsedCalibrationFile& cal, const std::filesystem::path& path)
{
    std::promise<std::int32_t> done;
    auto result = done.get_future();
    std::thread worker([&] { done.set_value(cal.loadFromFile(juce::File(juce::String(path.string())))); });
    const bool finished = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished) {
        // O_NONBLOCK keeps this open from waiting itself: if nobody is reading the FIFO, it fails
        // at once.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); // lets a blocked open return
        if (writer >= 0)
            ::close(writer);
    }
    // The worker uses locals of this function by reference, and destroying a thread that was not
    // joined would end the program.
    worker.join();
    // A load that completes only after the time limit still counts as blocked.
    return finished ? std::optional(result.get()) : std::nullopt;
}

TEST_F(ParsedCalibrationFileTest, OnlyARegularFileOfAtMostFourMiBIsRead)
{
    using Kind = ParsedCalibrationFile::Problem::Kind;
    const std::string eight = rows("%1 %2");
    const auto sized = [&](const char* name, std::uintmax_t size) {
        const auto path = dir / name;
        // The file starts with eight valid rows, so its size is the only reason to refuse it.
        halvo::test::writeFile(path, eight);
        std::filesystem::resize_file(path, size); // sparse: no disk, no time
        return path;
    };
    // No writer is attached, so a plain open for reading would wait here.
    const auto fifo = dir / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a device that never ends, so checking the link's own name or size would
    // not be enough.
    const auto zero = dir / "zero.txt";
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto garbage = dir / "garbage.txt";
    // The length 18 is given because the bytes contain zeros, at which a plain C string would end.
    halvo::test::writeFile(garbage, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) + "# no rows\n");
    const auto nan = dir / "nan.txt";
    halvo::test::writeFile(nan, eight + "21000 nan\n");
    // The missing file must stay last: the check of the problem's description after the loop
    // refers to it.
    const struct {
        const char* name;
        std::filesystem::path path;
        Kind kind;
        std::int32_t pointsAfter; // the earlier eight stay unless the file was read and refused for its values
    } cases[] = {
        {"garbage", garbage, Kind::noRows, 8},
        {"nan", nan, Kind::value, 0},
        {"FIFO", fifo, Kind::notRegular, 8},
        {"link to /dev/zero", zero, Kind::notRegular, 8},
        {"2 GiB sparse", sized("sparse.txt", 2ull << 30), Kind::tooLarge, 8},
        {"one byte over 4 MiB", sized("over.txt", ParsedCalibrationFile::maxFileBytes + 1), Kind::tooLarge, 8},
        {"folder", dir.path(), Kind::notRegular, 8},
        {"missing", dir / "missing.txt", Kind::cannotOpen, 8},
    };
    const long peakBefore = peakKiB();
    for (const auto& c : cases) {
        // Loaded anew for each case, so it shows whether this very file kept or removed the
        // points.
        ASSERT_EQ(load(eight).rows, 8) << c.name;
        const auto got = loadOffThread(cal, c.path);
        ASSERT_TRUE(got.has_value()) << c.name << ": the reader blocked";
        EXPECT_EQ(*got, 0) << c.name;
        EXPECT_EQ(cal.getProblem().kind, c.kind) << c.name;
        EXPECT_EQ(cal.getNumPoints(), c.pointsAfter) << c.name;
    }
    // The allowance is 64 MiB, far below the 2 GiB file, so reading that one whole would be
    // noticed.
    EXPECT_LT(peakKiB() - peakBefore, 64 * 1024) << "a refused file is not read into memory";
    EXPECT_EQ(cal.getProblem().describe(), std::strerror(ENOENT));

    // Exactly 4 MiB (the rows, then the rest a comment) is still a calibration file.
    const auto full = dir / "full.txt";
    // The 2 subtracted stands for the "#" and the final newline, so rows, comment and newline add
    // up to exactly the limit.
    halvo::test::writeFile(full,
        eight + "#" + std::string(static_cast<std::size_t>(ParsedCalibrationFile::maxFileBytes) - eight.size() - 2, 'x')
            + "\n");
    ASSERT_EQ(std::filesystem::file_size(full), static_cast<std::uintmax_t>(ParsedCalibrationFile::maxFileBytes));
    EXPECT_EQ(loadOffThread(cal, full), 8);
}

TEST_F(ParsedCalibrationFileTest, IndexForX)
{
    ASSERT_EQ(load(rows("%1 %2")).rows, 8);
    // The result is the last point strictly below x: for 75 that is 50 Hz at index 1, and for 100
    // it is still 50 Hz. At or below the first point it is 0; beyond the last it is the last
    // index, 7.
    EXPECT_EQ(cal.getIndexForX(75.0f), 1); // between the second and third points
    EXPECT_EQ(cal.getIndexForX(100.0f), 1); // equal to the third point's
    EXPECT_EQ(cal.getIndexForX(10.0f), 0);
    EXPECT_EQ(cal.getIndexForX(20.0f), 0);
    EXPECT_EQ(cal.getIndexForX(30000.0f), 7);
}

TEST_F(ParsedCalibrationFileTest, ReadsWhatNumpyLoadtxtReadsFromSavetxt)
{
    for (const char* delimiter : {" ", "\t", ";"}) {
        const auto txt = dir / "numpy.txt";
        const auto ref = dir / "numpy.f32";
        // The script writes the text file with the given delimiter and, next to it, the expected
        // values as raw floats.
        ASSERT_EQ(
            halvo::test::runPython("assets_miccal_savetxt.py", {txt.string(), ref.string(), delimiter}).exitCode, 0);
        const std::vector<float> expected = halvo::test::readFloats(ref);
        // 120 rows of two values, stored as x and y in turn: row 5 is found at positions 10 and
        // 11.
        ASSERT_EQ(expected.size(), 240u);
        ASSERT_EQ(cal.loadFromFile(juce::File(juce::String(txt.string()))), 120) << delimiter;
        ASSERT_EQ(cal.getNumPoints(), 120);
        for (std::int32_t i = 0; i < 120; ++i) {
            // Compared for equality, so the loader must arrive at the very same float as the
            // reference.
            EXPECT_EQ(cal.getX(i), expected[2 * static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(cal.getY(i), expected[2 * static_cast<std::size_t>(i) + 1]) << i;
        }
    }
}

} // namespace
