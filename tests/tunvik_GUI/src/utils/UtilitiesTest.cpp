/*
 * Exercises the free functions of Utilities: result names, versions, hashing, base64 with gzip,
 * text splitting, regular expressions, ZIP extraction, vector scaling and axis numbers. Where a
 * system tool does the same job, the expected value comes from running it: sha512sum for hashes,
 * gzip and base64 for encoded data, grep for matches. These tests therefore need the tools at the
 * paths they name. The other tests use tables of inputs and results. Files are written below a
 * TempDir, and ZIP archives are built in memory by makeZip, whose storage block must outlive the
 * archive it returns.
 */
#include "utils/Utilities.h"

#include "utils/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Catches what the code logs through the front end during one test.
class CapturedLog : public halvo::log::Logger {
public:
    const std::vector<std::string>& messages() const { return records; }
    // Only the message text is kept. No test attaches the logger by a call: constructing it is
    // enough to receive records, so its lifetime decides which messages it sees.
    void write(const halvo::log::Record& record) override { records.push_back(record.message); }

private:
    std::vector<std::string> records;
};

std::string firstWord(const std::string& text)
{
    // sha512sum prints the digest, blanks and then the file name, and this cuts off the digest. A
    // text without a blank or line break comes back whole, because substr accepts npos as a
    // length.
    return text.substr(0, text.find_first_of(" \n"));
}

juce::File tempFile(const halvo::test::TempDir& dir, const std::string& name)
{
    return juce::File((dir / name).string());
}

} // namespace

TEST(UtilitiesTest, ResultNames)
{
    EXPECT_EQ(resultToString(0), "tunvik_io::Result_kOk");
    EXPECT_EQ(resultToString(11), "tunvik_io::Result_kSamplerateNotSupported");
    EXPECT_EQ(resultToString(13), "tunvik_io::Result_kNoErrors");
    // 14 lies just past the last named code and -1 just before the first; both must give an empty
    // text and not read outside the names.
    EXPECT_EQ(resultToString(14), "");
    EXPECT_EQ(resultToString(-1), "");
}

TEST(UtilitiesTest, VersionParsingAndComparison)
{
    struct Case {
        const char* first;
        const char* second;
        // 0 means equal, 1 that the second version is newer, and -1 that it is older or that
        // either text cannot be parsed. A caller cannot tell the last two apart from the result.
        int expected;
        const char* loggedInput; // the text whose conversion error is logged, null for none
    };
    const Case cases[] = {
        {"1.2.3", "1.2.3", 0, nullptr},
        {"1.2.3", "1.10.0", 1, nullptr}, // numeric, not textual
        {"2.0.0", "1.9.9", -1, nullptr},
        {"1.2", "1.2.0", -1, nullptr}, // two parts: false without a log
        {"1.2.3.4", "1.2.3", -1, nullptr},
        {"", "1.2.3", -1, nullptr},
        {"1..3", "1.2.3", -1, "1..3"},
        {"1.2.x", "1.2.3", -1, "1.2.x"},
        {"1. 2.3", "1.2.3", -1, "1. 2.3"},
        {"1.2.3", "1.2.99999999999", -1, "1.2.99999999999"}, // beyond 32 bits
        {"+1.-2.3", "1.-2.3", 0, nullptr},
        {"0.0.2147483647", "0.1.-2147483648", 1, nullptr},
    };
    for (const auto& c : cases) {
        // A new log for each row keeps messages of earlier rows out of the count.
        CapturedLog log;
        EXPECT_EQ(compareVersions(c.first, c.second), c.expected) << c.first << " vs " << c.second;
        if (c.loggedInput != nullptr) {
            // Exactly one message is expected, naming the text that failed. In the row with
            // 1.2.99999999999 that is the second argument.
            ASSERT_EQ(log.messages().size(), 1u) << c.first << " vs " << c.second;
            EXPECT_EQ(log.messages()[0], std::string("parseVersion conversion error, input = ") + c.loggedInput);
        } else {
            EXPECT_TRUE(log.messages().empty()) << c.first << " vs " << c.second;
        }
    }
    VersionNumber v;
    ASSERT_TRUE(parseVersion("10.-20.+30", &v));
    EXPECT_EQ(v.major, 10);
    EXPECT_EQ(v.minor, -20);
    EXPECT_EQ(v.patch, 30);
    // A null destination is answered with false, even though the text itself is a valid version.
    EXPECT_FALSE(parseVersion("1.2.3", nullptr));
}

TEST(UtilitiesTest, Sha512MatchesSha512sum)
{
    // The digest of an empty message is a fixed value, and a null pointer is accepted when the
    // length is 0.
    EXPECT_EQ(sha512Hex(nullptr, 0),
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
        "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");

    halvo::test::TempDir dir;
    std::string big(10 * 1024 * 1024, '\0');
    // The fixed seed gives the same 10 MiB on each run, so a failure can be repeated.
    std::mt19937 rng(512);
    for (auto& b : big)
        b = static_cast<char>(rng());
    halvo::test::writeFile(dir / "empty.bin", "");
    halvo::test::writeFile(dir / "big.bin", big);
    for (const char* name : {"empty.bin", "big.bin"}) {
        const juce::File f = tempFile(dir, name);
        const auto reference = halvo::test::runProcess({"/usr/bin/sha512sum", f.getFullPathName().toStdString()});
        ASSERT_EQ(reference.exitCode, 0);
        EXPECT_EQ(sha512HexOfFile(f).toStdString(), firstWord(reference.out)) << name;
    }
    // The in-memory and file functions must agree; the file result was already compared with the
    // tool above.
    EXPECT_EQ(sha512Hex(big.data(), big.size()), sha512HexOfFile(tempFile(dir, "big.bin")));
    EXPECT_EQ(sha512HexOfFile(tempFile(dir, "missing.bin")), "");
    EXPECT_EQ(sha512HexOfFile(juce::File(dir.path().string())), ""); // a folder cannot be read
}

TEST(UtilitiesTest, Base64AndGunzipUndoGzipAndBase64)
{
    halvo::test::TempDir dir;
    std::string content;
    std::mt19937 rng(64);
    for (int i = 0; i < 200000; ++i)
        content += static_cast<char>('a' + rng() % 7); // compressible, spans several deflate blocks
    // The length is given because the text begins with a NUL, at which a plain C string would end.
    // The 16 bytes are the 15 written here and the terminating NUL, so the payload also ends in a
    // zero byte.
    content += std::string("\0\xff\x80 binary tail", 16);
    halvo::test::writeFile(dir / "payload", content);
    const auto encoded = halvo::test::runProcess(
        {"/bin/sh", "-c", "/usr/bin/gzip -c '" + (dir / "payload").string() + "' | /usr/bin/base64"});
    ASSERT_EQ(encoded.exitCode, 0);
    ASSERT_NE(encoded.out.find('\n'), std::string::npos); // wrapped lines: the breaks are skipped
    const juce::MemoryBlock plain = base64DecodeAndGunzip(juce::String(encoded.out));
    ASSERT_EQ(plain.getSize(), content.size());
    EXPECT_EQ(std::string(static_cast<const char*>(plain.getData()), plain.getSize()), content);

    // A damaged member (one byte of the CRC changed) reaches the caller as an error.
    const auto gz = halvo::test::runProcess(
        {"/bin/sh", "-c", "/usr/bin/gzip -c '" + (dir / "payload").string() + "' > '" + (dir / "p.gz").string() + "'"});
    ASSERT_EQ(gz.exitCode, 0);
    std::string damaged = halvo::test::readFile(dir / "p.gz");
    // A gzip member ends with four CRC bytes and then four length bytes. Size minus 6 is therefore
    // the third CRC byte, and the compressed data stays intact: only the checksum comparison can
    // reveal the change.
    damaged[damaged.size() - 6] ^= 0x01;
    halvo::test::writeFile(dir / "bad.gz", damaged);
    const auto badEncoded = halvo::test::runProcess({"/usr/bin/base64", (dir / "bad.gz").string()});
    EXPECT_THROW(base64DecodeAndGunzip(juce::String(badEncoded.out)), std::exception);
    EXPECT_THROW(base64DecodeAndGunzip("bm90IGd6aXA="), std::exception); // "not gzip"

    // The blank, the line break and the asterisk are dropped, which leaves aGVsbG8= to decode.
    EXPECT_EQ(base64Decode("aGVs bG8=\r\n*").toString(), "hello"); // outside the alphabet: skipped
    EXPECT_EQ(base64Decode("").getSize(), 0u);
}

TEST(UtilitiesTest, TextSplittingAndPrefixes)
{
    std::vector<std::string> list {"kept"};
    // Pieces are appended, so "kept" stays in front, and the empty pieces at both ends and between
    // the two commas are left out. A caller that reuses a list must clear it first, as the steps
    // below do.
    splitByDelimiters(",a,,b,", ",", list);
    EXPECT_EQ(list, (std::vector<std::string> {"kept", "a", "b"}));
    list.clear();
    // Each character of the second argument separates on its own: the blank splits x from y and
    // the tab splits y from z.
    splitByDelimiters("x y\tz", " \t", list);
    EXPECT_EQ(list, (std::vector<std::string> {"x", "y", "z"}));
    list.clear();
    splitByDelimiters(",,,", ",", list);
    EXPECT_TRUE(list.empty());

    EXPECT_EQ(toJuceStringPrefix("abcdef", 3), "abc");
    // A length beyond the end gives the whole text.
    EXPECT_EQ(toJuceStringPrefix("abc", 10), "abc");
    EXPECT_EQ(toJuceStringPrefix("abc", 0), "");
}

TEST(UtilitiesTest, RegexMatchesLikeGrepPerlOnWholeTexts)
{
    // There is no expected result in the table: grep decides it for each pair.
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"(?i)^((?!USB).)*$", "Microphone (Realtek Audio)"},
        {"(?i)^((?!USB).)*$", "USB Audio CODEC"},
        {"(?i)^((?!USB).)*$", "usb mic"},
        {"VESKO.*|Brontel.*|Quastor.*", "VESKO:AVR-X"},
        {"VESKO.*|Brontel.*|Quastor.*", "Brontel:Amp"},
        {"VESKO.*|Brontel.*|Quastor.*", "Other VESKO"}, // whole text: no match in the middle
        {"\\d+", "12345"},
        {"\\d+", "123a"},
        {"(?i)line in", "LINE IN"},
        {"colou?r", "color"},
        {"colou?r", "colouur"},
        {"[[:alpha:]]+\\s\\w+", "Speakers Realtek"},
        {"a(?=b)\\w", "ab"},
        {"(a|ab)(c|bcd)(d*)", "abcd"},
        {"Mic.*", ""},
    };
    halvo::test::TempDir dir;
    for (const auto& c : cases) {
        // The line break makes the text one complete line, so that even the empty text gives grep
        // a line to test.
        halvo::test::writeFile(dir / "text", std::string(c.text) + "\n");
        const auto grep
            = halvo::test::runProcess({"/usr/bin/grep", "-P", "-x", "-q", "-e", c.pattern, (dir / "text").string()});
        // grep exits with 0 for a match, 1 for none and a higher code for an error. Without this
        // check, a pattern grep rejects would count as "no match".
        ASSERT_TRUE(grep.exitCode == 0 || grep.exitCode == 1) << c.pattern;
        EXPECT_EQ(matchesRegex(c.text, c.pattern), grep.exitCode == 0) << c.pattern << " on '" << c.text << "'";
    }
    EXPECT_THROW(matchesRegex("x", "(unclosed"), std::exception);
}

namespace {

// A ZIP archive in memory with the given (name, content) entries, in order.
std::unique_ptr<juce::ZipFile> makeZip(
    const std::vector<std::pair<juce::String, std::string>>& entries, juce::MemoryBlock& storage)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream passed to addEntry, and the stream holds its own
    // copy of the content, so the entries need not outlive this call.
    for (const auto& [name, content] : entries)
        builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 6, name, juce::Time());
    storage.reset();
    juce::MemoryOutputStream out(storage, false);
    EXPECT_TRUE(builder.writeToStream(out, nullptr));
    // The memory block can be larger than the data while the stream writes to it; flushing trims
    // it to the archive's real size before it is read below.
    out.flush();
    // The input stream reads storage without copying it, so the caller must keep the block alive
    // and unchanged for as long as the archive is used. The tests that use the returned archive
    // declare storage first, which destroys it last.
    return std::make_unique<juce::ZipFile>(new juce::MemoryInputStream(storage, false), true);
}

} // namespace

TEST(UtilitiesTest, ZipExtractionWithAndWithoutSubfolders)
{
    halvo::test::TempDir dir;
    juce::MemoryBlock storage;
    const auto zip
        = makeZip({{"top.txt", "top"}, {"sub/deep/b.txt", "bee"}, {"skip/c.log", "sea"}, {"empty.txt", ""}}, storage);
    const juce::File target = tempFile(dir, "out/nested");
    // Puts a longer file where "top.txt" will be extracted. If extraction wrote over its start
    // only, the old tail would remain after "top".
    ASSERT_TRUE(target.getChildFile("top.txt").create().wasOk());
    ASSERT_TRUE(target.getChildFile("top.txt").replaceWithText("a much longer old content"));

    // A filter returns true for entries to extract. Rejecting c.log must also leave its folder
    // "skip" uncreated.
    const ZipEntryFilter noLogs = [](const juce::ZipFile::ZipEntry& e) { return !e.filename.endsWith(".log"); };
    ASSERT_TRUE(extractZipEntries(*zip, target, noLogs, true));
    EXPECT_EQ(target.getChildFile("top.txt").loadFileAsString(), "top"); // replaced, not overlaid
    EXPECT_EQ(target.getChildFile("sub/deep/b.txt").loadFileAsString(), "bee");
    EXPECT_FALSE(target.getChildFile("skip").exists());
    EXPECT_FALSE(target.getChildFile("empty.txt").exists()); // size 0 counts as a folder entry

    const juce::File flat = tempFile(dir, "flat");
    // An empty filter accepts every entry, and false drops the folder part of the names, so
    // sub/deep/b.txt becomes b.txt directly in the target.
    ASSERT_TRUE(extractZipEntries(*zip, flat, {}, false));
    EXPECT_EQ(flat.getChildFile("b.txt").loadFileAsString(), "bee");
    EXPECT_EQ(flat.getChildFile("c.log").loadFileAsString(), "sea");
    EXPECT_FALSE(flat.getChildFile("sub").exists());

    // A regular file occupies the path that would have to be a folder, so extraction must report
    // failure.
    ASSERT_TRUE(tempFile(dir, "plain").replaceWithText("x"));
    EXPECT_FALSE(extractZipEntries(*zip, tempFile(dir, "plain/inside"), {}, true)); // folder cannot be made
}

TEST(UtilitiesTest, ZipEntriesThatWouldLandOutsideTheFolderAreRefused)
{
    struct Case {
        const char* name;
        // With false, only the last part of the name is used, and that part must still be refused
        // when it is ".." or begins with "~".
        bool keepSubfolders;
    };
    const Case cases[] = {
        {"../evil.txt", true},
        {"sub/../../evil.txt", true},
        {"/tmp/halvo-absolute-evil.txt", true},
        {"~/halvo-home-evil.txt", true},
        {"~~~~~/ooo", true}, // a leading "~" is the home folder to the framework
        {"sub/~evil.txt", false},
        {"sub//evil.txt", true},
        {"./evil.txt", true},
        {"sub/..", false},
    };
    for (const auto& c : cases) {
        halvo::test::TempDir dir;
        juce::MemoryBlock storage;
        // The refused entry sits between two good ones, which shows that extraction follows the
        // archive's order and ends at the first bad name.
        const auto zip = makeZip({{"first.txt", "1"}, {c.name, "evil"}, {"later.txt", "2"}}, storage);
        // The target lies one folder deeper so that "../evil.txt" would land in box, still inside
        // the temporary folder, where the checks below can look for it.
        const juce::File target = tempFile(dir, "box/target");
        EXPECT_FALSE(extractZipEntries(*zip, target, {}, c.keepSubfolders)) << c.name;
        EXPECT_EQ(target.getChildFile("first.txt").loadFileAsString(), "1") << c.name; // written before: stays
        EXPECT_FALSE(target.getChildFile("later.txt").exists()) << c.name; // extraction stopped
        EXPECT_FALSE(tempFile(dir, "box/evil.txt").exists()) << c.name;
        EXPECT_FALSE(juce::File("/tmp/halvo-absolute-evil.txt").exists()) << c.name;
        EXPECT_TRUE(tempFile(dir, "box").getNumberOfChildFiles(juce::File::findFiles) == 0) << c.name;
    }
}

TEST(UtilitiesTest, ZipArchivesFromOutsideAreOpenedOnlyWithUtf8NamesAndTheirStatedSizes)
{
    juce::MemoryBlock storage;
    // Only the bytes left in storage are wanted; the returned archive is discarded at once. The
    // second entry has a name outside ASCII and 5000 bytes of content.
    makeZip({{"a.txt", "alpha"}, {juce::String::fromUTF8("\xC3\xA9t\xC3\xA9.txt"), std::string(5000, 'e')}}, storage);
    const std::string good(static_cast<const char*>(storage.getData()), storage.getSize());
    const std::size_t directory = good.find("PK\x01\x02"); // the first central directory entry

    /** good with the bytes at the central entry's offset replaced. */
    const auto patched = [&](std::size_t offset, const std::string& bytes) {
        // Works on a copy, and replaces as many bytes as it inserts, so the positions recorded
        // elsewhere in the archive stay right. In a central directory entry the uncompressed size
        // starts at offset 24, lowest byte first, and the name at offset 46.
        return std::string(good).replace(directory + offset, bytes.size(), bytes);
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* openError; // empty: opens
        bool extracts;
    } cases[] = {
        {"as built", good, "", true},
        {"name not UTF-8", patched(46, "\xFF"), "the name of entry 0 is not valid UTF-8", false},
        {"name with NUL", patched(46, std::string(1, '\0')), "the name of entry 0 is not valid UTF-8", false},
        // The first entry states 4 bytes, or 6, and holds 5.
        {"more data than stated", patched(24, std::string("\x04\x00\x00\x00", 4)), "", false},
        {"less data than stated", patched(24, std::string("\x06\x00\x00\x00", 4)), "", false},
    };
    for (const auto& c : cases) {
        juce::String error;
        // Names are judged on opening, while a wrong size is found only on extraction. The two
        // size rows therefore open without an error and must fail at extractZipEntries.
        auto zip
            = openZipArchive(std::make_unique<juce::MemoryInputStream>(c.bytes.data(), c.bytes.size(), true), error);
        EXPECT_EQ(error, c.openError) << c.name;
        if (zip == nullptr)
            continue;
        halvo::test::TempDir dir;
        EXPECT_EQ(extractZipEntries(*zip, tempFile(dir, "out"), {}, true), c.extracts) << c.name;
        if (c.extracts) {
            EXPECT_EQ(tempFile(dir, "out/a.txt").loadFileAsString(), "alpha");
            EXPECT_EQ(
                tempFile(dir, "out").getChildFile(juce::String::fromUTF8("\xC3\xA9t\xC3\xA9.txt")).getSize(), 5000);
        }
    }
}

TEST(UtilitiesTest, PlatformNames)
{
    EXPECT_EQ(getPlatformName(), "Linux_x64");
    EXPECT_TRUE(getOperatingSystemVersionName().containsIgnoreCase("linux"));
}

TEST(UtilitiesTest, ScaleVectorInPlace)
{
    halvotoolbox::Vector<float> v;
    const float samples[] = {1.0f, -2.0f, 0.5f};
    ASSERT_TRUE(v.assign(samples, 3));
    scaleVector(-2.0f, v);
    EXPECT_EQ(v.data[0], -2.0f);
    EXPECT_EQ(v.data[1], 4.0f);
    EXPECT_EQ(v.data[2], -1.0f);
    // An empty vector must pass through unchanged, without access to any element.
    halvotoolbox::Vector<float> empty;
    scaleVector(3.0f, empty);
    EXPECT_EQ(empty.size, 0);
}

TEST(UtilitiesTest, AxisNumberFunctions)
{
    struct Rounding {
        float value;
        bool up;
        float expected;
    };
    // The rows show that rounding up depends on the size of the value: 15 gives 20 and 0.034 gives
    // 0.04, but 9.5 gives 9 and 2.5 gives 2. A value that already has one significant digit, such
    // as 10 or 1000, stays as it is in either direction.
    const Rounding roundings[] = {
        {10.0f, true, 10.0f},
        {15.0f, true, 20.0f},
        {9.5f, true, 9.0f},
        {0.5f, true, 0.5f},
        {0.0f, true, 0.0f},
        {0.0f, false, 0.0f},
        {25.0f, true, 30.0f},
        {25.0f, false, 20.0f},
        {2.5f, true, 2.0f},
        {1234.0f, true, 2000.0f},
        {1000.0f, true, 1000.0f},
        {0.034f, true, 0.04f},
        {0.034f, false, 0.03f},
        {99999.0f, false, 90000.0f},
    };
    for (const auto& r : roundings)
        EXPECT_FLOAT_EQ(roundToOneSignificantDigit(r.value, r.up), r.expected) << r.value << (r.up ? " up" : " down");
    // Values the callers never pass must still come back without endless loops.
    EXPECT_FLOAT_EQ(roundToOneSignificantDigit(-25.0f, true), -20.0f);
    EXPECT_TRUE(std::isinf(roundToOneSignificantDigit(INFINITY, true)));
    EXPECT_TRUE(std::isnan(roundToOneSignificantDigit(NAN, true)));
    // A value this small must not be rounded to zero.
    EXPECT_GT(roundToOneSignificantDigit(1e-30f, true), 0.0f);

    struct Decimals {
        double step;
        unsigned expected;
    };
    // The result is the number of decimals needed to print the step exactly: 0.05 needs two. Zero,
    // negative and NaN steps give 0.
    for (const auto& d : {Decimals {1, 0}, Decimals {2, 0}, Decimals {0.5, 1}, Decimals {0.1, 1}, Decimals {0.05, 2},
             Decimals {0.001, 3}, Decimals {0, 0}, Decimals {-1, 0}, Decimals {NAN, 0}})
        EXPECT_EQ(decimalsForStep(d.step), d.expected) << d.step;
    // This is the smallest positive double. Only an upper bound is checked, which shows that the
    // search for decimals ends.
    EXPECT_LE(decimalsForStep(4.9e-324), 400u);

    // The limit itself is still allowed; the first count above it is not.
    EXPECT_FALSE(exceedsTickLimit(100000));
    EXPECT_TRUE(exceedsTickLimit(100001));

    EXPECT_FALSE(isDecadeMultiple(1.0f, 1.0f)); // i = 0 is not tried
    EXPECT_TRUE(isDecadeMultiple(1.0f, 10.0f));
    EXPECT_TRUE(isDecadeMultiple(1.0f, 100.0f));
    // The ninth power of ten is the last one tried, so 1e9 is accepted and 1e10 is not.
    EXPECT_TRUE(isDecadeMultiple(1.0f, 1e9f));
    EXPECT_FALSE(isDecadeMultiple(1.0f, 1e10f));
    EXPECT_TRUE(isDecadeMultiple(20.0f, 2000.0f));
    // 3000 is 150 times 20, which is not a power of ten, while 2000 above is 100 times 20.
    EXPECT_FALSE(isDecadeMultiple(20.0f, 3000.0f));
}
