#pragma once
// Handler of the topology "FIIR": per channel, in source order, a block of
// (T + 4 S) x 4 bytes, T = "NbrOfFIRTaps", S = "NbrOfIIRSections": T FIR taps, then S
// sections of four values, all little-endian floats, each part zero-padded. A source that
// holds FIIR coefficients is copied on the calling thread; a plain FIR source is converted
// channel by channel on a low-priority pool.
//
// Threading: createBlob returns only after every conversion job has finished; each job
// writes only its own block and reads only the taps it was handed.

#include "halvoioapi/topology/ITopology.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace halvo::topology {

/** An output stream over a fixed byte range that drops, silently, every byte past its end. */
class FixedBlockOutputStream : public juce::OutputStream {
public:
    FixedBlockOutputStream(std::uint8_t* begin, std::size_t size);
    void flush() override { }
    bool setPosition(juce::int64 newPosition) override;
    juce::int64 getPosition() override { return juce::int64(position); }
    bool write(const void* data, std::size_t numBytes) override;

private:
    std::uint8_t* begin;
    std::size_t size;
    std::size_t position = 0;
};

class FIIRHandler : public ITopology {
public:
    explicit FIIRHandler(ProgressCallback callback);

    /**
     * Fails, with the blob unchanged, with "Required topology parameters not found" when a
     * count is missing, with a range text for T outside 1 .. kMaxFirTaps, S outside
     * 1 .. kMaxIirSections or a blob over kMaxBlobBytes, and with "FIIR taps/sections
     * mismatch: FIIR(a/b) vs. Device (T/S)" for the first channel whose stored FIIR holds
     * more taps or sections than the device. A conversion that fails fails the call with
     * the design's text. With "DumpPath" set, each channel's FIR at sampleRate is dumped.
     */
    juce::Result createBlob(IFIRSource& source, const juce::StringPairArray& parameters, unsigned int sampleRate,
        juce::MemoryBlock& blob, const juce::PropertySet* settings) override;
    /** length / 2; the parameters are ignored. */
    int getTapCount(const juce::StringPairArray& parameters, unsigned int length) override;
    /** "latency" samples in ms at sampleRate; 0 without "latency". */
    float getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate) override;

    /** First failure of the conversion jobs of one createBlob call, shared with them. */
    struct JobErrors {
        std::mutex lock;
        juce::String first;
        void record(const juce::String& text);
    };

    /** Writes a channel's stored FIIR: its taps zero-padded to the block's T, then its sections. */
    class FIIRCopyJob : public juce::ThreadPoolJob {
    public:
        FIIRCopyJob(FIIRCoefficients coefficients, unsigned int numFirTaps, std::unique_ptr<juce::OutputStream> stream,
            ProgressCallback callback, unsigned int sampleRate);
        JobStatus runJob() override;

    private:
        FIIRCoefficients coefficients;
        unsigned int numFirTaps;
        std::unique_ptr<juce::OutputStream> stream;
        ProgressCallback callback; // kept, never called
    };

    /** Converts a channel's FIR to FIIR form with T taps and S sections and writes it. */
    class FIR2FIIRJob : public juce::ThreadPoolJob {
    public:
        FIR2FIIRJob(const Eigen::VectorXf& taps, unsigned int numFirTaps, unsigned int numIirSections,
            unsigned int sampleRate, std::unique_ptr<juce::OutputStream> stream, ProgressCallback callback,
            JobErrors& errors);
        JobStatus runJob() override;

    private:
        const Eigen::VectorXf& taps;
        unsigned int numFirTaps;
        unsigned int numIirSections;
        unsigned int sampleRate;
        std::unique_ptr<juce::OutputStream> stream;
        ProgressCallback callback; // kept, never called
        JobErrors& errors;
    };

private:
    ProgressCallback callback;
};

} // namespace halvo::topology
