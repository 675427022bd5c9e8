#pragma once
// One channel's filter inside a filter set: the channel's name, device output, gain and delay
// corrections and its coefficient sets per sample rate and phase kind.
//
// Threading: none; used by the thread that runs the device operation.

#include "audio/TunvikIo.h"
#include "dsptoolbox/lib2/fiir_design.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvo::halvoio {

/** FIR taps and IIR sections (a1, a2, b0, b1) of one rate and phase kind. */
struct CoefficientSet {
    std::vector<float> taps;
    std::vector<halvotoolbox::lib2::FiirSection> sections;
};

class FilterImpl : public tunvik_io::Filter {
public:
    /** Key of a coefficient set: rate, then mixed phase before minimum phase. */
    using Key = std::pair<std::uint32_t, bool>;

    FilterImpl(std::string name, std::uint32_t channelIndex, float gain, float delay, float maxGain,
        std::int32_t subwoofer, float xoverFreq);

    const char* getName() override { return name.c_str(); }
    const char* getDescription() override { return description.c_str(); }
    std::uint32_t getChannelIndex() override { return channelIndex; }
    tunvik_io::EResult reservedOp4() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult reservedOp5() override { return tunvik_io::Result_kNotImplemented; }
    float getGain() override { return gain; }
    tunvik_io::EResult reservedOp7() override { return tunvik_io::Result_kNotImplemented; }
    tunvik_io::EResult reservedOp8() override { return tunvik_io::Result_kNotImplemented; }
    float getDelay() override { return delay; }
    void reservedOp10() override { }

    float getMaxGain() const { return maxGain; }
    /** Filter latency in ms from the first kept Extra text with a non-zero "Delay"; 0 until then. */
    float getLatency() const { return latency; }
    std::int32_t getSubwoofer() const { return subwoofer; }
    float getXoverFreq() const { return xoverFreq; }
    const std::string& getNameText() const { return name; }

    /** Creates or replaces the set under (fs, minPhase); sets the latency from extra while it is 0. */
    void setCoefficients(std::uint32_t fs, bool minPhase, CoefficientSet set, const char* extra);
    /** The set under key, or null. */
    const CoefficientSet* findCoefficients(Key key) const;
    /** Calls function for every set in key order. */
    void forEachCoefficientSet(const std::function<void(std::uint32_t, bool, const CoefficientSet&)>& function) const;

private:
    std::string name;
    std::string description;
    std::uint32_t channelIndex;
    float gain;
    float delay;
    float maxGain;
    std::int32_t subwoofer;
    float xoverFreq;
    float latency = 0.0f;
    std::map<Key, CoefficientSet> coefficientSets;
};

/**
 * The value of the "Delay" entry (key compared without case) of an Extra text of
 * "key=value" entries separated by ";"; entries that are not exactly a key and a value are
 * skipped. Empty when there is none.
 */
std::optional<float> extraDelayEntry(const char* extra);

} // namespace halvo::halvoio
