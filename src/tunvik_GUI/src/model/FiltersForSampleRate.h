#pragma once
// The designed filters of one channel at one sample rate.

#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/runtime/fiir.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo {

/**
 * One entry of a channel's filters: the time-correction FIR, the mixed- and minimum-phase
 * correction FIRs, their FIR-plus-IIR forms and the quick-validation responses of the
 * mixed-phase FIIR. Reference-counted (atomic count). The record owns every vector block
 * (htb_alloc) and one reference to each FIIR, released in the destructor.
 *
 * Threading: no lock of its own; ChannelFilters serialises its setters.
 */
class FiltersForSampleRate : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FiltersForSampleRate>;

    /** Rate 0 (used when a project is loaded). */
    FiltersForSampleRate() = default;
    explicit FiltersForSampleRate(std::uint32_t sampleRate) : sr(sampleRate) { }
    ~FiltersForSampleRate() override;

    /** Releases the held filter (when any) and takes over the reference of the given one (may be null). */
    void replaceMixedPhaseFiir(halvotoolbox::Fiir* filter);
    void replaceMinPhaseFiir(halvotoolbox::Fiir* filter);

    std::uint32_t sr = 0; // Hz
    halvotoolbox::Vector<float> timeCorrFIR;
    halvotoolbox::Vector<float> mixedPhaseFIR;
    halvotoolbox::Vector<float> minPhaseFIR;
    halvotoolbox::Fiir* mixedPhaseFIIR = nullptr; // owned reference; saved as FIIR text (class version 1 on)
    halvotoolbox::Fiir* minPhaseFIIR = nullptr; // owned reference; saved as FIIR text (class version 1 on)
    halvotoolbox::Vector<float> mixedPhaseFIIRImpResponse; // class version 1 on
    halvotoolbox::Vector<float> mixedPhaseFIIRSpectrum; // dB; class version 1 on
};

} // namespace halvo
