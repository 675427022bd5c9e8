/*
 * Checks the translation of speaker names into channel masks, the size and memory layout of the
 * wave format records, and the fixed answers of the version and default-device functions. The mask
 * tests run tables of names against channel counts, including counts without a layout. The layout
 * test has sox write a real file, walks its chunks to the format chunk and copies that into the
 * record. The tests share no state.
 */
#include "vadlib/EndpointUtils.h"
#include "vadlib/WaveFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using halvo::vad::speakerNameToChannelMask;

struct MaskCase {
    const wchar_t* name;
    std::uint32_t channels;
    std::uint32_t mask;
};

TEST(SpeakerNameToChannelMask, TranslatesNamesIntoTheirGroupsPositionsInTheLayout)
{
    // A speaker name yields the bits of its whole group: BackLeft gives 0xC with 4 channels but
    // 0x30 with 6, where center and LFE come first. A number yields a single bit, and filter_N
    // means number N+1: "5" and "FILTER_4" both give 0x4 with 6 channels, the bit that Center has.
    const MaskCase cases[] = {
        {L"Left", 2, 0x3}, {L"Right", 2, 0x3}, {L"FrontLeftOfCenter", 8, 0xC0}, {L"FrontLeftOfCenter", 6, 0x0},
        {L"Center", 6, 0x4}, {L"Center", 2, 0x0}, {L"BackLeft", 4, 0xC}, {L"BackRight", 6, 0x30},
        {L"BackLeft", 8, 0x30}, {L"LFE", 6, 0x8}, {L"lfe", 6, 0x8}, // letter case ignored
        {L"fRoNt cEnTeR", 8, 0x4}, {L"FrontCenter", 8, 0x4}, {L"1", 2, 0x1}, {L"2", 2, 0x2},
        {L"3", 4, 0x4}, // back left: the third channel of a 4-channel stream
        {L"5", 6, 0x4}, {L"6", 8, 0x8}, {L"filter_0", 2, 0x1}, {L"filter_3", 4, 0x8}, {L"FILTER_4", 6, 0x4},
        {L"Unknown", 8, 0x0}, {L"", 2, 0x0}, {L"Left", 9, 0x0}, // no layout above 8 channels
    };
    for (const auto& c : cases)
        EXPECT_EQ(speakerNameToChannelMask(c.name, c.channels), c.mask)
            << std::wstring(c.name).size() << " chars, " << c.channels << " channels";
}

TEST(SpeakerNameToChannelMask, OddCountsAndSidePositionsHaveNoLayout)
{
    const wchar_t* names[] = {L"Left", L"Center", L"LFE", L"BackLeft", L"1", L"filter_5"};
    for (const wchar_t* name : names)
        for (std::uint32_t channels : {0u, 1u, 3u, 5u, 7u})
            EXPECT_EQ(speakerNameToChannelMask(name, channels), 0u) << channels;
    const wchar_t* sides[]
        = {L"SideLeft", L"SideRight", L"Surround Left", L"Surround Right", L"7", L"8", L"filter_6", L"filter_7"};
    // Side positions are tried with each count from 0 to 8, because even the 8-channel layout has
    // no place for them.
    for (const wchar_t* name : sides)
        for (std::uint32_t channels = 0; channels <= 8; ++channels)
            EXPECT_EQ(speakerNameToChannelMask(name, channels), 0u) << channels;
}

TEST(WaveFormat, PcmSizeIgnoresTheExtraSizeField)
{
    halvo::vad::WaveFormatEx pcm {};
    pcm.formatTag = halvo::vad::kWaveFormatPcm;
    pcm.extraSize = 22;
    // Both records carry an extra size of 22. For PCM it is ignored, leaving the basic 18 bytes;
    // the extensible one gives 18 + 22 = 40.
    EXPECT_EQ(halvo::vad::waveFormatSize(pcm), 18u);
    halvo::vad::WaveFormatEx extensible {};
    extensible.formatTag = halvo::vad::kWaveFormatExtensible;
    extensible.extraSize = 22;
    EXPECT_EQ(halvo::vad::waveFormatSize(extensible), 40u);
}

// The record must read a real file's format chunk as it lies on disk: sox writes
// 6-channel 24-bit files with the extensible record.
TEST(WaveFormat, ExtensibleRecordReadsTheFormatChunkOfASoxFile)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    const auto path = std::filesystem::temp_directory_path() / "vadlib_fmt_6ch_24bit.wav";
    const std::string command
        = "sox -n -r 48000 -c 6 -b 24 -e signed-integer " + path.string() + " synth 0.01 sine 1000";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes are in memory by now, so the file goes before the checks and a failing one leaves
    // nothing behind.
    std::filesystem::remove(path);
    ASSERT_GE(bytes.size(), 12u);
    ASSERT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    ASSERT_EQ(std::memcmp(bytes.data() + 8, "WAVE", 4), 0);
    // The first chunk starts behind "RIFF", the 4-byte size and "WAVE".
    std::size_t pos = 12;
    const char* fmt = nullptr;
    std::uint32_t fmtSize = 0;
    // The condition makes sure that a whole chunk header, 4 bytes of name and 4 of size, can be
    // read.
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
            fmt = bytes.data() + pos + 8;
            fmtSize = size;
            break;
        }
        // Chunks are padded to an even length without the pad byte being counted: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    ASSERT_NE(fmt, nullptr);
    // Equal sizes mean that the copy below takes exactly the chunk, and that the compiler added no
    // padding to the record.
    ASSERT_EQ(fmtSize, sizeof(halvo::vad::WaveFormatExtensible));
    halvo::vad::WaveFormatExtensible record;
    std::memcpy(&record, fmt, sizeof record);
    EXPECT_EQ(record.format.formatTag, halvo::vad::kWaveFormatExtensible);
    EXPECT_EQ(record.format.channels, 6);
    EXPECT_EQ(record.format.samplesPerSec, 48000u);
    // Six channels of 3 bytes each make a frame of 18 bytes; the byte rate is that times 48000.
    EXPECT_EQ(record.format.blockAlign, 18);
    EXPECT_EQ(record.format.avgBytesPerSec, 48000u * 18u);
    EXPECT_EQ(record.format.bitsPerSample, 24);
    EXPECT_EQ(record.format.extraSize, 22);
    EXPECT_EQ(record.validBitsPerSample, 24);
    // The six lowest bits, one for each channel.
    EXPECT_EQ(record.channelMask, 0x3Fu);
    // The PCM sub-format GUID 00000001-0000-0010-8000-00aa00389b71 in wire order.
    const std::uint8_t pcmGuid[16]
        = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::memcmp(record.subFormat, pcmGuid, 16), 0);
    EXPECT_EQ(halvo::vad::waveFormatSize(record.format), 40u);
}

// These answers do not depend on the machine: versions 0 to 2 count as reached, 3 and -1 do not,
// and the default-device calls report false.
TEST(EndpointVersion, AnswersAsACurrentSystem)
{
    EXPECT_TRUE(halvo::vad::isWindowsVersionAtLeast(0));
    EXPECT_TRUE(halvo::vad::isWindowsVersionAtLeast(1));
    EXPECT_TRUE(halvo::vad::isWindowsVersionAtLeast(2));
    EXPECT_FALSE(halvo::vad::isWindowsVersionAtLeast(3));
    EXPECT_FALSE(halvo::vad::isWindowsVersionAtLeast(-1));
    EXPECT_FALSE(halvo::vad::isDefaultPlaybackDevice(L"Speakers"));
    EXPECT_FALSE(halvo::vad::setDefaultPlaybackDevice(L"Speakers"));
}

} // namespace
