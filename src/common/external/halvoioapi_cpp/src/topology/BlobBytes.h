#pragma once
// Byte order of the device blobs: the "FIR" and "FIIR" blocks hold little-endian IEEE
// floats, the ZKFIR blobs big-endian 32-bit words. Written byte by byte, so the result
// does not depend on the host.
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <cstring>

namespace halvo::topology {

/** Stores value as a little-endian IEEE 754 single at dest (4 bytes). */
inline void storeFloatLittleEndian(float value, std::uint8_t* dest)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    dest[0] = std::uint8_t(bits);
    dest[1] = std::uint8_t(bits >> 8);
    dest[2] = std::uint8_t(bits >> 16);
    dest[3] = std::uint8_t(bits >> 24);
}

/** Stores word big-endian at dest (4 bytes). */
inline void storeWordBigEndian(std::uint32_t word, std::uint8_t* dest)
{
    dest[0] = std::uint8_t(word >> 24);
    dest[1] = std::uint8_t(word >> 16);
    dest[2] = std::uint8_t(word >> 8);
    dest[3] = std::uint8_t(word);
}

} // namespace halvo::topology
