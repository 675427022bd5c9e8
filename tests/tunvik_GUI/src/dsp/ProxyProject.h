#pragma once
// A project for the data-proxy tests and benchmark: channels with names, channel data (with
// quick-validation curves), mixed-phase FIIR responses at the playback rate, targets, and
// measurements with impulse responses and spectra. Values are distinct per vector so that a
// curve can be traced to its source. Header-only so that the benchmark can use it too.

#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "model/HalvoDocument.h"
#include "model/HalvoFileManager.h"

#include <cstdint>
#include <cstring>
#include <set>

namespace halvo::dsptest {

struct ProxyProjectSize {
    std::uint32_t channels = 8;
    std::uint32_t measurements = 9;
    std::uint32_t sampleRate = 48000;
    std::int32_t averagedSpectrumLength = 24001; // 0 .. 24 kHz in 1 Hz steps
    std::int32_t averagedImpRespLength = 8928;
    std::int32_t qvSpectrumLength = 24001;
    std::int32_t qvImpRespLength = 1024;
    std::int32_t filterSpectrumLength = 24001;
    std::int32_t responseLength = 8928; // every measurement's impulse responses
    std::int32_t spectrumLength = 24001; // every measurement's spectra
    std::int32_t measurementQVLength = 0; // every measurement's quick-validation curves, when above 0
    std::set<std::uint32_t> channelsWithoutData; // channels that get no channel data
    float channelStep = 100.0f; // how far the values of one channel lie above those of the one before
};

/** A toolbox block of count values base, base + step, ... (the receiver takes it over). */
inline float* makeRamp(std::int32_t count, float base, float step = 0.001f)
{
    if (count <= 0)
        return nullptr;
    auto* block = static_cast<float*>(halvotoolbox::htb_alloc(static_cast<std::uint64_t>(count) * sizeof(float)));
    for (std::int32_t i = 0; i < count; ++i)
        block[i] = base + step * static_cast<float>(i);
    return block;
}

/** Channel data whose values start at base. */
inline ChannelData* makeChannelData(const ProxyProjectSize& size, float base)
{
    auto* data = new ChannelData(makeRamp(size.averagedImpRespLength, base), size.averagedImpRespLength,
        makeRamp(size.averagedSpectrumLength, base + 1.0f), size.averagedSpectrumLength);
    data->setQVData(makeRamp(size.qvImpRespLength, base + 2.0f), size.qvImpRespLength,
        makeRamp(size.qvSpectrumLength, base + 3.0f), size.qvSpectrumLength);
    return data;
}

/** Fills a new document. Channel c is named "Channel <c + 1>"; values of channel c start at channelStep c. */
inline void populateProxyProject(HalvoDocument& document, const ProxyProjectSize& size = {})
{
    document.setNumChannels(size.channels);
    document.setPlaybackSampleRate(size.sampleRate);
    for (std::uint32_t c = 0; c < size.channels; ++c) {
        const float base = size.channelStep * static_cast<float>(c);
        document.setChannelInfo(c, c, "Channel " + juce::String(c + 1));
        if (size.channelsWithoutData.count(c) == 0)
            document.setChannelData(makeChannelData(size, base), c);
        document.getChannelFilters(c)->setMixedPhaseFiirResponses(size.sampleRate,
            makeRamp(size.filterSpectrumLength, base + 4.0f), size.filterSpectrumLength, makeRamp(64, base + 5.0f), 64);
        document.getChannelFilters(c)->setValid(true);
        halvotoolbox::targetParamS target;
        target.tgtBreakPoints = {{100.0f, 0.0f}, {1000.0f, -1.0f}};
        target.f_HP = 40.0f;
        target.f_LP = 18000.0f;
        target.lowLimitHz = 20.0f;
        target.highLimitHz = 20000.0f;
        document.setChannelTarget(c, target);
    }
    for (std::uint32_t id = 0; id < size.measurements; ++id) {
        MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(size.channels, false));
        for (std::uint32_t c = 0; c < size.channels; ++c) {
            const float base = 10000.0f * static_cast<float>(id) + size.channelStep * static_cast<float>(c);
            measurement->setChannel(c,
                new ChannelMeasurement(makeRamp(size.responseLength, base + 6.0f), size.responseLength, 0, 1.0f,
                    makeRamp(size.spectrumLength, base + 7.0f), size.spectrumLength, size.sampleRate));
            if (size.measurementQVLength > 0)
                measurement->getChannel(c)->setQVData(makeRamp(size.measurementQVLength, base + 8.0f),
                    size.measurementQVLength, makeRamp(size.measurementQVLength, base + 9.0f),
                    size.measurementQVLength);
        }
        document.setMeasurement(measurement, id);
    }
}

/** Workflow steps that move no page: the proxy's reloads may ask for them. */
class NoWorkflowSteps : public IWorkflowSteps {
public:
    void resetSteps() override { }
    void enableStepsUpToMeasurements() override { }
    void enableStepsUpToFilterDesign() override { }
};

/** A new project of that size, made the current document and loaded into the data proxy with the given groups. */
inline HalvoDocument::Ptr loadProxyProject(const ProxyProjectSize& size, const ChannelGroupMap& groups)
{
    HalvoDocument::Ptr document(new HalvoDocument());
    populateProxyProject(*document, size);
    HalvoFileManager::getInstance()->setDocument(document);
    DataProxy::getInstance()->reload();
    DataProxy::getInstance()->setGroups(groups);
    return document;
}

} // namespace halvo::dsptest
