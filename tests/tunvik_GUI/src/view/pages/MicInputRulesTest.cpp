/*
 * Checks the rules by which a microphone input gets its calibration: name matching, header
 * indexing, stored mappings, curves computed from a device's filter, and the texts around them.
 * Inputs are built in place, on disk in temporary folders where files are needed, so the tests
 * share no state. Where possible the expected result comes from outside the program: similarities
 * worked by hand, xmlstarlet for the settings file, a Python script for spectra, and grep for the
 * name pattern. The index tests go from header text through normalised keys to the best match, so
 * a change to key normalisation shows up in them too.
 */
#include "view/pages/MicInputRules.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace micinputs;
using halvo::audio::MicFilter;

namespace {

// The juce::File holds just a path and does not keep the directory alive, so the TempDir must
// outlast its use.
juce::File folderOf(const halvo::test::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

// Takes text up to its first NUL. Tests that depend on exact bytes, such as "\r\n" or UTF-16,
// write with replaceWithData instead.
juce::File writeText(const juce::File& folder, const char* name, const char* text)
{
    auto file = folder.getChildFile(name);
    file.replaceWithText(text);
    return file;
}

} // namespace

TEST(MicInputRules, KeysSimilarityAndParentheses)
{
    // Outer spaces and punctuation go and letters become lower case, but the inner space stays, so
    // words remain apart in the key.
    EXPECT_EQ(normalisedKey("  Mic Pro-2 "), "mic pro2");
    EXPECT_EQ(normalisedKey("A+B_C:D;E.F,G"), "abcdefg");
    EXPECT_EQ(normalisedKey(juce::String::fromUTF8("Caf\xc3\xa9-Mic")), "caf\xc3\xa9mic") << "UTF-8 bytes";

    struct Case {
        std::string a, b;
        double expected;
    };
    // Dice coefficient by hand: "mic pro2" has the 7 pairs mi ic c_ _p pr ro o2, all of which
    // "mic pro2 serial 123" (18 pairs) holds: 2 * 7 / (7 + 18).
    const std::vector<Case> cases {
        {"mic pro2", "mic pro2 serial 123", 2.0 * 7 / 25},
        {"mic pro2", "mic pro2", 1.0},
        {"", "", 0.0},
        {"", "ab", 0.0},
        {"a", "ab", 0.0},
        {"x", "x", 1.0},
        {"ab", "ba", 0.0},
        {"aaaa", "aa", 2.0 * 1 / (3 + 1)}, // distinct pairs count once
        {"night", "nacht", 2.0 * 1 / (4 + 4)},
    };
    // "night" and "nacht" share only "ht" of 4 pairs each: 2 * 1 / 8 = 0.25. For "aaaa" the shared
    // pair counts once, while the total still counts its 3 pairs: 2 * 1 / 4 = 0.5. One-letter
    // names have no pairs, so "x" against itself gets its 1.0 from being equal; two empty names
    // get 0.
    for (const auto& c : cases) {
        EXPECT_NEAR(nameSimilarity(c.a, c.b), c.expected, 1e-12) << c.a << " / " << c.b;
        EXPECT_NEAR(nameSimilarity(c.b, c.a), c.expected, 1e-12) << "symmetric: " << c.a << " / " << c.b;
    }
    EXPECT_NEAR(nameSimilarity("mic pro2", "mic pro2 serial 123"), 0.56, 1e-12);

    EXPECT_EQ(extractParenthesised("Microphone (Mic Pro-2)"), "Mic Pro-2");
    EXPECT_EQ(extractParenthesised("In (a) out (b (c)) end"), "b (c)") << "the last group at depth 0";
    EXPECT_EQ(extractParenthesised("No heading"), "");
    EXPECT_EQ(extractParenthesised("Unclosed (left"), "");
    // The stray ")" must not take the depth below 0, or the following "(" would only bring it back
    // to 0 and "ok" would be missed.
    EXPECT_EQ(extractParenthesised("Stray) (ok)"), "ok");
}

// A file can give two keys: its first line, if that is a comment, and its first "#!" line. The
// files here differ in one respect each, and the full key list at the end also proves which
// headers were left out.
TEST(MicInputRules, CalibrationIndexFromCommentHeaders)
{
    halvo::test::TempDir dir;
    const auto folder = folderOf(dir);
    const auto serial = writeText(folder, "a_serial.txt", "# Mic Pro-2 serial 123\n# later comment\n20 0.5\n");
    // The spaces before "#!" do not stop the line from being a header.
    const auto bang = writeText(folder, "b_bang.txt", "  #! Mic Pro-2\n# ignored\n20 0.5\n");
    // Gives "first" and "secondone"; the second "#!" line adds nothing.
    const auto mixed = writeText(folder, "c_mixed.txt", "# first\n#! Second.One\n#! third\n20 1\n");
    // Neither of these two gives a key: in one the comment comes after data, in the other the
    // extension is not .txt.
    writeText(folder, "d_data.txt", "20 1\n# Not A Header\n");
    writeText(folder, "e_other.cal", "# Other Extension\n");
    // Subfolders are not searched, so "deep" must stay out of the index.
    folder.getChildFile("sub").createDirectory();
    writeText(folder.getChildFile("sub"), "deep.txt", "# Deep\n");
    // Normalises to "first", the key c_mixed.txt already gave, to show which file keeps it.
    const auto late = writeText(folder, "f_late.txt", "# FIRST\n");
    const auto index = buildCalibrationIndex(folder);
    std::vector<std::string> keys;
    for (const auto& [key, file] : index)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"first", "mic pro2", "mic pro2 serial 123", "secondone"}));
    EXPECT_EQ(index.at("mic pro2 serial 123"), serial);
    EXPECT_EQ(index.at("mic pro2"), bang);
    EXPECT_EQ(index.at("secondone"), mixed);
    EXPECT_EQ(index.at("first"), late) << "a later file overwrites an equal key";

    const auto exact = bestCalibrationMatch(index, normalisedKey("Mic Pro-2"));
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->similarity, 1.0);
    EXPECT_EQ(exact->file, bang) << "the \"#!\" header matches the input's heading at once";

    // Without the exact key the best score is 14 / 25 = 0.56. The match is still returned although
    // it lies under the threshold, so the caller has to compare the similarity itself before using
    // the file.
    CalibrationIndex serialOnly {{"mic pro2 serial 123", serial}};
    const auto weak = bestCalibrationMatch(serialOnly, "mic pro2");
    ASSERT_TRUE(weak.has_value());
    EXPECT_LT(weak->similarity, calibrationMatchThreshold);
    EXPECT_FALSE(bestCalibrationMatch({}, "mic pro2").has_value());

    // "xc" shares no pair with "xa" or "xb", so both score 0; even then a file is returned, the
    // one with the smaller key.
    CalibrationIndex ties {{"xa", serial}, {"xb", bang}};
    EXPECT_EQ(bestCalibrationMatch(ties, "xc")->file, serial) << "the first in key order on ties";
}

TEST(MicInputRules, CalibrationIndexReadsOnlyTheHeaderYetAllOfIt)
{
    halvo::test::TempDir dir;
    const auto prefix = folderOf(dir);
    // Only a prefix is read: headers longer than one read, line breaks "\r\n" cut between
    // reads, and UTF-16 files must still give their keys.
    std::string longHeader;
    // The 300 lines take 10 * 33 + 90 * 34 + 200 * 35 = 10390 bytes, so the "#!" line starts
    // beyond two reads of 4096 bytes.
    for (int i = 0; i < 300; ++i)
        longHeader += "# padding comment line number " + std::to_string(i) + "\r\n";
    longHeader += "#! Far Down\r\n20 1\r\n";
    const auto far = prefix.getChildFile("g_far.txt");
    far.replaceWithData(longHeader.data(), longHeader.size());
    // The first line has pad + 2 bytes before its line break. With pad 4093 the "\r" is byte 4095,
    // the last of the first read, and the "\n" is byte 4096, the first of the next. The number in
    // each "#!" line keeps the ten keys distinct.
    for (std::size_t pad = 4090; pad < 4100; ++pad) {
        // The "\r\n" of the second line lands on both sides of the 4096-byte first read.
        std::string text = "# " + std::string(pad, 'x') + "\r\n#! Split " + std::to_string(pad) + "\r\n1 2\r\n";
        prefix.getChildFile("h_split" + juce::String(static_cast<int>(pad)) + ".txt")
            .replaceWithData(text.data(), text.size());
    }
    const char16_t utf16[] = u"\xfeff# Wide Mic\n20 1\n";
    const auto wide = prefix.getChildFile("i_wide.txt");
    // sizeof counts the closing zero of the literal, which must not end up in the file.
    wide.replaceWithData(utf16, sizeof utf16 - sizeof(char16_t));

    const auto index = buildCalibrationIndex(prefix);
    EXPECT_EQ(index.count("far down"), 1u);
    EXPECT_EQ(index.count("padding comment line number 0"), 1u);
    EXPECT_EQ(index.count("padding comment line number 1"), 0u) << "later plain comments are ignored";
    for (int pad = 4090; pad < 4100; ++pad)
        EXPECT_EQ(index.count("split " + std::to_string(pad)), 1u) << pad;
    EXPECT_EQ(index.count("wide mic"), 1u);
    // Two keys from the far file, two from each of the ten split files and one from the wide file
    // make 23.
    EXPECT_EQ(index.size(), 2u + 10u * 2u + 1u) << "each split file also keys its first comment line";
}

TEST(MicInputRules, CalibrationIndexSkipsWhatIsNoRegularFileAndReadsABoundedHeader)
{
    // A FIFO named like a calibration file held the page in a blocking open(2) for ever; a
    // 128 MiB file without a line break was read whole and searched again after every chunk.
    halvo::test::TempDir dir;
    const auto folder = folderOf(dir);
    // Opening a FIFO for reading waits until some process opens it for writing, and none does
    // here.
    ASSERT_EQ(mkfifo((dir.path() / "a_fifo.txt").c_str(), 0600), 0);
    {
        // The block closes the stream, leaving an empty file to be enlarged.
        std::ofstream sparse(dir.path() / "b_no_line_break.txt");
    }
    // Enlarging fills the file with zero bytes, so no line break occurs in its 134217728 bytes.
    std::filesystem::resize_file(dir.path() / "b_no_line_break.txt", std::uintmax_t {128} << 20);
    // This one does begin like a header, but its line runs on for 2 MiB without an end, and it
    // must give no key either.
    std::string longComment = "# " + std::string(2u << 20, 'x');
    writeText(folder, "c_long_comment.txt", longComment.c_str());
    const auto good = writeText(folder, "d_good.txt", "# Good Mic\n20 1\n");
    // Taken after the test's own large strings exist, so that their memory belongs to the base and
    // not to the growth measured below.
    const long peakBefore = halvo::test::peakResidentKb();
    const auto start = std::chrono::steady_clock::now();
    const auto index = buildCalibrationIndex(folder);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // 32 MiB of growth leaves room for buffers but not for the 128 MiB file held whole.
    EXPECT_LT(halvo::test::peakResidentKb() - peakBefore, 32 * 1024);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.at("good mic"), good);
}

// A refused name gives an empty juce::File. The check is needed because getChildFile follows ".."
// upwards and takes an absolute path as it is, so either could lead out of the folder.
TEST(MicInputRules, FeatureFileNamesStayInsideTheFolder)
{
    const juce::File folder("/tmp/calfolder");
    EXPECT_EQ(calibrationFileInFolder(folder, "mic.txt"), folder.getChildFile("mic.txt"));
    // "a..b.txt" would stay in the folder but is refused as well, and so is a backslash, whatever
    // the platform's separator.
    for (const char* bad : {"", "../mic.txt", "sub/mic.txt", "sub\\mic.txt", "..", "/etc/passwd", "a..b.txt"})
        EXPECT_EQ(calibrationFileInFolder(folder, bad), juce::File()) << bad;
}

TEST(MicInputRules, MappingWrittenIsReadByXmlTools)
{
    halvo::test::TempDir dir;
    const auto settingsFile = folderOf(dir).getChildFile("user.settings");
    const juce::File micA("/data/cal/mic a.txt");
    const juce::File micB("/data/cal/mic_b.txt");
    {
        // This object is gone before xmlstarlet reads the file, so the checks after the block see
        // what reached the disk and not values held in memory.
        SettingsManager::SettingsFile settings(settingsFile, false);
        saveMicCalMapping(settings, "USB Audio:Mic A", micA);
        saveMicCalMapping(settings, "Front Mic", micB);
        saveMicCalMapping(settings, "USB Audio:Mic A", micB); // replaces, does not add
        saveMicCalMapping(settings, "USB Audio:Mic A", micA);
        EXPECT_EQ(lookupMicCalMapping(settings, "USB Audio:Mic A"), micA);
        EXPECT_EQ(lookupMicCalMapping(settings, "front mic"), juce::File()) << "names are case-sensitive";
    }
    // Four saves leave two entries, and the replaced one keeps its place ahead of "Front Mic".
    const auto names = halvo::test::runProcess(
        {"/usr/bin/xmlstarlet", "sel", "-t", "-v", "//entry/@name", settingsFile.getFullPathName().toStdString()});
    EXPECT_EQ(names.exitCode, 0);
    EXPECT_EQ(names.out, "USB Audio:Mic A\nFront Mic");
    const auto paths = halvo::test::runProcess({"/usr/bin/xmlstarlet", "sel", "-t", "-v", "//entry[@name='Front Mic']",
        settingsFile.getFullPathName().toStdString()});
    EXPECT_EQ(paths.out, "/data/cal/mic_b.txt");

    SettingsManager::SettingsFile reread(settingsFile, false);
    EXPECT_EQ(lookupMicCalMapping(reread, "Front Mic"), micB);
    saveMicCalMapping(reread, "USB Audio:Mic A", juce::File());
    EXPECT_EQ(lookupMicCalMapping(reread, "USB Audio:Mic A"), juce::File()) << "clearing removes the entry";
    EXPECT_EQ(lookupMicCalMapping(reread, "Front Mic"), micB);
    // Clearing a name that has no entry must not create an empty one.
    saveMicCalMapping(reread, "Never stored", juce::File());
    // The settings object is still alive here, so the removal must have reached the disk without
    // waiting for its destructor.
    const auto left = halvo::test::runProcess(
        {"/usr/bin/xmlstarlet", "sel", "-t", "-v", "count(//entry)", settingsFile.getFullPathName().toStdString()});
    EXPECT_EQ(left.out, "1");
}

TEST(MicInputRules, MappingPathsThatLeaveTheirFolderAreRefused)
{
    halvo::test::TempDir dir;
    SettingsManager::SettingsFile settings(folderOf(dir).getChildFile("user.settings"), false);
    // Built by hand, since the entries must hold texts that saving a juce::File with a full path
    // would not produce.
    juce::XmlElement mapping("Mapping");
    const std::vector<std::pair<const char*, const char*>> entries {
        {"relative", "cal/mic.txt"},
        {"parent", "/data/cal/../../etc/passwd"},
        {"padded", "  /data/cal/mic.txt \n"},
    };
    for (const auto& [name, path] : entries) {
        auto* entry = mapping.createNewChildElement("entry");
        entry->setAttribute("name", name);
        entry->addTextElement(path);
    }
    settings.setValue(micCalMappingKey, &mapping);
    // A refused path reads like a missing entry. The "parent" path would resolve to /etc/passwd.
    EXPECT_EQ(lookupMicCalMapping(settings, "relative"), juce::File());
    EXPECT_EQ(lookupMicCalMapping(settings, "parent"), juce::File());
    EXPECT_EQ(lookupMicCalMapping(settings, "padded"), juce::File("/data/cal/mic.txt")) << "text is trimmed";
}

TEST(MicInputRules, FilterCalibrationMatchesNumpyAndDumpReadsBack)
{
    // A short, smooth FIR: a decaying, slightly resonant response.
    MicFilter filter;
    filter.sampleRate = 48000.0;
    // Tap 0 is 1.0 and the others are scaled by 0.6. The oscillation of 0.31 radians per sample
    // puts the resonance near 2368 Hz, and by the last tap the envelope has fallen below 0.0001.
    for (int i = 0; i < 96; ++i)
        filter.taps.push_back(static_cast<float>(std::exp(-i / 9.0) * std::cos(0.31 * i) * (i == 0 ? 1.0 : 0.6)));

    const auto points = micCalibrationFromFilter(filter);
    ASSERT_TRUE(points.has_value());
    ASSERT_FALSE(points->empty());

    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "taps", filter.taps);
    halvo::test::runPython(
        "view_mic_filter.py", {"spectrum", (dir / "taps").string(), "48000", (dir / "expected").string()});
    const auto expected = halvo::test::readDoubles(dir / "expected");
    // The script writes frequency and gain in turn, hence two numbers per point; the count is
    // asserted first because the loop indexes by it.
    ASSERT_EQ(expected.size(), 2 * points->size());
    for (std::size_t j = 0; j < points->size(); ++j) {
        // The tolerance is relative because the frequencies span three decades: 0.00002 Hz at 20
        // Hz, 0.02 Hz at 20 kHz.
        EXPECT_NEAR((*points)[j].freq, expected[2 * j], expected[2 * j] * 1e-6) << j;
        EXPECT_NEAR((*points)[j].gain, expected[2 * j + 1], 0.01) << "at " << expected[2 * j] << " Hz";
    }
    // The points lie a constant ratio apart, 24000^(1/1023) or about 1.0099. So the first must lie
    // between 20 and about 20.2 Hz and the last between about 19804 and 20000 Hz: one step further
    // out would leave the range.
    EXPECT_GE(points->front().freq, 20.0f);
    EXPECT_LT(points->front().freq, 20.0f * std::exp2(std::log2(24000.0) / 1023.0));
    EXPECT_LE(points->back().freq, 20000.0f);
    EXPECT_GT(points->back().freq * std::exp2(std::log2(24000.0) / 1023.0), 20000.0f);

    const auto dump = folderOf(dir).getChildFile(micFilterDumpName);
    // The file already exists with other content, so the header check below fails if the dump is
    // appended instead of replacing it.
    dump.replaceWithText("stale content that must go\n1 2 3\n");
    ASSERT_TRUE(writeMicFilterDump(dump, "Maker:Model", *points));
    const auto text = dump.loadFileAsString();
    EXPECT_TRUE(text.startsWith("# Mic calibration data gotten from device 'Maker:Model' via HalvoIO\n# Freq\tdB\n"));
    halvo::test::runPython(
        "view_mic_filter.py", {"loadtxt", dump.getFullPathName().toStdString(), (dir / "txt").string()});
    const auto reread = halvo::test::readDoubles(dir / "txt");
    ASSERT_EQ(reread.size(), 2 * points->size());
    for (std::size_t j = 0; j < points->size(); ++j) {
        // Rounding to two decimals moves a value by at most 0.005; the 1e-9 absorbs floating-point
        // error at that limit.
        EXPECT_NEAR(reread[2 * j], (*points)[j].freq, 0.005 + 1e-9) << "two decimals";
        EXPECT_NEAR(reread[2 * j + 1], (*points)[j].gain, 1e-4 * (1.0 + std::fabs((*points)[j].gain)));
    }
    // A missing parent folder is reported as failure and not created on the way.
    EXPECT_FALSE(writeMicFilterDump(folderOf(dir).getChildFile("missing/dir/x.txt"), "k", *points));
}

TEST(MicInputRules, FilterCalibrationRefusesBadDescriptions)
{
    const std::vector<float> good(64, 0.01f);
    struct Case {
        const char* what;
        double rate;
        std::vector<float> taps;
    };
    std::vector<float> withNan = good;
    withNan[10] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInf = good;
    withInf[0] = std::numeric_limits<float>::infinity();
    // Each entry breaks one rule and is otherwise acceptable. The NaN rate matters because
    // comparisons with NaN are false, so a plain "too low or too high" test would let it through.
    // 48000.5 shows that rates are not rounded to a supported one.
    const std::vector<Case> cases {
        {"rate 0", 0.0, good},
        {"unsupported rate", 22050.0, good},
        {"fractional rate", 48000.5, good},
        {"NaN rate", std::numeric_limits<double>::quiet_NaN(), good},
        {"no taps", 48000.0, {}},
        {"1e7 taps", 48000.0, std::vector<float>(10'000'000, 0.001f)},
        {"one past the limit", 48000.0, std::vector<float>(maxMicFilterTaps + 1, 0.001f)},
        {"NaN tap", 48000.0, withNan},
        {"infinite tap", 48000.0, withInf},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(micCalibrationFromFilter(MicFilter {c.rate, c.taps}).has_value()) << c.what;
    // The counterpart to "one past the limit": the limit itself is allowed, and at a second rate.
    EXPECT_TRUE(micCalibrationFromFilter(MicFilter {44100.0, std::vector<float>(maxMicFilterTaps, 1e-4f)}).has_value())
        << "the largest filter is taken";
}

// The same pattern goes to grep and to the program, and both must pick the same names. The list
// mixes upper and lower case and near misses such as "US B".
TEST(MicInputRules, InternalMicrophonePatternAgreesWithGrep)
{
    const std::vector<juce::String> names {"Built-in Microphone", "USB Audio Device", "usb mic", "Webcam C920 (USB)",
        "HDA Intel PCH: ALC257 Analog", "Mic Pro-2 (UsB Audio)", "Laptop Array Mic", "Scarlett 2i2 USB", "Line In",
        "Internal Mic", "USBPre 2", "Front Headphone Jack", "Digital Mic (US B)", "Rode NT-USB", "HD Webcam",
        "Yeti Stereo Microphone", "U S B", "Jabra SPEAK 510 USB", "sysdefault", "Blue Snowball uSb"};
    halvo::test::TempDir dir;
    juce::String lines;
    // One name per line, so that grep's line number gives the index in the list.
    for (const auto& name : names)
        lines << name << "\n";
    halvo::test::writeFile(dir / "names", lines.toStdString());
    const auto grep
        = halvo::test::runProcess({"/usr/bin/grep", "-n", "-P", defaultInternalMicPattern, (dir / "names").string()});
    std::vector<int> expected;
    juce::StringArray grepLines;
    grepLines.addLines(juce::String(grep.out));
    // grep -n prints "1:Built-in Microphone"; the number before the first colon, less 1, is index
    // 0. Later colons belong to the name.
    for (const auto& line : grepLines)
        if (line.isNotEmpty())
            expected.push_back(line.upToFirstOccurrenceOf(":", false, false).getIntValue() - 1);
    std::vector<int> actual;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (isInternalMicrophone(names[i], defaultInternalMicPattern))
            actual.push_back(static_cast<int>(i));
    EXPECT_EQ(actual, expected);
    // Two empty lists would also be equal, so the pattern must be seen to accept some names and
    // reject others.
    EXPECT_GT(actual.size(), 5u);
    EXPECT_LT(actual.size(), names.size());

    EXPECT_FALSE(isInternalMicrophone("Built-in Microphone", "")) << "an empty pattern warns about nothing";
    EXPECT_FALSE(isInternalMicrophone("Built-in Microphone", "(unclosed")) << "a pattern that does not compile";
    EXPECT_FALSE(isInternalMicrophone("Built-in Microphone", "Built")) << "the whole name must match";
}

TEST(MicInputRules, DeviceBufferTextIsBoundedAndDecoded)
{
    // The last byte is kept for the terminator, so 8 filled bytes give 7 characters; text after an
    // earlier terminator is ignored.
    const char full[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}; // no terminator written
    EXPECT_EQ(deviceBufferText(full, sizeof full), "ABCDEFG");
    const char early[8] = {'M', 'i', 'c', '\0', 'X', 'X', 'X', 'X'};
    EXPECT_EQ(deviceBufferText(early, sizeof early), "Mic");
    // 0xff is never valid in UTF-8, and 0xc3 lacks its second byte. Each becomes one replacement
    // character, U+FFFD, and the readable start is kept.
    const char broken[6] = {'I', 'n', '\xff', '\xc3', '\0', '\0'};
    EXPECT_EQ(deviceBufferText(broken, sizeof broken), juce::String::fromUTF8("In\xef\xbf\xbd\xef\xbf\xbd"));
    const char utf8[8] = {'\xc3', '\xa9', 't', '\xc3', '\xa9', '\0', 0, 0};
    EXPECT_EQ(deviceBufferText(utf8, sizeof utf8), juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(deviceBufferText(nullptr, 8), "");
    // A size of 0 needs its own case: there is no last byte to leave out, and an unsigned size - 1
    // would wrap round to a huge length.
    EXPECT_EQ(deviceBufferText(full, 0), "");
}
