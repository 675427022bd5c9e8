#pragma once
// One loudspeaker channel of one measurement.

#include "dsptoolbox/primitives/Vector.h"

#include <cstdint>

namespace boost::serialization {
class access;
}

namespace halvo {

/**
 * Impulse response, spectrum, gain, delay and sample rate of one channel, and later its
 * quick-validation responses. Owned (through a plain pointer) by its MultiChannelMeasurement.
 * Sample blocks handed to the constructor and setters come from htb_alloc and are taken over.
 *
 * Threading: no lock; the jobs that write a channel measurement finish before others read it.
 */
class ChannelMeasurement {
public:
    /** Empty responses, gain 1, delay 0, rate 0, error code 0 (used when a project is loaded). */
    ChannelMeasurement() = default;
    /** A good channel: takes over both blocks; quick-validation responses empty, error code 0. */
    ChannelMeasurement(float* impResp, std::int32_t impRespLength, std::int32_t delaySamples, float gainFactor,
        float* spectrumBlock, std::int32_t spectrumLength, std::uint32_t sampleRate);
    /** A failed channel: empty responses, gain 1, delay 0, rate 0 and the toolbox error code. */
    explicit ChannelMeasurement(std::int32_t errorCode);

    ChannelMeasurement(const ChannelMeasurement&) = delete;
    ChannelMeasurement& operator=(const ChannelMeasurement&) = delete;

    halvotoolbox::Vector<float>& getImpResp() { return impresp; }
    halvotoolbox::Vector<float>& getSpectrum() { return spectrum; }
    halvotoolbox::Vector<float>& getQVImpResp() { return qvimpresp; }
    halvotoolbox::Vector<float>& getQVSpectrum() { return qvspectrum; }
    float getGain() const { return gain; }
    std::int32_t getDelay() const { return delay; }
    std::uint32_t getSampleRate() const { return sr; }
    std::int32_t getErrorCode() const { return errorCode; }

    /** The delay (samples) the channel-data job aligned the responses with. */
    void setDelay(std::int32_t delaySamples) { delay = delaySamples; }
    /** Frees the old quick-validation blocks and takes over the new ones. */
    void setQVData(float* impResp, std::int32_t impRespLength, float* spectrumBlock, std::int32_t spectrumLength);
    /** Frees both quick-validation blocks; their lengths become 0. */
    void clearQVData();

private:
    friend class boost::serialization::access;
    /** The project-archive form (ProjectArchive.cpp): elements in order, older class versions on load. */
    template <class Archive> void serialize(Archive& ar, unsigned int version);

    halvotoolbox::Vector<float> impresp;
    halvotoolbox::Vector<float> spectrum;
    float gain = 1.0f;
    std::int32_t delay = 0;
    std::uint32_t sr = 0;
    halvotoolbox::Vector<float> qvimpresp;
    halvotoolbox::Vector<float> qvspectrum;
    std::int32_t errorCode = 0; // not saved
};

} // namespace halvo
