/*
 * Builds the frequency chart's six fixed curves, attaches the linked channels' curves to them, and
 * keeps curve states and zoom steps in the saved configuration. Fixed curves are masters found
 * through fixedIds; a channel's curve is bound to the master of its kind and found through one map
 * per kind. A toggle change arrives at onSeriesStateChanged, which stores the states, reports the
 * configuration and then signals the owner. initialiseSeries has to run before channel curves,
 * providers or a saved configuration are given, because the methods skip a fixed curve that does
 * not exist yet.
 */
#include "chart/FilterEditor.h"

#include "chart/ChartControls.h"
#include "utils/ResourceManager.h"
#include "utils/Settings.h"

#include <boost/make_shared.hpp>

namespace {

// Palette places of the curve kinds.
constexpr int beforeColour = 4;
constexpr int afterColour = 18;
constexpr int filterColour = 20;
constexpr int targetColour = 19;
constexpr int allBeforeColour = 21;
constexpr int allAfterColour = 6;

constexpr unsigned avgBeforeLayer = 400, avgAfterLayer = 300, filterLayer = 200, targetLayer = 100;
constexpr unsigned allBeforeLayer = 600, allAfterLayer = 500;

// Call this after addSeries: the binding id is copied from the series' own id at that moment, and
// channel curves are later bound to the same id.
void makeMaster(ChartSeries& series)
{
    series.isMaster = true;
    series.bindingId = series.getId();
}

float setting(const char* key, double fallback)
{
    return static_cast<float>(SettingsManager::Props::getInstance()->getUserSettings()->getDoubleValue(key, fallback));
}

} // namespace

// No curve is created here, because the channel index and the curve locks are set on the finished
// object and are read only when the series are created.
FilterEditor::FilterEditor(const juce::String& name, bool isNoEq) : CartesianChart(name), noEq(isNoEq)
{
    setChartKind(filterEditorKind);
    addView(this, false);
    setSnapshotImage(ResourceManager::getImageNamed("assets/img/spectrum-icon.png"));
    setXTitle("Frequency, Hz");
    setYTitle("Normalized level, dB");
    setLogarithmicX();
}

// Listeners are cut off before members and bases are torn down, so a late emission of these
// signals reaches no owner. The scoped connections to the series end afterwards, with the members.
FilterEditor::~FilterEditor()
{
    viewActivated.disconnect_all_slots();
    seriesStateChanged.disconnect_all_slots();
    configChanged.disconnect_all_slots();
}

boost::shared_ptr<FrequencyResponse> FilterEditor::makeResponse(
    const char* name, int controlId, float width, int colour)
{
    auto response = boost::make_shared<FrequencyResponse>(name, controlId, width);
    response->setColour(getColour(colour));
    followState(*response);
    return response;
}

// The slot captures this as a plain pointer, so the connection must not outlive the chart; holding
// it as a scoped connection in stateConnections ensures that.
void FilterEditor::followState(ChartSeries& s)
{
    stateConnections.emplace_back(
        s.stateChangedSignal.connect([this](unsigned id, chart::State state) { onSeriesStateChanged(id, state); }));
}

void FilterEditor::createFixedSeries()
{
    auto before = makeResponse("Avg. Spectrum (before)", 10, 2.0f, beforeColour);
    auto after = makeResponse("Avg. Spectrum (after)", 5, 2.0f, afterColour);
    auto filter = makeResponse("Filter", 4, 1.5f, filterColour);
    filter->setDefaultState(chart::HIDDEN);
    if (curveLocks.filter)
        filter->lock();
    auto target = boost::make_shared<TargetCurve>("Target", 9);
    followState(*target);
    target->setColour(getColour(targetColour));
    // A no-EQ strip keeps only the average spectrum before usable among these four curves; the
    // lock is set before the series are added.
    if (noEq) {
        target->lock();
        after->lock();
        filter->lock();
    }
    fixedIds[chart::AVG_BEFORE_SERIES] = addSeries(before, channelId, avgBeforeLayer);
    fixedIds[chart::AVG_AFTER_SERIES] = addSeries(after, channelId, avgAfterLayer);
    fixedIds[chart::FILTER_SERIES] = addSeries(filter, channelId, filterLayer);
    for (auto* s : {before.get(), after.get(), filter.get()})
        makeMaster(*s);
    setLogarithmicX();
    fixedIds[chart::TARGET_SERIES] = addSeries(target, channelId, targetLayer);
    makeMaster(*target);
    // The target refers to the average spectrum before by id, so that spectrum must already have
    // been added.
    target->setLinkedSeriesId(fixedIds[chart::AVG_BEFORE_SERIES]);
}

void FilterEditor::createAllSeries()
{
    auto before = makeResponse("All (before)", 8, 1.5f, allBeforeColour);
    before->setDefaultState(chart::HIDDEN);
    auto after = makeResponse("All (after)", 3, 1.5f, allAfterColour);
    after->setDefaultState(chart::HIDDEN);
    // Either condition is enough: a no-EQ strip locks both curves even when curveLocks.all is
    // false.
    if (noEq || curveLocks.all) {
        before->lock();
        after->lock();
    }
    fixedIds[chart::ALL_BEFORE_SERIES] = addSeries(before, channelId, allBeforeLayer);
    fixedIds[chart::ALL_AFTER_SERIES] = addSeries(after, channelId, allAfterLayer);
    makeMaster(*before);
    makeMaster(*after);
}

// The four range values go in as minimum x, minimum y, maximum x, maximum y. With nothing stored,
// the view spans 10 to 22050 Hz and -35 to 20 dB.
void FilterEditor::initialiseSeries()
{
    createFixedSeries();
    createAllSeries();
    // The keys are the stored ones, trailing blanks included.
    setSystemRange({setting("SpectrumDisplay_minX_FreqHz", 10.0), setting("SpectrumDisplay_minY_dB ", -35.0),
        setting("SpectrumDisplay_maxX_FreqHz ", 22050.0), setting("SpectrumDisplay_maxY_dB", 20.0)});
}

// Common path for the four kinds of channel curve. Nothing is recorded if the series or its master
// is missing. The map holds one id per channel, so look-ups and removals reach the curve added
// last for that channel.
void FilterEditor::addChannelSeries(std::map<unsigned, unsigned>& entries, boost::shared_ptr<ChartSeries> s,
    unsigned channel, unsigned masterId, int colour)
{
    auto master = getSeries(masterId);
    if (s == nullptr || master == nullptr)
        return;
    s->setColour(getColour(colour));
    entries[channel] = addBoundSeries(s, channel, masterId);
    // Presentation is only ever switched on here, to match a master already in it; a series that
    // arrives with it on keeps it.
    if (master->getPresentation())
        s->setPresentation(true);
}

void FilterEditor::addChannelSpectrumBefore(boost::shared_ptr<ChartSeries> s, unsigned channel)
{
    addChannelSeries(channelSpectraBefore, s, channel, fixedIds[chart::AVG_BEFORE_SERIES], beforeColour);
}

void FilterEditor::addChannelFilter(boost::shared_ptr<ChartSeries> s, unsigned channel)
{
    // Channel filters follow the same two conditions as the fixed Filter curve, so they cannot
    // appear while their master is locked.
    if (s != nullptr && (curveLocks.filter || noEq))
        s->lock();
    addChannelSeries(channelFilters, s, channel, fixedIds[chart::FILTER_SERIES], filterColour);
}

void FilterEditor::addChannelSpectrumAfter(boost::shared_ptr<ChartSeries> s, unsigned channel)
{
    addChannelSeries(channelSpectraAfter, s, channel, fixedIds[chart::AVG_AFTER_SERIES], afterColour);
}

void FilterEditor::addChannelTarget(boost::shared_ptr<PassiveTargetCurve> s, unsigned channel)
{
    // The link goes to this channel's own spectrum, not to the fixed average, so its id must be in
    // the map already. Without it the target is not added at all.
    const auto before = channelSpectraBefore.find(channel);
    if (s == nullptr || before == channelSpectraBefore.end())
        return;
    s->setLinkedSeriesId(before->second);
    addChannelSeries(channelTargets, s, channel, fixedIds[chart::TARGET_SERIES], targetColour);
}

void FilterEditor::removeChannelSpectrumBefore(unsigned channel)
{
    removeSeriesOf(channelSpectraBefore, channel);
}

void FilterEditor::removeChannelFilter(unsigned channel)
{
    removeSeriesOf(channelFilters, channel);
}

void FilterEditor::removeChannelSpectrumAfter(unsigned channel)
{
    removeSeriesOf(channelSpectraAfter, channel);
}

// Unlike the other removals, this one cuts linkConnection before the series leaves the chart, so a
// target still held elsewhere gets no more calls through it. The map entry goes even if the series
// can no longer be found.
void FilterEditor::removeChannelTarget(unsigned channel)
{
    const auto it = channelTargets.find(channel);
    if (it == channelTargets.end())
        return;
    if (auto target = getSeries(it->second)) {
        target->linkConnection.disconnect();
        removeSeries(target);
    }
    channelTargets.erase(it);
}

boost::shared_ptr<ChartSeries> FilterEditor::getChannelSpectrumBefore(unsigned channel)
{
    return getSeriesOf(channelSpectraBefore, channel);
}

boost::shared_ptr<ChartSeries> FilterEditor::getChannelFilter(unsigned channel)
{
    return getSeriesOf(channelFilters, channel);
}

boost::shared_ptr<ChartSeries> FilterEditor::getChannelSpectrumAfter(unsigned channel)
{
    return getSeriesOf(channelSpectraAfter, channel);
}

boost::shared_ptr<PassiveTargetCurve> FilterEditor::getChannelTarget(unsigned channel)
{
    return boost::dynamic_pointer_cast<PassiveTargetCurve>(getSeriesOf(channelTargets, channel));
}

boost::shared_ptr<FrequencyResponse> FilterEditor::getAvgSpectrumBefore()
{
    return boost::dynamic_pointer_cast<FrequencyResponse>(fixedSeries(chart::AVG_BEFORE_SERIES));
}

boost::shared_ptr<FrequencyResponse> FilterEditor::getAvgSpectrumAfter()
{
    return boost::dynamic_pointer_cast<FrequencyResponse>(fixedSeries(chart::AVG_AFTER_SERIES));
}

boost::shared_ptr<FrequencyResponse> FilterEditor::getFilterSeries()
{
    return boost::dynamic_pointer_cast<FrequencyResponse>(fixedSeries(chart::FILTER_SERIES));
}

boost::shared_ptr<TargetCurve> FilterEditor::getTargetSeries()
{
    return boost::dynamic_pointer_cast<TargetCurve>(fixedSeries(chart::TARGET_SERIES));
}

boost::shared_ptr<FrequencyResponse> FilterEditor::getAllBefore()
{
    return boost::dynamic_pointer_cast<FrequencyResponse>(fixedSeries(chart::ALL_BEFORE_SERIES));
}

boost::shared_ptr<FrequencyResponse> FilterEditor::getAllAfter()
{
    return boost::dynamic_pointer_cast<FrequencyResponse>(fixedSeries(chart::ALL_AFTER_SERIES));
}

// Kinds outside 0 to 5 are refused before fixedIds is indexed, and an id of 0 counts as a curve
// not created. The typed getters rely on this to return an empty pointer.
boost::shared_ptr<ChartSeries> FilterEditor::fixedSeries(chart::BaseSeries kind)
{
    if (kind < chart::AVG_BEFORE_SERIES || kind >= chart::OTHER_SERIES || fixedIds[kind] == 0)
        return {};
    return getSeries(fixedIds[kind]);
}

void FilterEditor::setChannelAllData(unsigned key, int which, halvo::IDataProvider<float>* provider)
{
    if (which != 1 && which != 2)
        return;
    auto all = which == 1 ? getAllBefore() : getAllAfter();
    if (all == nullptr)
        return;
    if (key != 0) {
        // A missing curve is dropped, so that no recalculation reads an empty provider.
        if (provider == nullptr)
            all->removeKeyedProvider(key);
        else
            all->setKeyedProvider(provider, key);
        return;
    }
    // Key 0 passes even a null provider on, whereas a null for another key removes that key's
    // entry.
    all->setDataProvider(provider);
    // The remembered choice is put back after the provider changes: a curve stored as HIDDEN stays
    // hidden when data arrives. A stored NO_DATA is not reapplied, so it cannot grey out a curve
    // that has just been given data.
    const auto stored = storedState(which == 1 ? chart::ALL_BEFORE_SERIES : chart::ALL_AFTER_SERIES);
    if (stored != chart::NO_DATA)
        all->setState(stored, false);
}

void FilterEditor::setGroupAllData(unsigned key, unsigned channel, int which, halvo::IDataProvider<float>* provider)
{
    // The channel plays no part for key 0, as there is a single main provider for each All curve.
    if (key == 0) {
        setChannelAllData(0, which, provider);
        return;
    }
    if (which != 1 && which != 2)
        return;
    if (auto all = which == 1 ? getAllBefore() : getAllAfter()) {
        // Group and channel are merged into one key because the All curves hold their providers
        // under a single number.
        const unsigned groupKey = chart::groupAllKey(key, channel);
        if (provider == nullptr)
            all->removeKeyedProvider(groupKey);
        else
            all->setKeyedProvider(provider, groupKey);
    }
}

void FilterEditor::clearAllSeries()
{
    for (auto all : {getAllBefore(), getAllAfter()})
        if (all != nullptr)
            all->clearKeyedData();
}

void FilterEditor::invalidateAllSeries()
{
    for (auto all : {getAllBefore(), getAllAfter()})
        if (all != nullptr)
            all->invalidate();
}

void FilterEditor::setSeriesState(chart::BaseSeries kind, chart::State state)
{
    if (kind < chart::AVG_BEFORE_SERIES || kind > chart::TARGET_SERIES)
        return;
    // The state is stored even when the curve does not exist. Once it does, storeSeriesStates
    // replaces the stored value with the curve's current state.
    storeState(kind, state);
    if (auto s = fixedSeries(kind))
        s->setState(state, false);
}

// States are stored and the configuration is reported before the signal goes out, so its listeners
// find the new state already saved.
void FilterEditor::onSeriesStateChanged(unsigned id, chart::State state)
{
    const auto kind = kindOf(id);
    storeSeriesStates();
    seriesStateChanged(kind, state);
}

// Reads back the states of all six kinds rather than just the changed one, then notifies once. A
// kind without a curve keeps its stored state.
void FilterEditor::storeSeriesStates()
{
    for (int kind = chart::AVG_BEFORE_SERIES; kind <= chart::TARGET_SERIES; ++kind)
        if (auto s = fixedSeries(static_cast<chart::BaseSeries>(kind)))
            storeState(static_cast<chart::BaseSeries>(kind), s->getState());
    notifyConfigChanged();
}

// The first four states reach only the given channel's curves, but the two All curves are shared,
// so with several channels the last call decides their state. Nothing is stored here.
void FilterEditor::applyChannelStates(const chart::ChartControlsConfig& states, unsigned channel)
{
    const auto apply = [](boost::shared_ptr<ChartSeries> s, std::int32_t state) {
        if (s != nullptr)
            s->setState(static_cast<chart::State>(state), false);
    };
    apply(getChannelSpectrumBefore(channel), states.AVG_BEFORE);
    apply(getChannelSpectrumAfter(channel), states.AVG_AFTER);
    apply(getChannelFilter(channel), states.FILTER);
    apply(getChannelTarget(channel), states.TARGET);
    apply(getAllBefore(), states.ALL_BEFORE);
    apply(getAllAfter(), states.ALL_AFTER);
}

void FilterEditor::setConfig(const chart::ChartControlsConfig& saved, bool propagated)
{
    // The saved values must be taken over first, because the loop below reads them through
    // storedState. The zoom steps are replayed last, and only they depend on propagated.
    takeConfig(*this, saved, true);
    for (auto kind : {chart::TARGET_SERIES, chart::AVG_BEFORE_SERIES, chart::AVG_AFTER_SERIES, chart::FILTER_SERIES,
             chart::ALL_BEFORE_SERIES, chart::ALL_AFTER_SERIES})
        if (auto s = fixedSeries(kind))
            s->setState(storedState(kind), false);
    replayZoomHistory(*this, propagated);
}

void FilterEditor::dataUpdated()
{
    storeSeriesStates();
    invalidateAllSeries();
}

// Announces the range and then records it as a zoom step, without setting the view range itself.
// pushZoomHistory records a step without the announcement.
void FilterEditor::zoomTo(chart::SSystemRange range, chart::Action action, bool)
{
    zoomSignal(range, action, true);
    storeZoomStep(*this, range);
}

void FilterEditor::pushZoomHistory(chart::SSystemRange range, chart::Action, bool)
{
    storeZoomStep(*this, range);
}

void FilterEditor::viewShown(int width, int height, bool animate)
{
    CartesianChart::viewShown(width, height, animate);
    // The first show is the chart's initial appearance, not a return from the other view, so it
    // raises no signal.
    if (!firstShow)
        viewActivated(true);
    firstShow = false;
    if (controls != nullptr)
        controls->setZoomHistoryAvailable(hasZoomHistory());
    // The flag records which of the two views is in front: cleared here, set in viewHidden. It is
    // changed before the notification so that listeners read the new value.
    config.IMPULSE_VIEW = false;
    notifyConfigChanged();
}

void FilterEditor::viewHidden(juce::Component* shown, int a, int b, bool animate)
{
    CartesianChart::viewHidden(shown, a, b, animate);
    config.IMPULSE_VIEW = true;
    notifyConfigChanged();
}

void FilterEditor::addViewComponent(juce::Component* component)
{
    // The index -1 adds the component above the existing children; toFront(false) then raises it
    // without taking keyboard focus.
    addAndMakeVisible(component, -1);
    component->toFront(false);
}

// Clears old data but loads none; the owner supplies the new providers afterwards. With 1 and 2
// shown, a call with 2 and 3 removes the pairs of 1 and 2, empties any pair still recorded for 2
// or 3, and remembers 2 and 3.
void FilterEditor::showChannels(const std::vector<unsigned>& keys)
{
    pairs.removeChannelAllPairs(*this, pairs.shownKeys);
    for (unsigned key : keys)
        if (pairs.hasChannelAllPair(key)) {
            setChannelAllData(key, 1, nullptr);
            setChannelAllData(key, 2, nullptr);
        }
    pairs.shownKeys = keys;
}

// Works like showChannels, but each channel has its own remembered list, so changing one channel's
// groups leaves the lists of the others alone. An empty list just removes the old pairs.
void FilterEditor::setGroupChannels(const std::vector<unsigned>& keys, unsigned channel)
{
    const auto old = pairs.groupKeys.find(channel);
    if (old != pairs.groupKeys.end() && !old->second.empty())
        pairs.removeChannelFromGroups(*this, old->second, channel);
    for (unsigned key : keys)
        if (pairs.hasGroupAllPair(key, channel)) {
            setGroupAllData(key, channel, 1, nullptr);
            setGroupAllData(key, channel, 2, nullptr);
        }
    pairs.groupKeys[channel] = keys;
}

// The same index goes to each channel target, which presumes that their breakpoints are in the
// same order as the Target's. The move and remove calls depend on this too.
void FilterEditor::forwardInsertBreakpoint(const juce::MouseEvent& event, int index)
{
    for (const auto& [channel, id] : channelTargets)
        if (auto target = getChannelTarget(channel))
            target->addBreakpointAt(event, index);
}

void FilterEditor::forwardMoveBreakpoint(int index, juce::Point<float> point)
{
    for (const auto& [channel, id] : channelTargets)
        if (auto target = getChannelTarget(channel))
            target->setBreakpoint(index, point);
}

void FilterEditor::forwardRemoveBreakpoint(int index)
{
    for (const auto& [channel, id] : channelTargets)
        if (auto target = getChannelTarget(channel))
            target->removeBreakpointAt(index);
}

void FilterEditor::forwardLowEnd(int edge)
{
    for (const auto& [channel, id] : channelTargets)
        if (auto target = getChannelTarget(channel))
            target->moveLowEnd(edge);
}

void FilterEditor::forwardHighEnd(int edge)
{
    for (const auto& [channel, id] : channelTargets)
        if (auto target = getChannelTarget(channel))
            target->moveHighEnd(edge);
}

// addChannelTarget copies no parameters, so a newly added target matches the Target only after
// this call.
void FilterEditor::syncChannelTargets()
{
    auto target = getTargetSeries();
    if (target == nullptr)
        return;
    for (const auto& [channel, id] : channelTargets)
        if (auto held = getChannelTarget(channel))
            held->setParameters(target->getParameters(), true);
}
