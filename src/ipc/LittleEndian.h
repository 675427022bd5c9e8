#pragma once
// 32-bit little-endian words of the transport headers, whatever the host's byte order.

#include <cstdint>

namespace halvo::ipc {

inline void putUint32Le(void* dest, std::uint32_t value)
{
    auto* bytes = static_cast<unsigned char*>(dest);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t getUint32Le(const void* src)
{
    const auto* bytes = static_cast<const unsigned char*>(src);
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

} // namespace halvo::ipc
