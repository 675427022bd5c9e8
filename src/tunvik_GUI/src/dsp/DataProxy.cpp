/*
 * Keeps the chart curves in step with the current document, as a list of channel entries and a set
 * of measurement curves built over private snapshots. News from the DSP manager is handed to
 * executeFunction instead of being worked off inside the listener. reloadMeasurements is the full
 * pass: it drops vanished measurements, rebuilds changed ones, makes the channel entries anew and
 * then announces the channels. updateChannel does the same for one channel's curves. Target edits
 * go through storeTarget and applyTarget, which mark a channel's filters invalid when the new
 * target calls for it.
 */
#include "dsp/DataProxy.h"

#include "dsp/CurveSnapshots.h"
#include "dsp/IWorkflowSteps.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"
#include "model/TargetComparison.h"

#include <algorithm>
#include <atomic>

namespace {

halvo::HalvoDocument::Ptr currentDocument()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

// Null while no proxy is alive. It is atomic because the listeners may read it on one thread while
// a proxy is made or destroyed on another.
std::atomic<DataProxy*>& liveProxy()
{
    static std::atomic<DataProxy*> proxy {nullptr};
    return proxy;
}

} // namespace

DataProxy::DataProxy()
{
    halvo::HalvoDocument::setChartDataReloader(this);
    followDspManager();
}

void DataProxy::followDspManager()
{
    // The listeners run under the manager's lock: they read the live proxy without taking the
    // singleton's lock, which this constructor holds while it takes the manager's.
    liveProxy().store(this);
    auto* dsp = TunvikDspManager::getInstance();
    static std::atomic<TunvikDspManager*> followed {nullptr};
    // The exchange adds the two listeners once per manager. A later proxy that meets the same
    // manager skips this block and is still served, because the listeners look up the live proxy
    // instead of capturing this.
    if (followed.exchange(dsp) != dsp) {
        dsp->addChannelDataListener([] {
            if (auto* proxy = liveProxy().load())
                proxy->postReloadMeasurements();
        });
        dsp->addChannelDataListener([] {
            if (auto* proxy = liveProxy().load())
                proxy->executeFunction([] { halvo::workflowSteps()->enableStepsUpToFilterDesign(); }, 0);
        });
    }
    // A callback someone else has set (a test or benchmark that waits for the end of a run)
    // stays: the proxy's is the one the program has when nothing else asked first.
    if (!dsp->onOptimizationDone)
        dsp->onOptimizationDone = [] {
            if (auto* proxy = liveProxy().load())
                proxy->postReloadMeasurements();
        };
    // Connected anew for each proxy, outside the once-only block, since this slot captures this.
    channelChangedConnection
        = dsp->channelChanged.connect([this](std::uint32_t channel) { postUpdateChannel(channel); });
}

DataProxy::~DataProxy()
{
    // Listeners that run after this store find null and post nothing. The deferred functions are
    // dropped last, so that those posted during the steps before go too.
    liveProxy().store(nullptr);
    halvo::HalvoDocument::setChartDataReloader(nullptr);
    stopReceiving();
    clearMeasurements(); // before the copies they read
    // Queued reloads would only rebuild curves that are about to go, from a document that
    // may already be gone at shutdown.
    dropDeferredFunctions();
}

// The five curve getters below share this lookup; the member pointer picks the curve. An unknown
// name gives null. The caller receives a counted reference, so its curve survives a rebuild of the
// entry.
std::shared_ptr<ChannelDataContainer> DataProxy::curveByName(
    const juce::String& channelName, std::shared_ptr<ChannelDataContainer> ChannelChartData::*curve) const
{
    const auto* entry = findByName(channelName);
    return entry != nullptr ? entry->*curve : nullptr;
}

std::shared_ptr<ChannelDataContainer> DataProxy::getAvgSpectrum(const juce::String& channelName) const
{
    return curveByName(channelName, &ChannelChartData::avgSpectrum);
}

std::shared_ptr<ChannelDataContainer> DataProxy::getAvgImpResp(const juce::String& channelName) const
{
    return curveByName(channelName, &ChannelChartData::avgImpResp);
}

std::shared_ptr<ChannelDataContainer> DataProxy::getFilterSpectrum(const juce::String& channelName) const
{
    return curveByName(channelName, &ChannelChartData::filterResponse);
}

std::shared_ptr<ChannelDataContainer> DataProxy::getAvgQVSpectrum(const juce::String& channelName) const
{
    return curveByName(channelName, &ChannelChartData::avgQVSpectrum);
}

std::shared_ptr<ChannelDataContainer> DataProxy::getAvgQVImpResp(const juce::String& channelName) const
{
    return curveByName(channelName, &ChannelChartData::avgQVImpResp);
}

// The result points into chartChannels, which reloadMeasurements clears, so it must not be kept
// across a reload. Writing through it does not mark the filters invalid, as storeTarget does.
halvotoolbox::targetParamS* DataProxy::getTargetByName(const juce::String& channelName)
{
    auto* entry = findByName(channelName);
    return entry != nullptr ? &entry->target : nullptr;
}

// A chart index is a position in chartChannels, not a document channel. If document channel 1 has
// no data, a reload puts channels 0 and 2 at chart indexes 0 and 1. An index out of range gives an
// empty name.
juce::String DataProxy::getChannelName(std::uint32_t chartIndex) const
{
    return isValidChannelIndex(chartIndex) ? chartChannels[chartIndex].name : juce::String();
}

halvotoolbox::targetParamS* DataProxy::getTarget(std::uint32_t chartIndex)
{
    return isValidChannelIndex(chartIndex) ? &chartChannels[chartIndex].target : nullptr;
}

bool DataProxy::isNoEq(std::uint32_t chartIndex) const
{
    return isValidChannelIndex(chartIndex) && chartChannels[chartIndex].isNoEq;
}

bool DataProxy::hasChannelIndex(std::uint32_t documentChannel) const
{
    return std::any_of(chartChannels.begin(), chartChannels.end(),
        [&](const ChannelChartData& entry) { return entry.index == documentChannel; });
}

bool DataProxy::hasChannelName(const juce::String& channelName) const
{
    return findByName(channelName) != nullptr;
}

std::uint32_t DataProxy::getDocumentNumChannels() const
{
    return currentDocument()->getNumChannels();
}

void DataProxy::reload()
{
    // Off the message thread the call only posts itself, so the caller cannot count on new curves
    // when it returns.
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        executeFunction([this] { reload(); }, 0);
        return;
    }
    reloadGroups();
    reloadMeasurements();
    // The set of chart channels may have changed: listeners rebuild what no longer matches.
    dataChanged();
}

void DataProxy::reloadGroups()
{
    clearGroups();
    const auto document = currentDocument();
    const std::uint32_t channels = document->getNumChannels();
    if (channels > 0)
        initGroups(channels, document->getChannelGroups());
}

void DataProxy::reloadMeasurements()
{
    const auto document = currentDocument();
    // The rate must be set before any curve is built, because buildCurves reads it. Emptying the
    // list makes updateChannel take its adding branch below, which also renews name, isNoEq flag
    // and target and restores document order.
    sampleRate = document->getPlaybackSampleRate();
    chartChannels.clear();

    const auto ids = document->getMeasurementIds();
    // Without measurements the chart list stays empty, and the curves go before the snapshots they
    // read.
    if (ids.empty()) {
        clearMeasurements();
        snapshots.clear();
        const auto steps = halvo::workflowSteps();
        steps->resetSteps();
        steps->enableStepsUpToMeasurements();
        return;
    }
    // Every measurement's curves are rebuilt from the document, except where the document
    // still holds exactly the values (and channel names) they were built from: rebuilding
    // those would give the same curves.
    std::vector<std::uint32_t> stale;
    // The ids are collected first, so that nothing is removed while the curves are being walked.
    for (const auto& entry : getMeasurementCurves())
        if (std::find(ids.begin(), ids.end(), entry.first) == ids.end())
            stale.push_back(entry.first);
    for (const std::uint32_t id : stale)
        removeMeasurement(id);
    // Copies are forgotten only now, after the curves that read them have been removed.
    snapshots.retainOnly(ids);
    for (const std::uint32_t id : ids) {
        const auto measurement = document->getMeasurement(id);
        if (measurement == nullptr) {
            removeMeasurement(id);
            continue;
        }
        // With measurements 1, 2 and 3 of which only 2 has changed, 1 and 3 are skipped here and
        // keep their curves. Names need their own test because isCurrent compares values alone.
        if (hasMeasurement(id) && snapshots.isCurrent(id, *measurement) && hasCurrentNames(id, *document))
            continue;
        removeMeasurement(id); // the curves let go of the copy, which can then be refreshed in place
        setMeasurement(id, snapshots.refresh(id, *measurement).get());
    }
    const std::uint32_t channels = document->getNumChannels();
    for (std::uint32_t c = 0; c < channels; ++c)
        updateChannel(c);
    // A second loop, so that a receiver told about one channel finds the others already rebuilt.
    // Channels without data are announced as well.
    for (std::uint32_t c = 0; c < channels; ++c)
        channelDataReady(c);
}

bool DataProxy::hasCurrentNames(std::uint32_t measurementId, const halvo::HalvoDocument& document) const
{
    const auto found = getMeasurementCurves().find(measurementId);
    // Without curves there is nothing to keep, so the answer is no.
    if (found == getMeasurementCurves().end())
        return false;
    auto& curves = *found->second;
    const std::uint32_t count = curves.getNumChannels();
    for (std::uint32_t c = 0; c < count; ++c)
        if (curves.getChannelName(static_cast<std::int32_t>(c)) != document.getChannelName(c))
            return false;
    return true;
}

void DataProxy::buildCurves(ChannelChartData& entry, std::uint32_t documentChannel) const
{
    const auto document = currentDocument();
    // A counted reference: a job that replaces the channel's data meanwhile cannot free what
    // is being copied.
    const auto data = document->getChannelData(documentChannel);
    const auto filters = document->getChannelFilters(documentChannel);
    // Null data still gives curve objects, though empty ones, so the entry has no null curve after
    // this method.
    const auto curve = [&](halvotoolbox::Vector<float>& (halvo::ChannelData::*get)(), bool timeAxis) {
        return makeCurveSnapshot(data != nullptr ? &((*data).*get)() : nullptr, sampleRate, timeAxis);
    };
    // The averages are never changed in place: the curves share them with the document.
    entry.avgSpectrum = makeSharedCurve(data, &halvo::ChannelData::getAvgSpectrum, sampleRate, false);
    entry.avgImpResp = makeSharedCurve(data, &halvo::ChannelData::getAvgImpResp, sampleRate, true);
    entry.avgQVSpectrum = curve(&halvo::ChannelData::getAvgQVSpectrum, false);
    entry.avgQVImpResp = curve(&halvo::ChannelData::getAvgQVImpResp, true);
    entry.filterResponse = makeCurveSnapshot(filters->getMixedPhaseFiirSpectrum(sampleRate), sampleRate, false);
}

// An existing entry gets new curves only; its name, isNoEq flag and target stay as they are until
// the next full reload. A new entry is made only for a channel with data and goes to the end: with
// channels 0 and 2 listed, a late channel 1 gives the order 0, 2, 1 until reloadMeasurements runs.
void DataProxy::updateChannel(std::uint32_t documentChannel)
{
    if (auto* entry = findByIndex(documentChannel)) {
        buildCurves(*entry, documentChannel);
    } else {
        const auto document = currentDocument();
        if (document->getChannelData(documentChannel) == nullptr)
            return;
        ChannelChartData added;
        added.name = document->getChannelName(documentChannel);
        added.index = documentChannel;
        added.isNoEq = document->isNoEq(documentChannel);
        // A channel without a stored target starts with a default-built one.
        added.target = document->findChannelTarget(documentChannel).value_or(halvotoolbox::targetParamS {});
        buildCurves(added, documentChannel);
        chartChannels.push_back(std::move(added));
    }
    channelDataChanged = true;
}

void DataProxy::clearChannelData()
{
    chartChannels.clear();
}

void DataProxy::invalidateAllFilters()
{
    for (const auto& [channel, filters] : currentDocument()->getAllChannelFilters())
        if (filters != nullptr)
            filters->setValid(false);
}

void DataProxy::invalidateFilters(std::uint32_t documentChannel)
{
    currentDocument()->getChannelFilters(documentChannel)->setValid(false);
}

// Changes the chart entry alone, not the document's target. An index out of range is ignored. The
// comparison has to come before the assignment, which overwrites the old target.
void DataProxy::storeTarget(std::uint32_t chartIndex, const halvotoolbox::targetParamS& t)
{
    if (!isValidChannelIndex(chartIndex))
        return;
    auto& entry = chartChannels[chartIndex];
    // The chart channel's own document index: chart and document indexes differ as soon as
    // a channel without channel data precedes it.
    if (!isSameTarget(entry.target, t))
        invalidateFilters(entry.index);
    entry.target = t;
}

// Stores t in the document and in the chart entry, if there is one. t is changed on the way: the
// high-pass and low-pass fields of an already stored target win, and the caller sees them. With a
// stored f_HP of 80 and a t.f_HP of 100, t comes back with 80.
void DataProxy::applyTarget(std::uint32_t documentChannel, halvotoolbox::targetParamS& t)
{
    const auto document = currentDocument();
    const auto stored = document->findChannelTarget(documentChannel);
    if (!stored.has_value()) {
        // Nothing to compare with: whatever filters exist were not designed for this target.
        invalidateFilters(documentChannel);
    } else {
        // Compared before the stored fields are copied into t. A difference counts here only when
        // the stored target has break points; otherwise the decision is left to storeTarget, which
        // compares the merged t with the chart entry.
        if (!isSameTarget(*stored, t) && !stored->auxBreakPoints.empty())
            invalidateFilters(documentChannel);
        t.f_HP = stored->f_HP;
        t.f_LP = stored->f_LP;
        t.HPorder = stored->HPorder;
        t.LPorder = stored->LPorder;
        t.HPSlopeOn = stored->HPSlopeOn;
        t.LPSlopeOn = stored->LPSlopeOn;
    }
    document->setChannelTarget(documentChannel, t);
    // updateChannel adds a document channel only when it is not listed yet, so the first match is
    // the only one.
    for (std::uint32_t i = 0; i < chartChannels.size(); ++i)
        if (chartChannels[i].index == documentChannel) {
            storeTarget(i, t);
            break;
        }
}

void DataProxy::applyTargetForCurve(std::uint32_t documentChannel, halvotoolbox::targetParamS& t)
{
    applyTarget(documentChannel, t);
}

void DataProxy::postReloadMeasurements()
{
    executeFunction([this] { reloadMeasurements(); }, 0);
}

void DataProxy::postUpdateChannel(std::uint32_t documentChannel)
{
    executeFunction([this, documentChannel] { updateChannel(documentChannel); }, 0);
}

// Searches in list order, so the first entry wins if two channels share a name.
ChannelChartData* DataProxy::findByName(const juce::String& channelName)
{
    for (auto& entry : chartChannels)
        if (entry.name == channelName)
            return &entry;
    return nullptr;
}

const ChannelChartData* DataProxy::findByName(const juce::String& channelName) const
{
    // The cast only reuses the search above, which changes nothing; the result is const again.
    return const_cast<DataProxy*>(this)->findByName(channelName);
}

// Compares the stored document index, not the position: document channel 2 may sit at position 1.
ChannelChartData* DataProxy::findByIndex(std::uint32_t documentChannel)
{
    for (auto& entry : chartChannels)
        if (entry.index == documentChannel)
            return &entry;
    return nullptr;
}
