#pragma once
// The topology handlers' view of a filter set: one sample rate and the list of device
// channels a download addresses. Channel i is the set's i-th filter for everything read
// from a filter, and channels[i] for its device channel index.
//
// Threading: no locks; the handlers call it on the download's thread (log from any thread).

#include "halvoio_api/FilterSetsImpl.h"

#include "halvoioapi/topology/FilterSource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace halvo::halvoio {

/** What both adapters answer; Interface is IFIRSource or IFIIRSource. */
template <typename Interface> class FilterSetSource : public Interface {
public:
    /** filterSet is not owned and must outlive the source; rate 0 in a call means defaultRate. */
    FilterSetSource(FilterSetsImpl* filterSet, std::vector<std::uint32_t> channels, std::uint32_t defaultRate)
        : filterSet(filterSet), channels(std::move(channels)), defaultRate(defaultRate)
    {
    }

    const Eigen::VectorXf& getFIR(unsigned int channel, int sampleRate) override
    {
        return filterSet->getFIR(rateOrDefault(sampleRate), channel);
    }
    double getMaxGain(unsigned int channel) override { return filterSet->getMaxGain(channel); }
    float getDelay(unsigned int channel) override
    {
        auto* filter = filterSet->getFilterAt(channel);
        return filter != nullptr ? filter->getDelay() : 0.0f;
    }
    float getGain(unsigned int channel) override
    {
        auto* filter = filterSet->getFilterAt(channel);
        return filter != nullptr ? filter->getGain() : 0.0f;
    }
    unsigned int getChannelIndex(unsigned int channel) override { return channels.at(channel); }
    juce::String getChannelName(unsigned int channel) override { return filterSet->getChannelName(channel); }
    unsigned int getNumChannels() override { return static_cast<unsigned int>(channels.size()); }
    void log(int level, const juce::String& text) override { writeSourceLog(level, text); }

protected:
    std::uint32_t rateOrDefault(int sampleRate) const
    {
        return sampleRate != 0 ? static_cast<std::uint32_t>(sampleRate) : defaultRate;
    }

    FilterSetsImpl* filterSet;
    std::vector<std::uint32_t> channels;
    std::uint32_t defaultRate;

private:
    static void writeSourceLog(int level, const juce::String& text);
};

/** A FIR-only source (no caller in the plug-in). */
class FIRSourceImpl : public FilterSetSource<topology::IFIRSource> {
public:
    using FilterSetSource::FilterSetSource;
};

/** The source the downloads use: also the stored FIIR coefficients at exact design rates. */
class FIIRSourceImpl : public FilterSetSource<topology::IFIIRSource> {
public:
    using FilterSetSource::FilterSetSource;
    /** The set stored under (rate, the set's phase kind); empty for another rate or a missing filter. */
    topology::FIIRCoefficients getFIIR(unsigned int channel, int sampleRate) override;
};

std::unique_ptr<FIIRSourceImpl> makeFIIRSource(
    FilterSetsImpl* filterSet, const std::vector<std::uint32_t>& channels, std::uint32_t rate);
std::unique_ptr<FIRSourceImpl> makeFIRSource(
    FilterSetsImpl* filterSet, const std::vector<std::uint32_t>& channels, std::uint32_t rate);

/** One line to the root logger, tagged with this adapter's source file: 0 trace … 4 error, others nothing. */
void writeFilterSourceLog(int level, const juce::String& text);

template <typename Interface> void FilterSetSource<Interface>::writeSourceLog(int level, const juce::String& text)
{
    writeFilterSourceLog(level, text);
}

} // namespace halvo::halvoio
