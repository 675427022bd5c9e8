#pragma once
// Envelope framing of the TCP device protocol. Every message travels as
//   magic (21 01 FF) | payload length L (uint32 BE) | type id (int32 BE) | checksum (int32 BE) | payload
// where the checksum is hashTypeName over the L payload bytes. HalvoIOEnvelopeParser cuts such
// envelopes out of a received byte stream.
//
// Threading: a parser belongs to one reader thread and has no lock. The process-wide receive
// magic is written once, before any connection exists, and only read afterwards.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace halvoio {

/** h = h * 31 + b over unsigned bytes, modulo 2^32, read as a signed value. */
std::int32_t hashTypeName(const void* data, std::size_t size) noexcept;
/** hashTypeName over the text's UTF-8 bytes. */
std::int32_t hashTypeName(const juce::String& text) noexcept;

/** Bytes of magic, length, type id and checksum in front of a payload, for a magic of magicSize bytes. */
constexpr int envelopeHeaderSize(int magicSize) noexcept
{
    return magicSize + 12;
}

/** The largest envelope a receiver accepts, magic and header included. */
constexpr std::int64_t maxEnvelopeBytes = 32767;

/** The magic every parser of the process hunts for; 21 01 FF until setReceiveMagic. */
std::vector<std::uint8_t> getReceiveMagic();
/** Replaces the receive magic (at most 16 bytes; empty restores 21 01 FF). Before any connection exists. */
void setReceiveMagic(const std::vector<std::uint8_t>& magic);

/** Reads hexadecimal digit pairs ("2101FF" -> 21 01 FF); a trailing odd digit and non-hex pairs are ignored. */
std::vector<std::uint8_t> magicFromHexText(const juce::String& hex);

/**
 * Reassembles envelopes from a byte stream. onEnvelope receives type id, checksum and payload
 * (L + 8 bytes) of each complete envelope, from within parse, in stream order.
 */
class HalvoIOEnvelopeParser {
public:
    /** Milliseconds of a steady clock; replaceable so that tests can step the pause rule. */
    using Clock = std::function<std::int64_t()>;

    static constexpr int bufferSize = 32768;
    /**
     * A pause this long (ms) or longer before a parse call drops a partial envelope. The pause
     * runs from the end of the previous call, so the time its handlers took does not count.
     */
    static constexpr std::int64_t pauseLimitMs = 1000;

    HalvoIOEnvelopeParser();
    explicit HalvoIOEnvelopeParser(Clock clock);
    virtual ~HalvoIOEnvelopeParser() = default;
    HalvoIOEnvelopeParser(const HalvoIOEnvelopeParser&) = delete;
    HalvoIOEnvelopeParser& operator=(const HalvoIOEnvelopeParser&) = delete;

    /** Feeds count received bytes; always true. */
    bool parse(const void* bytes, int count);

    /** One complete envelope without magic and length: type id, checksum, payload. */
    virtual void onEnvelope(const juce::MemoryBlock& block) = 0;

    /**
     * The size (magic and header included) of the last envelope dropped for announcing more
     * than maxEnvelopeBytes since the previous call, 0 when none was; resets it. Any thread.
     */
    std::int64_t takeRefusedEnvelopeBytes() noexcept { return refusedEnvelopeBytes.exchange(0); }

private:
    void discard() noexcept;

    Clock clock;
    std::vector<std::uint8_t> magic;
    std::int32_t position = 0;
    std::int32_t payloadLength = -1;
    std::int64_t lastReceiveTime = 0;
    std::array<std::uint8_t, bufferSize> buffer {};
    std::atomic<std::int64_t> refusedEnvelopeBytes {0};
};

} // namespace halvoio
