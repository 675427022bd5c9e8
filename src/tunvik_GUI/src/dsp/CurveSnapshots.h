#pragma once
// Chart curves that own what they show, or share it. The document's vectors are replaced and
// freed by jobs on pool threads (new channel data, quick-validation results, new filter
// responses), so a curve the charts keep across such a change must not point into them
// unless it holds their owner.

#include "model/ChannelData.h"
#include "model/ChannelDataContainer.h"
#include "model/MultiChannelMeasurement.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

/**
 * A curve over its own copy of the values. The copy is taken when it is built; the caller
 * must keep the source unchanged meanwhile (the DSP chain does not change a vector that is
 * being reloaded). Immutable afterwards; any thread may read it.
 */
std::shared_ptr<ChannelDataContainer> makeCurveSnapshot(
    const halvotoolbox::Vector<float>* values, std::uint32_t sampleRate, bool timeAxis);

/**
 * A curve over one of the channel data's averaged vectors (response or spectrum), read in
 * place: the curve keeps the channel data alive, and those two vectors never change once the
 * data is shared (new averages come as new channel data). No copy, unlike the quick-validation
 * vectors, which a job frees and replaces in place. A null data gives an empty curve.
 */
std::shared_ptr<ChannelDataContainer> makeSharedCurve(halvo::ChannelData::Ptr data,
    halvotoolbox::Vector<float>& (halvo::ChannelData::*averaged)(), std::uint32_t sampleRate, bool timeAxis);

/**
 * Private copies of the document's measurements for the measurement curves, which read
 * their measurement's vectors in place. A copy holds each channel's responses, spectra,
 * quick-validation responses, delay, gain, rate and error code (not the stimulus, recording
 * or waveform). Refreshing a copy writes the new values into the previous copy's blocks
 * where the sizes match, so a reload copies into memory it already has instead of taking
 * fresh pages. Message thread.
 */
class MeasurementSnapshots {
public:
    /**
     * The copy of source under id, refreshed from source. The previous copy of id is recycled
     * when nothing else holds it any more (its curves must be gone); otherwise it is left alone.
     */
    halvo::MultiChannelMeasurement::Ptr refresh(std::uint32_t id, halvo::MultiChannelMeasurement& source);
    /** Whether the copy of id holds exactly what source holds now (values compared, not addresses). */
    bool isCurrent(std::uint32_t id, halvo::MultiChannelMeasurement& source) const;
    /** Forgets the copies of every id not in ids. */
    void retainOnly(const std::vector<std::uint32_t>& ids);
    void clear() { copies.clear(); }

private:
    std::map<std::uint32_t, halvo::MultiChannelMeasurement::Ptr> copies;
};
