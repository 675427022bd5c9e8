/*
 * Moves sample blocks into the vectors of one channel, either at construction or later for the
 * quick-validation pair.
 */
#include "model/ChannelMeasurement.h"

namespace halvo {

ChannelMeasurement::ChannelMeasurement(float* impResp, std::int32_t impRespLength, std::int32_t delaySamples,
    float gainFactor, float* spectrumBlock, std::int32_t spectrumLength, std::uint32_t sampleRate)
    : gain(gainFactor), delay(delaySamples), sr(sampleRate)
{
    impresp.setData(impResp, impRespLength);
    spectrum.setData(spectrumBlock, spectrumLength);
}

ChannelMeasurement::ChannelMeasurement(std::int32_t code) : errorCode(code) { }

void ChannelMeasurement::setQVData(
    float* impResp, std::int32_t impRespLength, float* spectrumBlock, std::int32_t spectrumLength)
{
    // The two vectors change one after the other without a lock, so no reader may run during this
    // call.
    qvimpresp.setData(impResp, impRespLength);
    qvspectrum.setData(spectrumBlock, spectrumLength);
}

void ChannelMeasurement::clearQVData()
{
    qvimpresp.clear();
    qvspectrum.clear();
}

} // namespace halvo
