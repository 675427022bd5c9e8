/*
 * Keeps four fixed curves (averages and "All", each before and after) and binds to them a varying
 * set of further curves: one "All" pair per measurement and the linked channels' averages.
 * initialiseSeries has to run first, because it records the ids of the fixed curves in fixedIds
 * and later series name those ids as their masters. Data then reaches the pairs through
 * setPairData, and dataUpdated fits the y range to it. State changes of the fixed curves are
 * written to the configuration, and setConfig carries a saved configuration back to the curves.
 */
#include "chart/ImpulseChart.h"

#include "chart/ChartControls.h"
#include "utils/ResourceManager.h"
#include "utils/Settings.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int beforeColour = 4;
constexpr int afterColour = 18;
constexpr int allBeforeColour = 21;
constexpr int allAfterColour = 6;

constexpr unsigned avgBeforeLayer = 200, avgAfterLayer = 100, allBeforeLayer = 400, allAfterLayer = 300;

// Reads a user setting in milliseconds; fallback applies when the key is not stored. The value is
// not converted here, so the caller has to divide by 1000 for the axis.
float millisecondsSetting(const char* key, double fallback)
{
    return static_cast<float>(SettingsManager::Props::getInstance()->getUserSettings()->getDoubleValue(key, fallback));
}

} // namespace

ImpulseChart::ImpulseChart(const juce::String& name, bool isNoEq) : CartesianChart(name), noEq(isNoEq)
{
    setChartKind(impulseChartKind);
    setSnapshotImage(ResourceManager::getImageNamed("assets/img/impulse-icon.png"));
    setXTitle("Time, ms");
    setYTitle("");
}

ImpulseChart::~ImpulseChart()
{
    // Outside listeners are dropped first, so nothing emitted while the members and base classes
    // are torn down can reach them.
    viewActivated.disconnect_all_slots();
    seriesStateChanged.disconnect_all_slots();
    configChanged.disconnect_all_slots();
}

void ImpulseChart::followState(ChartSeries& s)
{
    // The lambda holds a bare this. The scoped connection kept in stateConnections cuts the link
    // when the chart goes, so a series that someone else still owns cannot call into a destroyed
    // chart.
    stateConnections.emplace_back(
        s.stateChangedSignal.connect([this](unsigned id, chart::State state) { onSeriesStateChanged(id, state); }));
}

boost::shared_ptr<ImpulseResponse> ImpulseChart::makeImpulse(const char* name, int controlId, float width, int colour)
{
    auto impulse = boost::make_shared<ImpulseResponse>(name, controlId, width);
    impulse->setColour(getColour(colour));
    return impulse;
}

void ImpulseChart::initialiseSeries()
{
    // The order matters: both create calls fill fixedIds, and showChannels hands out or binds to
    // the ids of the main "All" pair. The empty list makes the time range depend on this channel
    // alone.
    updateTimeRange({});
    createAllSeries();
    createFixedSeries();
    std::vector<unsigned> keys;
    if (measurementIds)
        keys = measurementIds();
    // Sorting decides who gets the main "All" pair, since addChannelAllPair gives it to the first
    // key it sees. On a first run with ids 7, 2, 5, measurement 2 takes the main pair, while 5 and
    // 7 get extra pairs.
    std::sort(keys.begin(), keys.end());
    showChannels(keys);
}

void ImpulseChart::updateTimeRange(const std::vector<unsigned>& channels)
{
    // Without a query the result is false, and the short-circuit in the loop then keeps the empty
    // std::function from being called, which would throw. One channel that is not a subwoofer is
    // enough to select the normal range.
    bool subwoofer = static_cast<bool>(subwooferQuery) && subwooferQuery(channelId);
    for (unsigned channel : channels)
        subwoofer = subwoofer && subwooferQuery(channel);
    applyTimeRange(subwoofer);
}

void ImpulseChart::applyTimeRange(bool subwoofer)
{
    resetSystemRange();
    // The settings are in milliseconds and the axis is in seconds: the defaults 0 and 40 become 0
    // to 0.04, and 0 to 0.1 for a subwoofer.
    const float minMs = millisecondsSetting("TimeDisplay_minX_TimeMilliseconds", 0.0);
    const float maxMs = subwoofer ? millisecondsSetting("TimeDisplay_Subwoofer_maxX_TimeMilliseconds", 100.0)
                                  : millisecondsSetting("TimeDisplay_maxX_TimeMilliseconds", 40.0);
    setXRange(minMs / 1000.0f, maxMs / 1000.0f);
}

void ImpulseChart::createFixedSeries()
{
    auto before = makeImpulse("Avg.Imp.Resp. (before)", 10, 2.0f, beforeColour);
    auto after = makeImpulse("Avg.Imp.Resp. (after)", 5, 2.0f, afterColour);
    // With noEq only the after average is locked. storeSeriesStates relies on the same split: it
    // saves the real state of the before average and a constant for the other three kinds.
    if (noEq)
        after->lock();
    fixedIds[chart::AVG_BEFORE_SERIES] = addSeries(before, channelId, avgBeforeLayer);
    fixedIds[chart::AVG_AFTER_SERIES] = addSeries(after, channelId, avgAfterLayer);
    // A master is bound to its own id, so this follows addSeries, the call that returns the id.
    // Only these fixed curves and the main "All" pair are followed for state changes; bound curves
    // are not.
    for (auto* s : {before.get(), after.get()}) {
        s->isMaster = true;
        s->bindingId = s->getId();
        followState(*s);
    }
}

void ImpulseChart::createAllSeries()
{
    auto before = makeImpulse("All (before)", 9, 1.5f, allBeforeColour);
    auto after = makeImpulse("All (after)", 4, 1.5f, allAfterColour);
    before->setDefaultState(chart::HIDDEN);
    after->setDefaultState(chart::HIDDEN);
    // Unlike the averages, both halves are locked under noEq. The locks are read at creation, so
    // they have to be set before this runs.
    if (noEq || curveLocks.all) {
        before->lock();
        after->lock();
    }
    fixedIds[chart::ALL_BEFORE_SERIES] = addSeries(before, channelId, allBeforeLayer);
    fixedIds[chart::ALL_AFTER_SERIES] = addSeries(after, channelId, allAfterLayer);
    for (auto* s : {before.get(), after.get()}) {
        s->isMaster = true;
        s->bindingId = s->getId();
        followState(*s);
    }
}

// The ids come back in the order before, after, which setPairData relies on when it indexes the
// pair with which - 1. The main pair must exist already, as its ids are the masters here.
std::vector<unsigned> ImpulseChart::addExtraPair()
{
    auto before = makeImpulse("All (before)", 8, 1.5f, allBeforeColour);
    auto after = makeImpulse("All (after)", 3, 1.5f, allAfterColour);
    before->setDefaultState(chart::HIDDEN);
    after->setDefaultState(chart::HIDDEN);
    return {addBoundSeries(before, channelId, fixedIds[chart::ALL_BEFORE_SERIES]),
        addBoundSeries(after, channelId, fixedIds[chart::ALL_AFTER_SERIES])};
}

void ImpulseChart::addChannelAllPair(unsigned key)
{
    // The main pair serves the first key, so one measurement needs no extra curves. The flag is
    // not cleared again, so a key added later gets an extra pair even after removals.
    if (!allPairUsed) {
        pairs.channelPairs[key] = {fixedIds[chart::ALL_BEFORE_SERIES], fixedIds[chart::ALL_AFTER_SERIES]};
        allPairUsed = true;
        return;
    }
    pairs.channelPairs[key] = addExtraPair();
}

void ImpulseChart::addGroupAllPair(unsigned key, unsigned channel)
{
    // Records are nested by channel first and measurement key second, the reverse of the argument
    // order. An existing entry would be overwritten and its series ids lost from the records, so
    // check hasGroupAllPair first, as setGroupChannels does.
    pairs.groupPairs[channel][key] = addExtraPair();
}

std::vector<unsigned> ImpulseChart::getChannelAllPair(unsigned key) const
{
    // A find instead of operator[] keeps a mere query from leaving an empty pair behind.
    const auto it = pairs.channelPairs.find(key);
    return it == pairs.channelPairs.end() ? std::vector<unsigned> {} : it->second;
}

void ImpulseChart::setPairData(
    const std::vector<unsigned>& pair, unsigned key, int which, halvo::IDataProvider<float>* provider)
{
    // Selector 1 maps to index 0 and 2 to index 1. Any other selector, an incomplete pair or an id
    // whose series is gone leaves everything unchanged.
    if ((which != 1 && which != 2) || pair.size() != 2)
        return;
    auto s = getSeries(pair[static_cast<std::size_t>(which - 1)]);
    if (s == nullptr)
        return;
    s->setDataProvider(provider);
    s->setCurveNumber(static_cast<int>(key) + 1);
    // Extra pairs are created hidden, so the state stored for their kind is applied once they get
    // their provider; this makes them agree with the main curve. NO_DATA leaves the current state
    // alone.
    const auto stored = storedState(which == 1 ? chart::ALL_BEFORE_SERIES : chart::ALL_AFTER_SERIES);
    if (stored != chart::NO_DATA)
        s->setState(stored, false);
}

void ImpulseChart::setChannelAllData(unsigned key, int which, halvo::IDataProvider<float>* provider)
{
    const auto it = pairs.channelPairs.find(key);
    if (it != pairs.channelPairs.end())
        setPairData(it->second, key, which, provider);
}

void ImpulseChart::setGroupAllData(unsigned key, unsigned channel, int which, halvo::IDataProvider<float>* provider)
{
    // Both levels are looked up with find, so data for an unknown channel or key is ignored and
    // creates no empty record.
    const auto channelIt = pairs.groupPairs.find(channel);
    if (channelIt == pairs.groupPairs.end())
        return;
    const auto it = channelIt->second.find(key);
    if (it != channelIt->second.end())
        setPairData(it->second, key, which, provider);
}

void ImpulseChart::showChannels(const std::vector<unsigned>& keys)
{
    // Old pairs go before new ones are made. A pair that is still recorded is reused with its
    // providers cleared, so it cannot show the previous data. For example, going from keys 0, 1 to
    // 0, 2 removes pair 1, clears pair 0 and creates a pair for 2. A key listed twice finds its
    // own pair the second time and gets no second one.
    pairs.removeChannelAllPairs(*this, pairs.shownKeys);
    for (unsigned key : keys) {
        if (!pairs.hasChannelAllPair(key)) {
            addChannelAllPair(key);
        } else {
            setChannelAllData(key, 1, nullptr);
            setChannelAllData(key, 2, nullptr);
        }
    }
    pairs.shownKeys = keys;
}

void ImpulseChart::setGroupChannels(const std::vector<unsigned>& keys, unsigned channel)
{
    // Works like showChannels, but for one linked channel: the keys remembered from the last call
    // are removed first, and the new list replaces them only at the end. An empty list therefore
    // just removes the channel's curves.
    const auto old = pairs.groupKeys.find(channel);
    if (old != pairs.groupKeys.end() && !old->second.empty())
        pairs.removeChannelFromGroups(*this, old->second, channel);
    for (unsigned key : keys) {
        if (pairs.hasGroupAllPair(key, channel)) {
            setGroupAllData(key, channel, 1, nullptr);
            setGroupAllData(key, channel, 2, nullptr);
        } else {
            addGroupAllPair(key, channel);
        }
    }
    pairs.groupKeys[channel] = keys;
}

void ImpulseChart::addChannelImpulseBefore(boost::shared_ptr<ChartSeries> s, unsigned channel)
{
    if (s == nullptr)
        return;
    s->setColour(getColour(beforeColour));
    // Id 0 means that no series was added, so nothing is recorded. An id already held for the
    // channel is overwritten, so remove the earlier series first.
    if (const unsigned id = addBoundSeries(s, channel, fixedIds[chart::AVG_BEFORE_SERIES]))
        channelImpulsesBefore[channel] = id;
}

void ImpulseChart::addChannelImpulseAfter(boost::shared_ptr<ChartSeries> s, unsigned channel)
{
    if (s == nullptr)
        return;
    s->setColour(getColour(afterColour));
    if (const unsigned id = addBoundSeries(s, channel, fixedIds[chart::AVG_AFTER_SERIES]))
        channelImpulsesAfter[channel] = id;
}

void ImpulseChart::removeChannelImpulseBefore(unsigned channel)
{
    removeSeriesOf(channelImpulsesBefore, channel);
}

void ImpulseChart::removeChannelImpulseAfter(unsigned channel)
{
    removeSeriesOf(channelImpulsesAfter, channel);
}

boost::shared_ptr<ChartSeries> ImpulseChart::getChannelImpulseBefore(unsigned channel)
{
    return getSeriesOf(channelImpulsesBefore, channel);
}

boost::shared_ptr<ChartSeries> ImpulseChart::getChannelImpulseAfter(unsigned channel)
{
    return getSeriesOf(channelImpulsesAfter, channel);
}

boost::shared_ptr<ImpulseResponse> ImpulseChart::getAvgImpulseBefore()
{
    // Casting an empty pointer gives an empty pointer, so callers must expect null while the curve
    // does not exist.
    return boost::dynamic_pointer_cast<ImpulseResponse>(fixedSeries(chart::AVG_BEFORE_SERIES));
}

boost::shared_ptr<ImpulseResponse> ImpulseChart::getAvgImpulseAfter()
{
    return boost::dynamic_pointer_cast<ImpulseResponse>(fixedSeries(chart::AVG_AFTER_SERIES));
}

boost::shared_ptr<ImpulseResponse> ImpulseChart::getAllBefore()
{
    return boost::dynamic_pointer_cast<ImpulseResponse>(fixedSeries(chart::ALL_BEFORE_SERIES));
}

boost::shared_ptr<ImpulseResponse> ImpulseChart::getAllAfter()
{
    return boost::dynamic_pointer_cast<ImpulseResponse>(fixedSeries(chart::ALL_AFTER_SERIES));
}

boost::shared_ptr<ChartSeries> ImpulseChart::fixedSeries(chart::BaseSeries kind)
{
    // The range check guards the array index and relies on the four kinds being consecutive, from
    // AVG_BEFORE_SERIES to ALL_AFTER_SERIES. Id 0 marks a curve that has not been created.
    if (kind < chart::AVG_BEFORE_SERIES || kind > chart::ALL_AFTER_SERIES || fixedIds[kind] == 0)
        return {};
    return getSeries(fixedIds[kind]);
}

void ImpulseChart::setSeriesState(chart::BaseSeries kind, chart::State state)
{
    if (kind < chart::AVG_BEFORE_SERIES || kind > chart::ALL_AFTER_SERIES)
        return;
    // Stored before the lookup, so the choice is kept even if the curve does not exist yet;
    // setPairData also reads it for pairs filled later.
    storeState(kind, state);
    if (auto s = fixedSeries(kind))
        s->setState(state, false);
}

void ImpulseChart::onSeriesStateChanged(unsigned id, chart::State state)
{
    const auto kind = kindOf(id);
    // The configuration is saved before the signal goes out, so listeners that read it find the
    // new state.
    storeSeriesStates();
    seriesStateChanged(kind, state);
}

void ImpulseChart::storeSeriesStates()
{
    if (auto s = fixedSeries(chart::AVG_BEFORE_SERIES))
        storeState(chart::AVG_BEFORE_SERIES, s->getState());
    for (auto kind : {chart::AVG_AFTER_SERIES, chart::ALL_BEFORE_SERIES, chart::ALL_AFTER_SERIES}) {
        // These are the three kinds that noEq locks. They are saved as SHOWN whatever their curves
        // report, so the locked state does not enter the configuration.
        if (noEq)
            storeState(kind, chart::SHOWN);
        else if (auto s = fixedSeries(kind))
            storeState(kind, s->getState());
    }
    notifyConfigChanged();
}

void ImpulseChart::applyChannelStates(const chart::ChartControlsConfig& states, unsigned channel)
{
    if (auto s = getChannelImpulseBefore(channel))
        s->setState(static_cast<chart::State>(states.AVG_BEFORE), false);
    if (auto s = getChannelImpulseAfter(channel))
        s->setState(static_cast<chart::State>(states.AVG_AFTER), false);
}

void ImpulseChart::setConfig(const chart::ChartControlsConfig& saved, bool propagated)
{
    // The saved configuration has to be taken over first, because the loop reads the states back
    // through storedState. The zoom history is replayed last, on curves that already have their
    // states.
    takeConfig(*this, saved, false);
    for (auto kind :
        {chart::AVG_BEFORE_SERIES, chart::AVG_AFTER_SERIES, chart::ALL_BEFORE_SERIES, chart::ALL_AFTER_SERIES})
        if (auto s = fixedSeries(kind))
            s->setState(storedState(kind), false);
    replayZoomHistory(*this, propagated);
}

void ImpulseChart::dataUpdated()
{
    const auto bounds = getDataBounds();
    // Without data the bounds are the inverted sentinels: they give no range.
    const bool anyData = bounds.minX <= bounds.maxX && std::isfinite(bounds.minY) && std::isfinite(bounds.maxY);
    // The range is symmetric, so zero stays in the middle: data from -0.5 to 0.8 gives m = 0.8 and
    // a range of -0.88 to 0.88. The negated test also catches NaN, and m = 1 avoids a range of
    // zero height, in which ImpulseResponse::draw would draw nothing.
    float m = anyData ? std::max(bounds.maxY, -bounds.minY) : 0.0f;
    if (!(m > 0.0f) || !std::isfinite(m))
        m = 1.0f;
    setYRange(-1.1f * m, 1.1f * m);
    // The data sets the x range only when none is set, so the configured time range wins. The
    // strict comparison rejects data at a single x, which would give an empty range.
    if (!isXRangeSet() && anyData && bounds.minX < bounds.maxX && std::isfinite(bounds.minX)
        && std::isfinite(bounds.maxX))
        setXRange(bounds.minX, bounds.maxX);
    storeSeriesStates();
}

void ImpulseChart::zoomTo(chart::SSystemRange range, chart::Action action, bool)
{
    zoomSignal(range, action, false);
    storeZoomStep(*this, range);
}

// Only records the step. zoomTo also emits zoomSignal, so use this one when listeners must not be
// told.
void ImpulseChart::pushZoomHistory(chart::SSystemRange range, chart::Action, bool)
{
    storeZoomStep(*this, range);
}

void ImpulseChart::viewShown(int width, int height, bool animate)
{
    CartesianChart::viewShown(width, height, animate);
    // Emitted before IMPULSE_VIEW is set below, so a listener that reads the configuration does
    // not yet see the flag this method sets.
    viewActivated(false);
    setZoomEnabled(isZoomEnabled());
    if (controls != nullptr)
        controls->setZoomHistoryAvailable(isZoomEnabled());
    config.IMPULSE_VIEW = true;
    if (auto before = getAvgImpulseBefore())
        before->repaint();
}

void ImpulseChart::viewHidden(juce::Component* shown, int a, int b, bool animate)
{
    CartesianChart::viewHidden(shown, a, b, animate);
    config.IMPULSE_VIEW = false;
}
