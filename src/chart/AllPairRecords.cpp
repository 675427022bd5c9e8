/*
 * Keeps the book of which series were added in pairs per measurement key, and removes them from
 * the chart together with their record. Channel pairs are looked up by key, group pairs by channel
 * and then key. The bulk removals test for a record first and then hand over to the single
 * removals.
 */
#include "chart/AllPairRecords.h"

#include "chart/ChartBase.h"

namespace chart {

std::uint32_t groupAllKey(std::uint32_t measurement, std::uint32_t channel)
{
    // Measurement 5 of channel 2 gives 0x80020005; higher bits of either number are masked off.
    return 0x80000000u | ((channel & 0x7FFFu) << 16) | (measurement & 0xFFFFu);
}

bool AllPairRecords::hasGroupAllPair(unsigned key, unsigned channel) const
{
    const auto it = groupPairs.find(channel);
    return it != groupPairs.end() && it->second.count(key) != 0;
}

void AllPairRecords::removeChannelAllPair(ChartBase& chart, unsigned key)
{
    // at throws when the key has no record, so callers check hasChannelAllPair first.
    for (unsigned id : channelPairs.at(key))
        chart.removeSeriesById(id);
    channelPairs.erase(key);
}

void AllPairRecords::removeChannelAllPairs(ChartBase& chart, const std::vector<unsigned>& keys)
{
    for (unsigned key : keys)
        if (key != 0 && hasChannelAllPair(key))
            removeChannelAllPair(chart, key);
}

void AllPairRecords::removeGroupAllPair(ChartBase& chart, unsigned key, unsigned channel)
{
    auto& pairs = groupPairs[channel];
    const auto it = pairs.find(key);
    if (it == pairs.end())
        return;
    for (unsigned id : it->second)
        chart.removeSeriesById(id);
    pairs.erase(it);
}

void AllPairRecords::removeChannelFromGroups(ChartBase& chart, const std::vector<unsigned>& keys, unsigned channel)
{
    for (unsigned key : keys)
        if (hasGroupAllPair(key, channel))
            removeGroupAllPair(chart, key, channel);
}

} // namespace chart
