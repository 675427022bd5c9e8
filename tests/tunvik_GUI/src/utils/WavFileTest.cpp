/*
 * Checks halvo::readWavFirstChannel on files made in two ways. The first test has sox convert one
 * stereo file to several sample formats and compares the samples read with the source values. The
 * second builds small files byte by byte with wav() and checks the error text for each one
 * refused. Both go through readFirstChannel, which returns no samples when the reader fails and
 * leaves the reason in error, so a caller looks at both.
 */
#include "utils/WavFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvo::test::runProcess;
using halvo::test::TempDir;

/** Reads the first channel of file with our reader; the error text when it fails. */
std::vector<float> readFirstChannel(const std::filesystem::path& file, juce::String& error)
{
    juce::FileInputStream stream(juce::File(file.string()));
    halvotoolbox::Vector<float> samples;
    if (!halvo::readWavFirstChannel(stream, samples, error))
        return {};
    // Copies the samples out, because the toolbox vector ends with this function.
    return std::vector<float>(samples.data, samples.data + samples.size);
}

TEST(WavFile, ReadsTheFirstChannelOfTheFormatsSoxWrites)
{
    // A stereo 16-bit source from Python's wave module, converted by sox without dither; the
    // values are multiples of 256, so every format holds them exactly (8 bits too).
    const std::vector<int> left {0, 256, -32768, 32512, -256, 12800};
    TempDir dir;
    const auto mono = [&dir](const char* name, const std::vector<int>& values) {
        std::vector<std::string> args {"write", (dir / name).string(), "8000"};
        for (int v : values)
            args.push_back(std::to_string(v));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return the path.
        EXPECT_EQ(halvo::test::runPython("assets_wav_io.py", args).exitCode, 0);
        return (dir / name).string();
    };
    const std::string stereo = (dir / "stereo.wav").string();
    // -M merges the two mono files into the channels of one file, in the order given, so left
    // becomes the first channel. The right one holds 1 to 6, so reading the wrong channel, or
    // mixing both, would show in the samples.
    ASSERT_EQ(
        runProcess({"/usr/bin/sox", "-M", mono("l.wav", left), mono("r.wav", {1, 2, 3, 4, 5, 6}), stereo}).exitCode, 0);

    const struct {
        const char* name;
        std::vector<std::string> options;
    } formats[] = {
        {"16-bit PCM", {}},
        {"8-bit unsigned PCM", {"-b", "8", "-e", "unsigned-integer"}},
        {"24-bit PCM (extensible)", {"-b", "24"}},
        {"32-bit PCM (extensible)", {"-b", "32", "-e", "signed-integer"}},
        {"32-bit float with a fact chunk", {"-e", "floating-point", "-b", "32"}},
        {"64-bit float", {"-e", "floating-point", "-b", "64"}},
    };
    for (const auto& f : formats) {
        const auto out = dir / "out.wav";
        std::vector<std::string> command {"/usr/bin/sox", "-D", stereo};
        // sox applies format options to the file named after them, so they have to stand between
        // the source and the output.
        command.insert(command.end(), f.options.begin(), f.options.end());
        command.push_back(out.string());
        ASSERT_EQ(runProcess(command).exitCode, 0) << f.name;
        juce::String error;
        const std::vector<float> read = readFirstChannel(out, error);
        // Ends the test on a wrong count, since the loop below indexes read by the positions of
        // left. After a failed read the count is 0 and error tells why.
        ASSERT_EQ(read.size(), left.size()) << f.name << ": " << error;
        // Exact comparison works because dividing by 32768, a power of two, loses nothing here. In
        // 8 bits 12800 is stored as 12800 / 256 + 128 = 178, and (178 - 128) / 128 gives the same
        // 0.390625 as 12800 / 32768.
        for (std::size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(read[i], static_cast<float>(left[i]) / 32768.0f) << f.name << " sample " << i;
    }
}

/** A RIFF WAVE header with a format chunk of the given fields and a data chunk of dataBytes. */
std::string wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t dataBytes,
    const std::string& subFormat = {})
{
    // With the plain 16-byte format chunk the data chunk's header starts at byte 36 and its
    // samples at byte 44. The cases that cut the string short, and the position in the expected
    // error text, rely on these offsets.
    std::string h;
    // WAV numbers are little-endian, so the lowest byte goes first: 8000, or 0x1F40, becomes 40 1F
    // 00 00.
    const auto u32 = [&h](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>(v >> (8 * i));
    };
    const auto u16 = [&h](std::uint16_t v) {
        h += static_cast<char>(v);
        h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    // The RIFF size stays 0 in every file built here, also in the one that must be read, so the
    // reader may not depend on it.
    u32(0);
    h += "WAVEfmt ";
    // The extensible form adds 24 bytes to the basic 16: the extension's own size field (2), the
    // valid bits (2), the channel mask (4) and the sub-format (16). The 22 written below counts
    // the same bytes without the size field.
    u32(subFormat.empty() ? 16 : 40);
    u16(tag);
    u16(channels);
    u32(8000);
    u32(8000u * channels * bits / 8);
    u16(static_cast<std::uint16_t>(channels * bits / 8));
    u16(bits);
    if (!subFormat.empty()) {
        u16(22);
        u16(bits);
        u32(0xFFFFFFFFu); // every channel-mask bit, also those no speaker has: never read
        h += subFormat;
    }
    h += "data";
    u32(dataBytes);
    return h + std::string(dataBytes, '\x01');
}

TEST(WavFile, RefusesWhatItDoesNotRead)
{
    // The length is given because the text contains zero bytes, at which a string made from a
    // plain pointer would end. The second sub-format differs in its last byte only, so a reader
    // that compares just the leading format number would wrongly accept it.
    const std::string pcmGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    const std::string otherGuid("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x72", 16);
    const struct {
        const char* name;
        std::string bytes;
        const char* error; // empty: read
    } cases[] = {
        {"extensible PCM with every mask bit", wav(0xFFFE, 2, 16, 8, pcmGuid), ""},
        {"extensible with an unknown sub-format", wav(0xFFFE, 2, 16, 8, otherGuid),
            "an extensible format without a known sub-format"},
        {"A-law", wav(6, 1, 8, 4), "sample format 6 with 8 bits is not read"},
        {"12-bit PCM", wav(1, 1, 12, 4), "sample format 1 with 12 bits is not read"},
        {"no channels", wav(1, 0, 16, 4), "no channels"},
        {"data beyond the file", wav(1, 1, 16, 4).substr(0, 46), "a chunk of 4 bytes at 36 runs past the end"},
        {"not RIFF", "RIFX" + wav(1, 1, 16, 4).substr(4), "not a RIFF WAVE file"},
        {"too short", "RIFF", "not a RIFF WAVE file"},
        {"no data chunk", wav(1, 1, 16, 0).substr(0, 36), "no data chunk"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        halvo::test::writeFile(dir / "case.wav", c.bytes);
        juce::String error;
        const auto read = readFirstChannel(dir / "case.wav", error);
        EXPECT_TRUE(error.startsWith(c.error)) << c.name << ": " << error;
        if (*c.error == '\0') {
            // 8 data bytes at 2 channels of 2 bytes each make 2 frames, hence 2 samples of the
            // first channel.
            EXPECT_EQ(read.size(), 2u) << c.name;
        }
    }
}

} // namespace
