#pragma once
// Handler of the topology "FIR": per channel, in source order, exactly "NbrOfFIRTaps"
// little-endian floats (the channel's first taps, zero-padded when it has fewer); no
// header, no padding between channels.

#include "halvoioapi/topology/ITopology.h"

namespace halvo::topology {

class FIRHandler : public ITopology {
public:
    /**
     * Fails with "Required topology parameter not found" without "NbrOfFIRTaps", and with a
     * range text for a tap count outside 1 .. kMaxFirTaps or a blob over kMaxBlobBytes;
     * the blob is then unchanged. Ignores sampleRate and settings.
     */
    juce::Result createBlob(IFIRSource& source, const juce::StringPairArray& parameters, unsigned int sampleRate,
        juce::MemoryBlock& blob, const juce::PropertySet* settings) override;
    /** "NbrOfFIRTaps", 0 when absent; length is ignored. */
    int getTapCount(const juce::StringPairArray& parameters, unsigned int length) override;
    /** "latency" samples in ms at sampleRate; 0 without "latency". */
    float getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate) override;
};

/** getLatency of the "FIR" and "FIIR" handlers: no default latency. */
float firLatencyMs(const juce::StringPairArray& parameters, unsigned int sampleRate);

} // namespace halvo::topology
