#pragma once
// Reader of the filter file (the ".filter" XML the project's filter export writes): reports
// the header, each channel and each channel's coefficient sets, in document order, to a
// callback. It builds nothing itself; the filter set object is its usual callback.
//
// Threading: reentrant, all working memory lives in the call; the callback runs on the
// caller's thread.

#include <cstddef>
#include <cstdint>

namespace halvo::parser::FIIR {

/** Result codes of parse (returned as int). 8 is not used. */
enum EResult : int {
    kOk = 0,
    kMalformed = 1, // not well-formed XML, or nested deeper than kMaxDepth
    kNoRoot = 2, // no top-level element of the given name
    kNoLive = 3, // the root has no kLiveElement child
    kNoFir = 4, // a coefficient set without "FIR", or a "FIR" without "taps"
    kNoIir = 5, // a FIIR coefficient set without "IIR"
    kNoMemory = 6, // counts that cannot be held (negative, non-numeric, too large) or no memory
    kTooFewTaps = 7, // fewer numbers than "NbrOfTaps", or a number that is not finite
    kSectionMismatch = 9, // a short "section", or not "NbrOfSections" of them
    kNoChannel = 10, // no "Channel" element
    kBadTopology = 11, // no "Topology", or neither FIIR nor FIR
    kRefused = 12, // the callback answered false
};

/** Parts a callback asks for (bit set of getRequestedParts). */
enum RequestedParts : std::uint32_t {
    kHeaderPart = 1,
    kChannelPart = 2,
    kCoefficientPart = 4,
};

/** Name of the root's child that holds the header and the channels, as the filter export writes it. */
inline constexpr const char* kLiveElement = "Tunvik";

/** Bounds checked before anything is allocated: "NbrOfTaps" and "NbrOfSections". */
inline constexpr std::int64_t kMaxTaps = std::int64_t {1} << 22;
inline constexpr std::int64_t kMaxSections = std::int64_t {1} << 12;

/** Elements nested deeper than this are refused (kMalformed) before the XML parser recurses. */
inline constexpr int kMaxDepth = 256;

/** Size of the buffer the "Extra" text is copied into (the text arrives cut to one less). */
inline constexpr std::size_t kExtraBufferSize = 1024;

/**
 * Receiver of the reports. Arrays and texts belong to the reader and are valid only during
 * the call; a null text is an absent attribute, an empty one a present but empty one.
 * Answering false ends the reading with kRefused.
 */
class IFIIRCallback {
public:
    virtual ~IFIIRCallback() = default;
    /** RequestedParts bits. */
    virtual std::uint32_t getRequestedParts() = 0;
    virtual bool onHeader(const char* projectName, const char* technology, std::uint32_t channelCount,
        const char* creationDate, const char* creator, const char* creatorVersion, const char* fileName,
        const char* numberRepresentation, const char* tsexp)
        = 0;
    /** index: position of the "Channel" element, from 0; subwoofer -1 when absent. */
    virtual bool onChannel(std::uint32_t index, const char* name, std::int32_t number, float gaindB, float delayms,
        float maxFilterGaindB, std::int32_t subwoofer, float xoverFreq)
        = 0;
    /**
     * channel: position of the enclosing "Channel"; taps holds tapCount floats; sections four
     * floats per section (null and 0 for a FIR set); extra zero-terminated or null.
     */
    virtual bool onCoefficients(std::uint32_t channel, std::uint32_t fs, bool minPhase, const float* taps,
        std::uint32_t tapCount, const float* sections, std::uint32_t sectionCount, const char* extra)
        = 0;
};

/**
 * Reads the zero-terminated text; returns kOk or another EResult. A null callback reads every
 * part and reports nothing. Out of memory inside the XML parser leaves as std::bad_alloc.
 */
int parse(const char* text, IFIIRCallback* callback, const char* rootName);

/** As parse on at most length bytes of text, or up to its terminator when one comes first. */
int parse(const char* text, std::size_t length, IFIIRCallback* callback, const char* rootName);

/**
 * Reads numbers from text, cut into tokens at every character of separators (empty tokens
 * skipped), each converted as readDecimal does and stored as float, until capacity numbers
 * are stored or the text ends. Returns the count stored.
 */
std::uint32_t readFloatList(const char* text, const char* separators, std::uint32_t capacity, float* destination);

/**
 * The leading decimal number of text as the C library's conversion reads it (leading white
 * space and one sign allowed, trailing characters ignored, 0 without a number), but in the
 * C locale whatever the process's locale is.
 */
double readDecimal(const char* text);

} // namespace halvo::parser::FIIR
