#pragma once
// The big-endian blob of the ZKFIR topologies: magic 0xBABACECA, the sample rate and the
// record count, one descriptor per record (8 words for ZKFIR, 12 for ZKFIR2), then every
// record's HR and LR coefficients as Q29 words. Gains are Q23 words.
//
// Threading: pure functions; any thread.

#include "halvoioapi/topology/ZKFIRBlocks.h"

#include <cstdint>
#include <memory>

namespace halvo::topology {

inline constexpr std::uint32_t kZkfirMagic = 0xBABACECAu;

/**
 * Two's-complement word of floor(x) (x in single precision), saturated to the 32-bit range;
 * every saturation adds 1 to clipCount. NaN gives 0 and also counts as clipped.
 */
std::uint32_t saturatedWord(float x, std::uint32_t& clipCount);

/** Q23 word of gainDb: floor(float(10^(gainDb/20)) x 2^23 + 0.5), saturated. */
std::uint32_t q23Gain(double gainDb, std::uint32_t& clipCount);

/** Q29 word of a coefficient: floor(c x 2^29 + 0.5) in single precision, saturated. */
std::uint32_t q29Coefficient(float coefficient, std::uint32_t& clipCount);

/** Words a blob of count records of this layout needs (64-bit, so no count overflows it). */
std::uint64_t blobWordCount(const ZKFIR::SFilterBlock* records, std::uint32_t count);
std::uint64_t blobWordCount(const ZKFIR2::SFilterBlock* records, std::uint32_t count);

/** Words a blob of count channels with hrTaps + lrTaps taps each needs in the given layout. */
std::uint64_t blobWordCount(std::uint32_t descriptorWords, std::uint64_t count, std::uint64_t tapsPerChannel);

/**
 * Appends the record's HR then LR coefficients as Q29 words at *position (a word pointer
 * into the blob) and advances it.
 */
void writeCoefficients(const ZKFIR::SFilterBlock& record, std::uint8_t*& position, std::uint32_t& clipCount);
void writeCoefficients(const ZKFIR2::SFilterBlock& record, std::uint8_t*& position, std::uint32_t& clipCount);

/**
 * Writes the blob of count records into a new zero-filled buffer of the layout's capacity
 * and returns its length in bytes with the buffer handed over (clipCount starts at 0).
 * Returns -1 with no buffer when the buffer cannot be allocated or the records need more
 * words than the capacity (nothing is written then).
 */
std::int64_t writeBlob(std::uint32_t sampleRate, const ZKFIR::SFilterBlock* records, std::uint32_t count,
    std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& clipCount);
std::int64_t writeBlob(std::uint32_t sampleRate, const ZKFIR2::SFilterBlock* records, std::uint32_t count,
    std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& clipCount);

} // namespace halvo::topology
