/*
 * Turns the channels' input records into a text payload and a reply text back into output records.
 * On the way out, encodeRequest streams the XML through the compressor into memory and codes the
 * block as text. On the way back, splitReply parts status and payload, decodeReply decodes the
 * text and inflates it while parsing, and checkReplyFirs compares the result with the request.
 * Besides PayloadError, the stream and the archive library can throw exceptions of their own, so
 * callers need to handle those too.
 */
#include "dsp/jobs/TimeCorrPayload.h"

#include "utils/StreamAdaptors.h"
#include "utils/archive/ArchivePrimitives.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <istream>
#include <locale>

namespace halvo::timecorr {

namespace {

// A character's place is its 6-bit value: "." is 0, "A" is 1 and "+" is 63. Standard base 64 uses
// another order, so its decoders cannot read this text.
constexpr char frameworkAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

/** Value of each character from "+" to "z": its place in the alphabet, 0 when it has none. */
constexpr std::array<std::uint8_t, 'z' - '+' + 1> makeDecodeTable()
{
    std::array<std::uint8_t, 'z' - '+' + 1> table {};
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<std::size_t>(frameworkAlphabet[i] - '+')] = i;
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

// Takes the whole span from "+" to "z", which includes characters outside the alphabet such as "/"
// and "=". Those count as characters and decode as 0, while spaces and line breaks lie outside the
// span and are skipped.
bool isCoded(juce::juce_wchar c)
{
    return c >= '+' && c <= 'z';
}

} // namespace

void writeRequestArchive(std::ostream& out, const InputRecords& records)
{
    // The classic locale keeps the decimal point and leaves out digit grouping, whatever the
    // user's locale is.
    out.imbue(std::locale::classic());
    // Makes a failed write throw instead of leaving a truncated archive unnoticed.
    out.exceptions(std::ios::badbit);
    // The header is ours: the reading side knows the archive format of library version 13,
    // whatever version the library linked here would write.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
           "<!DOCTYPE boost_serialization>\n"
           "<boost_serialization signature=\""
        << boost::archive::BOOST_ARCHIVE_SIGNATURE() << "\" version=\"" << archiveVersion << "\">\n";
    // no_header keeps the archive from adding a second header after the one just written.
    ProjectOutputArchive archive(out, boost::archive::no_header);
    archive::field(archive, "Data", records);
    archive.finish();
}

juce::MemoryBlock compressRequest(const InputRecords& records)
{
    juce::MemoryBlock block;
    {
        // The stream trims block to the bytes written when it is flushed or destroyed, so block is
        // final only after this scope.
        juce::MemoryOutputStream memory(block, false);
        // 15 window bits, given as a positive number, produce a zlib wrapper, the format
        // readReplyArchive also expects.
        juce::GZIPCompressorOutputStream zlib(memory, 9, 15);
        {
            OutputStreamBuffer<char> adaptor(&zlib);
            std::ostream stream(&adaptor);
            writeRequestArchive(stream, records);
        } // the adaptor hands over its last bytes before the compressor finishes
        // For this JUCE stream flush also finishes the compressed data; nothing can be written
        // afterwards.
        zlib.flush();
    }
    return block;
}

juce::String encodeRequest(const InputRecords& records)
{
    return compressRequest(records).toBase64Encoding();
}

juce::MemoryBlock decodeFrameworkBase64(const juce::String& text, std::uint64_t maxBytes)
{
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        throw PayloadError("the payload has no size");
    const juce::String sizeText = text.substring(0, dot).trim();
    // Nineteen digits at most: even 9999999999999999999 fits in 64 unsigned bits, so stoull cannot
    // overflow.
    if (sizeText.isEmpty() || !sizeText.containsOnly("0123456789") || sizeText.length() > 19)
        throw PayloadError("the payload's size is not a number");
    const auto size = static_cast<std::uint64_t>(std::stoull(sizeText.toStdString()));
    if (size > maxBytes)
        throw PayloadError("the payload's size " + std::to_string(size) + " exceeds " + std::to_string(maxBytes));

    std::uint64_t characters = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
        if (isCoded(*p))
            ++characters;
    // The bits are rounded up to whole characters: 4 bytes are 32 bits and need (32 + 5) / 6 = 6
    // characters. The test comes before the allocation, so a large size without matching text
    // reserves no memory.
    if (characters != (size * 8 + 5) / 6)
        throw PayloadError("the payload's size " + std::to_string(size) + " does not match its "
            + std::to_string(characters) + " characters");

    // Zero-filled, because the loop below only sets the bits that are 1.
    juce::MemoryBlock block(static_cast<std::size_t>(size), true);
    auto* bytes = static_cast<std::uint8_t*>(block.getData());
    std::uint64_t bit = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p) {
        if (!isCoded(*p))
            continue;
        const unsigned value = decodeTable[static_cast<std::size_t>(*p - '+')];
        // Bits run from low to high in both character and byte: a leading "B" (1) sets bit 0 of
        // byte 0, and the second character starts at bit 6 of that byte. The limit on bit drops
        // the unused bits of the last character.
        for (unsigned k = 0; k < 6 && bit < size * 8; ++k, ++bit)
            if ((value >> k) & 1u)
                bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (1u << (bit % 8)));
    }
    return block;
}

OutputRecords readReplyArchive(const void* compressed, std::size_t size, const ReplyLimits& limits)
{
    // Reads the caller's bytes without copying them, so they have to stay alive during the call.
    juce::MemoryInputStream memory(compressed, size, false);
    juce::GZIPDecompressorInputStream zlib(&memory, false, juce::GZIPDecompressorInputStream::zlibFormat);
    LimitedInputStreamBuffer<char> adaptor(&zlib, limits.maxInflatedBytes);
    std::istream stream(&adaptor);
    stream.imbue(std::locale::classic());
    stream.exceptions(std::ios::badbit);

    OutputRecords records;
    // The callback reports what is left of the inflation limit. It holds adaptor by reference, so
    // adaptor must be declared before the archive and outlive it.
    ProjectInputArchive archive(stream, [&adaptor] { return adaptor.remainingBytes(); });
    const auto version = archive.get_library_version();
    if (version < boost::archive::library_version_type(4)
        || version > boost::archive::library_version_type(archiveVersion))
        throw PayloadError("the reply's archive version is not supported");
    archive::field(archive, "Data", records);
    archive.finish();
    return records;
}

OutputRecords decodeReply(const juce::String& payload, const ReplyLimits& limits)
{
    const juce::MemoryBlock block = decodeFrameworkBase64(payload, limits.maxDecodedBytes);
    return readReplyArchive(block.getData(), block.getSize(), limits);
}

ReplyText splitReply(const juce::String& body)
{
    const juce::String text = body.trim();
    // Only the first semicolon counts: "3;12.AB;C" gives the status "3" and the rest "12.AB;C".
    const int semicolon = text.indexOfChar(';');
    if (semicolon < 0)
        return {text, {}};
    return {text.substring(0, semicolon), text.substring(semicolon + 1)};
}

std::string formEncode(const juce::String& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string bytes = text.toStdString();
    std::string encoded;
    encoded.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        // Unsigned, so that a byte above 127 still gives table indices from 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric
            = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alphanumeric || std::string_view("_-.*!'()").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            // A "+" becomes "%2B". The coded payload can contain that character, and form decoding
            // would otherwise read it as a space.
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

std::int64_t expectedFirTaps(std::uint32_t rate, float filterLengthMs)
{
    // 37.17 ms at 48000 Hz is 1784.16 and gives 1784 taps.
    return std::llround(static_cast<double>(rate) * static_cast<double>(filterLengthMs) / 1000.0);
}

void checkReplyFirs(const InputRecords& request, OutputRecords& reply)
{
    for (std::size_t i = 0; i < reply.size() && i < request.size(); ++i) {
        const auto& wanted = request[i].desiredSampleRates;
        auto& firs = reply[i].timeCorrFilterMap;
        for (auto it = firs.begin(); it != firs.end();) {
            if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
                // erase returns the following entry, so this branch must not advance the iterator
                // again.
                it = firs.erase(it); // not asked for: ignored
                continue;
            }
            const std::int64_t expected = expectedFirTaps(it->first, request[i].filterLengthMs);
            const std::int64_t size = it->second.data != nullptr ? it->second.size : 0;
            // With 1784 taps expected the slack is 17, so 1767 to 1801 pass; below 200 expected
            // taps it stays at 1.
            const std::int64_t slack = std::max<std::int64_t>(1, expected / 100);
            // A FIR without data counts as 0 taps. The separate test for size < 1 is needed
            // because an expected count of 1 would let 0 through within the slack.
            if (size < 1 || std::llabs(size - expected) > slack)
                throw PayloadError("channel " + std::to_string(i) + ": the FIR for " + std::to_string(it->first)
                    + " Hz has " + std::to_string(size) + " taps, expected " + std::to_string(expected));
            if (!std::all_of(it->second.data, it->second.data + size, [](float v) { return std::isfinite(v); }))
                throw PayloadError("channel " + std::to_string(i) + ": the FIR for " + std::to_string(it->first)
                    + " Hz holds values that are not finite");
            ++it;
        }
    }
}

} // namespace halvo::timecorr
