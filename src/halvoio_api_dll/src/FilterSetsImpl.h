#pragma once
// The filter set held in a device filter slot: one FilterImpl per "Channel" of the filter
// file, filled by the filter-file reader (the set is its callback), plus one-second FIR
// impulse responses per sample rate made on demand for the topology handlers.
//
// Threading: none; parsed, read and described on the thread that runs the device operation.

#include "halvoio_api/FilterImpl.h"
#include "halvoio_api/parser/FiirParser.h"

#include <juce_core/juce_core.h>

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvoio {
class Filter;
}

namespace halvo::halvoio {

/** Setting: a sample index; 0 or more replaces every design-rate response by a unit pulse there. */
inline constexpr const char* kHalvoPulseKey = "HalvoPulse";

/** Quality (stop-band attenuation, dB) of the resampling between design and device rates. */
inline constexpr double kResampleQuality = 80.0;

class FilterSetsImpl : public tunvik_io::FilterSet, public parser::FIIR::IFIIRCallback {
public:
    /** minPhase: the phase kind kept; settings ("halvoio.settings", not owned) may be null. */
    FilterSetsImpl(bool minPhase, std::string name, std::string technology, juce::PropertySet* settings);
    ~FilterSetsImpl() override;

    // tunvik_io::FilterSet
    const char* getName() override { return name.c_str(); }
    const char* getTechnology() override { return technology.c_str(); }
    bool getFilter(std::uint32_t index, tunvik_io::Filter** out) override;

    // parser::FIIR::IFIIRCallback
    std::uint32_t getRequestedParts() override;
    bool onHeader(const char* projectName, const char* technology, std::uint32_t channelCount, const char* creationDate,
        const char* creator, const char* creatorVersion, const char* fileName, const char* numberRepresentation,
        const char* tsexp) override;
    bool onChannel(std::uint32_t index, const char* name, std::int32_t number, float gaindB, float delayms,
        float maxFilterGaindB, std::int32_t subwoofer, float xoverFreq) override;
    bool onCoefficients(std::uint32_t channel, std::uint32_t fs, bool minPhase, const float* taps,
        std::uint32_t tapCount, const float* sections, std::uint32_t sectionCount, const char* extra) override;

    std::uint32_t getNumFilters() const { return static_cast<std::uint32_t>(filters.size()); }
    /** Null when position is out of range. */
    FilterImpl* getFilterAt(std::uint32_t position) const;
    bool isMinPhase() const { return minPhase; }
    /** The filter's largest gain (dB); 0 out of range. */
    double getMaxGain(std::uint32_t position) const;
    /** The filter's name; empty out of range. */
    juce::String getChannelName(std::uint32_t position) const;
    /** Calls function(position, filter) in order; false at the first false answer. */
    bool forEachFilter(const std::function<bool(std::uint32_t, const FilterImpl&)>& function) const;
    /** Takes ownership and appends. */
    void addFilter(FilterImpl* filter);
    /**
     * Why the set cannot go to a processor of rates: the first filter that holds coefficients of
     * the set's phase kind at none of them, as "The filter of channel 'c1' has no coefficients
     * for 44100 or 48000 Hz; nothing was sent to the processor". Empty when every filter holds
     * some, or when rates is empty.
     */
    std::string missingRatesProblem(std::vector<std::uint32_t> rates) const;
    /**
     * Deletes the filter at position; the later filters move up one place. The FIR responses
     * made so far are dropped (they are kept by position) and made again on demand. Nothing
     * happens for a position out of range.
     */
    void removeFilterAt(std::uint32_t position);

    /**
     * One-second FIR impulse response of the position-th filter at sampleRate: computed for
     * every design rate on the first call, resampled from the smallest design rate above for
     * any other rate on its first request. Empty when the filter has nothing at a usable rate
     * (a rate above every design rate is warned in the log). Valid while the set lives and
     * until the next onHeader.
     */
    const Eigen::VectorXf& getFIR(std::uint32_t sampleRate, std::uint32_t position);

    /**
     * The set's announcement for the TCP device protocol: name, technology and the number of
     * filters as the channel count. The name is written whole; the download cuts it to the
     * protocol's length. totalNoOfBytes is left to the caller, who knows the blob.
     */
    void fillFilterMessage(::halvoio::Filter& message) const;

private:
    void fillDesignRates();
    void addResampledRate(std::uint32_t sampleRate);

    bool minPhase;
    std::string name;
    std::string technology;
    juce::PropertySet* settings;
    std::vector<std::unique_ptr<FilterImpl>> filters;
    // rate -> filter position -> response. Keyed by position, not by device channel, so that
    // two filters that name the same output keep their own responses.
    std::map<std::uint32_t, std::map<std::uint32_t, Eigen::VectorXf>> firCache;
    std::set<std::uint32_t> designRates;
};

/**
 * The filter's impulse response over length samples through the toolbox's FIIR runtime (a
 * unit pulse at sample 0 filtered by the taps and the sections). Empty when the runtime
 * object cannot be made or refuses the taps.
 */
Eigen::VectorXf fiirImpulseResponse(const CoefficientSet& set, std::uint32_t length);

} // namespace halvo::halvoio
