/*
 * Checks the binary blob that the ZKFIR and ZKFIR2 handlers build from a set of channels: its
 * layout, its fixed-point words, its size limits, and the log lines and files made along the way.
 * Most tests fill a fake source with impulse filters, run createBlob on it and then read words
 * back at known byte offsets. Others call writeBlob, q29Coefficient and q23Gain directly, below
 * the handler. Where a second opinion is needed, data goes through a temporary directory to a
 * Python script whose text output must match.
 */
#include "FakeSource.h"

#include "halvoioapi/topology/ITopology.h"
#include "halvoioapi/topology/ZKFIRBlob.h"
#include "halvoioapi/topology/ZKFIRHandler.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

using namespace halvo::topology;
using halvo::topology::test::channelWithFir;
using halvo::topology::test::FakeFirSource;

namespace {

juce::StringPairArray taps(int n)
{
    juce::StringPairArray p(true);
    p.set("NbrOfFIRTaps", juce::String(n));
    return p;
}

std::string blobBytes(const juce::MemoryBlock& blob)
{
    // The size is passed along because a blob contains zero bytes, at which a plain C string would
    // end.
    return {static_cast<const char*>(blob.getData()), blob.getSize()};
}

std::uint32_t wordAt(const juce::MemoryBlock& blob, std::size_t offset)
{
    const auto* b = static_cast<const std::uint8_t*>(blob.getData()) + offset;
    // Words are big-endian whatever the host is. Each byte is widened to unsigned before the
    // shift, so a high top byte such as 0xBA does not shift into the sign bit of an int.
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// The blob's header and descriptors as Python's struct module reads them.
std::string parsedByPython(const juce::MemoryBlock& blob, int descriptorWords)
{
    // The directory has to outlive the Python run, which opens the file by its path.
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "blob.bin", blobBytes(blob));
    return halvo::test::runPython(
        "topo_reference.py", {"zkfir-blob", (dir / "blob.bin").string(), std::to_string(descriptorWords)})
        .out;
}

std::string hexWords(const std::vector<std::uint32_t>& words)
{
    std::string out;
    for (std::uint32_t w : words) {
        // toHexString drops leading zeros, so each word is padded to eight digits to match the
        // script's text: 1 becomes 00000001.
        out += (out.empty() ? "" : " ")
            + juce::String::toHexString(int(w)).paddedLeft('0', 8).toUpperCase().toStdString();
    }
    return out;
}

// A source of channels with two impulses each and the device indices given. The impulses
// sit well after the first tap, as in the correction filters: the split's low-pass cannot
// reach before tap 0, so a FIR that starts at once loses the low-pass's leading half.
FakeFirSource sourceWith(const std::vector<unsigned int>& deviceIndices, Eigen::Index firLength)
{
    FakeFirSource source;
    for (unsigned int index : deviceIndices) {
        Eigen::VectorXf fir = Eigen::VectorXf::Zero(firLength);
        EXPECT_GE(firLength, 60);
        // A length of 100 puts the impulses at taps 33 and 50, a length of 200 at 66 and 83, and
        // anything from 900 up at 300 and 317.
        const Eigen::Index at = std::min<Eigen::Index>(300, firLength / 3);
        fir[at] = 0.5f;
        fir[at + 17] = -0.25f;
        source.channels.push_back(channelWithFir(fir));
        // The device index, not the position in the source, decides the channel code in the blob.
        // Indices may repeat, as in the capacity test.
        source.channels.back().deviceIndex = index;
        source.channels.back().name = "ch" + juce::String(index);
    }
    return source;
}

// Preloaded into the blob before calls that must fail. Nine bytes cover the word without its
// terminator, and any write to the blob would break the comparison.
const juce::MemoryBlock kSentinel("unchanged", 9);

} // namespace

TEST(ZkfirBlob, LayoutOfBothTopologiesReadByStruct)
{
    // Two channels, device indices 0 and 1, L = 4: descriptors then 8 + 8 Q29 words.
    struct Case {
        const char* topology;
        int descriptorWords;
        std::size_t size;
        std::uint32_t code1;
        std::vector<std::uint32_t> offsets; // hrOffset, lrOffset of each record
    };
    // The size is 12 header bytes, the descriptors, then the coefficients. ZKFIR has 12 + 2 * 32 +
    // 2 * (4 + 4) * 4 = 140 bytes, and its first HR offset is 12 + 64 = 76. ZKFIR2 has 48-byte
    // descriptors, hence 172 and 108. Each block of 4 taps moves the next offset by 16. The code
    // of device index 1 is the factor itself, 9 or 13.
    const Case cases[] = {{"ZKFIR", 8, 140, 9, {76, 92, 108, 124}}, {"ZKFIR2", 12, 172, 13, {108, 124, 140, 156}}};
    for (const auto& c : cases) {
        FakeFirSource source = sourceWith({0, 1}, 100);
        std::unique_ptr<ITopology> handler(createTopology(c.topology, {}));
        juce::MemoryBlock blob;
        ASSERT_TRUE(handler->createBlob(source, taps(4), 48000, blob, nullptr).wasOk());
        std::istringstream lines(parsedByPython(blob, c.descriptorWords));
        std::string header, d0, d1;
        std::getline(lines, header);
        std::getline(lines, d0);
        std::getline(lines, d1);
        EXPECT_EQ(header, "size " + std::to_string(c.size) + " magic BABACECA rate 48000 count 2") << c.topology;
        if (c.descriptorWords == 8) {
            // code, Q23 of 0 dB, hrDelay (the peak lies past the cap of 3/4 of 4 taps),
            // hrTaps, hrOffset, reserved, lrTaps, lrOffset
            EXPECT_EQ(d0, "descriptor 0 8388608 3 4 76 0 4 92");
            EXPECT_EQ(d1, "descriptor 9 8388608 3 4 108 0 4 124");
        } else {
            // code, gain, the four extra gains at 0 dB, hrDelay, hrTaps, hrOffset, reserved, lrTaps, lrOffset
            EXPECT_EQ(d0, "descriptor 0 8388608 8388608 8388608 8388608 8388608 3 4 108 0 4 124");
            EXPECT_EQ(d1, "descriptor 13 8388608 8388608 8388608 8388608 8388608 3 4 140 0 4 156");
        }
        // Level 2 holds the info lines, level 3 the warnings and level 4 the errors. ZKFIR2 logs
        // under the prefix "ZKFIR" as well.
        EXPECT_EQ(
            source.linesAt(2), std::vector<juce::String> {"ZKFIR: SR = 48000, Channels = 2 (0,1), FIR length = 4"});
    }

    // No channels: the 12-byte header alone.
    for (const char* topology : {"ZKFIR", "ZKFIR2"}) {
        FakeFirSource source;
        juce::MemoryBlock blob;
        ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology(topology, {}))
                        ->createBlob(source, taps(1024), 44100, blob, nullptr)
                        .wasOk());
        // The explicit length of 12 keeps the zero bytes in the expected string. The second word,
        // 0xAC44, is the rate 44100, and the last is the channel count 0.
        EXPECT_EQ(blobBytes(blob), std::string("\xBA\xBA\xCE\xCA\x00\x00\xAC\x44\x00\x00\x00\x00", 12));
    }
}

TEST(ZkfirBlob, ChannelCodesAndUncodedDescriptors)
{
    FakeFirSource source = sourceWith({3}, 100);
    juce::MemoryBlock blob;
    ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))
                    ->createBlob(source, taps(4), 48000, blob, nullptr)
                    .wasOk());
    // The code is device index times factor: 3 * 9 = 27 here and 3 * 13 = 39 for ZKFIR2.
    EXPECT_EQ(wordAt(blob, 12), 27u);
    ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology("ZKFIR2", {}))
                    ->createBlob(source, taps(4), 48000, blob, nullptr)
                    .wasOk());
    EXPECT_EQ(wordAt(blob, 12), 39u);

    // A channel code that is no multiple of the factor writes no gain, delay or reserved word.
    const float coefficients[] = {0.5f, 0.25f};
    // The record only points at the coefficients, so the array must stay alive until writeBlob has
    // run. HR and LR may share one array.
    ZKFIR::SFilterBlock record;
    record.hrCoefficients = record.lrCoefficients = coefficients;
    record.hrTapCount = record.lrTapCount = 2;
    record.hrDelay = 7;
    record.channelCode = 10;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t clips = 99;
    // Header, one 8-word descriptor, and 2 HR plus 2 LR words of 4 bytes each make 60.
    ASSERT_EQ(writeBlob(48000, &record, 1, buffer, clips), 12 + 32 + 16);
    juce::MemoryBlock written(buffer.get(), 60);
    EXPECT_EQ(wordAt(written, 12), 10u);
    EXPECT_EQ(wordAt(written, 16), 0u);
    // Stays 0 although the record asks for a delay of 7, because 10 is no multiple of 9.
    EXPECT_EQ(wordAt(written, 20), 0u);
    // Coefficients are still written for such a record: 0.5 * 2^29 is 0x10000000, directly after
    // the descriptor at 12 + 32.
    EXPECT_EQ(wordAt(written, 44), 0x10000000u);
    EXPECT_EQ(clips, 0u);
}

TEST(ZkfirBlob, FixedPointWordsMatchNumpyFloat32Arithmetic)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {1.0f, -1.0f, 0.5f, std::ldexp(1.0f, -30), -std::ldexp(1.0f, -30), 1e-9f, -1e-9f,
        -4.0f, 4.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3.9999998f};
    std::vector<std::uint32_t> words;
    std::uint32_t clips = 0;
    for (float v : values) {
        words.push_back(q29Coefficient(v, clips));
    }
    // A value is scaled by 2^29 and halves round up, so 2^-30 becomes 1 while -2^-30 becomes 0.
    // The range is -4 up to just below 4: -4 fits exactly as 80000000, while 4 is held at 7FFFFFFF
    // and counted. NaN turns into 0 and counts as a clip too.
    EXPECT_EQ(hexWords(words),
        "20000000 E0000000 10000000 00000001 00000000 00000001 FFFFFFFF 80000000 7FFFFFFF 80000000 00000000 7FFFFFFF "
        "80000000 7FFFFF80");
    EXPECT_EQ(clips, 5u) << "4, -5, NaN and both infinities";

    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "v.f32", values);
    const auto out = halvo::test::runPython("topo_reference.py", {"q29", (dir / "v.f32").string()});
    EXPECT_EQ(out.out, "clipped 5\n" + hexWords(words) + "\n");

    const std::vector<double> gains = {0.0, -20.0, -6.0, 4.5, -4.5, 60.0, -400.0};
    std::vector<std::uint32_t> gainWords;
    clips = 0;
    for (double g : gains) {
        gainWords.push_back(q23Gain(g, clips));
    }
    EXPECT_EQ(gainWords[0], 0x00800000u);
    // Gains are decibels turned into a linear factor times 2^23: -20 dB is 0.1 * 8388608 =
    // 838860.8, rounded to 838861 or 0xCCCCD.
    EXPECT_EQ(gainWords[1], 0x000CCCCDu);
    EXPECT_EQ(gainWords[2], 0x004026E7u);
    // 60 dB is a factor of 1000, but Q23 in 32 bits ends just below 256, so the word is held at
    // its maximum. It is the one clip among these gains.
    EXPECT_EQ(gainWords[5], 0x7FFFFFFFu);
    EXPECT_EQ(clips, 1u);
    halvo::test::writeDoubles(dir / "g.f64", gains);
    EXPECT_EQ(
        halvo::test::runPython("topo_reference.py", {"q23", (dir / "g.f64").string()}).out, hexWords(gainWords) + "\n");
    clips = 0;
    EXPECT_EQ(q23Gain(std::numeric_limits<double>::quiet_NaN(), clips), 0u);
    EXPECT_EQ(clips, 1u);
}

TEST(ZkfirBlob, CapacityRefusedBeforeAnythingIsWritten)
{
    // 4096 HR and 4096 LR taps per channel: ZKFIR holds 16 channels, ZKFIR2 24.
    const std::vector<float> coefficients(4096, 0.125f);
    // Blob length of `channels` full records, or -1 when writeBlob refuses them.
    const auto lengthFor = [&coefficients]<typename Record>(Record, int channels) {
        std::vector<Record> records(static_cast<std::size_t>(channels));
        for (auto& r : records) {
            r.hrCoefficients = r.lrCoefficients = coefficients.data();
            r.hrTapCount = r.lrTapCount = 4096;
        }
        std::unique_ptr<std::uint8_t[]> buffer;
        std::uint32_t clips = 0;
        const std::int64_t length = writeBlob(48000, records.data(), std::uint32_t(records.size()), buffer, clips);
        // A refusal leaves the buffer unallocated as well as returning -1.
        EXPECT_EQ(buffer != nullptr, length > 0) << channels;
        return length;
    };
    // The limit counts coefficients: 16 * 8192 = 131072 still fits and one more channel does not.
    // ZKFIR2 takes 24 * 8192 = 196608.
    EXPECT_EQ(lengthFor(ZKFIR::SFilterBlock {}, 16), 4 * (3 + 16 * (8 + 8192)));
    EXPECT_EQ(lengthFor(ZKFIR::SFilterBlock {}, 17), -1);
    EXPECT_EQ(lengthFor(ZKFIR2::SFilterBlock {}, 24), 4 * (3 + 24 * (12 + 8192)));
    EXPECT_EQ(lengthFor(ZKFIR2::SFilterBlock {}, 25), -1);

    // Through the handler: refused before any design, blob and blob folder untouched.
    halvo::test::TempDir dir;
    juce::PropertySet settings;
    settings.setValue("BlobPath", juce::String((dir / "blobs").string()));
    for (const auto& [topology, channels] : {std::pair {"ZKFIR", 17}, std::pair {"ZKFIR2", 25}}) {
        // One channel above each limit, all with device index 0. The source filters have just 100
        // taps, so the refusal depends on the requested 4096 and not on the source's length.
        const std::vector<unsigned int> indices(static_cast<std::size_t>(channels), 0u);
        FakeFirSource source = sourceWith(indices, 100);
        juce::MemoryBlock blob(kSentinel);
        const juce::Result r = std::unique_ptr<ITopology>(createTopology(topology, {}))
                                   ->createBlob(source, taps(4096), 48000, blob, &settings);
        EXPECT_EQ(r.getErrorMessage(), juce::String("Too many coefficients for topology")) << topology;
        EXPECT_EQ(blob, kSentinel);
        EXPECT_EQ(source.linesAt(4).size(), 1u);
        // The folder does not exist beforehand, so its absence shows that the refusal came before
        // any file output.
        EXPECT_FALSE(std::filesystem::exists(dir / "blobs"));
    }
}

TEST(ZkfirHandler, RefusedParametersLogAndLeaveTheBlobAlone)
{
    struct Case {
        juce::StringPairArray parameters;
        const char* text;
        const char* log;
    };
    juce::StringPairArray none(true);
    // The range is 1 to 2^20, both ends included in the message. For a range error the log line is
    // the returned text behind "ZKFIR: ", while a missing parameter has separate texts for the
    // caller and the log, and only the log names the parameter.
    const Case cases[] = {
        {none, "Required topology parameter not found", "ZKFIR: Required parameter NbrOfFIRTaps not found"},
        {taps(0), "Topology parameter NbrOfFIRTaps out of range: 0 (1 to 1048576)",
            "ZKFIR: Topology parameter NbrOfFIRTaps out of range: 0 (1 to 1048576)"},
        {taps(-3), "Topology parameter NbrOfFIRTaps out of range: -3 (1 to 1048576)",
            "ZKFIR: Topology parameter NbrOfFIRTaps out of range: -3 (1 to 1048576)"},
    };
    for (const auto& c : cases) {
        FakeFirSource source = sourceWith({0}, 100);
        juce::MemoryBlock blob(kSentinel);
        const juce::Result r = std::unique_ptr<ITopology>(createTopology("ZKFIR2", {}))
                                   ->createBlob(source, c.parameters, 48000, blob, nullptr);
        EXPECT_EQ(r.getErrorMessage(), juce::String(c.text));
        EXPECT_EQ(blob, kSentinel);
        EXPECT_EQ(source.linesAt(4), std::vector<juce::String> {c.log});
        EXPECT_TRUE(source.linesAt(2).empty()) << "no info line";
    }
}

TEST(ZkfirHandler, NonFiniteCoefficientsWriteZeroAndAreWarned)
{
    // One NaN tap spreads through the FFT convolutions to every coefficient of the channel.
    FakeFirSource source = sourceWith({0}, 100);
    // Replaces the second impulse, which sits at 33 + 17 = 50 for a length of 100.
    source.channels[0].fir[50] = std::numeric_limits<float>::quiet_NaN();
    juce::MemoryBlock blob;
    ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))
                    ->createBlob(source, taps(4), 48000, blob, nullptr)
                    .wasOk());
    ASSERT_EQ(blob.getSize(), 12u + 32u + 32u);
    // Coefficients begin after the 12-byte header and the single 32-byte descriptor, at 44.
    for (std::size_t at = 44; at < blob.getSize(); at += 4) {
        EXPECT_EQ(wordAt(blob, at), 0u) << at;
    }
    // NaN is no failure: createBlob succeeds, and the 4 HR and 4 LR words that became zero are
    // reported together in one warning.
    EXPECT_EQ(source.linesAt(3), std::vector<juce::String> {"Total no of clipped coefficients: 8"});
}

TEST(ZkfirHandler, HeadroomScalesCoefficientsAndSetsTheRecordGain)
{
    // The same two channels with maximum gains -2/4.5/3 dB and settings as in the table;
    // the coefficient words are compared with those of an unattenuated blob.
    struct Case {
        std::vector<double> gains;
        const char* cap;
        double attenuationDb;
    };
    // The attenuation is the largest maximum gain over the channels, so 4.5 here. A numeric cap
    // lowers it, even below zero, and a cap that is no number is ignored.
    const Case cases[] = {{{-2.0, 4.5, 3.0}, nullptr, 4.5}, {{-2.0, 4.5, 3.0}, "3", 3.0},
        {{-2.0, -1.0, 0.0}, nullptr, 0.0}, {{-2.0, 4.5, 3.0}, "-2", -2.0}, {{-2.0, 4.5, 3.0}, "loud", 4.5}};
    const auto blobFor = [](const std::vector<double>& gains, const char* cap) {
        FakeFirSource source = sourceWith({0, 1, 2}, 200);
        for (std::size_t i = 0; i < gains.size(); ++i) {
            source.channels[i].maxGainDb = gains[i];
        }
        juce::PropertySet settings;
        if (cap != nullptr) {
            settings.setValue("MaxFilterAttenuation", cap);
        }
        juce::MemoryBlock blob;
        EXPECT_TRUE(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))
                        ->createBlob(source, taps(8), 48000, blob, &settings)
                        .wasOk());
        return blob;
    };
    // With every gain at 0 dB the coefficients are unscaled, which makes this blob the reference
    // for all cases. Same tap and channel counts mean same offsets, so words can be compared one
    // by one.
    const juce::MemoryBlock plain = blobFor({0.0, 0.0, 0.0}, nullptr);
    const std::size_t first = 12 + 3 * 32;
    for (const auto& c : cases) {
        const juce::MemoryBlock blob = blobFor(c.gains, c.cap);
        std::uint32_t clips = 0;
        // Byte 16 is the gain word of the first descriptor, and it holds the negated attenuation:
        // 4.5 dB is stored as the factor for -4.5 dB.
        EXPECT_EQ(wordAt(blob, 16), q23Gain(-c.attenuationDb, clips)) << c.attenuationDb;
        // Only a positive attenuation shrinks the coefficients: 3 dB multiplies them by about
        // 0.708, while -2 leaves them as they are.
        const double scale = c.attenuationDb > 0.0 ? std::pow(10.0, -c.attenuationDb / 20.0) : 1.0;
        for (std::size_t at = first; at < plain.getSize(); at += 4) {
            // The word has to be read as signed before it becomes a double, or negative
            // coefficients would turn into huge positive ones.
            const auto want = double(std::int32_t(wordAt(plain, at))) * scale;
            // Both words were rounded on their own, so they may differ by a few units, plus a
            // small relative part for float precision.
            ASSERT_NEAR(double(std::int32_t(wordAt(blob, at))), want, 2.0 + 1e-6 * std::abs(want)) << at;
        }
    }
}

TEST(ZkfirHandler, BlobFileDumpsAndClipWarningInTheBlobFolder)
{
    halvo::test::TempDir dir;
    const auto folder = dir / "blobs";
    constexpr int length = 1024;
    FakeFirSource source = sourceWith({0, 1}, 16 * length);
    // A channel name ends up in file names. The slash is dropped, so the files below carry
    // "..evil" and stay in the folder.
    source.channels[1].name = "../evil";
    // An impulse of 4.2 between the LR sampling points: only the HR peak (about 4.19)
    // exceeds the Q29 range.
    source.channels[0].fir.setZero();
    // Above the Q29 limit of 4, so exactly one word is clipped and the warning counts 1.
    source.channels[0].fir[328] = 4.2f;
    juce::PropertySet settings;
    settings.setValue("BlobPath", juce::String(folder.string()));
    juce::MemoryBlock blob;
    ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))
                    ->createBlob(source, taps(length), 48000, blob, &settings)
                    .wasOk());
    // The file name is made of the sample rate and the tap count, and its content is the returned
    // blob byte for byte.
    EXPECT_EQ(halvo::test::readFile(folder / "blob_48000_1024.bin"), blobBytes(blob));
    EXPECT_EQ(source.linesAt(3), std::vector<juce::String> {"Total no of clipped coefficients: 1"});
    EXPECT_EQ(
        source.linesAt(2), std::vector<juce::String> {"ZKFIR: SR = 48000, Channels = 2 (0,1), FIR length = 1024"});
    for (const char* prefix : {"HRDelay", "FIR_LR", "FIR_HR", "sigOut", "sigOutMIMO", "FIR_full", "FIR_ZKFIR"}) {
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(prefix) + "_48000_ch0.txt"))) << prefix;
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(prefix) + "_48000_..evil.txt"))) << prefix;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "sigIn_48000.txt"));
    int outside = 0;
    // The temporary directory holds nothing but the blob folder, so each other entry in it counts
    // as an escaped file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        outside += entry.path() != folder;
    }
    EXPECT_EQ(outside, 0) << "every file stays in the blob folder";
    // The dumped HR delay is the descriptor's.
    EXPECT_EQ(halvo::test::readFile(folder / "HRDelay_48000_ch0.txt"), std::to_string(wordAt(blob, 20)));
    // The dumped model output lines up with the dumped reference within the design's accuracy.
    const auto readValues = [](const std::filesystem::path& file) {
        std::vector<double> values;
        std::istringstream text(halvo::test::readFile(file));
        for (std::string line; std::getline(text, line);) {
            // Takes the text before the first comma, or the whole line if there is none.
            values.push_back(std::stod(line.substr(0, line.find(','))));
        }
        return values;
    };
    const std::vector<double> ref = readValues(folder / "sigOut_48000_..evil.txt");
    const std::vector<double> out = readValues(folder / "sigOutMIMO_48000_..evil.txt");
    ASSERT_EQ(ref.size(), out.size());
    // Requires more than 144000 values, so the error ratio below cannot pass on an empty or very
    // short dump.
    ASSERT_GT(ref.size(), std::size_t(3 * 48000));
    double error = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        error += (out[i] - ref[i]) * (out[i] - ref[i]);
        energy += ref[i] * ref[i];
    }
    // The error energy must be under 1/10000 of the reference energy. Channel 1 is used, which
    // still has its impulses of 0.5 and -0.25.
    EXPECT_LT(10.0 * std::log10(error / energy), -40.0);

    // Without a blob folder no file and no folder appear.
    settings.setValue("BlobPath", "");
    // The first run created the folder, so it has to go before its absence can say something about
    // the second run.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::unique_ptr<ITopology>(createTopology("ZKFIR", {}))
                    ->createBlob(source, taps(length), 48000, blob, &settings)
                    .wasOk());
    EXPECT_FALSE(std::filesystem::exists(folder));
}
