#pragma once
// The request and reply of the time-correction finalisation: the channels' input records as
// an XML archive, zlib-compressed and written as the framework's base-64 text, and the reply
// text (a status part, ";", then the compressed reply archive in the same coding).
//
// The reply comes from outside the program: every size in it is bounded before anything is
// allocated for it, and a reply that breaks a bound fails as a whole.

#include "dsptoolbox/design/time_corr.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo::timecorr {

using InputRecords = std::vector<halvotoolbox::SingleChannelServerComputationInputData>;
using OutputRecords = std::vector<halvotoolbox::SingleChannelServerComputationOutputData>;

/** The archive's library version written in the request header and the highest one read in a reply. */
inline constexpr unsigned int archiveVersion = 13;

/** Bounds on a reply; a reply beyond any of them is refused. */
struct ReplyLimits {
    std::uint64_t maxBodyBytes = 64u << 20; // the HTTP body
    std::uint64_t maxDecodedBytes = 48u << 20; // the compressed archive after base-64 decoding
    // The archive text. The library's XML parser keeps what it scans between elements in memory,
    // so this bound is also about the parser's memory.
    std::uint64_t maxInflatedBytes = 64u << 20;
};

/** A reply that cannot be used: too large, malformed, or inconsistent. */
class PayloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** Writes the request archive (root "Data", library version 13 in the header) to out. */
void writeRequestArchive(std::ostream& out, const InputRecords& records);

/** The request archive compressed as a zlib stream at level 9. */
juce::MemoryBlock compressRequest(const InputRecords& records);

/** compressRequest as the framework's base-64 text: the payload that is sent. */
juce::String encodeRequest(const InputRecords& records);

/**
 * The framework's base-64 text of a block ("<size>." then 6 bits per character), decoded.
 * Throws PayloadError when the text has no ".", when the size is not a decimal number, exceeds
 * maxBytes or disagrees with the number of characters that follow.
 */
juce::MemoryBlock decodeFrameworkBase64(const juce::String& text, std::uint64_t maxBytes);

/** Reads a reply archive (zlib stream of the XML text) into records; throws on any error. */
OutputRecords readReplyArchive(const void* compressed, std::size_t size, const ReplyLimits& limits);

/** decodeFrameworkBase64 then readReplyArchive. */
OutputRecords decodeReply(const juce::String& payload, const ReplyLimits& limits);

/** A reply body trimmed and split at its first ";" (no ";": all status, empty rest). */
struct ReplyText {
    juce::String status;
    juce::String rest;
};
ReplyText splitReply(const juce::String& body);

/**
 * Percent-encoding of a form value: letters, digits and "_-.*!'()" stay, every other byte of
 * the UTF-8 text becomes "%" and two upper-case hexadecimal digits.
 */
std::string formEncode(const juce::String& text);

/**
 * Keeps, per record, only the FIRs the request asked for and checks them: a rate not among
 * the record's desiredSampleRates is dropped; a FIR of a wanted rate must hold finite values
 * and about rate x filterLengthMs / 1000 taps (1 % and one tap either way), else PayloadError.
 * The reply must hold one record per request record (checked by the caller).
 */
void checkReplyFirs(const InputRecords& request, OutputRecords& reply);

/** Taps of a time-correction FIR made for a record at rate: round(rate x filterLengthMs / 1000). */
std::int64_t expectedFirTaps(std::uint32_t rate, float filterLengthMs);

} // namespace halvo::timecorr
