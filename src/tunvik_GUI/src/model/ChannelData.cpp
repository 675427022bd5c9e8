/*
 * Fills and clears one channel's averaged data, its quick-validation data and its delay and gain
 * values. The setters take delay before gain, and as both are floats a swapped call would compile
 * unnoticed.
 */
#include "model/ChannelData.h"

namespace halvo {

ChannelData::ChannelData(
    float* avgImpRespBlock, std::int32_t avgImpRespLength, float* avgSpectrumBlock, std::int32_t avgSpectrumLength)
{
    avgImpResp.setData(avgImpRespBlock, avgImpRespLength);
    avgSpectrum.setData(avgSpectrumBlock, avgSpectrumLength);
}

void ChannelData::setCorrection(float delayMs, float gainDb)
{
    delayCorrection_ms = delayMs;
    gainCorrection_dB = gainDb;
}

void ChannelData::setOverride(float delayMs, float gainDb)
{
    delayOverride_ms = delayMs;
    gainOverride_dB = gainDb;
}

void ChannelData::clearCorrection()
{
    gainCorrection_dB = 0.0f;
    delayCorrection_ms = 0.0f;
}

// Response and spectrum are replaced together, so neither stays behind from an earlier validation.
void ChannelData::setQVData(
    float* impResp, std::int32_t impRespLength, float* spectrumBlock, std::int32_t spectrumLength)
{
    avgQVImpResp.setData(impResp, impRespLength);
    avgQVSpectrum.setData(spectrumBlock, spectrumLength);
}

void ChannelData::clearQVData()
{
    avgQVImpResp.clear();
    avgQVSpectrum.clear();
}

} // namespace halvo
