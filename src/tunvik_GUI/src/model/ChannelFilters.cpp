/*
 * Keeps one lazily created record of filters per sample rate and guards the map of them with a
 * single re-entrant lock. The setters reach their record through entry, which creates it, while
 * the getters and the clear functions go through find, which does not. Vectors are handed out as
 * pointers into the record, so the lock no longer covers their contents once a getter has
 * returned.
 */
#include "model/ChannelFilters.h"

using namespace halvotoolbox;

namespace halvo {

namespace {

void copyTaps(halvotoolbox::Vector<float>& target, const halvotoolbox::Vector<float>* taps)
{
    // A null vector, a size of zero or less and a null data pointer all count as "no taps", so
    // assign is reached only with a real block.
    if (taps == nullptr || taps->size <= 0 || taps->data == nullptr) {
        target.clear();
        return;
    }
    target.assign(taps->data, taps->size); // leaves the vector empty when memory runs out
}

} // namespace

bool ChannelFilters::isValid() const
{
    const juce::ScopedLock sl(lock);
    return valid;
}

void ChannelFilters::setValid(bool isValid)
{
    const juce::ScopedLock sl(lock);
    valid = isValid;
}

std::vector<std::uint32_t> ChannelFilters::getSampleRates() const
{
    // The list is a snapshot: a setter on another thread may add a rate as soon as the lock is
    // released.
    const juce::ScopedLock sl(lock);
    std::vector<std::uint32_t> rates;
    rates.reserve(filters.size());
    for (const auto& e : filters)
        rates.push_back(e.first);
    return rates;
}

FiltersForSampleRate* ChannelFilters::find(std::uint32_t rate) const
{
    // juce::CriticalSection is re-entrant, so callers that already hold the lock can call this
    // too.
    const juce::ScopedLock sl(lock);
    const auto it = filters.find(rate);
    return it != filters.end() ? it->second.get() : nullptr;
}

// Takes no lock itself, so the caller must hold it: operator[] may insert into the map. A new rate
// starts as a null slot, which is filled before anyone else can look it up.
FiltersForSampleRate& ChannelFilters::entry(std::uint32_t rate)
{
    auto& slot = filters[rate];
    if (slot == nullptr)
        slot = new FiltersForSampleRate(rate);
    return *slot;
}

halvotoolbox::Vector<float>* ChannelFilters::getTimeCorrFir(std::uint32_t rate) const
{
    // No lock is needed here: find locks for the lookup, and the member's address stays the same
    // when its taps are replaced. Null means no entry; an entry without taps gives an empty
    // vector.
    auto* e = find(rate);
    return e != nullptr ? &e->timeCorrFIR : nullptr;
}

halvotoolbox::Vector<float>* ChannelFilters::getMixedPhaseFir(std::uint32_t rate) const
{
    auto* e = find(rate);
    return e != nullptr ? &e->mixedPhaseFIR : nullptr;
}

halvotoolbox::Vector<float>* ChannelFilters::getMinPhaseFir(std::uint32_t rate) const
{
    auto* e = find(rate);
    return e != nullptr ? &e->minPhaseFIR : nullptr;
}

Fiir* ChannelFilters::getMixedPhaseFiir(std::uint32_t rate) const
{
    // The lock spans the pointer read as well as the lookup, since a setter may swap the filter.
    // The pointer comes without a reference of its own, so it must not be used past a later set or
    // clear for this rate.
    const juce::ScopedLock sl(lock);
    auto* e = find(rate);
    return e != nullptr ? e->mixedPhaseFIIR : nullptr;
}

Fiir* ChannelFilters::getMinPhaseFiir(std::uint32_t rate) const
{
    const juce::ScopedLock sl(lock);
    auto* e = find(rate);
    return e != nullptr ? e->minPhaseFIIR : nullptr;
}

halvotoolbox::Vector<float>* ChannelFilters::getMixedPhaseFiirSpectrum(std::uint32_t rate) const
{
    auto* e = find(rate);
    return e != nullptr ? &e->mixedPhaseFIIRSpectrum : nullptr;
}

halvotoolbox::Vector<float>* ChannelFilters::getMixedPhaseFiirImpResponse(std::uint32_t rate) const
{
    auto* e = find(rate);
    return e != nullptr ? &e->mixedPhaseFIIRImpResponse : nullptr;
}

float ChannelFilters::getMixedPhaseFiirSpectrumPeak(std::uint32_t rate) const
{
    // Held during the whole scan, because setMixedPhaseFiirResponses replaces the block being
    // read. Values of -6, 2.5 and 1 give 2.5; -6 and -3 give 0.
    const juce::ScopedLock sl(lock);
    const auto* e = find(rate);
    if (e == nullptr)
        return 0.0f;
    // Starting from 0 gives the largest positive value, or 0 when there is none; a NaN never wins.
    float peak = 0.0f;
    for (const float value : e->mixedPhaseFIIRSpectrum)
        if (value > peak)
            peak = value;
    return peak;
}

void ChannelFilters::setTimeCorrFir(std::uint32_t rate, const halvotoolbox::Vector<float>* taps)
{
    const juce::ScopedLock sl(lock);
    copyTaps(entry(rate).timeCorrFIR, taps);
}

void ChannelFilters::setMinPhaseFir(std::uint32_t rate, const halvotoolbox::Vector<float>* taps)
{
    const juce::ScopedLock sl(lock);
    copyTaps(entry(rate).minPhaseFIR, taps);
}

void ChannelFilters::setMixedPhaseFir(std::uint32_t rate, float* block, std::int32_t count)
{
    const juce::ScopedLock sl(lock);
    entry(rate).mixedPhaseFIR.setData(block, count);
}

void ChannelFilters::setMixedPhaseFiirResponses(std::uint32_t rate, float* spectrumBlock, std::int32_t spectrumCount,
    float* impResponseBlock, std::int32_t impResponseCount)
{
    // One lock for both blocks keeps the spectrum and impulse response from the same call together
    // when two setters overlap.
    const juce::ScopedLock sl(lock);
    auto& e = entry(rate);
    e.mixedPhaseFIIRSpectrum.setData(spectrumBlock, spectrumCount);
    e.mixedPhaseFIIRImpResponse.setData(impResponseBlock, impResponseCount);
}

void ChannelFilters::setMinPhaseFiir(std::uint32_t rate, Fiir* filter)
{
    const juce::ScopedLock sl(lock);
    entry(rate).replaceMinPhaseFiir(filter);
}

void ChannelFilters::setMixedPhaseFiir(std::uint32_t rate, Fiir* filter)
{
    const juce::ScopedLock sl(lock);
    entry(rate).replaceMixedPhaseFiir(filter);
}

void ChannelFilters::clearMinPhaseFiir(std::uint32_t rate)
{
    // Going through find keeps an unknown rate from showing up in getSampleRates.
    const juce::ScopedLock sl(lock);
    if (auto* e = find(rate))
        e->replaceMinPhaseFiir(nullptr);
}

void ChannelFilters::clearMixedPhaseFiir(std::uint32_t rate)
{
    const juce::ScopedLock sl(lock);
    if (auto* e = find(rate))
        e->replaceMixedPhaseFiir(nullptr);
}

} // namespace halvo
