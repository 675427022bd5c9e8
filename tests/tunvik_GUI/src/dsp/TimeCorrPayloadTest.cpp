/*
 * Pins down the text format in which time-correction requests and replies travel: records become
 * archive XML, the XML is zlib-compressed, and the result is written in the framework's own
 * base-64. The request side is held against a golden text and a separate Python decoder, the reply
 * side goes through encoding and decoding again. Further tests feed damaged, oversized or
 * ill-fitting replies and expect exceptions, and the last one covers splitting a reply body and
 * form encoding. The golden text and the records built by the helper describe the same data and
 * have to change together.
 */
#include "dsp/jobs/TimeCorrPayload.h"
#include "TimeCorrTestSupport.h"

#include "TestSupport.h"
#include "utils/archive/ArchivePrimitives.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace halvo::timecorr;
using halvotoolbox::SingleChannelServerComputationInputData;

namespace {

// Two channels, only the second with zeros: the first record's zero list carries the list's
// class attributes, the second record's first zero the zero's.
const char* const goldenRequest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="13">
<Data class_id="0" tracking_level="0" version="0">
	<count>2</count>
	<item_version>0</item_version>
	<item class_id="1" tracking_level="0" version="0">
		<desiredSampleRates>
			<count>2</count>
			<item_version>0</item_version>
			<item>48000</item>
			<item>96000</item>
		</desiredSampleRates>
		<excessPhaseZeros class_id="3" tracking_level="0" version="0">
			<count>0</count>
			<item_version>0</item_version>
		</excessPhaseZeros>
		<reverseSign>0</reverseSign>
		<sampleRate>48000</sampleRate>
		<filterLengthMs>5.000000000e+02</filterLengthMs>
		<winLengthMs>5.000000000e+00</winLengthMs>
		<magnDistThreshold>1.500000000e+00</magnDistThreshold>
		<isValid>1</isValid>
	</item>
	<item>
		<desiredSampleRates>
			<count>1</count>
			<item_version>0</item_version>
			<item>44100</item>
		</desiredSampleRates>
		<excessPhaseZeros>
			<count>2</count>
			<item_version>0</item_version>
			<item class_id="4" tracking_level="0" version="0">
				<normAngle>2.50000000000000000e-01</normAngle>
				<radius>5.00000000000000000e-01</radius>
			</item>
			<item>
				<normAngle>-1.25000000000000000e-01</normAngle>
				<radius>9.00000000000000022e-01</radius>
			</item>
		</excessPhaseZeros>
		<reverseSign>1</reverseSign>
		<sampleRate>44100</sampleRate>
		<filterLengthMs>2.500000000e+02</filterLengthMs>
		<winLengthMs>2.000000000e+00</winLengthMs>
		<magnDistThreshold>1.000000000e+00</magnDistThreshold>
		<isValid>0</isValid>
	</item>
</Data>
</boost_serialization>

)";

// The record form of goldenRequest. Fields that are not set here rely on their defaults:
// reverseSign of the first record and isValid of the second appear as 0 in the golden text, so a
// changed default breaks the comparison.
InputRecords twoChannels()
{
    InputRecords records(2);
    records[0].desiredSampleRates = {48000, 96000};
    records[0].sampleRate = 48000;
    records[0].filterLengthMs = 500.0f;
    records[0].winLengthMs = 5.0f;
    records[0].magnDistThreshold = 1.5f;
    records[0].isValid = true;
    records[1].desiredSampleRates = {44100};
    // The zeros are doubles written with 17 decimals, so 0.9, which has no exact binary form,
    // shows up as 9.00000000000000022e-01 while 0.25 and 0.5 stay round.
    records[1].excessPhaseZeros = {{0.25, 0.5}, {-0.125, 0.9}};
    records[1].reverseSign = true;
    records[1].sampleRate = 44100;
    records[1].filterLengthMs = 250.0f;
    records[1].winLengthMs = 2.0f;
    records[1].magnDistThreshold = 1.0f;
    return records;
}

std::string inflate(const juce::MemoryBlock& block)
{
    // Neither stream owns its source: the memory stream reads the caller's block without copying
    // it, and the decompressor must not delete the memory stream, which lives on the stack.
    juce::MemoryInputStream memory(block, false);
    juce::GZIPDecompressorInputStream zlib(&memory, false, juce::GZIPDecompressorInputStream::zlibFormat);
    return zlib.readEntireStreamAsString().toStdString();
}

} // namespace

TEST(TimeCorrPayload, RequestIsTheGoldenTextAndReadsBack)
{
    const InputRecords records = twoChannels();
    std::ostringstream text;
    writeRequestArchive(text, records);
    EXPECT_EQ(text.str(), goldenRequest);

    const juce::String payload = encodeRequest(records);
    const juce::MemoryBlock compressed = decodeFrameworkBase64(payload, 1 << 20);
    ASSERT_GE(compressed.getSize(), 2u);
    // 0x78 0xDA is the zlib header for a 32 KiB window at the highest compression level. A change
    // of level would leave the inflated text the same but alter these bytes.
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0xDA);
    EXPECT_EQ(inflate(compressed), goldenRequest);

    // An independent decoder (Python's zlib and a base-64 reader of its own).
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "payload.txt", payload.toStdString());
    halvo::test::writeFile(dir / "request.xml", goldenRequest);
    EXPECT_EQ(halvo::test::runPython(
                  "timecorr_payload.py", {"request", (dir / "payload.txt").string(), (dir / "request.xml").string()})
                  .exitCode,
        0);

    // The library's XML reading archive gives the records back.
    std::istringstream in(goldenRequest);
    // Only badbit throws. Reaching the end of the text sets eofbit and perhaps failbit, which must
    // not turn a complete read into an exception.
    in.exceptions(std::ios::badbit);
    InputRecords back;
    {
        halvo::ProjectInputArchive archive(in);
        halvo::archive::field(archive, "Data", back);
        archive.finish();
    }
    EXPECT_EQ(back, records);
}

TEST(TimeCorrPayload, EmptyRequestAndReply)
{
    std::ostringstream text;
    writeRequestArchive(text, {});
    EXPECT_NE(text.str().find("<count>0</count>\n\t<item_version>0</item_version>\n</Data>"), std::string::npos);
    EXPECT_TRUE(decodeReply(timecorrtest::encodeReply({}), {}).empty());
}

TEST(TimeCorrPayload, FrameworkBase64)
{
    juce::MemoryBlock abc("abc", 3);
    // The number before the dot is the byte count. The bits are taken from the low end of each
    // byte, unlike standard base-64: the low six bits of 'a' (0x61) are 33, which is 'g' in an
    // alphabet that starts with '.', 'A', 'B'. Three bytes fill exactly four characters.
    EXPECT_EQ(abc.toBase64Encoding(), "3.gI1X");
    EXPECT_EQ(juce::MemoryBlock().toBase64Encoding(), "0.");
    EXPECT_EQ(decodeFrameworkBase64("3.gI1X", 16), abc);
    EXPECT_EQ(decodeFrameworkBase64("3.gI\n 1X", 16), abc); // white space is skipped
    EXPECT_EQ(decodeFrameworkBase64("0.", 16).getSize(), 0u);

    // The stated size has to agree with the text in both directions: four characters carry three
    // bytes, so 4 is too many and 2 too few. The two huge sizes are separate cases because the
    // first still fits in 64 bits and the second does not.
    const struct {
        const char* text;
        const char* why;
    } refused[] = {
        {"gI1X", "no size"},
        {"x3.gI1X", "size not a number"},
        {"4.gI1X", "size larger than the text"},
        {"2.gI1X", "size smaller than the text"},
        {"1000000000000.gI1X", "size beyond the bound"},
        {"99999999999999999999999.gI1X", "size beyond 64 bits"},
    };
    for (const auto& c : refused)
        EXPECT_THROW(decodeFrameworkBase64(c.text, 1 << 20), PayloadError) << c.why;
}

TEST(TimeCorrPayload, ReplyRoundTripAndFloatBlocks)
{
    OutputRecords reply(2);
    // Assigning from a null source gives the vector its length, and the values are filled in
    // afterwards: -1, -0.5 and 0.
    reply[0].timeCorrFilterMap[48000].assign(nullptr, 3);
    for (int i = 0; i < 3; ++i)
        reply[0].timeCorrFilterMap[48000].data[i] = 0.5f * static_cast<float>(i) - 1.0f;
    reply[1].timeCorrFilterMap[44100].assign(nullptr, 1);
    reply[1].timeCorrFilterMap[44100].data[0] = 0.25f;

    const juce::String payload = timecorrtest::encodeReply(reply);
    // Float blocks use standard base-64 over little-endian bytes. -1.0f is 00 00 80 BF, hence the
    // opening AACAv, and 0.25f is 00 00 80 3E, hence AACAPg==.
    const std::string xml = inflate(decodeFrameworkBase64(payload, 1 << 20));
    // 12 bytes: 16 characters without padding; 4 bytes: 8 characters ending in "==".
    EXPECT_NE(xml.find("<size>3</size>\nAACAvwAAAL8AAAAA\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<size>1</size>\nAACAPg==\n"), std::string::npos) << xml;

    const OutputRecords back = decodeReply(payload, {});
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].timeCorrFilterMap.at(48000).size, 3);
    EXPECT_EQ(back[0].timeCorrFilterMap.at(48000).data[2], 0.0f);
    EXPECT_EQ(back[1].timeCorrFilterMap.at(44100).data[0], 0.25f);
}

TEST(TimeCorrPayload, HostileRepliesFail)
{
    ReplyLimits small;
    // A limit of 1 MiB against 8 MiB of spaces, so the text is over the bound whatever the parser
    // would make of it.
    small.maxInflatedBytes = 1 << 20;
    // A bomb: a small payload that inflates far beyond the bound.
    const std::string bombText = std::string(timecorrtest::replyHeader) + std::string(8 << 20, ' ');
    EXPECT_THROW(decodeReply(timecorrtest::compress(bombText).toBase64Encoding(), small), std::exception);

    // A count far beyond what the text can hold is refused before anything is allocated for it.
    const std::string hugeCount = std::string(timecorrtest::replyHeader)
        + "<Data class_id=\"0\" tracking_level=\"0\" version=\"0\">\n\t<count>4000000000</count>\n";
    // 4000000000 still fits in an unsigned 32-bit number, so the count itself is readable and has
    // to be refused for its size.
    EXPECT_THROW(decodeReply(timecorrtest::compress(hugeCount).toBase64Encoding(), {}), std::exception);

    // Raw deflate, a later archive version, and a stream that ends early.
    juce::MemoryBlock good
        = timecorrtest::compress(inflate(decodeFrameworkBase64(timecorrtest::encodeReply({}), 1 << 20)));
    // Drops the two header bytes and the four bytes of the Adler-32 checksum at the end, which
    // leaves the bare deflate data.
    juce::MemoryBlock raw(static_cast<const char*>(good.getData()) + 2, good.getSize() - 6);
    EXPECT_THROW(decodeReply(raw.toBase64Encoding(), {}), std::exception);
    std::string later = inflate(good);
    // The 12 characters replaced are version="13" with its quotes. The XML declaration's
    // version="1.0" comes earlier but does not match the search.
    later.replace(later.find("version=\"13\""), 12, "version=\"18\"");
    EXPECT_THROW(decodeReply(timecorrtest::compress(later).toBase64Encoding(), {}), std::exception);
    juce::MemoryBlock cut(good.getData(), good.getSize() / 2);
    EXPECT_THROW(decodeReply(cut.toBase64Encoding(), {}), std::exception);
}

TEST(TimeCorrPayload, ReplyFirChecks)
{
    InputRecords request(1);
    request[0].desiredSampleRates = {48000};
    request[0].filterLengthMs = 10.0f; // 480 taps

    // Builds a one-channel reply with a single FIR of constant value, so that each case below
    // differs from the accepted one in rate, length or value only.
    const auto reply = [](std::uint32_t rate, int taps, float value) {
        OutputRecords records(1);
        records[0].timeCorrFilterMap[rate].assign(nullptr, taps);
        for (int i = 0; i < taps; ++i)
            records[0].timeCorrFilterMap[rate].data[i] = value;
        return records;
    };
    // 48000 * 10 / 1000 = 480 taps is the exact length, and one tap more passes as well. The
    // replies are not const because the check may remove entries from them.
    auto ok = reply(48000, 480, 0.1f);
    EXPECT_NO_THROW(checkReplyFirs(request, ok));
    auto offByOne = reply(48000, 481, 0.1f);
    EXPECT_NO_THROW(checkReplyFirs(request, offByOne));
    // Five taps would be far from the 960 that 10 ms take at 96 kHz, so passing shows that an
    // unrequested rate is dropped without a length check.
    auto unasked = reply(96000, 5, 0.1f);
    EXPECT_NO_THROW(checkReplyFirs(request, unasked));
    EXPECT_TRUE(unasked[0].timeCorrFilterMap.empty()); // a rate not asked for is ignored

    auto tooLong = reply(48000, 4800, 0.1f);
    EXPECT_THROW(checkReplyFirs(request, tooLong), PayloadError);
    // The length is the right one here and in the infinity case, which leaves the sample values as
    // the only reason to refuse.
    auto notFinite = reply(48000, 480, std::numeric_limits<float>::quiet_NaN());
    EXPECT_THROW(checkReplyFirs(request, notFinite), PayloadError);
    auto infinite = reply(48000, 480, std::numeric_limits<float>::infinity());
    EXPECT_THROW(checkReplyFirs(request, infinite), PayloadError);
}

TEST(TimeCorrPayload, SplitAndFormEncoding)
{
    // White space at both ends is trimmed and the split is at the first semicolon only, so later
    // semicolons stay in the rest. Without a semicolon the whole text is the status.
    const struct {
        const char* body;
        const char* status;
        const char* rest;
    } cases[] = {
        {" ok;xyz \n", "ok", "xyz"},
        {"abc", "abc", ""},
        {"ERR;HTB:a;b", "ERR", "HTB:a;b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const ReplyText split = splitReply(c.body);
        EXPECT_EQ(split.status, c.status) << c.body;
        EXPECT_EQ(split.rest, c.rest) << c.body;
    }
    // The plus sign has to be escaped because the payload's alphabet contains it and a form parser
    // reads a bare one as a space. A space becomes %20, and the accented letter is escaped as its
    // two UTF-8 bytes.
    EXPECT_EQ(formEncode(juce::String::fromUTF8("12.aZ+/_-.*!'() ~\xc3\xa9")), "12.aZ%2B%2F_-.*!'()%20%7E%C3%A9");
}
