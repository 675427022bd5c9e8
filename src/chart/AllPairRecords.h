#pragma once
// The per-measurement "All" curves of the frequency and time charts: which measurement keys
// a chart shows for its own channel and for each linked channel, and the pairs of series
// (before, after) recorded for them.

#include <cstdint>
#include <map>
#include <vector>

class ChartBase;

namespace chart {

/**
 * Key of measurement m of linked channel c among a series' keyed curves: the top bit set
 * keeps it apart from every plain measurement id below 2^31, and (m, c) pairs with m below
 * 2^16 and c below 2^15 never share a key.
 */
std::uint32_t groupAllKey(std::uint32_t measurement, std::uint32_t channel);

/** Message thread only. */
struct AllPairRecords {
    std::vector<unsigned> shownKeys;
    std::map<unsigned, std::vector<unsigned>> groupKeys;
    std::map<unsigned, std::vector<unsigned>> channelPairs;
    std::map<unsigned, std::map<unsigned, std::vector<unsigned>>> groupPairs;

    bool hasChannelAllPair(unsigned key) const { return channelPairs.count(key) != 0; }
    bool hasGroupAllPair(unsigned key, unsigned channel) const;
    /** Removes the pair's series from chart and the record; the record must exist. */
    void removeChannelAllPair(ChartBase& chart, unsigned key);
    /** removeChannelAllPair for each listed key other than 0 that has a pair. */
    void removeChannelAllPairs(ChartBase& chart, const std::vector<unsigned>& keys);
    void removeGroupAllPair(ChartBase& chart, unsigned key, unsigned channel);
    void removeChannelFromGroups(ChartBase& chart, const std::vector<unsigned>& keys, unsigned channel);
    /** Drops the channel's pair records; its series stay in the chart and its key list stays. */
    void forgetChannel(unsigned channel) { groupPairs.erase(channel); }
};

} // namespace chart
