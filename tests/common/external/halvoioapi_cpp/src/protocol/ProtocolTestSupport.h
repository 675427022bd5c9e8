#pragma once
// Shared pieces of the TCP device protocol tests: a connection that records what is sent,
// and an envelope writer built from the wire format (not from the Dispatcher).

#include "halvoioapi/HalvoIOEnvelope.h"
#include "ipc/Connection.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halvoio::test {

/** Records every sendRaw; answers a configurable result. */
class RecordingConnection : public halvo::ipc::Connection {
public:
    bool isConnected() const override { return true; }
    juce::String getRemoteHost() const override { return "test"; }
    int sendRaw(const void* data, int size) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto* p = static_cast<const std::uint8_t*>(data);
        sent.emplace_back(p, p + size);
        return failWrites ? -1 : size;
    }
    int getHeaderSize() const override { return 0; }
    bool sendEvent(juce::MemoryOutputStream&, const halvo::pnp::ServiceAddress&) override { return false; }

    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> sent;
    bool failWrites = false;
};

inline void appendBe(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

/** 21 01 FF | L | id | checksum | payload, with the checksum given or computed. */
inline std::vector<std::uint8_t> envelope(std::int32_t id, const std::string& payload, bool goodChecksum = true)
{
    std::vector<std::uint8_t> out {0x21, 0x01, 0xFF};
    appendBe(out, static_cast<std::uint32_t>(payload.size()));
    appendBe(out, static_cast<std::uint32_t>(id));
    auto sum = static_cast<std::uint32_t>(hashTypeName(payload.data(), payload.size()));
    appendBe(out, goodChecksum ? sum : sum ^ 1u);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

} // namespace halvoio::test
