/*
 * Builds chart curves whose values stay alive as long as the curve does, either by copying them or
 * by holding their owner, and keeps private copies of measurements by id. MeasurementSnapshots is
 * meant to be used in a fixed order: ask isCurrent, let the old curves go, then call refresh. Only
 * a copy that nobody else holds gives up its memory blocks to the next one.
 */
#include "dsp/CurveSnapshots.h"

#include <algorithm>
#include <cstring>

namespace {

/** Holds the copy; a base so that it exists before the container that points into it. */
struct CurveValues {
    halvotoolbox::Vector<float> values;
};

// CurveValues must stay first in the base list: bases are constructed in that order and destroyed
// in reverse, so the container never outlives the values it points to. A null source gives an
// empty vector.
class OwnedCurve final : private CurveValues, public ChannelDataContainer {
public:
    OwnedCurve(const halvotoolbox::Vector<float>* source, std::uint32_t sampleRate, bool timeAxis)
        : CurveValues {source != nullptr ? *source : halvotoolbox::Vector<float> {}},
          ChannelDataContainer(&values, sampleRate, timeAxis)
    {
    }
};

/**
 * A toolbox block holding a copy of source (null when source is empty). The block of
 * `recycled` is reused, and recycled emptied, when it has the same size.
 */
float* copyInto(halvotoolbox::Vector<float>* recycled, const halvotoolbox::Vector<float>& source)
{
    if (source.size <= 0)
        return nullptr;
    // Only an exact match is reused: a block of 1024 floats serves a source of 1024, not one of
    // 1000. release takes the block out of the old vector, so the old and the new measurement
    // never own the same memory.
    if (recycled != nullptr && recycled->size == source.size) {
        float* block = recycled->release();
        std::memcpy(block, source.data, static_cast<std::size_t>(source.size) * sizeof(float));
        return block;
    }
    halvotoolbox::Vector<float> copy(source);
    return copy.release();
}

} // namespace

std::shared_ptr<ChannelDataContainer> makeCurveSnapshot(
    const halvotoolbox::Vector<float>* values, std::uint32_t sampleRate, bool timeAxis)
{
    return std::make_shared<OwnedCurve>(values, sampleRate, timeAxis);
}

std::shared_ptr<ChannelDataContainer> makeSharedCurve(halvo::ChannelData::Ptr data,
    halvotoolbox::Vector<float>& (halvo::ChannelData::*averaged)(), std::uint32_t sampleRate, bool timeAxis)
{
    if (data == nullptr)
        return std::make_shared<ChannelDataContainer>();
    // The vector's address is taken before data is moved into the deleter. The move passes on the
    // reference and leaves the channel data itself where it is, so the address stays good.
    auto* curve = new ChannelDataContainer(&((*data).*averaged)(), sampleRate, timeAxis);
    // The deleter holds the data, so the values outlive the curve.
    return std::shared_ptr<ChannelDataContainer>(
        curve, [held = std::move(data)](ChannelDataContainer* c) { delete c; });
}

halvo::MultiChannelMeasurement::Ptr MeasurementSnapshots::refresh(
    std::uint32_t id, halvo::MultiChannelMeasurement& source)
{
    halvo::MultiChannelMeasurement::Ptr previous;
    // A count of 1 means that the map alone holds the copy. With any further holder previous stays
    // null and fresh blocks are taken, because recycling empties vectors that the holder may still
    // read.
    if (const auto found = copies.find(id); found != copies.end() && found->second->getReferenceCount() == 1)
        previous = found->second;

    const std::uint32_t channels = source.getNumChannels();
    halvo::MultiChannelMeasurement::Ptr copy(new halvo::MultiChannelMeasurement(channels, source.isAsync()));
    for (std::uint32_t c = 0; c < channels; ++c) {
        auto* from = source.getChannel(c);
        if (from == nullptr)
            continue;
        // A failed channel is copied as its error code alone, and its old blocks are not recycled.
        if (from->getErrorCode() != 0) {
            copy->setChannel(c, new halvo::ChannelMeasurement(from->getErrorCode()));
            continue;
        }
        auto* old = previous != nullptr ? previous->getChannel(c) : nullptr;
        const auto recycle = [old](halvotoolbox::Vector<float>& (halvo::ChannelMeasurement::*get)()) {
            return old != nullptr ? &(old->*get)() : nullptr;
        };
        auto* channel = new halvo::ChannelMeasurement(
            copyInto(recycle(&halvo::ChannelMeasurement::getImpResp), from->getImpResp()), from->getImpResp().size,
            from->getDelay(), from->getGain(),
            copyInto(recycle(&halvo::ChannelMeasurement::getSpectrum), from->getSpectrum()), from->getSpectrum().size,
            from->getSampleRate());
        copy->setChannel(c, channel);
        channel->setQVData(copyInto(recycle(&halvo::ChannelMeasurement::getQVImpResp), from->getQVImpResp()),
            from->getQVImpResp().size,
            copyInto(recycle(&halvo::ChannelMeasurement::getQVSpectrum), from->getQVSpectrum()),
            from->getQVSpectrum().size);
    }
    // The map lets go of the old copy here. If it was recycled, previous is its last holder and
    // frees it, with whatever blocks were not reused, on return.
    copies[id] = copy;
    return copy;
}

bool MeasurementSnapshots::isCurrent(std::uint32_t id, halvo::MultiChannelMeasurement& source) const
{
    const auto found = copies.find(id);
    if (found == copies.end())
        return false;
    auto& copy = *found->second;
    // Equal channel counts let the loop below use one index for both sides.
    if (copy.getNumChannels() != source.getNumChannels() || copy.isAsync() != source.isAsync())
        return false;
    for (std::uint32_t c = 0; c < source.getNumChannels(); ++c) {
        auto* a = copy.getChannel(c);
        auto* b = source.getChannel(c);
        if (a == nullptr || b == nullptr) {
            // Two missing channels count as equal; one missing channel is a difference.
            if (a != b)
                return false;
            continue;
        }
        // The single values come first, so the long vectors are compared only when those agree.
        if (a->getErrorCode() != b->getErrorCode() || a->getDelay() != b->getDelay() || a->getGain() != b->getGain()
            || a->getSampleRate() != b->getSampleRate() || !(a->getImpResp() == b->getImpResp())
            || !(a->getSpectrum() == b->getSpectrum()) || !(a->getQVImpResp() == b->getQVImpResp())
            || !(a->getQVSpectrum() == b->getQVSpectrum()))
            return false;
    }
    return true;
}

void MeasurementSnapshots::retainOnly(const std::vector<std::uint32_t>& ids)
{
    // The loop header has no increment: erase returns the next position, and std::next supplies it
    // for an entry that stays. An empty ids removes everything.
    for (auto it = copies.begin(); it != copies.end();)
        it = std::find(ids.begin(), ids.end(), it->first) == ids.end() ? copies.erase(it) : std::next(it);
}
