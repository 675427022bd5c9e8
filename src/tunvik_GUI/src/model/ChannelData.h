#pragma once
// The averaged data of one channel over all measurements.

#include "dsptoolbox/primitives/Vector.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace boost::serialization {
class access;
}

namespace halvo {

/**
 * Averaged impulse response and spectrum, their quick-validation counterparts, the corrections
 * found by the delay and gain calibration and the user's overrides. Reference-counted (atomic
 * count); the document holds one reference, and a job that keeps the data across document
 * calls holds its own. Blocks handed in come from htb_alloc and are taken over.
 *
 * Threading: no lock; the jobs that write one channel's data are sequenced by the DSP chain.
 * The averaged response and spectrum never change once the data is shared: new averages come
 * as new channel data (the data proxy's curves read them in place while holding a reference).
 */
class ChannelData : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ChannelData>;

    /** Everything empty and 0 (used when a project is loaded). */
    ChannelData() = default;
    /** Takes over both blocks; quick-validation vectors empty; corrections and overrides 0. */
    ChannelData(
        float* avgImpRespBlock, std::int32_t avgImpRespLength, float* avgSpectrumBlock, std::int32_t avgSpectrumLength);

    halvotoolbox::Vector<float>& getAvgImpResp() { return avgImpResp; }
    halvotoolbox::Vector<float>& getAvgSpectrum() { return avgSpectrum; }
    halvotoolbox::Vector<float>& getAvgQVImpResp() { return avgQVImpResp; }
    /** One value per "ApproxPowerSpectrumResolHz" step from 0 Hz; empty while no quick validation ran. */
    halvotoolbox::Vector<float>& getAvgQVSpectrum() { return avgQVSpectrum; }

    float getGainCorrection() const { return gainCorrection_dB; }
    float getDelayCorrection() const { return delayCorrection_ms; }
    float getGainOverride() const { return gainOverride_dB; }
    float getDelayOverride() const { return delayOverride_ms; }

    /** Note the order: delay (ms) first, then gain (dB). */
    void setCorrection(float delayMs, float gainDb);
    /** Delay (ms) first, then gain (dB). */
    void setOverride(float delayMs, float gainDb);
    /** Zeroes the corrections; the overrides stay. */
    void clearCorrection();

    /** Frees the old quick-validation blocks and takes over the new ones. */
    void setQVData(float* impResp, std::int32_t impRespLength, float* spectrumBlock, std::int32_t spectrumLength);
    /** Frees both quick-validation blocks; their lengths become 0. */
    void clearQVData();

private:
    friend class boost::serialization::access;
    /** The project-archive form (ProjectArchive.cpp): elements in order, older class versions on load. */
    template <class Archive> void serialize(Archive& ar, unsigned int version);

    halvotoolbox::Vector<float> avgImpResp;
    halvotoolbox::Vector<float> avgSpectrum;
    halvotoolbox::Vector<float> avgQVImpResp;
    halvotoolbox::Vector<float> avgQVSpectrum;
    float gainCorrection_dB = 0.0f;
    float delayCorrection_ms = 0.0f;
    float gainOverride_dB = 0.0f; // saved from class version 1 on
    float delayOverride_ms = 0.0f; // saved from class version 1 on
};

} // namespace halvo
