/*
 * Shows one channel's spectrum and impulse response charts, and also those of the channels it
 * holds as a group. The charts are built on the first resize. updateChartData then hands them the
 * curves and derives the data state, from which acceptState decides the curves that are visible.
 * Adding or removing a held channel creates or drops its series in this channel's charts and
 * carries the target across. Zoom steps and curve toggles are repeated in the container's other
 * channels.
 */
#include "view/pages/Channel.h"

#include "chart/FrequencyResponse.h"
#include "chart/ImpulseResponse.h"
#include "chart/PassiveTargetCurve.h"
#include "chart/TargetCurve.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"

#include "view/pages/ChannelsContainer.h"
#include <boost/make_shared.hpp>

namespace {

bool feature(const char* key)
{
    return static_cast<bool>(FeatureHolder::getFeature(key, false));
}

} // namespace

// Raises the data flag when the new provider has points. A null or empty provider leaves the flag
// as it was, whereas hasPoints asks the current provider each time.
void DataProviderHolder::setProvider(Provider which, std::shared_ptr<halvo::IDataProvider<float>> provider)
{
    providers[which] = std::move(provider);
    if (providers[which] != nullptr && providers[which]->getNumPoints() > 0)
        hasDataFlags[which] = true;
}

bool DataProviderHolder::hasPoints(Provider which) const
{
    return providers[which] != nullptr && providers[which]->getNumPoints() > 0;
}

// Only the button exists after construction; the charts wait for the first resized(), so code that
// runs earlier must expect null charts.
Channel::Channel(const juce::String& name, std::uint32_t channelIndex, bool isNoEq)
    : noEq(isNoEq), button(std::make_shared<ChannelButton>(name, isNoEq))
{
    channelName = name;
    channelId = channelIndex;
    button->clickedConnection = button->clicked.connect([this](ChannelButton* b) { channelClicked(b); });
    button->pressedConnection = button->pressed.connect([this](ChannelButton* b) { channelPressed(b); });
    // The index is asked for when the request arrives, not captured here, and a channel without a
    // container ignores the request.
    button->detachConnection = button->detachRequested.connect([this] {
        if (container != nullptr) {
            container->detachChannelByIndex(getIndex());
            container->rebuildButtons();
        }
    });
}

Channel::~Channel()
{
    // The button is shared and may outlive the channel. Its handlers capture this, so they are
    // disconnected before anything else is torn down.
    button->detach();
    button->clickedConnection.disconnect();
    button->pressedConnection.disconnect();
    button->detachConnection.disconnect();
    container = nullptr;
    chartConnections.clear();
    if (frequencyChart != nullptr)
        removeChildComponent(frequencyChart.get());
    impulseChart.reset();
    frequencyChart.reset();
}

void Channel::resized()
{
    // The charts take their bounds from the channel while they are built, so creation waits until
    // a size is being set.
    if (!chartsMade)
        createCharts();
    layoutCharts();
}

void Channel::createCharts()
{
    // Set before any chart exists, so that a resized() arriving during the setup below only lays
    // out and does not build a second pair.
    chartsMade = true;
    const int m = chartMargin;
    // The charts' tooltips name the channel of the curve under the pointer.
    ChartBase::setChannelNameSource(
        [](unsigned channel) { return DataProxy::getInstance()->getChannelName(static_cast<std::uint32_t>(channel)); });
    frequencyChart = std::make_unique<FilterEditor>("Spectrum", noEq);
    impulseChart = std::make_unique<ImpulseChart>("Impulse Response", noEq);
    chart::CurveLocks locks;
    // This feature is a permission, so reading false locks the filter curve; allCurvesOff works
    // the other way round and locks when it is true.
    locks.filter = !feature(halvo::features::filterCurveAllowed);
    locks.all = feature(halvo::features::allCurvesOff);
    frequencyChart->setCurveLocks(locks);
    impulseChart->setCurveLocks(locks);
    for (CartesianChart* chartView :
        {static_cast<CartesianChart*>(frequencyChart.get()), static_cast<CartesianChart*>(impulseChart.get())}) {
        // Captured by value for each chart, so a zoom in the spectrum reaches only spectrum charts
        // and one in the impulse response only impulse charts.
        const bool frequency = chartView == frequencyChart.get();
        chartConnections.emplace_back(
            chartView->zoomSignal.connect([this, frequency](chart::SSystemRange range, chart::Action action, bool) {
                syncZoom(range, action, frequency);
            }));
    }
    chartConnections.emplace_back(
        frequencyChart->viewActivated.connect([this](bool value) { chartToggled(getIndex(), value); }));
    chartConnections.emplace_back(frequencyChart->seriesStateChanged.connect(
        [this](chart::BaseSeries kind, chart::State state) { syncSeriesState(kind, state); }));
    chartConnections.emplace_back(
        impulseChart->viewActivated.connect([this](bool value) { chartToggled(getIndex(), value); }));
    chartConnections.emplace_back(impulseChart->seriesStateChanged.connect(
        [this](chart::BaseSeries kind, chart::State state) { syncSeriesState(kind, state); }));

    frequencyChart->setChannelId(getIndex());
    frequencyChart->setBounds(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
    frequencyChart->initialiseSeries();
    // Edited targets reach the document through the data proxy.
    if (auto targetSeries = frequencyChart->getTargetSeries())
        targetSeries->setTargetSink([](unsigned channel, halvotoolbox::targetParamS& t) {
            DataProxy::getInstance()->applyTargetForCurve(channel, t);
        });

    impulseChart->setChannelId(getIndex());
    impulseChart->setSubwooferQuery([](unsigned channel) {
        // Without an open document no channel counts as a subwoofer.
        const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
        return document != nullptr && document->isSubwoofer(channel);
    });
    impulseChart->setMeasurementIdsSource([] { return measurementIds(); });
    // The impulse chart is a view inside the frequency chart, so it starts at that chart's origin
    // with the same size. With a margin of 10 in an 800 x 600 channel, the outer chart is at (10,
    // 10) and both measure 780 x 580.
    impulseChart->setBounds(0, 0, getWidth() - 2 * m, getHeight() - 2 * m);
    impulseChart->initialiseSeries();

    // Only the frequency chart becomes a child of the channel; the impulse chart is reached
    // through it.
    frequencyChart->addView(impulseChart.get(), true);
    addAndMakeVisible(frequencyChart.get(), -1);

    // The guided and the simplified filter design show the charts only: no zoom, no toggles,
    // no edits. Locked targets leave the rest of the chart to the mouse.
    using namespace halvo::features;
    const bool chartsShownOnly = feature(guidedMode) || feature(simplifiedFilterDesign);
    if (chartsShownOnly) {
        frequencyChart->setInterceptsMouseClicks(false, false);
        impulseChart->setInterceptsMouseClicks(false, false);
    }
    if (auto target = frequencyChart->getTargetSeries();
        target != nullptr && (chartsShownOnly || feature(targetsLocked)))
        target->setEditable(false);

    // Connected last, so config changes caused by the setup above do not reach
    // controlsConfigChanged.
    chartConnections.emplace_back(frequencyChart->configChanged.connect(
        [this](chart::ChartControlsConfig config) { controlsConfigChanged(config, true); }));
    chartConnections.emplace_back(impulseChart->configChanged.connect(
        [this](chart::ChartControlsConfig config) { controlsConfigChanged(config, false); }));
}

// Clearing chartsMade lets the next resized() build a fresh pair. Curves have to be supplied again
// through updateChartData.
void Channel::destroyCharts()
{
    chartConnections.clear();
    if (frequencyChart != nullptr)
        removeChildComponent(frequencyChart.get());
    frequencyChart.reset();
    impulseChart.reset();
    chartsMade = false;
}

void Channel::layoutFrequencyChart()
{
    const int m = chartMargin;
    if (frequencyChart != nullptr)
        frequencyChart->setBounds(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
}

void Channel::layoutImpulseChart()
{
    const int m = chartMargin;
    if (impulseChart != nullptr)
        impulseChart->setBounds(0, 0, getWidth() - 2 * m, getHeight() - 2 * m);
}

void Channel::layoutCharts()
{
    layoutFrequencyChart();
    layoutImpulseChart();
}

// Catches up on the layout that applyControlsConfig put off because the view was switched while
// the chart had no size. Without a pending layout it does nothing.
void Channel::applyPendingLayout()
{
    if (!pendingLayout)
        return;
    layoutCharts();
    pendingLayout = false;
}

std::vector<unsigned> Channel::measurementIds()
{
    std::vector<unsigned> ids;
    for (const auto& [id, curves] : DataProxy::getInstance()->getMeasurementCurves())
        ids.push_back(id);
    return ids;
}

halvo::IDataProvider<float>* Channel::curveOf(Curves& curves, std::uint32_t id)
{
    auto* curve = curves[id]; // an absent id counts as a curve without points
    return curve != nullptr && curve->getNumPoints() > 0 ? curve : nullptr;
}

// Takes the data away from the average, filter and target series of this channel, and from the
// spectrum, filter and impulse series of the held ones. The series themselves stay in the charts,
// so updateChartData can fill them again.
void Channel::clearChartData()
{
    if (frequencyChart != nullptr) {
        // The getters return different series types; the casts bring them to the common base so
        // that one loop can handle them.
        for (auto series : {boost::static_pointer_cast<ChartSeries>(frequencyChart->getAvgSpectrumBefore()),
                 boost::static_pointer_cast<ChartSeries>(frequencyChart->getAvgSpectrumAfter()),
                 boost::static_pointer_cast<ChartSeries>(frequencyChart->getFilterSeries()),
                 boost::static_pointer_cast<ChartSeries>(frequencyChart->getTargetSeries())})
            if (series != nullptr)
                series->setDataProvider(nullptr);
    }
    if (impulseChart != nullptr) {
        for (auto series : {impulseChart->getAvgImpulseBefore(), impulseChart->getAvgImpulseAfter()})
            if (series != nullptr)
                series->setDataProvider(nullptr);
    }
    for (const auto index : getHeldChannelIndices()) {
        if (frequencyChart != nullptr)
            for (auto series : {frequencyChart->getChannelSpectrumBefore(index),
                     frequencyChart->getChannelFilter(index), frequencyChart->getChannelSpectrumAfter(index)})
                if (series != nullptr)
                    series->setDataProvider(nullptr);
        if (impulseChart != nullptr)
            for (auto series :
                {impulseChart->getChannelImpulseBefore(index), impulseChart->getChannelImpulseAfter(index)})
                if (series != nullptr)
                    series->setDataProvider(nullptr);
    }
}

// Makes both charts show the same set of measurements, first for this channel and then for each
// held channel's group.
void Channel::showMeasurementCurves()
{
    if (frequencyChart == nullptr || impulseChart == nullptr)
        return;
    const auto ids = measurementIds();
    frequencyChart->showChannels(ids);
    impulseChart->showChannels(ids);
    for (const auto index : getHeldChannelIndices()) {
        frequencyChart->setGroupChannels(ids, index);
        impulseChart->setGroupChannels(ids, index);
    }
}

void Channel::refreshDataState()
{
    // The average spectrum decides first: without its points the state is noData even if
    // validation data exists. With it, points in qvSpectrum separate measuredAndValidated from
    // measuredOnly.
    setState(!hasPoints(avgSpectrum) ? noData : hasPoints(qvSpectrum) ? measuredAndValidated : measuredOnly);
}

// Overrides the settings that the present data cannot support. With no measurement the "before"
// curves lose their data mark; with a measurement but no validation the "before" average is forced
// on and the later curves are marked NO_DATA. With both present the config passes unchanged.
void Channel::adjustControlsConfig(chart::ChartControlsConfig& config) const
{
    if (!hasPoints(avgSpectrum)) {
        config.AVG_BEFORE = chart::NO_DATA;
        config.ALL_BEFORE = chart::NO_DATA;
    } else if (!hasPoints(qvSpectrum)) {
        config.AVG_BEFORE = chart::SHOWN;
        config.AVG_AFTER = chart::NO_DATA;
        config.ALL_AFTER = chart::NO_DATA;
        config.FILTER = chart::NO_DATA;
    }
}

void Channel::applyControlsConfigs(
    const chart::ChartControlsConfig& frequency, const chart::ChartControlsConfig& impulse)
{
    applyControlsConfig(frequency, true);
    applyControlsConfig(impulse, false);
}

void Channel::applyControlsConfig(const chart::ChartControlsConfig& config, bool frequency)
{
    // True when another channel is the active one; a channel without a container is treated the
    // same way.
    const bool other = container == nullptr || container->getActiveChannel().get() != this;
    ChartConfigHolder* holder = frequency ? static_cast<ChartConfigHolder*>(frequencyChart.get())
                                          : static_cast<ChartConfigHolder*>(impulseChart.get());
    if (holder == nullptr)
        return;
    holder->setConfig(config, other);
    for (const auto index : getHeldChannelIndices())
        holder->applyChannelStates(config, index);
    // Works in one direction only: a config without IMPULSE_VIEW does not switch the view back
    // here, and the impulse chart's own config never switches it.
    if (frequency && config.IMPULSE_VIEW && frequencyChart->isChildMode()) {
        frequencyChart->toggleView(nullptr);
        // Switched before the chart has a size, so the layout is left to applyPendingLayout.
        if (frequencyChart->getWidth() <= 0 || frequencyChart->getHeight() <= 0)
            pendingLayout = true;
    }
}

void Channel::heldChannelsChanged()
{
    button->setInGroup(getNumHeldChannels() != 0);
    button->repaint();
}

// Gives the new member its own set of series in this channel's charts, filed under the member's
// index. Both channels are marked as updating throughout, which keeps acceptState from hiding
// curves while the group changes.
void Channel::heldChannelAdded(std::shared_ptr<Channel> member)
{
    updating = true;
    member->updating = true;
    // These stay at (0, 0) and layer 0 if the member has no frequency chart or target series to
    // read from.
    juce::Point<float> low, high;
    unsigned layer = 0;
    if (auto* memberChart = member->getFrequencyChart())
        if (auto own = memberChart->getTargetSeries()) {
            low = own->getLowEndPoint();
            high = own->getHighEndPoint();
            layer = own->getLayer();
        }
    const auto index = member->getIndex();
    if (frequencyChart != nullptr && impulseChart != nullptr) {
        frequencyChart->addChannelSpectrumBefore(
            boost::make_shared<FrequencyResponse>("Avg. Spectrum (before)", 10, 2.0f), index);
        frequencyChart->addChannelSpectrumAfter(
            boost::make_shared<FrequencyResponse>("Avg. Spectrum (after)", 5, 2.0f), index);
        frequencyChart->addChannelFilter(boost::make_shared<FrequencyResponse>("Filter", 4, 1.5f), index);
        // Stands in for the member's own target inside this chart, on the same layer; its edits go
        // to the data proxy under the channel number that the curve passes.
        auto passive = boost::make_shared<PassiveTargetCurve>("Target", 4);
        passive->setLayer(layer);
        passive->setTargetSink(
            [](unsigned channel, halvotoolbox::targetParamS& t) { DataProxy::getInstance()->applyTarget(channel, t); });
        frequencyChart->addChannelTarget(passive, index);
        impulseChart->addChannelImpulseBefore(
            boost::make_shared<ImpulseResponse>("Avg. Imp. Response (before)", 10, 1.5f), index);
        impulseChart->addChannelImpulseAfter(
            boost::make_shared<ImpulseResponse>("Avg. Imp. Response (after)", 5, 1.5f), index);
        // The handle positions are carried over from the member's chart, so its target keeps its
        // end points on joining.
        if (auto target = frequencyChart->getChannelTarget(index)) {
            target->setLowEndPoint(low);
            target->setHighEndPoint(high);
        }
    }
    button->addHeldChannel(member);
    // With no measurement curves yet there is nothing to hand out. The refresh runs before the
    // updating flags are cleared, so the rules for a changing group still apply to it.
    if (!spectraBefore.empty())
        updateChartData();
    updating = false;
    member->updating = false;
}

// Undoes heldChannelAdded and makes the member usable by itself again: its series leave this
// channel's charts, and it takes over the handles, target, view settings and bounds it had as part
// of the group.
void Channel::heldChannelRemoved(std::shared_ptr<Channel> member)
{
    updating = true;
    member->updating = true;
    const auto index = member->getIndex();
    juce::Point<float> low, high;
    bool hadPassive = false;
    // Must be read before the removals below take the passive curve out of the chart.
    if (frequencyChart != nullptr)
        if (auto passive = frequencyChart->getChannelTarget(index)) {
            low = passive->getLowEndPoint();
            high = passive->getHighEndPoint();
            hadPassive = true;
        }
    if (frequencyChart != nullptr && impulseChart != nullptr) {
        const auto ids = measurementIds();
        frequencyChart->removeChannelTarget(index);
        frequencyChart->removeChannelSpectrumBefore(index);
        frequencyChart->removeChannelFilter(index);
        frequencyChart->removeChannelSpectrumAfter(index);
        impulseChart->removeChannelImpulseBefore(index);
        impulseChart->removeChannelImpulseAfter(index);
        frequencyChart->removeChannelFromGroups(ids, index);
        impulseChart->removeChannelFromGroups(ids, index);
        frequencyChart->forgetChannel(index);
        impulseChart->forgetChannel(index);
    }
    button->removeHeldChannel(member);
    // Without a passive curve low and high are still (0, 0), and copying them would move the
    // member's own handles there.
    if (hadPassive)
        if (auto* memberChart = member->getFrequencyChart())
            if (auto own = memberChart->getTargetSeries()) {
                own->setLowEndPoint(low);
                own->setHighEndPoint(high);
            }
    auto& proxy = *DataProxy::getInstance();
    // The member leaves with the group's target: the leader's values are stored under the member's
    // index first, and the member is then given that stored entry rather than the leader's.
    if (auto* leaderTarget = proxy.getTarget(getIndex()))
        proxy.storeTarget(index, *leaderTarget);
    member->setTargetParameters(proxy.getTarget(index));
    if (frequencyChart != nullptr && impulseChart != nullptr)
        member->applyControlsConfigs(frequencyChart->getConfig(), impulseChart->getConfig());
    if (!spectraBefore.empty()) {
        // The member is refreshed first, because its target is rebuilt from the average spectrum
        // that updateChartData has just supplied. The handles follow the rebuilt target, and this
        // channel is refreshed last, without the member.
        member->updateChartData();
        if (auto* memberChart = member->getFrequencyChart())
            if (auto own = memberChart->getTargetSeries()) {
                own->rebuildTargetData(memberChart->getAvgSpectrumBefore().get());
                own->updateHandles();
            }
        updateChartData();
    }
    member->setBounds(getBounds());
    // setBounds calls resized() only when the size changes, so the explicit call ensures that the
    // charts are created and laid out even if the size is already equal.
    member->resized();
    updating = false;
    member->updating = false;
}

// Refills both charts from scratch. The series are cleared and the measurements set up before any
// data is assigned, held channels come before this channel's own measurement curves, and the data
// state is settled before the charts are told of new data. It does nothing until the charts exist.
void Channel::updateChartData()
{
    if (frequencyChart == nullptr || impulseChart == nullptr)
        return;
    const auto ids = measurementIds();
    frequencyChart->clearAllSeries();
    showMeasurementCurves();
    if (auto targetSeries = frequencyChart->getTargetSeries())
        targetSeries->setParameters(target, false);
    frequencyChart->getAvgSpectrumBefore()->setDataProvider(shown(avgSpectrum));
    frequencyChart->getAvgSpectrumAfter()->setDataProvider(shown(qvSpectrum));
    frequencyChart->getFilterSeries()->setDataProvider(shown(filterSpectrum));
    impulseChart->getAvgImpulseBefore()->setDataProvider(shown(avgImpResp));
    impulseChart->getAvgImpulseAfter()->setDataProvider(shown(qvImpResp));

    for (std::uint32_t i = 0; i < getNumHeldChannels(); ++i) {
        const auto member = getHeldChannel(i);
        const auto h = member->getIndex();
        // Held channels get this channel's target parameters, since a group shares one target,
        // while the curves below come from the member itself.
        if (auto passive = frequencyChart->getChannelTarget(h))
            passive->setParameters(target, false);
        if (auto s = frequencyChart->getChannelSpectrumBefore(h))
            s->setDataProvider(member->shown(avgSpectrum));
        if (auto s = frequencyChart->getChannelSpectrumAfter(h))
            s->setDataProvider(member->shown(qvSpectrum));
        if (auto s = frequencyChart->getChannelFilter(h))
            s->setDataProvider(member->shown(filterSpectrum));
        if (auto s = impulseChart->getChannelImpulseBefore(h))
            s->setDataProvider(member->shown(avgImpResp));
        if (auto s = impulseChart->getChannelImpulseAfter(h))
            s->setDataProvider(member->shown(qvImpResp));
        // The number passed to the charts tells the sets apart: 1 for curves before, 2 for curves
        // after. curveOf gives null for a missing or empty curve, so a measurement lacking one is
        // simply skipped.
        for (const auto id : ids) {
            if (auto* p = curveOf(member->spectraBefore, id))
                frequencyChart->setGroupAllData(id, h, 1, p);
            if (auto* p = curveOf(member->spectraAfter, id))
                frequencyChart->setGroupAllData(id, h, 2, p);
            if (auto* p = curveOf(member->impulsesBefore, id))
                impulseChart->setGroupAllData(id, h, 1, p);
            if (auto* p = curveOf(member->impulsesAfter, id))
                impulseChart->setGroupAllData(id, h, 2, p);
        }
        // Reported only when the member has both spectrum and impulse response and this channel
        // has a width to draw them in.
        if (member->hasData(avgSpectrum) && member->hasData(avgImpResp) && getWidth() > 0)
            channelCurvesShown(h);
    }
    for (const auto id : ids) {
        if (auto* p = curveOf(spectraBefore, id))
            frequencyChart->setChannelAllData(id, 1, p);
        if (auto* p = curveOf(spectraAfter, id))
            frequencyChart->setChannelAllData(id, 2, p);
        if (auto* p = curveOf(impulsesBefore, id))
            impulseChart->setChannelAllData(id, 1, p);
        if (auto* p = curveOf(impulsesAfter, id))
            impulseChart->setChannelAllData(id, 2, p);
    }
    refreshDataState();
    // Both kinds of data are required, so a channel with only a spectrum has its series filled but
    // sends no update to the charts.
    if (hasData(avgSpectrum) && hasData(avgImpResp)) {
        impulseChart->dataUpdated();
        frequencyChart->dataUpdated();
        if (getWidth() > 0)
            channelCurvesShown(getIndex());
    }
}

// Translates the data state into a visibility for each curve. It refuses no state: the result is
// true even without charts, where there is nothing to set.
bool Channel::acceptState(const std::int32_t& newState)
{
    if (frequencyChart == nullptr || impulseChart == nullptr)
        return true;
    auto avgB = frequencyChart->getAvgSpectrumBefore();
    auto avgA = frequencyChart->getAvgSpectrumAfter();
    auto filt = frequencyChart->getFilterSeries();
    auto tgt = frequencyChart->getTargetSeries();
    auto allB = frequencyChart->getAllBefore();
    auto allA = frequencyChart->getAllAfter();
    auto iAvgB = impulseChart->getAvgImpulseBefore();
    auto iAvgA = impulseChart->getAvgImpulseAfter();
    auto iAllB = impulseChart->getAllBefore();
    auto iAllA = impulseChart->getAllAfter();
    const bool busy = updating;
    auto set = [](auto& series, chart::State v, bool notify = true) {
        if (series != nullptr)
            series->setState(v, notify);
    };
    // A missing series counts as HIDDEN, so the helpers below pass over it.
    auto stateOf = [](auto& series) { return series != nullptr ? series->getState() : chart::HIDDEN; };
    // Rules of one state run top to bottom; 0 means the user switched the curve off.
    auto showUnlessOff = [&](auto& series) {
        // NO_DATA also becomes SHOWN here, which is how the "before" average appears after a first
        // measurement.
        if (stateOf(series) != chart::HIDDEN)
            set(series, chart::SHOWN);
    };
    auto hideUnlessOff = [&](auto& series) {
        // While a group is changing nothing is hidden, so the curves on display survive a member
        // joining or leaving.
        if (stateOf(series) != chart::HIDDEN && !busy)
            set(series, chart::HIDDEN);
    };
    // Stricter than showUnlessOff: a curve marked NO_DATA is not switched on either.
    auto available = [&](auto& series) {
        const auto s = stateOf(series);
        return s != chart::HIDDEN && s != chart::NO_DATA;
    };
    switch (newState) {
    // Overwrites HIDDEN as well, so curves the user had switched off can be shown again once data
    // arrives.
    case noData:
        set(avgB, chart::NO_DATA);
        set(avgA, chart::NO_DATA);
        set(filt, chart::NO_DATA);
        set(tgt, chart::NO_DATA);
        set(allB, chart::NO_DATA);
        set(allA, chart::NO_DATA);
        set(iAvgB, chart::NO_DATA);
        set(iAvgA, chart::NO_DATA);
        set(iAllB, chart::NO_DATA);
        set(iAllA, chart::NO_DATA);
        break;
    // The later curves have no data yet, so the "before" averages and the target are put in front,
    // and the single measurements are hidden to keep the view readable.
    case measuredOnly:
        set(avgA, chart::NO_DATA);
        set(filt, chart::NO_DATA);
        set(allA, chart::NO_DATA);
        showUnlessOff(avgB);
        showUnlessOff(tgt);
        hideUnlessOff(allB);
        set(iAvgA, chart::NO_DATA, false);
        set(iAllA, chart::NO_DATA, false);
        showUnlessOff(iAvgB);
        hideUnlessOff(iAllB);
        break;
    // The view moves from before to after: an average "before" at SHOWN goes to HIDDEN, while an
    // available average "after" is shown. Single measurements of both sets are hidden.
    case measuredAndValidated:
        hideUnlessOff(avgB);
        showUnlessOff(tgt);
        if (available(avgA))
            set(avgA, chart::SHOWN);
        if (available(filt))
            set(filt, chart::SHOWN);
        hideUnlessOff(allB);
        if (available(allA) && !busy)
            set(allA, chart::HIDDEN);
        hideUnlessOff(iAvgB);
        if (available(iAvgA))
            set(iAvgA, chart::SHOWN);
        hideUnlessOff(iAllB);
        if (available(iAllA) && !busy)
            set(iAllA, chart::HIDDEN);
        break;
    default:
        break;
    }
    return true;
}

// Repeats a curve toggle in both charts of the other channels in every group, so that switching
// channels keeps the same curves visible.
void Channel::syncSeriesState(chart::BaseSeries kind, chart::State state)
{
    if (container == nullptr)
        return;
    for (std::uint32_t g = 0; g < container->getNumGroups(); ++g)
        for (const auto& channel : container->getGroup(g)) {
            auto* f = channel->getFrequencyChart();
            auto* t = channel->getImpulseChart();
            // In the channel that sent the toggle only one chart is set: the impulse chart in
            // child mode, otherwise the frequency chart.
            if (channel.get() == this) {
                if (f != nullptr && f->isChildMode())
                    t->setSeriesState(kind, state);
                else if (f != nullptr)
                    f->setSeriesState(kind, state);
                continue;
            }
            if (f != nullptr)
                f->setSeriesState(kind, state);
            if (t != nullptr)
                t->setSeriesState(kind, state);
        }
}

// Repeats a zoom step in the same kind of chart of the other channels, so their axes stay
// comparable.
void Channel::syncZoom(chart::SSystemRange range, chart::Action action, bool frequency)
{
    if (container == nullptr)
        return;
    for (std::uint32_t g = 0; g < container->getNumGroups(); ++g)
        for (const auto& channel : container->getGroup(g)) {
            // This channel has already zoomed, and a held channel's curves are drawn in the charts
            // of the channel that holds it.
            if (channel.get() == this || channel->isHeld())
                continue;
            CartesianChart* chartView = frequency ? static_cast<CartesianChart*>(channel->getFrequencyChart())
                                                  : static_cast<CartesianChart*>(channel->getImpulseChart());
            if (chartView == nullptr)
                continue;
            // The repeated step is marked as propagated, so it is not announced again.
            if (action == chart::ZOOM_IN)
                chartView->zoomTo(range, true);
            else if (action == chart::ZOOM_BACK)
                chartView->zoomBack(true);
            else
                continue;
            // Reached only after a zoom in or back; other actions have already moved on to the
            // next channel.
            chartView->repaint();
        }
}
