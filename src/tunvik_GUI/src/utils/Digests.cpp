// SHA-512, Base64 and gunzip of the utility functions, on Crypto++.
#include "utils/Utilities.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

// Finishes the hash and spells its 64 bytes as 128 lower-case digits, high half first, so 0xa7
// becomes "a7". Final also restarts the hash object.
juce::String hexOfDigest(CryptoPP::SHA512& hash)
{
    CryptoPP::byte digest[CryptoPP::SHA512::DIGESTSIZE];
    hash.Final(digest);
    static const char* const hexDigits = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const CryptoPP::byte b : digest) {
        text += hexDigits[b >> 4];
        text += hexDigits[b & 0x0f];
    }
    return juce::String(text);
}

std::string decodeBase64(const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    std::string decoded;
    // With true the source pumps the whole text through the decoder inside its constructor, so
    // decoded is complete on the next line. Each filter owns the one attached to it, hence the
    // bare new.
    CryptoPP::StringSource source(utf8, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    return decoded;
}

} // namespace

juce::String sha512Hex(const void* data, std::size_t numBytes)
{
    CryptoPP::SHA512 hash;
    // Zero bytes skip the update, so data may then be null; the result is the digest of empty
    // input, not an empty string.
    if (numBytes > 0)
        hash.Update(static_cast<const CryptoPP::byte*>(data), numBytes);
    return hexOfDigest(hash);
}

juce::String sha512Hex(const juce::MemoryBlock& block)
{
    return sha512Hex(block.getData(), block.getSize());
}

juce::String sha512HexOfFile(const juce::File& file)
{
    // Streamed in blocks: the digest is that of the whole content, without holding a
    // large plug-in library in memory at once.
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return {};
    CryptoPP::SHA512 hash;
    juce::HeapBlock<char> buffer(1 << 16);
    for (;;) {
        const int n = in.read(buffer.get(), 1 << 16);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(buffer.get()), static_cast<std::size_t>(n));
    }
    // A read error can end the loop as a zero count too; the status tells it from the real end, so
    // partial content yields no digest.
    if (in.getStatus().failed())
        return {};
    return hexOfDigest(hash);
}

juce::String sha512HexOfDescriptor(int fd)
{
    if (fd < 0)
        return {};
    CryptoPP::SHA512 hash;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (off_t offset = 0;;) {
        // pread takes its own offset: hashing starts at byte 0 wherever the descriptor stands and
        // leaves its position unchanged. An interrupted call is repeated at the same offset.
        const ssize_t n = pread(fd, buffer.get(), 1 << 16, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(buffer.get()), static_cast<std::size_t>(n));
        offset += n;
    }
    return hexOfDigest(hash);
}

juce::MemoryBlock base64Decode(const juce::String& text)
{
    const std::string decoded = decodeBase64(text);
    return juce::MemoryBlock(decoded.data(), decoded.size());
}

juce::MemoryBlock base64DecodeAndGunzip(const juce::String& text)
{
    const std::string compressed = decodeBase64(text);
    std::string plain;
    // Crypto++ reports damaged gzip data by an exception, which passes through to the caller.
    CryptoPP::StringSource source(compressed, true, new CryptoPP::Gunzip(new CryptoPP::StringSink(plain)));
    return juce::MemoryBlock(plain.data(), plain.size());
}
