/*
 * Links a filter set to the topology download code and to the log. getFIIR looks up one filter's
 * stored taps and sections under the requested rate and the set's phase kind, and answers an empty
 * result when either lookup fails. The two factories build sources over a set that the caller
 * keeps owning. The log function turns the handlers' level numbers into log4cplus levels and
 * writes to the root logger.
 */
#include "halvoio_api/FIIRSourceImpl.h"

#include <log4cplus/logger.h>

#include <optional>

namespace halvo::halvoio {
namespace {

std::optional<log4cplus::LogLevel> sourceLogLevel(int level)
{
    switch (level) {
    case 0:
        return log4cplus::TRACE_LOG_LEVEL;
    case 1:
        return log4cplus::DEBUG_LOG_LEVEL;
    case 2:
        return log4cplus::INFO_LOG_LEVEL;
    case 3:
        return log4cplus::WARN_LOG_LEVEL;
    case 4:
        return log4cplus::ERROR_LOG_LEVEL;
    default:
        return std::nullopt;
    }
}

} // namespace

void writeFilterSourceLog(int level, const juce::String& text)
{
    const auto logLevel = sourceLogLevel(level);
    if (!logLevel)
        return;
    // forcedLog skips the logger's own level check, so isEnabledFor has to be asked first.
    auto root = log4cplus::Logger::getRoot();
    if (root.isEnabledFor(*logLevel))
        root.forcedLog(*logLevel, text.toStdString(), "src/halvoio_api_dll/src/FIIRSourceImpl", __LINE__);
}

topology::FIIRCoefficients FIIRSourceImpl::getFIIR(unsigned int channel, int sampleRate)
{
    topology::FIIRCoefficients result;
    const auto* filter = filterSet->getFilterAt(channel);
    if (filter == nullptr)
        return result;
    // The lookup is exact: a filter with only a 48000 Hz design answers 44100 with the empty
    // result, because nothing is resampled here as it is in getFIR.
    const auto* set = filter->findCoefficients({rateOrDefault(sampleRate), filterSet->isMinPhase()});
    if (set == nullptr)
        return result;
    result.fir = Eigen::Map<const Eigen::VectorXf>(set->taps.data(), static_cast<Eigen::Index>(set->taps.size()));
    result.sections = set->sections;
    return result;
}

std::unique_ptr<FIIRSourceImpl> makeFIIRSource(
    FilterSetsImpl* filterSet, const std::vector<std::uint32_t>& channels, std::uint32_t rate)
{
    return std::make_unique<FIIRSourceImpl>(filterSet, channels, rate);
}

std::unique_ptr<FIRSourceImpl> makeFIRSource(
    FilterSetsImpl* filterSet, const std::vector<std::uint32_t>& channels, std::uint32_t rate)
{
    return std::make_unique<FIRSourceImpl>(filterSet, channels, rate);
}

} // namespace halvo::halvoio
