/*
 * Serialises filter records into a big-endian word block in one pass with two cursors, one
 * stepping through the descriptors and one through the coefficients behind them. The size is
 * checked against the layout's capacity first, because the word writers do no bounds checks. Gains
 * and coefficients all pass through saturatedWord, which collects the clip count for the whole
 * blob.
 */
#include "halvoioapi/topology/ZKFIRBlob.h"

#include "halvoioapi/topology/BlobBytes.h"

#include <cmath>
#include <new>

namespace halvo::topology {

namespace {

// Moves the caller's cursor on by one word, so the order of the calls is the layout.
void put(std::uint8_t*& position, std::uint32_t word)
{
    storeWordBigEndian(word, position);
    position += 4;
}

void putCoefficients(const float* values, std::uint32_t count, std::uint8_t*& position, std::uint32_t& clipCount)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        put(position, q29Coefficient(values[i], clipCount));
    }
}

template <typename Record> std::uint64_t sumTaps(const Record* records, std::uint32_t count)
{
    std::uint64_t taps = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Widening the first operand makes the addition 64-bit, so two large 32-bit counts cannot
        // wrap and slip past the capacity check.
        taps += std::uint64_t(records[i].hrTapCount) + records[i].lrTapCount;
    }
    return taps;
}

// The last six words of both descriptors: delay, HR taps and offset, reserved, LR taps and offset.
template <typename Record> void putDelayAndTaps(std::uint8_t*& d, const Record& r, std::uint32_t offset, bool coded)
{
    put(d, coded ? r.hrDelay : 0);
    put(d, r.hrTapCount);
    put(d, offset);
    put(d, coded ? r.reserved : 0);
    put(d, r.lrTapCount);
    // LR coefficients follow the HR ones directly, at 4 bytes a tap. A single ZKFIR record with
    // 256 HR taps has its HR offset at 12 + 32 = 44 and its LR offset at 44 + 1024 = 1068.
    put(d, offset + 4 * r.hrTapCount);
}

void writeDescriptor(const ZKFIR::SFilterBlock& r, std::uint32_t offset, std::uint8_t* d, std::uint32_t& clipCount)
{
    // A channel code that is no multiple of the factor gets zeros for gain, delay and the reserved
    // word, but keeps its tap counts and offsets. Its gain is not converted, so it cannot add to
    // clipCount.
    const bool coded = r.channelCode % ZKFIR::SFilter::channelCodeFactor == 0;
    put(d, r.channelCode);
    put(d, coded ? q23Gain(r.gainDb, clipCount) : 0);
    putDelayAndTaps(d, r, offset, coded);
}

void writeDescriptor(const ZKFIR2::SFilterBlock& r, std::uint32_t offset, std::uint8_t* d, std::uint32_t& clipCount)
{
    const bool coded = r.channelCode % ZKFIR2::SFilter::channelCodeFactor == 0;
    put(d, r.channelCode);
    put(d, coded ? q23Gain(r.gainDb, clipCount) : 0);
    // The extra gains go out in the order 3, 1, 4, 2; the member numbers do not follow the word
    // positions.
    put(d, coded ? q23Gain(r.extraGainDb3, clipCount) : 0);
    put(d, coded ? q23Gain(r.extraGainDb1, clipCount) : 0);
    put(d, coded ? q23Gain(r.extraGainDb4, clipCount) : 0);
    put(d, coded ? q23Gain(r.extraGainDb2, clipCount) : 0);
    putDelayAndTaps(d, r, offset, coded);
}

template <typename Filter, typename Record>
std::int64_t write(std::uint32_t sampleRate, const Record* records, std::uint32_t count,
    std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& clipCount)
{
    // Reset before the capacity check, so a failed call also leaves 0.
    clipCount = 0;
    const std::uint64_t words = blobWordCount(Filter::descriptorWords, count, 0) + sumTaps(records, count);
    if (words > Filter::capacityWords) {
        return -1;
    }
    // The trailing parentheses zero the buffer, and the nothrow form turns a failed allocation
    // into the -1 below. The size is the full capacity, usually more than the returned length.
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[Filter::capacityWords * 4]());
    if (!out) {
        return -1;
    }
    std::uint8_t* header = out.get();
    put(header, kZkfirMagic);
    put(header, sampleRate);
    put(header, count);
    const std::uint32_t descriptorBytes = 4 * Filter::descriptorWords;
    std::uint8_t* position = out.get() + 12 + std::size_t(descriptorBytes) * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Taken before the coefficients are written, since writeCoefficients moves position to the
        // start of the next record's data.
        const auto offset = std::uint32_t(position - out.get());
        writeDescriptor(records[i], offset, out.get() + 12 + std::size_t(descriptorBytes) * i, clipCount);
        writeCoefficients(records[i], position, clipCount);
    }
    // The caller's buffer is replaced only once the blob is complete.
    buffer = std::move(out);
    return std::int64_t(words * 4);
}

} // namespace

std::uint32_t saturatedWord(float x, std::uint32_t& clipCount)
{
    // NaN needs its own test: it fails both range comparisons below, and converting it to an
    // integer is undefined.
    if (std::isnan(x)) {
        ++clipCount;
        return 0;
    }
    const float whole = std::floor(x);
    if (whole < -2147483648.0f) {
        ++clipCount;
        return 0x80000000u;
    }
    // 2^31 is exact in single precision while 2^31 - 1 is not, so comparing with >= keeps the cast
    // in range. -2^31 itself fits and does not count as clipped.
    if (whole >= 2147483648.0f) {
        ++clipCount;
        return 0x7FFFFFFFu;
    }
    return std::uint32_t(std::int32_t(whole));
}

// 0 dB gives 8388608 (0x00800000). The word saturates from a factor of 256, about 48.2 dB.
std::uint32_t q23Gain(double gainDb, std::uint32_t& clipCount)
{
    const float v = float(std::pow(10.0, gainDb / 20.0));
    return saturatedWord(v * 8388608.0f + 0.5f, clipCount);
}

// The range is -4 up to just below 4: 1.0 gives 0x20000000, and 4.0 clips to 0x7FFFFFFF.
std::uint32_t q29Coefficient(float coefficient, std::uint32_t& clipCount)
{
    return saturatedWord(coefficient * 536870912.0f + 0.5f, clipCount);
}

// The 3 is the header. Two channels of 384 taps with 8-word descriptors need 3 + 2 x (8 + 384) =
// 787 words, or 3148 bytes.
std::uint64_t blobWordCount(std::uint32_t descriptorWords, std::uint64_t count, std::uint64_t tapsPerChannel)
{
    return 3 + count * (descriptorWords + tapsPerChannel);
}

std::uint64_t blobWordCount(const ZKFIR::SFilterBlock* records, std::uint32_t count)
{
    return blobWordCount(ZKFIR::SFilter::descriptorWords, count, 0) + sumTaps(records, count);
}

std::uint64_t blobWordCount(const ZKFIR2::SFilterBlock* records, std::uint32_t count)
{
    return blobWordCount(ZKFIR2::SFilter::descriptorWords, count, 0) + sumTaps(records, count);
}

// HR has to come before LR, because the descriptor's LR offset is computed from the HR tap count.
void writeCoefficients(const ZKFIR::SFilterBlock& record, std::uint8_t*& position, std::uint32_t& clipCount)
{
    putCoefficients(record.hrCoefficients, record.hrTapCount, position, clipCount);
    putCoefficients(record.lrCoefficients, record.lrTapCount, position, clipCount);
}

void writeCoefficients(const ZKFIR2::SFilterBlock& record, std::uint8_t*& position, std::uint32_t& clipCount)
{
    putCoefficients(record.hrCoefficients, record.hrTapCount, position, clipCount);
    putCoefficients(record.lrCoefficients, record.lrTapCount, position, clipCount);
}

// Only the layout type is named; the record type follows from the argument and selects the
// matching descriptor writer.
std::int64_t writeBlob(std::uint32_t sampleRate, const ZKFIR::SFilterBlock* records, std::uint32_t count,
    std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& clipCount)
{
    return write<ZKFIR::SFilter>(sampleRate, records, count, buffer, clipCount);
}

std::int64_t writeBlob(std::uint32_t sampleRate, const ZKFIR2::SFilterBlock* records, std::uint32_t count,
    std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& clipCount)
{
    return write<ZKFIR2::SFilter>(sampleRate, records, count, buffer, clipCount);
}

} // namespace halvo::topology
