#pragma once
// How the document asks the chart side to rebuild its data after a measurement was removed.

namespace halvo {

/**
 * Implemented by the data proxy of the DSP side, which registers itself with
 * HalvoDocument::setChartDataReloader and removes itself before it is destroyed.
 */
class IChartDataReloader {
public:
    virtual ~IChartDataReloader() = default;
    /**
     * Rebuilds the channel groups, the measurements and the chart data from the current
     * document on the caller's thread. Called with the document's (re-entrant) lock held, so it
     * may read the document but must not wait for another thread that locks it.
     */
    virtual void reload() = 0;
};

} // namespace halvo
