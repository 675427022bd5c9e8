#pragma once
// Filter sources for the handler tests: channels held in memory, log lines recorded.

#include "halvoioapi/topology/FilterSource.h"

#include <utility>
#include <vector>

namespace halvo::topology::test {

struct FakeChannel {
    Eigen::VectorXf fir;
    FIIRCoefficients fiir;
    double maxGainDb = 0.0;
    unsigned int deviceIndex = 0;
    juce::String name;
    float gainDb = 0.0f;
    float delayMs = 0.0f;
};

/** A channel with these FIR taps and defaults elsewhere. */
inline FakeChannel channelWithFir(Eigen::VectorXf fir)
{
    FakeChannel channel;
    channel.fir = std::move(fir);
    return channel;
}

struct LogLine {
    int level;
    juce::String text;
};

template <typename Interface> class FakeSourceBase : public Interface {
public:
    std::vector<FakeChannel> channels;
    std::vector<LogLine> logs;
    std::vector<int> ratesAsked; // sampleRate argument of every getFIR call

    const Eigen::VectorXf& getFIR(unsigned int channel, int sampleRate) override
    {
        ratesAsked.push_back(sampleRate);
        return channels.at(channel).fir;
    }
    double getMaxGain(unsigned int channel) override { return channels.at(channel).maxGainDb; }
    float getDelay(unsigned int channel) override { return channels.at(channel).delayMs; }
    float getGain(unsigned int channel) override { return channels.at(channel).gainDb; }
    unsigned int getChannelIndex(unsigned int channel) override { return channels.at(channel).deviceIndex; }
    juce::String getChannelName(unsigned int channel) override { return channels.at(channel).name; }
    unsigned int getNumChannels() override { return unsigned(channels.size()); }
    void log(int level, const juce::String& text) override { logs.push_back({level, text}); }

    /** Log lines at a level, in order. */
    std::vector<juce::String> linesAt(int level) const
    {
        std::vector<juce::String> out;
        for (const auto& line : logs) {
            if (line.level == level) {
                out.push_back(line.text);
            }
        }
        return out;
    }
};

/** A source with FIR taps only (the conversion path of the "FIIR" handler). */
class FakeFirSource : public FakeSourceBase<IFIRSource> { };

/** A source that also holds FIIR coefficients (the copy path). */
class FakeFiirSource : public FakeSourceBase<IFIIRSource> {
public:
    FIIRCoefficients getFIIR(unsigned int channel, int) override { return channels.at(channel).fiir; }
};

} // namespace halvo::topology::test
