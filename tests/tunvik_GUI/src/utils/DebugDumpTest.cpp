/*
 * Writes sample buffers as text and WAV dumps and reads WAV files back, all by bare name inside
 * the application's Wav folder. Written WAV files are judged by a Python script and soxi, and the
 * reader gets files from that script, from JUCE's writer or from a header built by hand, so an
 * error shared by the project's writer and reader cannot cancel itself out. Failed reads are
 * checked against a vector filled beforehand, which must come through unchanged.
 */
#include "utils/DebugDump.h"
#include "utils/ApplicationFolders.h"

#include "TempHome.h"
#include "TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using halvo::test::ScopedEnv;
using halvo::test::TempDir;

class DebugDumpTest : public ::testing::Test {
protected:
    halvo::test::TempHome temp;
    // Members are initialised in the order of declaration, so this reference has to follow temp.
    const halvo::test::TempDir& home = temp.home;

    static juce::File folder() { return getApplicationDirectory(ApplicationDirectory::Wav); }
    static std::string contents(const char* fileName)
    {
        return halvo::test::readFile(folder().getChildFile(fileName).getFullPathName().toStdString());
    }
    // The flags do not leave out hidden files, so a leftover whose name starts with a dot counts
    // too.
    static int filesInFolder() { return folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"); }
};

TEST_F(DebugDumpTest, TextDumpIsOneNumberPerLine)
{
    // The values show six significant digits and the switch to exponents: -0.000123456789 is cut
    // to -0.000123457, 12345.67 to 12345.7, and 1e-07 keeps its exponent.
    const float values[] = {0.5f, -2.0f, 1e-07f, -0.000123456789f, 12345.67f, 1e20f, 0.0f};
    dumpSamplesToTextFile("ImpResp_0", values, 7);
    EXPECT_EQ(contents("ImpResp_0.txt"), "0.5\r\n-2\r\n1e-07\r\n-0.000123457\r\n12345.7\r\n1e+20\r\n0\r\n");

    dumpSamplesToTextFile("ImpResp_0", values + 1, 1); // the second dump replaces the first
    EXPECT_EQ(contents("ImpResp_0.txt"), "-2\r\n");
    // A count of zero still replaces the file; the "-2" of the dump before must not survive.
    dumpSamplesToTextFile("ImpResp_0", values, 0);
    EXPECT_EQ(contents("ImpResp_0.txt"), "");

    halvotoolbox::Vector<float> vector;
    ASSERT_TRUE(vector.assign(values, 3));
    dumpVectorToTextFile("target_ch1.wav", vector); // the extension is replaced
    EXPECT_EQ(contents("target_ch1.txt"), "0.5\r\n-2\r\n1e-07\r\n");
    // The two are ImpResp_0.txt, written three times, and target_ch1.txt.
    EXPECT_EQ(filesInFolder(), 2); // no temporary file is left behind
}

TEST_F(DebugDumpTest, WavDumpIsSixteenBitMonoPcm)
{
    // Values beyond full scale are clipped: 1.5 gives 32767 and -1.5 gives -32768. The last one
    // tells truncation from rounding: 98304 / 65536 is 1.5, and the file must hold 1, not 2.
    const float samples[] = {0.5f, 1.5f, -1.5f, -0.25f, 0.0f, 3.0f / 65536.0f}; // the last: 98304 in 32 bits
    writeWavToWavFolder("Capture_0_play_48_rec_48", samples, 6, 48000);
    const juce::File wav = folder().getChildFile("Capture_0_play_48_rec_48.wav");
    ASSERT_TRUE(wav.existsAsFile());

    const auto out = home / "wav.f64";
    ASSERT_EQ(halvo::test::runPython("assets_wav_io.py", {"read", wav.getFullPathName().toStdString(), out.string()})
                  .exitCode,
        0);
    const std::vector<double> read = halvo::test::readDoubles(out);
    // Four numbers about the format come before the six samples.
    const std::vector<double> expected = {1, 2, 48000, 6, 16384, 32767, -32768, -8192, 0, 1};
    EXPECT_EQ(read, expected);

    const auto soxi = halvo::test::runProcess({"/usr/bin/soxi", wav.getFullPathName().toStdString()});
    ASSERT_EQ(soxi.exitCode, 0);
    for (const char* line : {"Channels       : 1", "Sample Rate    : 48000", "Precision      : 16-bit", "= 6 samples",
             "Sample Encoding: 16-bit Signed Integer PCM"})
        EXPECT_NE(soxi.out.find(line), std::string::npos) << line << "\n" << soxi.out;
    EXPECT_EQ(filesInFolder(), 1);
}

TEST_F(DebugDumpTest, ReadsWavFilesFromTheDumpFolder)
{
    halvotoolbox::Vector<float> vector;
    // A marker value: if a failed read cleared or resized the vector, the 7 would be gone.
    const float keep[] = {7.0f};
    ASSERT_TRUE(vector.assign(keep, 1));
    EXPECT_FALSE(readWavFromWavFolder("ExtFileToReplaceRec", vector));
    ASSERT_EQ(vector.size, 1);
    EXPECT_EQ(vector[0], 7.0f);

    const auto wav = folder().getChildFile("ExtFileToReplaceRec.wav").getFullPathName().toStdString();
    ASSERT_EQ(halvo::test::runPython("assets_wav_io.py", {"write", wav, "44100", "0", "16384", "-32768", "32767", "-1"})
                  .exitCode,
        0);
    ASSERT_TRUE(readWavFromWavFolder("ExtFileToReplaceRec", vector));
    ASSERT_EQ(vector.size, 5);
    // Samples are divided by 32768, so 16384 gives 0.5 and -32768 gives exactly -1. Division by a
    // power of two is exact here, which is why plain equality works.
    const float expected[] = {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(vector[i], expected[i]) << i;

    // A WAV file without samples is a success with an empty vector, unlike a missing or broken
    // file; the five earlier samples must go.
    ASSERT_EQ(halvo::test::runPython("assets_wav_io.py", {"write", wav, "44100"}).exitCode, 0);
    ASSERT_TRUE(readWavFromWavFolder("ExtFileToReplaceRec", vector));
    EXPECT_EQ(vector.size, 0);

    halvo::test::writeFile(wav, "not a wav file");
    EXPECT_FALSE(readWavFromWavFolder("ExtFileToReplaceRec", vector));
}

TEST_F(DebugDumpTest, ReadsFloatWavFilesAsTheyAre)
{
    // Two values lie outside -1 to 1, so a reader that clips or goes through integers would fail.
    const float samples[] = {0.125f, -1.75f, 3.0f};
    {
        const juce::File file = folder().getChildFile("float.wav");
        juce::WavAudioFormat format;
        // The writer takes over the stream. Both end with this block, which completes the header
        // and closes the file before it is read below.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        const float* channel = samples;
        ASSERT_TRUE(writer->writeFromFloatArrays(&channel, 1, 3));
    }
    halvotoolbox::Vector<float> vector;
    ASSERT_TRUE(readWavFromWavFolder("float", vector));
    ASSERT_EQ(vector.size, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vector[i], samples[i]);
}

/** A mono PCM WAV header whose data chunk claims dataBytes, followed by `present` bytes. */
std::string wavClaiming(std::uint32_t dataBytes, int bits, std::size_t present)
{
    std::string h;
    // WAV numbers are little-endian, lowest byte first: 8000 is 0x1F40 and goes out as 40 1F 00
    // 00.
    auto u32 = [&h](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&h](std::uint16_t v) {
        h += static_cast<char>(v);
        h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data header, then the claimed data.
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    // Format 1 is PCM, and the second 1 is the channel count.
    u16(1);
    u16(1);
    u32(8000);
    // Bytes per second, then bytes per frame: 16 bits at 8000 Hz give 16000 and 2.
    u32(8000u * static_cast<std::uint32_t>(bits / 8));
    u16(static_cast<std::uint16_t>(bits / 8));
    u16(static_cast<std::uint16_t>(bits));
    h += "data";
    u32(dataBytes);
    return h + std::string(present, '\0');
}

TEST_F(DebugDumpTest, RefusesLengthsTheFileCannotHold)
{
    halvotoolbox::Vector<float> vector;
    const float keep[] = {7.0f};
    ASSERT_TRUE(vector.assign(keep, 1));
    const auto wav = folder().getChildFile("claims.wav").getFullPathName().toStdString();
    // At 8 bits, 0xF0000000 bytes are 4026531840 frames, more than a signed 32-bit count can hold.
    // The second claim, 1000000 frames of 16 bits, fits an int but not the 64 bytes present.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"more than 2^31 frames", wavClaiming(0xF0000000u, 8, 64)},
        {"more frames than bytes", wavClaiming(2000000, 16, 64)},
    };
    for (const auto& c : cases) {
        halvo::test::writeFile(wav, c.bytes);
        EXPECT_FALSE(readWavFromWavFolder("claims", vector)) << c.name;
        ASSERT_EQ(vector.size, 1) << c.name;
        EXPECT_EQ(vector[0], 7.0f) << c.name;
    }
    // The control case: the same header with an honest length is accepted, and 64 bytes at 2 per
    // sample give 32. Without it, a reader that refused all such headers would pass.
    halvo::test::writeFile(wav, wavClaiming(64, 16, 64));
    EXPECT_TRUE(readWavFromWavFolder("claims", vector));
    EXPECT_EQ(vector.size, 32);
}

} // namespace
