/*
 * Packs the taps of all channels into one blob of equal blocks and answers tap count and latency
 * questions from the same parameters. createBlob validates the tap count and total size before it
 * allocates, fills a buffer of its own and hands it over only at the end. The latency calculation
 * is a free function because the FIIR handler uses it too.
 */
#include "halvoioapi/topology/FIRHandler.h"

#include "halvoioapi/topology/BlobBytes.h"
#include "halvoioapi/topology/TopologyParameters.h"

#include <algorithm>
#include <limits>

namespace halvo::topology {

juce::Result FIRHandler::createBlob(IFIRSource& source, const juce::StringPairArray& parameters, unsigned int,
    juce::MemoryBlock& blob, const juce::PropertySet*)
{
    const std::optional<std::int64_t> taps = readIntegerParameter(parameters, kParamFirTaps);
    if (!taps) {
        return juce::Result::fail("Required topology parameter not found");
    }
    if (juce::Result r = checkCountParameter(kParamFirTaps, *taps, 1, kMaxFirTaps); r.failed()) {
        return r;
    }
    const std::int64_t t = *taps;
    const std::int64_t n = source.getNumChannels();
    // Computed in 64 bits and checked before the allocation.
    const std::int64_t bytes = n * t * 4;
    if (bytes > kMaxBlobBytes) {
        return juce::Result::fail("FIR blob of " + juce::String(juce::int64(bytes)) + " bytes for "
            + juce::String(juce::int64(n)) + " channels exceeds the limit of "
            + juce::String(juce::int64(kMaxBlobBytes)) + " bytes");
    }
    juce::MemoryBlock out(std::size_t(bytes), true);
    auto* dest = static_cast<std::uint8_t*>(out.getData());
    for (std::int64_t c = 0; c < n; ++c) {
        const Eigen::VectorXf& fir = source.getFIR(unsigned(c), 0);
        // A short channel is zero-padded (the block is zero-filled); taps beyond T are dropped.
        const std::int64_t copied = std::min<std::int64_t>(t, fir.size());
        // Tap k of channel c lands at float c x t + k: with t = 3, tap 2 of channel 1 goes to byte
        // (3 + 2) x 4 = 20.
        for (std::int64_t k = 0; k < copied; ++k) {
            storeFloatLittleEndian(fir[k], dest + (c * t + k) * 4);
        }
    }
    // The caller's blob is touched only here, after every check has passed.
    blob.swapWith(out);
    return juce::Result::ok();
}

int FIRHandler::getTapCount(const juce::StringPairArray& parameters, unsigned int)
{
    const std::int64_t taps = readIntegerParameter(parameters, kParamFirTaps).value_or(0);
    // No range check as in createBlob: a value too large or too small for int is held at the int
    // limit instead of wrapping.
    return int(std::clamp<std::int64_t>(taps, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

float FIRHandler::getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate)
{
    return firLatencyMs(parameters, sampleRate);
}

float firLatencyMs(const juce::StringPairArray& parameters, unsigned int sampleRate)
{
    return latencyToMs(readIntegerParameter(parameters, kParamLatency).value_or(0), sampleRate);
}

} // namespace halvo::topology
