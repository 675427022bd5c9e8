#pragma once
// Everything designed for one output channel: filters per design sample rate, the flag that
// says whether they are up to date, and the input of the remote time-correction step.

#include "dsptoolbox/design/time_corr.h"
#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/runtime/fiir.h"
#include "model/FiltersForSampleRate.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <vector>

namespace boost::serialization {
class access;
}

namespace halvo {

/**
 * Reference-counted (atomic count); the document's filter table holds one reference and a job
 * that works on a channel across document calls holds its own.
 *
 * Lookups find the entry whose rate equals the given one exactly and never create it; the
 * setters create the rate's entry on first use. Returned pointers point into the entry, which
 * lives as long as this object (entries are never removed).
 *
 * Threading: jobs of one channel overlap (a FIIR conversion may start while the magnitude job
 * still stores FIRs of further rates), so the rate map and every setter are serialised by the
 * object's own lock. Contents behind returned pointers are not locked: the optimisation chain
 * orders the stage that writes a field before the stages that read it.
 */
class ChannelFilters : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ChannelFilters>;

    /** No rates, not valid, empty server input. */
    ChannelFilters() = default;

    bool isValid() const;
    void setValid(bool isValid);

    /** The rates that have an entry, ascending. */
    std::vector<std::uint32_t> getSampleRates() const;

    halvotoolbox::Vector<float>* getTimeCorrFir(std::uint32_t rate) const;
    halvotoolbox::Vector<float>* getMixedPhaseFir(std::uint32_t rate) const;
    halvotoolbox::Vector<float>* getMinPhaseFir(std::uint32_t rate) const;
    /** Null when the rate has no entry or no such filter. Owned by the entry. */
    halvotoolbox::Fiir* getMixedPhaseFiir(std::uint32_t rate) const;
    halvotoolbox::Fiir* getMinPhaseFiir(std::uint32_t rate) const;
    /** Magnitude spectrum (dB) of the mixed-phase FIIR; null when the rate has no entry. */
    halvotoolbox::Vector<float>* getMixedPhaseFiirSpectrum(std::uint32_t rate) const;
    halvotoolbox::Vector<float>* getMixedPhaseFiirImpResponse(std::uint32_t rate) const;
    /** Largest value (dB) of the mixed-phase FIIR spectrum when positive; 0 otherwise or without entry. */
    float getMixedPhaseFiirSpectrumPeak(std::uint32_t rate) const;

    /** The remote time-correction input; written by the time-correction design job of this channel. */
    halvotoolbox::SingleChannelServerComputationInputData& getServerInputData() { return serverInputData; }

    /** Copies the taps; null frees them. An allocation failure leaves the vector empty. */
    void setTimeCorrFir(std::uint32_t rate, const halvotoolbox::Vector<float>* taps);
    void setMinPhaseFir(std::uint32_t rate, const halvotoolbox::Vector<float>* taps);
    /** Takes over the block (htb_alloc) and frees the previous one. */
    void setMixedPhaseFir(std::uint32_t rate, float* block, std::int32_t count);
    /** Takes over both blocks: the spectrum (dB) and the impulse response of the mixed-phase FIIR. */
    void setMixedPhaseFiirResponses(std::uint32_t rate, float* spectrumBlock, std::int32_t spectrumCount,
        float* impResponseBlock, std::int32_t impResponseCount);
    /** Releases the previous filter and takes over the reference of the given one (may be null). */
    void setMinPhaseFiir(std::uint32_t rate, halvotoolbox::Fiir* filter);
    void setMixedPhaseFiir(std::uint32_t rate, halvotoolbox::Fiir* filter);
    /** Releases the rate's filter when there is one; creates no entry. */
    void clearMinPhaseFiir(std::uint32_t rate);
    void clearMixedPhaseFiir(std::uint32_t rate);

private:
    friend class boost::serialization::access;
    /** The project-archive form (ProjectArchive.cpp): elements in order, older class versions on load. */
    template <class Archive> void serialize(Archive& ar, unsigned int version);

    FiltersForSampleRate* find(std::uint32_t rate) const;
    FiltersForSampleRate& entry(std::uint32_t rate);

    juce::CriticalSection lock;
    bool valid = false;
    std::map<std::uint32_t, FiltersForSampleRate::Ptr> filters;
    halvotoolbox::SingleChannelServerComputationInputData serverInputData; // class version 2 on
};

} // namespace halvo
