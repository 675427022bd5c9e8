#pragma once
// Handlers of the topologies "ZKFIR" and "ZKFIR2": each channel's FIR is split into an HR
// FIR, an LR FIR and an HR delay (one cascade), scaled by the common headroom attenuation,
// described by a block record and written into the big-endian blob of the layout.

#include "halvoioapi/topology/ITopology.h"
#include "halvoioapi/topology/ZKFIRBlocks.h"

namespace halvo::topology {

template <typename SFilterBlock, typename SFilter> class ZKFIRHandler : public ITopology {
public:
    /** Takes over the callback (createBlob does not call it). */
    explicit ZKFIRHandler(ProgressCallback callback);
    ~ZKFIRHandler() override;

    /**
     * Fails with "Required topology parameter not found" without "NbrOfFIRTaps", with a range
     * text for a tap count outside 1 .. kMaxFirTaps, with "Too many coefficients for
     * topology" when the channels would not fit the layout's capacity and with "Out of
     * memory" when the blob buffer cannot be had; the blob is then unchanged. Logs the info
     * line and, when coefficients saturated, their count as a warning. With "BlobPath"
     * set, writes the design dumps and "blob_<rate>_<taps>.bin" there.
     */
    juce::Result createBlob(IFIRSource& source, const juce::StringPairArray& parameters, unsigned int sampleRate,
        juce::MemoryBlock& blob, const juce::PropertySet* settings) override;
    /** length / 2; the parameters are not read. */
    int getTapCount(const juce::StringPairArray& parameters, unsigned int length) override;
    /** "latency" samples (256 when absent) in ms at sampleRate. */
    float getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate) override;
    /**
     * Fills record from the two FIRs (which must outlive it), the HR delay, channelCode =
     * channelIndex times 9 and gainDb = -gainDb. Extra fields of a wider record are left as
     * they are. The result is not used.
     */
    virtual bool fillFilterBlock(SFilterBlock& record, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
        std::int32_t hrDelay, unsigned int channelIndex, float gainDb);

private:
    ProgressCallback callback;
};

/** The "ZKFIR2" handler: the ZKFIR2 layout with channel codes of channelIndex times 13. */
class ZKFIR2Handler : public ZKFIRHandler<ZKFIR2::SFilterBlock, ZKFIR2::SFilter> {
public:
    using ZKFIRHandler::ZKFIRHandler;
    /** As the base, with channelCode = channelIndex times 13 and the four extra gains 0 dB. */
    bool fillFilterBlock(ZKFIR2::SFilterBlock& record, const Eigen::VectorXf& hr, const Eigen::VectorXf& lr,
        std::int32_t hrDelay, unsigned int channelIndex, float gainDb) override;
};

extern template class ZKFIRHandler<ZKFIR::SFilterBlock, ZKFIR::SFilter>;
extern template class ZKFIRHandler<ZKFIR2::SFilterBlock, ZKFIR2::SFilter>;

} // namespace halvo::topology
