/*
 * Collects the filters a parser reports and turns their coefficients into impulse responses on
 * request. The parser's calls build the set: the header resets name and caches, each channel
 * appends a filter, and coefficients go to the filter at the reported channel position. getFIR
 * fills a cache by rate and position, first with all design rates and then with one resampled rate
 * at a time. Whatever changes filter positions must also clear that cache and the design rates,
 * which are filled together.
 */
#include "halvoio_api/FilterSetsImpl.h"

#include "dsptoolbox/lib2/resample.h"
#include "dsptoolbox/runtime/fiir.h"

#include "halvoio.pb.h"
#include "utils/Utf8Text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <stdexcept>

namespace halvo::halvoio {

FilterSetsImpl::FilterSetsImpl(bool minPhase, std::string name, std::string technology, juce::PropertySet* settings)
    : minPhase(minPhase), name(std::move(name)), technology(std::move(technology)), settings(settings)
{
}

FilterSetsImpl::~FilterSetsImpl() = default;

bool FilterSetsImpl::getFilter(std::uint32_t index, tunvik_io::Filter** out)
{
    if (index >= filters.size())
        return false;
    if (out != nullptr)
        *out = filters[index].get();
    return true;
}

std::uint32_t FilterSetsImpl::getRequestedParts()
{
    return parser::FIIR::kHeaderPart | parser::FIIR::kChannelPart | parser::FIIR::kCoefficientPart;
}

bool FilterSetsImpl::onHeader(const char* projectName, const char* technologyText, std::uint32_t, const char*,
    const char*, const char*, const char*, const char*, const char*)
{
    name = projectName != nullptr ? projectName : "";
    technology = technologyText != nullptr ? technologyText : "";
    // Clearing the cache destroys the vectors that getFIR handed out by reference. The filters
    // themselves stay.
    firCache.clear();
    designRates.clear();
    return true;
}

bool FilterSetsImpl::onChannel(std::uint32_t, const char* channelName, std::int32_t number, float gaindB, float delayms,
    float maxFilterGaindB, std::int32_t subwoofer, float xoverFreq)
{
    // The file counts channels from 1 and the device index from 0, so number 1 is stored as 0. The
    // position in filters follows the order of the reports, not this number.
    filters.push_back(std::make_unique<FilterImpl>(channelName != nullptr ? channelName : "",
        static_cast<std::uint32_t>(number - 1), gaindB, delayms, maxFilterGaindB, subwoofer, xoverFreq));
    return true;
}

bool FilterSetsImpl::onCoefficients(std::uint32_t channel, std::uint32_t fs, bool setMinPhase, const float* taps,
    std::uint32_t tapCount, const float* sections, std::uint32_t sectionCount, const char* extra)
{
    // Without a channel report (a reader asked for coefficient sets only) there is no filter to hold the set.
    if (setMinPhase != minPhase || channel >= filters.size())
        return true;
    CoefficientSet set;
    set.taps.assign(taps, taps + tapCount);
    set.sections.resize(sectionCount);
    // Sections arrive as one flat array with four floats each: section 2 is read from sections[8]
    // to sections[11].
    for (std::uint32_t s = 0; s < sectionCount; ++s)
        std::copy(sections + 4 * s, sections + 4 * s + 4, set.sections[s].begin());
    filters[channel]->setCoefficients(fs, setMinPhase, std::move(set), extra);
    return true;
}

FilterImpl* FilterSetsImpl::getFilterAt(std::uint32_t position) const
{
    return position < filters.size() ? filters[position].get() : nullptr;
}

double FilterSetsImpl::getMaxGain(std::uint32_t position) const
{
    const auto* filter = getFilterAt(position);
    return filter != nullptr ? filter->getMaxGain() : 0.0;
}

juce::String FilterSetsImpl::getChannelName(std::uint32_t position) const
{
    const auto* filter = getFilterAt(position);
    return filter != nullptr ? halvo::lenientUtf8ToString(filter->getNameText()) : juce::String();
}

bool FilterSetsImpl::forEachFilter(const std::function<bool(std::uint32_t, const FilterImpl&)>& function) const
{
    for (std::uint32_t position = 0; position < filters.size(); ++position)
        if (!function(position, *filters[position]))
            return false;
    return true;
}

void FilterSetsImpl::addFilter(FilterImpl* filter)
{
    filters.emplace_back(filter);
}

std::string FilterSetsImpl::missingRatesProblem(std::vector<std::uint32_t> rates) const
{
    // std::unique removes only neighbouring duplicates, so the copy is sorted first; the sorting
    // also puts the rates in ascending order in the message.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    if (rates.empty())
        return {};
    for (const auto& filter : filters) {
        // One matching rate is enough for a filter to pass; it need not cover them all.
        const bool held = std::any_of(rates.begin(), rates.end(), [&](std::uint32_t rate) {
            return filter->findCoefficients({rate, minPhase}) != nullptr;
        });
        if (held)
            continue;
        std::string listed;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            // The last rate is joined with "or", the earlier ones with commas: three rates read
            // "44100, 48000 or 96000".
            if (i > 0)
                listed += i + 1 == rates.size() ? " or " : ", ";
            listed += std::to_string(rates[i]);
        }
        return "The filter of channel '" + filter->getNameText() + "' has no coefficients for " + listed
            + " Hz; nothing was sent to the processor";
    }
    return {};
}

void FilterSetsImpl::removeFilterAt(std::uint32_t position)
{
    if (position >= filters.size())
        return;
    filters.erase(filters.begin() + position);
    // Responses are kept by position, and the erase above has shifted the later filters, so an old
    // entry would now belong to the wrong filter.
    firCache.clear();
    designRates.clear();
}

Eigen::VectorXf fiirImpulseResponse(const CoefficientSet& set, std::uint32_t length)
{
    using namespace halvotoolbox;
    Fiir* fiir = nullptr;
    if (!fiir_create(0, &fiir))
        return {};
    // The order is taps, sections, cook, process. After the first refusal ok stays false, which
    // skips the remaining calls but still reaches the release below.
    bool ok = fiir_setFir(fiir, set.taps.data(), static_cast<std::uint32_t>(set.taps.size()));
    for (const auto& section : set.sections)
        ok = ok && fiir_addBq(fiir, section.data());
    ok = ok && fiir_cook(fiir);
    Eigen::VectorXf response;
    if (ok) {
        response = Eigen::VectorXf::Zero(length);
        if (length > 0) {
            // The buffer is both input and output: it holds the unit pulse before the call and the
            // response after it.
            response[0] = 1.0f;
            fiir_process(fiir, response.data(), response.data(), length);
        }
    }
    fiir_release(fiir);
    return response;
}

void FilterSetsImpl::fillDesignRates()
{
    // -1 stands for "no pulse", also when there are no settings; a stored 0 is a real sample index
    // and turns the pulse on.
    const int pulse = settings != nullptr ? settings->getIntValue(kHalvoPulseKey, -1) : -1;
    for (std::uint32_t position = 0; position < filters.size(); ++position) {
        filters[position]->forEachCoefficientSet([&](std::uint32_t rate, bool setMinPhase, const CoefficientSet& set) {
            if (setMinPhase != minPhase)
                return;
            Eigen::VectorXf response;
            if (pulse >= 0) {
                // A pure delay for checking the device's path; an index past the second is no pulse.
                response = Eigen::VectorXf::Zero(rate);
                if (static_cast<std::uint32_t>(pulse) < rate)
                    response[pulse] = 1.0f;
            } else {
                response = fiirImpulseResponse(set, rate);
                if (response.size() == 0 && rate > 0)
                    return; // the runtime could not be made
            }
            // The length equals the rate, so each response covers one second. The rate goes into
            // designRates only with a response, which keeps filters without a usable runtime from
            // offering it as a resampling source.
            firCache[rate][position] = std::move(response);
            designRates.insert(rate);
        });
    }
}

void FilterSetsImpl::addResampledRate(std::uint32_t sampleRate)
{
    // The entry is made before the source is looked for, so a rate that cannot be served is still
    // known to the cache and is not tried and warned about on each call.
    auto& responses = firCache[sampleRate];
    // upper_bound finds the smallest design rate strictly above: with designs at 48000 and 96000,
    // a request for 44100 uses 48000.
    const auto source = designRates.upper_bound(sampleRate);
    if (source == designRates.end()) {
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
            "No filter design at or above " << sampleRate << " Hz to resample from: empty FIR responses");
        return;
    }
    const std::uint32_t sourceRate = *source;
    const double ratio = static_cast<double>(sampleRate) / sourceRate;
    // The inverse of ratio: from 48000 to 44100, ratio is 0.91875 and scale about 1.0884. A
    // response with fewer samples of the same height would sum to less, and so have less gain; the
    // factor makes up for that.
    const float scale = static_cast<float>(static_cast<double>(sourceRate) / sampleRate);
    for (std::uint32_t position = 0; position < filters.size(); ++position) {
        const auto* set = filters[position]->findCoefficients({sourceRate, minPhase});
        if (set == nullptr)
            continue;
        // The response is computed afresh from the coefficients and not taken from the cache,
        // where the pulse setting may have replaced it.
        const Eigen::VectorXf response = fiirImpulseResponse(*set, sourceRate);
        if (response.size() == 0)
            continue;
        try {
            responses[position] = halvotoolbox::lib2::resampleSignal(response, ratio, kResampleQuality) * scale;
        } catch (const std::invalid_argument& error) {
            LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                "FIR response not resampled from " << sourceRate << " to " << sampleRate << " Hz: " << error.what());
        }
    }
}

const Eigen::VectorXf& FilterSetsImpl::getFIR(std::uint32_t sampleRate, std::uint32_t position)
{
    // The design rates must be in place before the next step, which searches them for a source.
    if (firCache.empty())
        fillDesignRates();
    if (firCache.find(sampleRate) == firCache.end())
        addResampledRate(sampleRate);
    // operator[] adds an empty vector for a position without a response. Map nodes do not move on
    // insertion, so references from earlier calls survive later ones.
    return firCache[sampleRate][position];
}

void FilterSetsImpl::fillFilterMessage(::halvoio::Filter& message) const
{
    message.set_name(name);
    message.set_technology(technology);
    message.set_noofchannels(getNumFilters());
}

} // namespace halvo::halvoio
