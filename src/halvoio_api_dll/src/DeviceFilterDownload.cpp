// DeviceImpl: filter sets into slots, their download in acknowledged chunks, and the
// topology information the filter design asks for.

#include "halvoio_api/DeviceImpl.h"

#include "halvoio_api/FIIRSourceImpl.h"
#include "halvoio_api/parser/FiirParser.h"

#include "halvoioapi/HalvoIOReports.h"
#include "halvoioapi/topology/ITopology.h"
#include "utils/AtomicFileWriter.h"
#include "utils/KeyValuePairs.h"
#include "utils/Utf8Text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <thread>

namespace halvo::halvoio {

namespace {

// Parses filter text into sets held per slot and downloads them to the processor.
// loadFilterWithProgress drives the whole path: loadFilter parses and appends a set, then
// downloadFilterSet builds one data block per sample rate, announces the set, sends the settings
// of each filter and has streamBlock send the blocks in chunks. The processor must acknowledge
// each of these steps before the next begins. The chunk size and the count of sent bytes are
// shared by all blocks of a download. When the download fails, the reason is left in lastError and
// the new set is dropped from its slot.
constexpr std::uint32_t loadFilterLimitMs = 5000;
constexpr std::uint32_t filterChannelLimitMs = 1000;
constexpr std::uint32_t filterDataLimitMs = 5000;
constexpr std::uint32_t downloadCancelledLimitMs = 3000;
constexpr auto chunkRetryPause = std::chrono::milliseconds(500);
constexpr int defaultChunkTimeoutMs = 3000;
constexpr int defaultChunkRetries = 5;
/** Smallest chunk: a limit that leaves less than this for filter bytes cannot carry a download. */
constexpr std::int64_t minChunkBytes = 4;
// Two numbers in dB parted by a semicolon; only the second is used, as the upper bound of the
// compensation in downloadFilterSet.
constexpr const char* defaultNoEqCompensateLimits = "-10;10";

/** One block per downloaded rate. */
struct FilterDataBlock {
    std::uint32_t sampleRate = 0;
    juce::MemoryBlock blob;
    // Entry k belongs to the k-th filter of the set, in the same order for every block.
    std::vector<std::uint32_t> channels;
};

/** The topology parameters, read as the project read them when it took the device's topology. */
juce::StringPairArray informationPairs(const std::string& information)
{
    return parseTopologyPairs(decodeText(information));
}

/** The first configuration of the device that lists rate; null when none does. */
const ::halvoio::Unit_Device_Configuration* configurationListing(
    const ::halvoio::Unit_Device& device, std::uint32_t rate)
{
    for (const auto& configuration : device.configurations()) {
        const auto& listed = configuration.samplerates();
        if (std::find(listed.begin(), listed.end(), rate) != listed.end())
            return &configuration;
    }
    return nullptr;
}

bool listsChannel(const ::halvoio::Unit_Device_Configuration* configuration, std::uint32_t channel)
{
    if (configuration == nullptr)
        return false;
    const auto& listed = configuration->channels();
    return std::find(listed.begin(), listed.end(), channel) != listed.end();
}

/** The device's description of the output with that channel index; null when it lists none. */
const ::halvoio::Unit_Device_ChannelInfo* outputChannelInfo(const ::halvoio::Unit_Device& device, std::uint32_t channel)
{
    for (const auto& output : device.outputchannels())
        if (output.channelindex() == channel)
            return &output;
    return nullptr;
}

void reportStatus(tunvik_io::IProgressCallback* progress, const char* text)
{
    if (progress != nullptr)
        progress->setStatusText(text, static_cast<std::uint32_t>(std::strlen(text)));
}

std::string secondsText(std::uint32_t ms)
{
    // Whole seconds are shortened and others keep their milliseconds: 5000 gives "5 s", 1500 gives
    // "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

std::string DeviceImpl::notSentReason(std::int32_t sendResult) const
{
    // This code is tested before the sign is read. Of the other results, a positive one is the
    // number of bytes over the limit, and the rest are told apart by whether the connection still
    // stands.
    if (sendResult == ::halvoio::kSendNotInStep)
        return "the processor has not answered its earlier requests";
    if (sendResult > 0)
        return "the message is " + std::to_string(sendResult) + " bytes over the processor's limit";
    return dispatcher->getConnection() != nullptr && dispatcher->getConnection()->isConnected()
        ? "writing to the processor failed"
        : "the connection to the processor is lost";
}

std::string DeviceImpl::stepFailure(const std::string& what, const Outcome& outcome, std::uint32_t limitMs) const
{
    // Meant for outcomes that were not acknowledged: once unsent and rejected are ruled out, what
    // remains is a wait that ran out.
    if (!outcome.sent)
        return what + " could not be sent: " + notSentReason(outcome.sendResult);
    if (outcome.state == ::halvoio::State_kRejected)
        return outcome.errorMessage.empty() ? "The processor refused " + what : outcome.errorMessage;
    return "The processor did not acknowledge " + what + " within " + secondsText(limitMs);
}

bool DeviceImpl::isMinPhaseDevice() const
{
    return ::halvoio::minPhaseFlag(topologyInfo) != 0;
}

tunvik_io::EResult DeviceImpl::loadFilter(std::uint32_t slot, const char* text, std::uint32_t)
{
    if (slot > static_cast<std::uint32_t>(::halvoio::maxLoadableSlot))
        return tunvik_io::Result_kFailed;
    if (text == nullptr)
        return tunvik_io::Result_kParameterNull;
    // The unique_ptr holds the set until every check has passed, so each early return below frees
    // it.
    auto set = std::make_unique<FilterSetsImpl>(isMinPhaseDevice(), std::string(), std::string(), settings);
    if (parser::FIIR::parse(text, set.get(), "Halvo") != 0)
        return tunvik_io::Result_kParsingFailed;
    auto& sets = filterSets[slot];
    // Within a slot a channel may belong to one set only. Each filter of the new set is compared
    // with those of every set already held, and a single shared channel refuses the whole new set
    // before anything is appended.
    for (const FilterSetsImpl* held : sets)
        for (std::uint32_t i = 0; i < held->getNumFilters(); ++i)
            for (std::uint32_t j = 0; j < set->getNumFilters(); ++j)
                if (held->getFilterAt(i)->getChannelIndex() == set->getFilterAt(j)->getChannelIndex())
                    return tunvik_io::Result_kChannelOverlap;
    // Ownership passes to the slot's list of raw pointers; from here on removeFilterSet is what
    // deletes the set.
    sets.push_back(set.release());
    return tunvik_io::Result_kOk;
}

tunvik_io::EResult DeviceImpl::loadFilterWithProgress(
    std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress)
{
    reportStatus(progress, "#Preprocessing filters...");
    const tunvik_io::EResult loaded = loadFilter(slot, text, length);
    if (loaded != tunvik_io::Result_kOk)
        return loaded;

    // The dump is a side product: the result of the write is not looked at, so a failed write does
    // not stop the download.
    if (settings != nullptr) {
        const juce::String dumpPath = settings->getValue(kDumpPathKey);
        if (dumpPath.isNotEmpty()) {
            const juce::File target
                = juce::File::getCurrentWorkingDirectory().getChildFile(dumpPath).getChildFile("filter.xml");
            // The size comes from strlen and not from the length argument, so text must be
            // null-terminated.
            replaceFileAtomically(
                target, [text](juce::FileOutputStream& out) { return out.write(text, std::strlen(text)); });
        }
    }

    // The set this call appended: an older set of the slot (a placeholder of an occupied slot) is not this download.
    FilterSetsImpl* set = filterSets[slot].back();
    if (downloadFilterSet(slot, *set, progress))
        return tunvik_io::Result_kOk;
    // The removal is local only, so no RemoveFilter is sent for a set whose download did not
    // complete. The set is deleted here and the pointer must not be used afterwards.
    removeFilterSet(set, true);
    return tunvik_io::Result_kFailed;
}

bool DeviceImpl::downloadFilterSet(std::uint32_t slot, FilterSetsImpl& set, tunvik_io::IProgressCallback* progress)
{
    // Each rate once, in the order first met: configurations with 44100, 48000 and with 48000,
    // 96000 give 44100, 48000, 96000.
    std::vector<std::uint32_t> rates;
    for (const auto& configuration : unitDevice->configurations())
        for (const std::uint32_t rate : configuration.samplerates())
            if (std::find(rates.begin(), rates.end(), rate) == rates.end())
                rates.push_back(rate);

    // The rates that are downloaded: those with a topology entry, each with the first
    // configuration that lists it.
    struct RatePlan {
        std::uint32_t rate;
        // Both pointers refer into topologyInfo and unitDevice, which must therefore stay
        // unchanged while the plans are in use.
        const ::halvoio::TopologyInfo_TopologyEntry* entry;
        const ::halvoio::Unit_Device_Configuration* configuration;
    };
    std::vector<RatePlan> plans;
    const auto& topologies = topologyInfo.topologies();
    for (const std::uint32_t rate : rates) {
        const auto entry = std::find_if(
            topologies.begin(), topologies.end(), [rate](const auto& e) { return e.samplerate() == rate; });
        // A rate without a topology entry is passed over without an error; only having no data at
        // all ends the download, at the check of total below.
        if (entry != topologies.end())
            plans.push_back({rate, &*entry, configurationListing(*unitDevice, rate)});
    }

    // A filter whose channel a downloaded configuration does not list has no output to play on:
    // it is left out of the whole download, so that the k-th filter, the k-th FilterChannel and
    // the k-th entry of every block stay one channel's. The set kept in the slot then holds what
    // the processor holds.
    auto root = log4cplus::Logger::getRoot();
    // The header has no increment because removing a filter moves the next one into the same
    // position; only a filter that stays advances it.
    for (std::uint32_t position = 0; position < set.getNumFilters();) {
        FilterImpl& filter = *set.getFilterAt(position);
        const std::uint32_t channel = filter.getChannelIndex();
        // One planned rate without the channel is enough to drop the filter, even when the other
        // rates list it.
        const auto lacking = std::find_if(plans.begin(), plans.end(),
            [channel](const RatePlan& plan) { return !listsChannel(plan.configuration, channel); });
        if (lacking == plans.end()) {
            ++position;
            continue;
        }
        LOG4CPLUS_WARN(root,
            "Filter '" << filter.getNameText() << "' of channel " << channel << " left out of the download: the "
                       << lacking->rate << " Hz configuration has no output " << channel);
        set.removeFilterAt(position);
    }
    // Without plans the loop above removed nothing, so an empty set says something about the
    // channels only when there are plans.
    if (!plans.empty() && set.getNumFilters() == 0) {
        appendLastError("No supported filters");
        return false;
    }
    // A filter without coefficients at any rate the processor takes would go out empty.
    std::vector<std::uint32_t> plannedRates;
    for (const RatePlan& plan : plans)
        plannedRates.push_back(plan.rate);
    if (const auto problem = set.missingRatesProblem(plannedRates); !problem.empty()) {
        LOG4CPLUS_ERROR(root, problem);
        appendLastError(problem);
        return false;
    }
    std::vector<std::uint32_t> channels;
    for (std::uint32_t position = 0; position < set.getNumFilters(); ++position)
        channels.push_back(set.getFilterAt(position)->getChannelIndex());

    // All blocks are built before the first message leaves. LoadFilter has to announce the total
    // size, and a topology or blob that fails here ends the download before the processor has been
    // told of it.
    std::vector<FilterDataBlock> blocks;
    std::uint64_t total = 0;
    for (const RatePlan& plan : plans) {
        FilterDataBlock block;
        block.sampleRate = plan.rate;
        block.channels = channels;
        std::unique_ptr<topology::ITopology> handler(
            topology::createTopology(decodeText(plan.entry->name()), topology::ProgressCallback()));
        if (handler == nullptr) {
            appendLastError("Topology " + plan.entry->name() + " not supported");
            return false;
        }
        auto source = makeFIIRSource(&set, block.channels, plan.rate);
        const juce::Result made = handler->createBlob(
            *source, informationPairs(plan.entry->information()), plan.rate, block.blob, settings);
        if (made.failed()) {
            appendLastError(made.getErrorMessage().toStdString());
            return false;
        }
        total += block.blob.getSize();
        blocks.push_back(std::move(block));
    }
    // This covers both no planned rate and blobs that all came out empty. It also keeps the
    // division by total in streamBlock's progress report from dividing by zero.
    if (total == 0) {
        appendLastError("No topology supported");
        return false;
    }
    // The announced total is a 32-bit field. The check also guarantees that each block's size and
    // every chunk offset fit the 32-bit casts in streamBlock.
    if (total > UINT32_MAX) {
        appendLastError("Filter data too large: " + std::to_string(total) + " bytes");
        return false;
    }

    if (progress != nullptr)
        progress->setStatusText("", 0);
    LOG4CPLUS_TRACE(root, "Starting download to endpoint device");

    ::halvoio::LoadFilter announce;
    announce.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    announce.set_slotindex(slot);
    set.fillFilterMessage(*announce.mutable_filter());
    const std::string fullName = announce.filter().name();
    const std::string sentName = utf8Prefix(fullName, ::halvoio::maxFilterSetNameLength);
    if (sentName.size() != fullName.size()) {
        LOG4CPLUS_INFO(root, "Truncating filter name to max " << ::halvoio::maxFilterSetNameLength << " chars");
        // Only the message gets the shortened name; the set in the slot keeps its full one.
        announce.mutable_filter()->set_name(sentName);
    }
    announce.mutable_filter()->set_totalnoofbytes(static_cast<std::uint32_t>(total));
    const Outcome announced = command(announce, loadFilterLimitMs);
    // An unsent or rejected announcement has a reason of its own to report; the time-out is
    // handled separately below.
    if (!announced.sent || announced.state == ::halvoio::State_kRejected) {
        setLastError(stepFailure("the filter set", announced, loadFilterLimitMs));
        LOG4CPLUS_ERROR(root, "Error sending LoadFilter to endpoint device. " << lastError);
        return false;
    }
    if (!announced.acknowledged()) {
        setLastError("Timeout sending LoadFilter");
        LOG4CPLUS_ERROR(root, "Timeout sending LoadFilter to endpoint device");
        return false;
    }

    // Starting at 0 means that a set whose filters all have negative maximum gains counts as 0 dB.
    float maxGain = 0.0f;
    for (std::uint32_t i = 0; i < set.getNumFilters(); ++i)
        maxGain = std::max(maxGain, set.getFilterAt(i)->getMaxGain());
    Compensation compensation;
    const juce::String limitsText = settings != nullptr
        ? settings->getValue(kNoEqCompensateLimitsKey, defaultNoEqCompensateLimits)
        : juce::String(defaultNoEqCompensateLimits);
    const juce::StringArray limits = juce::StringArray::fromTokens(limitsText, ";", "");
    if (limits.size() == 2) {
        // The maximum gain is split so that comp + excess equals maxGain. With the default limits,
        // 14 dB gives comp 10 and excess 4, while 6 dB gives comp 6 and excess 0. Text that does
        // not split into exactly two tokens leaves the compensation at its initial values.
        compensation.comp = std::min(maxGain, limits[1].getFloatValue());
        compensation.excess = maxGain - compensation.comp;
    }
    // sendFilterChannels has already put the reason in lastError when it fails, so none is added
    // here.
    if (!set.forEachFilter([&](std::uint32_t position, const FilterImpl& filter) {
            return sendFilterChannels(position, filter, compensation);
        }))
        return false;

    // Passed to streamBlock by reference: a size reduced because a message was over the limit
    // stays in force for the following blocks, which need not find the limit again.
    std::uint32_t chunkSize = std::max<std::uint32_t>(::halvoio::initialChunkSize(total), minChunkBytes);
    std::uint64_t sent = 0;
    for (const auto& block : blocks) {
        bool cancelled = false;
        // A cancel is not a failure: streamBlock then returns true with cancelled set. The last
        // block is recognised by its address, as a cancel is treated differently there.
        if (!streamBlock(slot, block.sampleRate, block.channels, block.blob, &block == &blocks.back(), chunkSize, sent,
                total, progress, cancelled))
            return false;
        // A cancel during an earlier block lets that block run to its end and takes effect here,
        // before the next block is opened. In the last block streamBlock stops between chunks
        // instead.
        if (!cancelled)
            continue;
        ::halvoio::DownloadCancelled cancel;
        cancel.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
        cancel.set_slotindex(slot);
        command(cancel, downloadCancelledLimitMs); // whatever the processor answers, the download ends here
        appendLastError("interrupted");
        return false;
    }
    return true;
}

bool DeviceImpl::streamBlock(std::uint32_t slot, std::uint32_t rate, const std::vector<std::uint32_t>& channels,
    const juce::MemoryBlock& blob, bool finalBlock, std::uint32_t& chunkSize, std::uint64_t& sent, std::uint64_t total,
    tunvik_io::IProgressCallback* progress, bool& cancelled)
{
    auto root = log4cplus::Logger::getRoot();
    LOG4CPLUS_TRACE(root,
        "Sending FilterData samplerate " << rate << " Hz"
                                         << ", size " << blob.getSize() << " bytes");
    ::halvoio::FilterData data;
    data.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    data.set_slotindex(slot);
    data.set_samplerate(rate);
    for (const std::uint32_t channel : channels)
        data.add_channelindices(channel);
    data.set_sizebytes(static_cast<std::uint32_t>(blob.getSize()));
    // This message opens the block with its rate, channels and size; no chunk is sent until it is
    // acknowledged.
    const Outcome opened = command(data, filterDataLimitMs);
    if (!opened.acknowledged()) {
        setLastError(stepFailure("the filter data for " + std::to_string(rate) + " Hz", opened, filterDataLimitMs));
        LOG4CPLUS_ERROR(root, "Error sending FilterData: " << lastError);
        return false;
    }

    // A negative setting becomes 0, as it would turn into a huge wait in the unsigned cast below.
    const int timeoutMs = settings != nullptr
        ? std::max(0, settings->getIntValue(kFilterDataChunkTimeoutKey, defaultChunkTimeoutMs))
        : defaultChunkTimeoutMs;
    // This counts attempts in all, the first included, so 1 means no repetition. With the
    // defaults, a chunk that is sent but never answered costs five waits of 3 s and four pauses of
    // 0.5 s, 17 s in total, before the download fails.
    const int retries = settings != nullptr
        ? std::max(1, settings->getIntValue(kFilterDataChunkRetriesKey, defaultChunkRetries))
        : defaultChunkRetries;
    const auto* bytes = static_cast<const char*>(blob.getData());
    std::size_t offset = 0;
    while (offset < blob.getSize()) {
        // The processor takes the set once every announced byte has come: finishing the last
        // block after a cancel would store the set the user called back.
        if (cancelled && finalBlock)
            return true;
        // The last chunk takes what is left: 10000 bytes at a chunk size of 4096 go out as 4096,
        // 4096 and 1808.
        const std::size_t size = std::min<std::size_t>(chunkSize, blob.getSize() - offset);
        ::halvoio::FilterDataChunk chunk;
        chunk.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
        chunk.set_slotindex(slot);
        // The offset counts from the start of this block, unlike sent, which runs on over all
        // blocks.
        chunk.set_dataoffset(static_cast<std::uint32_t>(offset));
        chunk.add_data(bytes + offset, size);
        std::string chunkError;
        std::string failure = "timeout"; // why the last attempt failed, when the processor gave no text
        bool done = false;
        bool rebuilt = false;
        // Ends in one of two ways short of a return: done when the chunk is acknowledged, or
        // rebuilt when it was too large. In the second case offset has not moved, so the outer
        // loop cuts a smaller chunk from the same place.
        for (int attempts = 0; !done && !rebuilt;) {
            std::int32_t result = -1;
            auto state = ::halvoio::State_kPending;
            {
                // The exchange ends with this scope: the progress report and the pause below run outside it.
                ::halvoio::AcknowledgeHandler handler(*dispatcher);
                result = handler.send(chunk);
                if (result == 0) {
                    state = handler.waitForResponse(static_cast<std::uint32_t>(timeoutMs));
                    if (state == ::halvoio::State_kRejected)
                        chunkError = handler.getErrorMessage();
                }
            }
            if (result > 0) {
                // Over the processor's message limit by result bytes: smaller chunks from here on.
                const std::int64_t shrunk = ::halvoio::shrinkChunkSize(chunkSize, result);
                if (shrunk < minChunkBytes) {
                    appendLastError("Message limit too small");
                    LOG4CPLUS_FATAL(root, "Fatal error sending FilterDataChunk message '" << lastError << "'");
                    return false;
                }
                chunkSize = static_cast<std::uint32_t>(shrunk);
                // A chunk that is too large does not use up an attempt, since the processor never
                // received it.
                rebuilt = true;
                continue;
            }
            if (state == ::halvoio::State_kAcknowledged) {
                // The callback asks for a cancel by returning false. This chunk is already
                // acknowledged, so sent and offset advance all the same, and a later true does not
                // take the cancel back.
                if (progress != nullptr && !progress->setProgress(static_cast<float>(double(sent) / double(total))))
                    cancelled = true;
                sent += size;
                offset += size;
                done = true;
                continue;
            }
            if (result == 0 && state == ::halvoio::State_kRejected) {
                // chunkError outlives the attempt: if a later attempt times out, the processor's
                // own text still stays in lastError instead of the general message below.
                setLastError(chunkError);
                failure = "refused by the processor";
                LOG4CPLUS_ERROR(root,
                    "Error sending FilterDataChunk error = " << 0 << ", offset " << offset << " bytes"
                                                             << ", size " << size << " bytes");
                if (!lastError.empty())
                    LOG4CPLUS_ERROR(root, "Error message '" << lastError << "'");
            } else if (result == 0) {
                failure = "timeout";
                LOG4CPLUS_WARN(root,
                    "Timeout sending FilterDataChunk error = " << 3 << ", offset " << offset << " bytes"
                                                               << ", size " << size << " bytes");
            } else {
                failure = notSentReason(result);
                LOG4CPLUS_WARN(root, "FilterDataChunk at offset " << offset << " bytes not sent: " << failure);
            }
            if (++attempts >= retries || !dispatcher->getConnection()->isConnected()) {
                // A connection the peer has closed takes no further attempt.
                if (chunkError.empty())
                    setLastError(dispatcher->getConnection()->isConnected()
                            ? "Filter data send failed, " + failure
                            : "Filter data send failed, connection lost");
                LOG4CPLUS_FATAL(root, "Fatal error sending FilterDataChunk message '" << lastError << "'");
                return false;
            }
            std::this_thread::sleep_for(chunkRetryPause);
        }
    }
    if (cancelled && finalBlock) {
        // Every byte is acknowledged: the processor holds the set, and the download stands.
        LOG4CPLUS_INFO(root, "Cancel came after the last FilterDataChunk; the download is complete");
        // Clearing the flag keeps downloadFilterSet from sending DownloadCancelled for a set that
        // is complete.
        cancelled = false;
    }
    return true;
}

bool DeviceImpl::sendFilterChannels(std::uint32_t position, const FilterImpl& filter, const Compensation& compensation)
{
    ::halvoio::FilterChannel message;
    // This is the filter's place in the set, not its output channel; it matches the order of the
    // channel lists in the data blocks.
    message.set_channelindex(position);
    message.set_name(filter.getNameText());
    auto& source = const_cast<FilterImpl&>(filter); // the filter interface's getters are not const; none changes it
    const float ownGain = source.getGain();
    const float delay = source.getDelay();
    float gain = ownGain;
    // Gains are adjusted only when the settings hold the key, although downloadFilterSet works out
    // the compensation from default limits without it.
    const bool compensate = settings != nullptr && settings->containsKey(kNoEqCompensateLimitsKey);
    bool noEq = false;
    // The flag of the output the filter plays on, found by its channel index: the filter's
    // position in the set says nothing about which output that is.
    if (const auto* output = outputChannelInfo(*unitDevice, source.getChannelIndex());
        output != nullptr && output->has_noeq()) {
        noEq = output->noeq();
        if (compensate)
            gain -= compensation.excess;
    } else if (compensate) {
        // With a maximum gain of 14 dB and a limit of 10, this branch raises the gain by 10 dB and
        // the other lowers it by 4. The two kinds of output end up 14 dB apart, the whole maximum
        // gain, with no more than the limit added to any of them.
        gain += compensation.comp;
    }
    message.set_gain_db(gain);
    message.set_delay_ms(delay);
    message.set_maxgain_db(filter.getMaxGain());
    message.set_latency_ms(filter.getLatency());
    message.set_noeq(noEq);
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(),
        "Sending FilterChannel idx " << position << ", name '" << filter.getNameText() << "'"
                                     << ", gain " << gain << " dB (orig. " << ownGain << " dB), max "
                                     << filter.getMaxGain() << " dB"
                                     << ", delay " << delay << " ms"
                                     << ", latency " << filter.getLatency() << " ms"
                                     << ", EQ " << (noEq ? "NO" : "YES"));
    const Outcome outcome = command(message, filterChannelLimitMs);
    if (outcome.acknowledged())
        return true;
    // The text counts filters from 1, while the message and the log count from 0.
    setLastError(stepFailure(
        "the settings of channel filter " + std::to_string(position + 1) + " (" + filter.getNameText() + ")", outcome,
        filterChannelLimitMs));
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Error sending FilterChannel: " << lastError);
    return false;
}

tunvik_io::EResult DeviceImpl::getTopologyInformation(
    const char* topology, std::uint32_t rate, char* buf, std::uint32_t len)
{
    if (topology == nullptr || buf == nullptr)
        return tunvik_io::Result_kParameterNull;
    // Tells a topology the device lists, though not at this rate, from one it does not list at
    // all. The first gives an error about the rate and never reaches the FIIR fallback below.
    bool nameSeen = false;
    for (const auto& entry : topologyInfo.topologies()) {
        if (entry.name() != topology)
            continue;
        nameSeen = true;
        if (entry.samplerate() == rate) {
            copyTextToBuffer(entry.information(), buf, len);
            return tunvik_io::Result_kOk;
        }
    }
    if (nameSeen)
        return tunvik_io::Result_kSamplerateNotSupported;
    // Only this name has built-in values for a device that does not list it. It is matched without
    // regard to case, whereas the device's own entries must match exactly.
    if (::strcasecmp(topology, "FIIR") != 0)
        return tunvik_io::Result_kTopologyNotSupported;
    // The division drops the remainder: 48000 Hz gives 1000 taps and 44100 Hz gives 918.
    const int written = std::snprintf(buf, len, "NbrOfFIRTaps=%u;NbrOfIIRSections=%u", rate / 48, 30u);
    // snprintf returns the length without the terminator, so a result equal to len already means
    // that the text was cut. The text for 48000 Hz has 37 characters and needs a buffer of at
    // least 38 bytes.
    if (written < 0 || static_cast<std::uint32_t>(written) >= len)
        return tunvik_io::Result_kBufferTooSmall;
    return tunvik_io::Result_kOk;
}

} // namespace halvo::halvoio
