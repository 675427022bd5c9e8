#include "halvoioapi/HalvoIOEnvelope.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace halvoio {

std::int32_t hashTypeName(const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < size; ++i)
        h = h * 31u + bytes[i];
    return static_cast<std::int32_t>(h);
}

std::int32_t hashTypeName(const juce::String& text) noexcept
{
    const char* utf8 = text.toRawUTF8();
    return hashTypeName(utf8, std::strlen(utf8));
}

namespace {

const std::vector<std::uint8_t> defaultMagic {0x21, 0x01, 0xFF};

struct ReceiveMagic {
    std::mutex lock;
    std::vector<std::uint8_t> bytes = defaultMagic;
};

ReceiveMagic& receiveMagic()
{
    static ReceiveMagic magic;
    return magic;
}

} // namespace

std::vector<std::uint8_t> getReceiveMagic()
{
    auto& magic = receiveMagic();
    const std::lock_guard<std::mutex> guard(magic.lock);
    return magic.bytes;
}

void setReceiveMagic(const std::vector<std::uint8_t>& bytes)
{
    auto& magic = receiveMagic();
    const std::lock_guard<std::mutex> guard(magic.lock);
    // More than 16 bytes of magic would leave no room in the envelope limit worth having.
    if (bytes.empty() || bytes.size() > 16)
        magic.bytes = defaultMagic;
    else
        magic.bytes = bytes;
}

std::vector<std::uint8_t> magicFromHexText(const juce::String& hex)
{
    std::vector<std::uint8_t> bytes;
    const auto text = hex.toStdString();
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(text[i]));
        const int lo = juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(text[i + 1]));
        if (hi < 0 || lo < 0)
            continue;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

HalvoIOEnvelopeParser::HalvoIOEnvelopeParser() : HalvoIOEnvelopeParser(Clock {}) { }

HalvoIOEnvelopeParser::HalvoIOEnvelopeParser(Clock clock_) : clock(std::move(clock_)), magic(getReceiveMagic())
{
    if (!clock)
        clock = [] {
            // Steady: a step of the wall clock is no pause of the sender.
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        };
}

void HalvoIOEnvelopeParser::discard() noexcept
{
    position = 0;
    payloadLength = -1;
}

bool HalvoIOEnvelopeParser::parse(const void* data, int count)
{
    const std::int64_t now = clock();
    if (position > 0 && now - lastReceiveTime >= pauseLimitMs)
        discard();
    lastReceiveTime = now;

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto m = static_cast<std::int32_t>(magic.size());
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (position < m) {
            if (b != magic[static_cast<std::size_t>(position)]) {
                position = 0; // the byte is dropped, not tried as a first magic byte
                continue;
            }
            buffer[static_cast<std::size_t>(position++)] = b;
        } else if (payloadLength >= 0) {
            // Body of an envelope of known length: take the run of bytes it still needs at once.
            const int needed = m + 12 + payloadLength - position;
            const int run = std::min(needed, count - i);
            std::memcpy(buffer.data() + position, bytes + i, static_cast<std::size_t>(run));
            position += run;
            i += run - 1;
        } else {
            if (position >= bufferSize) {
                discard();
                continue;
            }
            buffer[static_cast<std::size_t>(position++)] = b;
        }

        if (payloadLength < 0 && position >= m + 4) {
            const std::uint8_t* p = buffer.data() + m;
            const std::uint32_t length = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16)
                | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
            // In 64 bits: a length near 2^32 must not wrap into an accepted size.
            if (std::int64_t(m) + 12 + std::int64_t(length) > maxEnvelopeBytes) {
                refusedEnvelopeBytes.store(std::int64_t(m) + 12 + std::int64_t(length));
                discard();
                continue;
            }
            payloadLength = static_cast<std::int32_t>(length);
        }
        if (payloadLength >= 0 && position >= m + 12 + payloadLength) {
            const juce::MemoryBlock block(buffer.data() + m + 4, static_cast<std::size_t>(8 + payloadLength));
            discard();
            onEnvelope(block);
        }
    }
    // The pause is the time the reader waited for bytes: what the handlers took inside this
    // call was the host's, while the rest of a held envelope may sit in the socket already.
    lastReceiveTime = clock();
    return true;
}

} // namespace halvoio
