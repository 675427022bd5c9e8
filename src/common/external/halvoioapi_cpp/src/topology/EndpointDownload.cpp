/*
 * Sends the filters of an IFIRSource into one slot of the processor by remote calls and reports
 * the outcome as a juce::Result. The transfer is opened for the slot; then each channel's cell is
 * queried, selected, given its gain and delay, and filled with one filter per variant the
 * processor lists. Last, the processor is told to store everything, and its progress is read on a
 * second thread. Transfer takes the first tenth of the progress range and storing the rest. The
 * helpers report failures by throwing, and downloadEndpointFilters turns what they throw into a
 * failed result.
 */
#include "halvoioapi/topology/EndpointDownload.h"

#include "halvoioapi/topology/MultiRateDesign.h"
#include "halvoioapi/topology/TopologyParameters.h"
#include "halvoioapi/topology/ZKFIRHandler.h"

#include "endpoint/client/StreamCancel.h"
#include "endpoint/client/StubHandle.h"
#include "utils/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace halvo::topology {

namespace ep = kelo::endpoint;
using kelo::client::grpc_exception;

namespace {

constexpr int kStatusDeadlineExceeded = 4;
constexpr int kStatusNotFound = 5;

// Bytes of a name as the wire wants them: well-formed UTF-8, a bad byte becomes U+FFFD.
std::string wireText(const juce::String& text)
{
    return decodeText(text.toStdString()).toStdString();
}

// A dump file name from a channel name: the framework drops quotes, @ and # , ; : < > * ^ | ? \ /
// and keeps at most 128 characters, with an extension of up to 12.
juce::String legalChannelName(const juce::String& name)
{
    return juce::File::createLegalFileName(name);
}

void checkVariantCount(const ep::CellInfo& cell, unsigned int channel)
{
    // The count comes from the processor's answer. It is checked before the cell is selected,
    // since every variant costs further calls and a filter design.
    if (cell.filter_variants_size() > kMaxCellVariants)
        throw std::runtime_error("channel " + std::to_string(channel) + ": "
            + std::to_string(cell.filter_variants_size()) + " filter variants (at most "
            + std::to_string(kMaxCellVariants) + ")");
}

void checkTapCount(const char* what, std::int32_t taps, unsigned int channel)
{
    // Bounds the tap counts the processor reports before designMultiRateFilter works with them;
    // what names the count in the message.
    if (taps < 1 || taps > kMaxFirTaps)
        throw std::runtime_error("channel " + std::to_string(channel) + ": " + what + " " + std::to_string(taps)
            + " (1 to " + std::to_string(kMaxFirTaps) + ")");
}

// The processor stores the filters: the stream runs on a reader thread while this thread
// hands each stored fraction to progress and, while nothing arrives, asks it again with its
// last value, so a cancel is seen although the processor sends nothing. The stream ends at
// limit whatever the processor does.
void endTransfer(kelo::client::StubHandle& stub, std::int32_t slot, const ProgressCallback& progress,
    float lastReported, std::chrono::milliseconds limit)
{
    // Shared by the reader and the calling thread under mutex. It lives on this stack, so the
    // reader must be joined before the function returns.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<float> fractions;
        bool done = false;
        std::exception_ptr failure;
    } shared;
    kelo::client::StreamCancel cancel;

    std::thread reader([&] {
        try {
            cancel.readStream<ep::Index>(
                stub, &kelo::client::StubHandle::StubInterface::EndFilterTransfer,
                [slot](ep::Index& request) { request.set_i(slot); },
                [&shared](float fraction) {
                    const std::lock_guard lock(shared.mutex);
                    shared.fractions.push_back(fraction);
                    shared.changed.notify_all();
                    return false;
                },
                limit);
        } catch (const grpc_exception& e) {
            // A passed deadline gets a text that names the limit; any other status is kept as it
            // was thrown and rethrown on the calling thread.
            const std::lock_guard lock(shared.mutex);
            shared.failure = e.code == kStatusDeadlineExceeded
                ? std::make_exception_ptr(std::runtime_error(
                    "The processor did not finish storing the filters within " + kelo::client::secondsText(limit)))
                : std::current_exception();
        } catch (...) {
            const std::lock_guard lock(shared.mutex);
            shared.failure = std::current_exception();
        }
        // Reached after success and after each handler, whose own guard has ended by then. done is
        // set after failure, so whoever sees done also finds the failure in place.
        const std::lock_guard lock(shared.mutex);
        shared.done = true;
        shared.changed.notify_all();
    });
    // Whatever ends this function, the reader ends first.
    struct Joiner {
        std::thread& thread;
        kelo::client::StreamCancel& cancel;
        // Needed when progress throws: destroying a thread that is still joinable would terminate
        // the process. Cancelling first keeps the join from lasting until the stream's limit.
        ~Joiner()
        {
            if (thread.joinable()) {
                cancel.cancel();
                thread.join();
            }
        }
    } joiner {reader, cancel};

    // Declared after joiner and so destroyed before it: the mutex is free when the join waits for
    // a reader that may still need it.
    std::unique_lock lock(shared.mutex);
    for (;;) {
        // False means that kStoreCancelPollMs passed with neither a fraction nor the end of the
        // stream.
        const bool woken = shared.changed.wait_for(lock, std::chrono::milliseconds(kStoreCancelPollMs),
            [&] { return shared.done || !shared.fractions.empty(); });
        // Fractions and done are taken under one lock, so when done is seen no fraction can
        // follow. progress then runs without the lock and does not hold up the reader.
        std::deque<float> fractions;
        fractions.swap(shared.fractions);
        const bool done = shared.done;
        lock.unlock();
        // After a cancel progress is not called again, but the loop still goes round until the
        // reader reports done.
        if (progress && !cancel.isCancelled()) {
            for (const float p : fractions) {
                // Maps the stored fraction onto the range after the transfer: 0 gives 0.1, 0.5
                // gives 0.55 and 1 gives 1.0.
                lastReported = static_cast<float>(0.1 + 0.9 * static_cast<double>(p));
                if (progress(lastReported, {})) {
                    cancel.cancel();
                    break;
                }
            }
            if (!woken && !done && !cancel.isCancelled() && progress(lastReported, {}))
                cancel.cancel();
        }
        if (done)
            break;
        lock.lock();
    }
    // After the join failure can be read without the mutex, as the reader's writes are complete
    // and visible.
    reader.join();
    if (shared.failure)
        std::rethrow_exception(shared.failure);
}

void transferFiirCell(kelo::client::StubHandle& stub, const ep::CellInfo& cell, IFIRSource& source, unsigned int i)
{
    auto* fiirSource = dynamic_cast<IFIIRSource*>(&source);
    for (const std::int32_t variant : cell.filter_variants()) {
        const ep::FIIRInfo info = stub.getFIIRInfo(variant);
        // Checked per variant, so a cell without variants passes with any kind of source.
        if (fiirSource == nullptr)
            throw std::runtime_error("cast to FIIR source failed");
        // An unusable rate skips only this variant, with a log entry; the remaining ones are still
        // sent.
        const auto rate = endpointSampleRate(info.samplerate());
        if (!rate) {
            source.log(3,
                "FIIR variant " + juce::String(variant) + " of channel " + juce::String(i)
                    + " has no usable sample rate (" + juce::String(info.samplerate()) + "), not sent");
            continue;
        }
        const FIIRCoefficients coefficients = fiirSource->getFIIR(i, *rate);
        // The info just received goes back unchanged with the coefficients, including its
        // unrounded sample rate.
        stub.setCellFIIR([&](ep::FIIR& request) {
            *request.mutable_info() = info;
            auto* taps = request.mutable_fir()->mutable_fir_taps();
            taps->Reserve(static_cast<int>(coefficients.fir.size()));
            for (Eigen::Index k = 0; k < coefficients.fir.size(); ++k)
                taps->Add(coefficients.fir[k]);
            auto* iir = request.mutable_iir();
            for (const auto& section : coefficients.sections) {
                auto* biquad = iir->add_biquads();
                biquad->set_a1(section[0]);
                biquad->set_a2(section[1]);
                biquad->set_b0(section[2]);
                biquad->set_b1(section[3]);
            }
        });
    }
}

void transferZkfirCell(kelo::client::StubHandle& stub, const ep::CellInfo& cell, IFIRSource& source, unsigned int i,
    float maxGain, std::int32_t defaultCascades, const juce::File& dumpFolder)
{
    for (const std::int32_t variant : cell.filter_variants()) {
        const ep::ZKFIRInfo info = stub.getZKFIRInfo(variant);
        const auto rate = endpointSampleRate(info.samplerate());
        if (!rate) {
            source.log(3,
                "ZKFIR variant " + juce::String(variant) + " of channel " + juce::String(i)
                    + " has no usable sample rate (" + juce::String(info.samplerate()) + "), not sent");
            continue;
        }
        const Eigen::VectorXf fir = source.getFIR(i, *rate);
        std::int32_t cascades = info.cascade_number();
        // The default only fills in for a cell that reports 0: with a default of 2, 0 becomes 2
        // while a reported 1 stays 1. With a default of 0 the value stays 0 and the check below
        // throws.
        if (cascades == 0 && defaultCascades > 0)
            cascades = defaultCascades;
        if (cascades != 1 && cascades != 2)
            throw std::runtime_error("invalid no of cascades (" + std::to_string(cascades) + ")");
        checkTapCount("LR tap count", info.num_fir_taps_lo(), i);
        checkTapCount("HR tap count", info.num_fir_taps_hi(), i);
        // An empty filter means the source has nothing at this rate; it is refused before the
        // design.
        if (fir.size() == 0)
            throw std::runtime_error(
                "channel " + std::to_string(i) + ": no filter at " + std::to_string(*rate) + " Hz");
        Eigen::VectorXf hr;
        Eigen::VectorXf lr;
        Eigen::VectorXf highPassed;
        std::int32_t hrDelay = 0;
        // hr, lr and hrDelay go to the processor; highPassed is wanted only for the dump.
        designMultiRateFilter(
            fir, info.num_fir_taps_lo(), info.num_fir_taps_hi(), hr, lr, &highPassed, cascades, hrDelay);
        if (dumpFolder != juce::File()) {
            ZKFIR2Handler handler([](float, const juce::String&) { return false; });
            // The dump shows the filters scaled down by the common maximum gain: 6 dB gives a
            // factor of about 0.501. The request below carries the unscaled filters with max_gain
            // beside them.
            const float scale = std::pow(10.0f, -maxGain / 20.0f);
            const Eigen::VectorXf scaledHr = hr * scale;
            const Eigen::VectorXf scaledLr = lr * scale;
            ZKFIR2::SFilterBlock record;
            handler.fillFilterBlock(record, scaledHr, scaledLr, hrDelay, i, maxGain);
            dumpMultiRateDesign(dumpFolder, legalChannelName(source.getChannelName(i)),
                static_cast<unsigned int>(*rate), fir, highPassed, scaledHr, scaledLr, record, cascades);
        }
        stub.setCellZKFIR([&](ep::ZKFIR& request) {
            *request.mutable_info() = info;
            request.mutable_fir_hi()->mutable_fir_taps()->Add(hr.data(), hr.data() + hr.size());
            request.mutable_fir_lo()->mutable_fir_taps()->Add(lr.data(), lr.data() + lr.size());
            request.set_delay_hi(hrDelay);
            request.set_max_gain(maxGain);
        });
    }
}

void download(kelo::client::StubHandle& stub, std::int32_t slot, const juce::String& name,
    const juce::String& technology, IFIRSource& source, const ProgressCallback& progress,
    const juce::PropertySet* settings, std::int32_t defaultCascades)
{
    const unsigned int n = source.getNumChannels();
    if (progress && progress(0.0f, {}))
        throw std::runtime_error("interrupted");

    // An empty File means no dump. A configured folder that does not exist is treated the same
    // way, so a stale setting does not stop a download.
    juce::File dumpFolder = dumpFolderFromSetting(settings, kSettingDumpPath);
    if (dumpFolder != juce::File() && !dumpFolder.isDirectory())
        dumpFolder = juce::File();

    stub.beginFilterTransfer([&](ep::SlotInfo& request) {
        request.set_slot_index(slot);
        request.set_name(wireText(name));
        request.set_filter_type_name(wireText(technology));
        request.set_num_inputs(static_cast<std::int32_t>(n));
    });

    // One maximum over all channels, passed with each dual-rate cell. It starts at 0, so gains of
    // -3 and -6 dB give 0 and the dump is never scaled up.
    float maxGain = 0.0f;
    for (unsigned int c = 0; c < n; ++c)
        maxGain = std::max(maxGain, static_cast<float>(source.getMaxGain(c)));

    bool diagonalCells = false; // the processor addresses cell i as (i, i): set by its first NOT_FOUND
    float lastReported = 0.0f;
    for (unsigned int i = 0; i < n; ++i) {
        // Captures diagonalCells by reference, so the same lambda gives the new address once the
        // flag changes: for channel 2 the output index is 0 before and 2 after.
        const auto fillCell = [&](ep::CellIndex& request) {
            request.set_input_idx(static_cast<std::int32_t>(i));
            request.set_output_idx(diagonalCells ? static_cast<std::int32_t>(i) : 0);
            request.set_section_idx(0);
        };
        ep::CellInfo cell;
        try {
            cell = stub.getCellInfo(fillCell);
        } catch (const grpc_exception& e) {
            // The address form is switched once at most and then holds for all later channels. A
            // failure of the repeated query, or a NOT_FOUND after the switch, ends the download.
            if (e.code != kStatusNotFound || diagonalCells)
                throw;
            diagonalCells = true;
            cell = stub.getCellInfo(fillCell);
        }
        checkVariantCount(cell, i);
        // The requests that carry the filters name no cell themselves, so the cell must be
        // selected before they are sent.
        stub.setTransferCell(fillCell);
        stub.setInputGainDelay([&](ep::GainDelay& request) {
            request.set_input_idx(static_cast<std::int32_t>(i));
            request.set_gain_db(source.getGain(i));
            request.set_delay_ms(source.getDelay(i));
        });
        // Only FIIR and dual-rate cells can be filled; any other type throws and so ends the whole
        // download, not just this channel.
        switch (cell.filter_type()) {
        case ep::FIR_FILTER:
            throw std::logic_error("FIR transfer not implemented");
        case ep::IIR_FILTER:
            throw std::logic_error("IIR transfer not implemented");
        case ep::FIIR_FILTER:
            transferFiirCell(stub, cell, source, i);
            break;
        case ep::DUAL_RATE_FILTER:
            transferZkfirCell(stub, cell, source, i, maxGain, defaultCascades, dumpFolder);
            break;
        default:
            throw std::runtime_error("filter type download not implemented");
        }
        // Stays below 0.1, where storing begins: with 4 channels the values are 0, 0.025, 0.05 and
        // 0.075.
        lastReported = static_cast<float>(0.1 * i / n);
        if (progress)
            progress(lastReported, {});
    }

    // Reached only when every channel went through, since an exception above leaves the function
    // first. lastReported is what progress is asked with until the first stored fraction arrives.
    endTransfer(stub, slot, progress, lastReported, filterStoreLimit(settings));
}

} // namespace

std::chrono::milliseconds filterStoreLimit(const juce::PropertySet* settings)
{
    const int configured = settings != nullptr
        ? settings->getIntValue(kFilterStoreTimeoutKey, kDefaultFilterStoreTimeoutMs)
        : kDefaultFilterStoreTimeoutMs;
    // Zero and negative settings fall back to the default, as missing settings do, so they cannot
    // give the stream an empty time limit.
    return std::chrono::milliseconds(configured > 0 ? configured : kDefaultFilterStoreTimeoutMs);
}

std::optional<std::int32_t> endpointSampleRate(double samplerate)
{
    // NaN and infinity are refused first and the upper bound is checked before rounding. A
    // reported 47999.6 then becomes 48000, the rate the source is asked for.
    if (!std::isfinite(samplerate) || samplerate <= 0.0 || samplerate > kMaxEndpointSampleRateHz)
        return std::nullopt;
    return static_cast<std::int32_t>(std::lround(samplerate));
}

// Blocks until the processor has stored the filters or the transfer failed. progress is called on
// the calling thread, and an exception from it also ends as a failed result.
juce::Result downloadEndpointFilters(kelo::client::StubHandle& stub, std::int32_t slot, const juce::String& name,
    const juce::String& technology, IFIRSource& source, ProgressCallback progress, const juce::PropertySet* settings,
    std::int32_t defaultCascades)
{
    try {
        download(stub, slot, name, technology, source, progress, settings, defaultCascades);
        return juce::Result::ok();
    } catch (const std::exception& e) {
        return juce::Result::fail(decodeText(e.what())); // a peer's status text may be any bytes
    } catch (...) {
        return juce::Result::fail("unknown failure");
    }
}

} // namespace halvo::topology
